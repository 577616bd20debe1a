# The translated game: the sources that "qorn-tool batch" writes, compiled into one library
# that both programs link. Without a game the empty batch of generated/ is used.
#
#   QORN_BATCH         the batch's main source (OUTPUT.cpp); its helper assembly is
#                      OUTPUT.cpp.asm beside it
#   QORN_BATCH_SHARDS  the shard count the batch was written with (0: one file); the shards
#                      are OUTPUT.cpp.00.cpp and on. The list is never globbed, so shards left
#                      from an earlier batch cannot slip in.
set(QORN_BATCH ${PROJECT_SOURCE_DIR}/generated/batch.cpp CACHE FILEPATH "Main source of the translated game")
set(QORN_BATCH_SHARDS 0 CACHE STRING "Shard count of the translated game")

# The flags that translated sources take besides the project's own. Translated functions
# declare every register and label they might use, and a condition read after an instruction
# that fixes part of it (`neg` then `setbe`) is a comparison whose answer is known; the
# straight-line vectoriser only packs the register write-backs of rarely taken paths into
# vectors, on the hot path.
set(QORN_TRANSLATED_WARNINGS -Wno-unused-label -Wno-unused-variable -Wno-unused-but-set-variable -Wno-type-limits)
set(QORN_BATCH_FLAGS ${QORN_TRANSLATED_WARNINGS} -fno-tree-slp-vectorize)
# A loop whose window spans were checked where it is entered tests each span again at every
# access; unswitched, it runs a second copy of its body without those tests where they all
# passed. The default size limit leaves out nearly every translated loop.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  list(APPEND QORN_BATCH_FLAGS -funswitch-loops --param=max-unswitch-insns=200)
endif()
# In the checked build, GCC's points-to analysis over the checks of the undefined-behaviour
# sanitizer grows far faster than the translated functions it reads: it took 12 of the 14
# minutes that the emitter's fixture batch compiled for with that sanitizer, and the fixture
# batch compiles in 3 minutes with both sanitizers and without it, against 20 with it.
set(QORN_CHECKED_BATCH_FLAGS)
if(QORN_SANITIZE AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  set(QORN_CHECKED_BATCH_FLAGS -fno-tree-pta)
  list(APPEND QORN_BATCH_FLAGS ${QORN_CHECKED_BATCH_FLAGS})
endif()

# qorn_batch_library(NAME SOURCE SHARDS): a library of the batch whose main source is SOURCE.
function(qorn_batch_library name source shards)
  if(NOT shards MATCHES "^[0-9]+$" OR shards GREATER 512)
    message(FATAL_ERROR "${name}: the shard count must be 0..512, not '${shards}'")
  endif()
  set(sources ${source})
  if(shards GREATER 0)
    math(EXPR last "${shards} - 1")
    foreach(shard RANGE ${last})
      if(shard LESS 10)
        set(shard "0${shard}")
      endif()
      list(APPEND sources ${source}.${shard}.cpp)
    endforeach()
  endif()
  set(helpers ${CMAKE_CURRENT_BINARY_DIR}/${name}_helpers.s)
  add_custom_command(OUTPUT ${helpers}
    COMMAND qorn-helper-assembly ${source}.asm ${helpers}
    DEPENDS qorn-helper-assembly ${source}.asm
    COMMENT "Converting the helper assembly of ${name}"
    VERBATIM)
  set_source_files_properties(${helpers} PROPERTIES LANGUAGE ASM GENERATED ON)
  add_library(${name} STATIC ${sources} ${helpers})
  qorn_target_defaults(${name})
  target_compile_options(${name} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:${QORN_BATCH_FLAGS}>)
  target_link_libraries(${name} PUBLIC qorn_runtime)
endfunction()

qorn_batch_library(qorn_generated ${QORN_BATCH} ${QORN_BATCH_SHARDS})
target_link_libraries(qorn PRIVATE qorn_generated)
target_link_libraries(qorn-tool PRIVATE qorn_generated)
