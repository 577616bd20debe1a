# Checked builds. QORN_SANITIZE builds every target with AddressSanitizer and
# UndefinedBehaviorSanitizer, and ends a program at its first finding; the whole test suite
# runs in such a build folder (./test.sh --sanitize). QORN_FUZZ adds clang's libFuzzer
# instrumentation on top and builds the fuzzers of fuzz/ (scripts/fuzz.sh).
option(QORN_SANITIZE "Build everything with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
option(QORN_FUZZ "Build the libFuzzer fuzzers (clang++ only); implies QORN_SANITIZE" OFF)

if(QORN_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "The fuzzers need clang++ (libFuzzer): configure with -DCMAKE_CXX_COMPILER=clang++")
  endif()
  set(QORN_SANITIZE ON)
endif()

if(QORN_SANITIZE)
  # The vptr check needs run-time type information in every library an object crosses;
  # glslang is built without it.
  set(QORN_SANITIZER_FLAGS
    -fsanitize=address,undefined -fno-sanitize=vptr -fno-sanitize-recover=all -fno-omit-frame-pointer)
  if(QORN_FUZZ)
    list(APPEND QORN_SANITIZER_FLAGS -fsanitize=fuzzer-no-link)
  endif()
  # Line tables are all a finding's stack needs; full debug information would make the
  # checked build folder several times larger. -pipe keeps the compiler's assembler files
  # out of the temporary folder.
  add_compile_options("$<$<COMPILE_LANGUAGE:C,CXX>:${QORN_SANITIZER_FLAGS};-g1;-pipe>")
  add_link_options(${QORN_SANITIZER_FLAGS})
  # Fibers tell AddressSanitizer about every switch of stacks (src/host/fiber.cpp).
  set(QORN_FIBER_SANITIZER ON)

  # The sanitizers' options of every program of the build: linked into each executable, so
  # that a program run by hand, by ctest or by another program behaves alike.
  add_library(qorn_sanitizer_options OBJECT ${CMAKE_CURRENT_LIST_DIR}/sanitizer_options.cpp)
  target_compile_definitions(qorn_sanitizer_options PRIVATE
    QORN_LEAK_SUPPRESSIONS="${CMAKE_CURRENT_LIST_DIR}/leak_suppressions.txt")
  link_libraries(qorn_sanitizer_options)
endif()
