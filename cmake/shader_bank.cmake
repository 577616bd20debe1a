# The shader bank: a C++ source of constant bytes that the runtime links, holding every
# shader the renderer creates. Without a game it is the development bank, which a build step
# writes by compiling the built-in shader catalogue's HLSL (src/shaders) with the offline
# compiler. The generator is built from the few sources it needs, so that the runtime never
# links the tool's compiler.
#
#   QORN_SHADER_BANK   a bank that "qorn-tool compile-shaders XBE OUTPUT.cpp" wrote for the
#                      game (OUTPUT.cpp): the built-in shaders, the game's vertex programs and
#                      the interface upscaler's weights; empty for the development bank
set(QORN_SHADER_BANK "" CACHE FILEPATH "Shader bank written by qorn-tool compile-shaders (empty: the development bank)")

file(GLOB QORN_SHADER_TOOL_SOURCES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tool/shaders/*.cpp)
add_executable(qorn-shader-bank
  ${PROJECT_SOURCE_DIR}/tool/shaders/bank_generator/main.cpp
  ${QORN_SHADER_TOOL_SOURCES}
  ${PROJECT_SOURCE_DIR}/src/host/gpu/shader_code.cpp
  ${QORN_GENERATOR_HOST_SOURCES})
qorn_target_defaults(qorn-shader-bank)
qorn_use_shader_texts(qorn-shader-bank)
target_include_directories(qorn-shader-bank PRIVATE ${PROJECT_SOURCE_DIR}/tool ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(qorn-shader-bank PRIVATE fmt::fmt glslang::glslang glslang::SPIRV glslang::HLSL
  glslang::glslang-default-resource-limits PkgConfig::SPIRV_CROSS)

# qorn_shader_bank_source(SOURCE): how a bank source is compiled. It names the renderer's
# header as "shaders.h"; a bank without programs leaves its lookup key unused.
function(qorn_shader_bank_source source)
  set_source_files_properties(${source} PROPERTIES
    INCLUDE_DIRECTORIES ${PROJECT_SOURCE_DIR}/src/render
    COMPILE_OPTIONS -Wno-unused-but-set-variable)
endfunction()

if(QORN_SHADER_BANK)
  if(NOT EXISTS ${QORN_SHADER_BANK})
    message(FATAL_ERROR "QORN_SHADER_BANK: no file ${QORN_SHADER_BANK}")
  endif()
  set(QORN_SHADER_BANK_SOURCE ${QORN_SHADER_BANK})
else()
  set(QORN_SHADER_BANK_SOURCE ${PROJECT_BINARY_DIR}/generated/shader_bank.cpp)
  add_custom_command(OUTPUT ${QORN_SHADER_BANK_SOURCE}
    COMMAND qorn-shader-bank ${QORN_SHADER_BANK_SOURCE}
    DEPENDS qorn-shader-bank
    COMMENT "Compiling the built-in shaders into the shader bank"
    VERBATIM)
endif()
qorn_shader_bank_source(${QORN_SHADER_BANK_SOURCE})
