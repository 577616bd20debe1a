# The shader bank: a build step compiles the built-in shader catalogue's HLSL with the
# offline compiler into a C++ source of constant bytes that the runtime links. The
# generator is built from the few sources it needs, so that the runtime never links the
# tool's compiler.
file(GLOB QORN_SHADER_TOOL_SOURCES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tool/shaders/*.cpp)
add_executable(qorn-shader-bank
  ${PROJECT_SOURCE_DIR}/tool/shaders/bank_generator/main.cpp
  ${QORN_SHADER_TOOL_SOURCES}
  ${PROJECT_SOURCE_DIR}/src/host/gpu/shader_code.cpp)
qorn_target_defaults(qorn-shader-bank)
target_include_directories(qorn-shader-bank PRIVATE ${PROJECT_SOURCE_DIR}/tool ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(qorn-shader-bank PRIVATE fmt::fmt glslang::glslang glslang::SPIRV glslang::HLSL
  glslang::glslang-default-resource-limits PkgConfig::SPIRV_CROSS)

set(QORN_SHADER_BANK_SOURCE ${PROJECT_BINARY_DIR}/generated/shader_bank.cpp)
add_custom_command(OUTPUT ${QORN_SHADER_BANK_SOURCE}
  COMMAND qorn-shader-bank ${QORN_SHADER_BANK_SOURCE}
  DEPENDS qorn-shader-bank
  COMMENT "Compiling the built-in shaders into the shader bank"
  VERBATIM)
