# Compile options shared by every target of the project.
#
# Translated guest code and every runtime path that runs while the guest's floating-point
# state is loaded must see exact IEEE arithmetic with the guest's rounding mode: no
# contraction, no assumption of the default rounding, wrapping signed arithmetic.
set(QORN_GUEST_FLAGS -fwrapv -ffp-contract=off -frounding-math)
set(QORN_WARNINGS -Wall -Wextra -Wno-unused-parameter)

function(qorn_target_defaults target)
  target_compile_options(${target} PRIVATE
    $<$<COMPILE_LANGUAGE:CXX,C>:${QORN_GUEST_FLAGS}>
    $<$<COMPILE_LANGUAGE:CXX,C>:${QORN_WARNINGS}>)
  target_compile_features(${target} PUBLIC cxx_std_20)
endfunction()

# Sources of a library: every .cpp (and .S) below the given folders, except program entries
# (main.cpp), which belong to the program targets.
function(qorn_collect_sources out)
  set(found)
  foreach(dir IN LISTS ARGN)
    file(GLOB_RECURSE sources CONFIGURE_DEPENDS
      ${dir}/*.cpp ${dir}/*.c ${dir}/*.S)
    list(APPEND found ${sources})
  endforeach()
  list(FILTER found EXCLUDE REGEX "/main\\.cpp$")
  set(${out} ${found} PARENT_SCOPE)
endfunction()

# A library of the project: the sources below its folder, its folder on the include path.
# A library with no sources yet is an interface target, so that its dependents link.
function(qorn_library name dir)
  qorn_collect_sources(sources ${dir})
  if(sources)
    add_library(${name} STATIC ${sources})
    qorn_target_defaults(${name})
    target_include_directories(${name} PUBLIC ${dir})
    target_link_libraries(${name} PUBLIC ${ARGN})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${dir})
    target_link_libraries(${name} INTERFACE ${ARGN})
  endif()
endfunction()

function(qorn_program name entry)
  add_executable(${name} ${entry})
  qorn_target_defaults(${name})
  target_link_libraries(${name} PRIVATE ${ARGN})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR})
endfunction()

# What every test of the suite gets, wherever it is registered: a time limit that fails a hang
# within minutes instead of after CTest's default 1,500 s yet holds on a machine several times
# slower than the developer's (the slowest tests take about a minute there, those of the label
# "long" several minutes), and more in a checked build, which runs several times slower again;
# and the GL driver's shader cache in the build folder, beside what CTest itself keeps there,
# instead of the user's cache folder.
set(QORN_TEST_TIMEOUT 300)
set(QORN_LONG_TEST_TIMEOUT 2400)
if(QORN_SANITIZE)
  math(EXPR QORN_TEST_TIMEOUT "${QORN_TEST_TIMEOUT} * 3")
  math(EXPR QORN_LONG_TEST_TIMEOUT "${QORN_LONG_TEST_TIMEOUT} * 3")
endif()
set(QORN_TEST_ENVIRONMENT "MESA_SHADER_CACHE_DIR=${PROJECT_BINARY_DIR}/Testing/shader-cache")
