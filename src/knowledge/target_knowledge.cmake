# The built-in target knowledge is generated from knowledge/supported_target.json.
#
# Included from src/CMakeLists.txt after qorn_runtime is declared, this file adds the step
# that writes supported_target_knowledge.inc into the build folder: qorn-knowledge-source, a
# build program made of the file's reader (knowledge_source.cpp) and the host's files that it
# writes with, checks the file and writes the C++ text. qorn_knowledge_source(INPUT OUTPUT
# COMMENT) adds the same step for another knowledge file, as the tests do for theirs.
add_executable(qorn-knowledge-source ${CMAKE_CURRENT_LIST_DIR}/generator/main.cpp
  ${CMAKE_CURRENT_LIST_DIR}/knowledge_source.cpp ${QORN_GENERATOR_HOST_SOURCES})
qorn_target_defaults(qorn-knowledge-source)
target_include_directories(qorn-knowledge-source PRIVATE ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(qorn-knowledge-source PRIVATE nlohmann_json::nlohmann_json)

function(qorn_knowledge_source input output comment)
  get_filename_component(folder ${output} DIRECTORY)
  add_custom_command(OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${folder}
    COMMAND qorn-knowledge-source ${input} ${output}
    DEPENDS qorn-knowledge-source ${input}
    COMMENT "${comment}"
    VERBATIM)
endfunction()

set(QORN_KNOWLEDGE_DIR ${PROJECT_BINARY_DIR}/knowledge_generated)
set(QORN_KNOWLEDGE_INC ${QORN_KNOWLEDGE_DIR}/supported_target_knowledge.inc)
qorn_knowledge_source(${PROJECT_SOURCE_DIR}/knowledge/supported_target.json ${QORN_KNOWLEDGE_INC}
  "Generating the built-in target knowledge")
target_sources(qorn_runtime PRIVATE ${QORN_KNOWLEDGE_INC})
set_source_files_properties(${QORN_KNOWLEDGE_INC} PROPERTIES HEADER_FILE_ONLY ON)
target_include_directories(qorn_runtime PRIVATE ${QORN_KNOWLEDGE_DIR})
