# The HLSL programs of the renderer and the upscalers live as files in src/shaders. A build
# step turns them into C++ constants (cmake/embed_shader_texts.cmake), which the built-in
# shader catalogue of tool/shaders assembles into the texts it hands to the offline compiler.
#
#   src/shaders/FOLDER/NAME.hlsl   ->   qorn::shaders::hlsl::FOLDER::NAME (a std::string_view)
#
# in "shaders/hlsl_texts.h" under the build folder. Lines that open a file with "//" are its
# notes and stay out of the text; everything after them is the text, byte for byte (a blank
# line after the notes is the text's first line, and a text that ends without a line feed is
# a file that does).
file(GLOB_RECURSE QORN_SHADER_TEXT_FILES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/shaders/*.hlsl)
set(QORN_SHADER_TEXTS_DIR ${PROJECT_BINARY_DIR}/generated/shader_texts)
set(QORN_SHADER_TEXTS_HEADER ${QORN_SHADER_TEXTS_DIR}/shaders/hlsl_texts.h)
add_custom_command(OUTPUT ${QORN_SHADER_TEXTS_HEADER}
  COMMAND ${CMAKE_COMMAND} -DSHADER_DIR=${PROJECT_SOURCE_DIR}/src/shaders -DOUTPUT=${QORN_SHADER_TEXTS_HEADER}
          -P ${PROJECT_SOURCE_DIR}/cmake/embed_shader_texts.cmake
  DEPENDS ${QORN_SHADER_TEXT_FILES} ${PROJECT_SOURCE_DIR}/cmake/embed_shader_texts.cmake
  COMMENT "Embedding the shader sources of src/shaders"
  VERBATIM)
add_custom_target(qorn_shader_texts DEPENDS ${QORN_SHADER_TEXTS_HEADER})

# qorn_use_shader_texts(TARGET): TARGET's sources include "shaders/hlsl_texts.h".
function(qorn_use_shader_texts target)
  add_dependencies(${target} qorn_shader_texts)
  target_include_directories(${target} PRIVATE ${QORN_SHADER_TEXTS_DIR})
endfunction()
