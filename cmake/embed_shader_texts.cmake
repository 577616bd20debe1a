# Writes OUTPUT, a C++ header with one std::string_view per .hlsl file below SHADER_DIR,
# named after its folder (a namespace) and its file name. Run by the build:
#   cmake -DSHADER_DIR=DIR -DOUTPUT=HEADER -P embed_shader_texts.cmake
# The text is the file's bytes after the "//" lines that open it, escaped byte by byte so
# that nothing in it (quotes, backslashes, line ends, a missing last line feed) is changed.
# OUTPUT is rewritten only when its contents change, so that nothing is rebuilt for nothing.
cmake_minimum_required(VERSION 3.25)
if(NOT SHADER_DIR OR NOT OUTPUT)
  message(FATAL_ERROR "usage: cmake -DSHADER_DIR=DIR -DOUTPUT=HEADER -P embed_shader_texts.cmake")
endif()

file(GLOB_RECURSE files RELATIVE ${SHADER_DIR} ${SHADER_DIR}/*.hlsl)
list(SORT files)
set(header "// Generated at build time from the .hlsl files of src/shaders; edit those instead.\n")
string(APPEND header "#pragma once\n#include <string_view>\n\nnamespace qorn::shaders::hlsl {\n")
foreach(file IN LISTS files)
  get_filename_component(folder "${file}" DIRECTORY)
  get_filename_component(name "${file}" NAME_WLE)
  if(NOT name MATCHES "^[a-z][a-z0-9_]*$" OR NOT folder MATCHES "^([a-z][a-z0-9_]*(/[a-z][a-z0-9_]*)*)?$")
    message(FATAL_ERROR "${SHADER_DIR}/${file}: a shader source is named in lower case letters, digits and "
                        "underscores, so that its path names a C++ constant")
  endif()

  file(READ ${SHADER_DIR}/${file} text)
  string(REGEX MATCH "^(//[^\n]*\n)+" notes "${text}")
  string(LENGTH "${notes}" notes_size)
  file(READ ${SHADER_DIR}/${file} bytes HEX)
  math(EXPR notes_digits "${notes_size} * 2")
  string(SUBSTRING "${bytes}" ${notes_digits} -1 bytes)
  string(LENGTH "${bytes}" size)
  math(EXPR size "${size} / 2")
  # One literal line per line of the text.
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "\\\\x\\1" literal "${bytes}")
  string(REPLACE "\\x0a" "\\x0a\"\n    \"" literal "${literal}")

  string(REPLACE "/" "::" space "${folder}")
  if(space)
    string(APPEND header "namespace ${space} {\n")
  endif()
  string(APPEND header "// src/shaders/${file}\ninline constexpr std::string_view ${name}{\n    \"${literal}\", ${size}};\n")
  if(space)
    string(APPEND header "}\n")
  endif()
endforeach()
string(APPEND header "\n} // namespace qorn::shaders::hlsl\n")

if(EXISTS ${OUTPUT})
  file(READ ${OUTPUT} existing)
  if(existing STREQUAL header)
    return()
  endif()
endif()
file(WRITE ${OUTPUT}.tmp "${header}")
file(RENAME ${OUTPUT}.tmp ${OUTPUT})
