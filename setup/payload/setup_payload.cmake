# A setup program with its payload linked in: the cabinet and the payload manifest made at
# build time from the members given, and the setup's icon.
find_program(QORN_GCAB gcab REQUIRED)
# Cached, so that other folders (the tests) can make setup programs of their own.
get_filename_component(QORN_SETUP_DIR ${CMAKE_CURRENT_LIST_DIR}/.. ABSOLUTE)
set(QORN_SETUP_DIR ${QORN_SETUP_DIR} CACHE INTERNAL "The setup program's sources")

# qorn_setup_program(NAME MEMBERS name=path... [DEPENDS target...] [SOURCES file...]
#                    [LIBRARIES library...])
# The members' paths may be generator expressions; DEPENDS names the targets that make them.
function(qorn_setup_program name)
  cmake_parse_arguments(arg "" "" "MEMBERS;DEPENDS;SOURCES;LIBRARIES" ${ARGN})
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/${name}-payload)
  set(files)
  foreach(member IN LISTS arg_MEMBERS)
    string(FIND "${member}" "=" at)
    math(EXPR from "${at} + 1")
    string(SUBSTRING "${member}" ${from} -1 source)
    list(APPEND files ${source})
  endforeach()
  list(JOIN arg_MEMBERS "|" members)
  set(script ${QORN_SETUP_DIR}/payload/make_payload.cmake)
  add_custom_command(OUTPUT ${dir}/payload.cab ${dir}/payload-manifest.txt
    COMMAND ${CMAKE_COMMAND} -DOUTPUT=${dir} -DMEMBERS=${members} -DGCAB=${QORN_GCAB}
      -DOBJCOPY=${CMAKE_OBJCOPY} -P ${script}
    DEPENDS ${files} ${arg_DEPENDS} ${script}
    COMMENT "Packing the payload of ${name}"
    VERBATIM)

  set(icon ${PROJECT_SOURCE_DIR}/resources/qorn.png)
  set(blobs ${dir}/blobs.S)
  file(WRITE ${blobs}.in
    "\t.section .rodata.qorn_setup_blobs,\"a\",@progbits\n"
    "\t.balign 16\n\t.globl qorn_setup_cabinet\nqorn_setup_cabinet:\n\t.incbin \"${dir}/payload.cab\"\n"
    "\t.globl qorn_setup_cabinet_end\nqorn_setup_cabinet_end:\n"
    "\t.balign 16\n\t.globl qorn_setup_manifest\nqorn_setup_manifest:\n\t.incbin \"${dir}/payload-manifest.txt\"\n"
    "\t.globl qorn_setup_manifest_end\nqorn_setup_manifest_end:\n"
    "\t.balign 16\n\t.globl qorn_setup_icon\nqorn_setup_icon:\n\t.incbin \"${icon}\"\n"
    "\t.globl qorn_setup_icon_end\nqorn_setup_icon_end:\n"
    "\t.section .note.GNU-stack,\"\",@progbits\n")
  configure_file(${blobs}.in ${blobs} COPYONLY)
  set_source_files_properties(${blobs} PROPERTIES
    OBJECT_DEPENDS "${dir}/payload.cab;${dir}/payload-manifest.txt;${icon}")

  add_executable(${name} ${QORN_SETUP_DIR}/main.cpp ${blobs} ${arg_SOURCES})
  qorn_target_defaults(${name})
  target_link_libraries(${name} PRIVATE qorn_setup_lib ${arg_LIBRARIES})
endfunction()
