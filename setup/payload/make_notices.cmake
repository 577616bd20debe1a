# Writes OUTPUT, the notices of the third-party libraries that the installed programs carry:
# every shared library that PROGRAMS and LIBRARIES need when they run (found as the dynamic
# loader would), and the libraries in BUILT_IN that the programs hold compiled in. Each notice
# is the copyright file that the library's package installed (/usr/share/doc/PACKAGE/copyright),
# or, for a library built into one of the prefixes in OWN ("name=prefix=licence file|..."),
# that build's licence file; a prefix left empty accounts for nothing, as the library then
# comes from the system. A library that none of these accounts for stops the build, so that
# no program ships without the notice of something it uses.

# A script run alone starts with no policies set: without them the lists below would drop
# their empty elements, and an empty prefix would shift the licence file into its place.
cmake_policy(VERSION 3.25)
if(NOT OUTPUT OR NOT PROGRAMS OR NOT OBJDUMP)
  message(FATAL_ERROR "make_notices.cmake needs OUTPUT, PROGRAMS and OBJDUMP")
endif()
foreach(list PROGRAMS LIBRARIES BUILT_IN OWN)
  string(REPLACE "|" ";" ${list} "${${list}}")
endforeach()

set(builds)
set(search)
foreach(own IN LISTS OWN)
  string(REPLACE "=" ";" parts "${own}")
  list(GET parts 1 prefix)
  if(NOT prefix STREQUAL "")
    list(APPEND builds "${own}")
    list(APPEND search ${prefix}/lib)
  endif()
endforeach()
file(GET_RUNTIME_DEPENDENCIES
  EXECUTABLES ${PROGRAMS}
  LIBRARIES ${LIBRARIES}
  DIRECTORIES ${search}
  RESOLVED_DEPENDENCIES_VAR needed
  UNRESOLVED_DEPENDENCIES_VAR unresolved)
if(unresolved)
  message(FATAL_ERROR "Cannot find the libraries ${unresolved} that the programs need")
endif()

# The package that installed the file, asked first of the file that a link leads to, so that a
# development package's link names the library's own package. Debian registers some libraries
# under /lib and others under /usr/lib, whichever way the folders are linked here, so both
# spellings are asked for.
function(owning_package file result)
  get_filename_component(real ${file} REALPATH)
  set(candidates)
  foreach(path IN ITEMS ${real} ${file})
    list(APPEND candidates ${path})
    if(path MATCHES "^/usr(/.*)$")
      list(APPEND candidates ${CMAKE_MATCH_1})
    else()
      list(APPEND candidates /usr${path})
    endif()
  endforeach()
  foreach(candidate IN LISTS candidates)
    execute_process(COMMAND dpkg-query --search ${candidate}
      OUTPUT_VARIABLE found ERROR_QUIET RESULT_VARIABLE failed)
    if(NOT failed AND found MATCHES "^([^:, ]+)")
      set(${result} ${CMAKE_MATCH_1} PARENT_SCOPE)
      return()
    endif()
  endforeach()
  set(${result} "" PARENT_SCOPE)
endfunction()

# A shared library is named as programs ask for it (its SONAME), not by the link that the
# linker was given.
function(library_name file result)
  get_filename_component(name ${file} NAME)
  execute_process(COMMAND ${OBJDUMP} -p ${file} OUTPUT_VARIABLE headers ERROR_QUIET RESULT_VARIABLE failed)
  if(NOT failed AND headers MATCHES "\n[ \t]*SONAME[ \t]+([^ \t\n]+)")
    set(name ${CMAKE_MATCH_1})
  endif()
  set(${result} ${name} PARENT_SCOPE)
endfunction()

set(sources)
foreach(file IN LISTS needed LIBRARIES BUILT_IN)
  library_name(${file} name)
  set(source "")
  foreach(own IN LISTS builds)
    string(REPLACE "=" ";" parts "${own}")
    list(GET parts 0 title)
    list(GET parts 1 prefix)
    list(GET parts 2 licence)
    string(FIND "${file}" "${prefix}/" at)
    if(at EQUAL 0)
      set(source "${title}")
      set(text_of_${title} ${licence})
    endif()
  endforeach()
  if(NOT source)
    owning_package(${file} package)
    if(NOT package OR NOT EXISTS /usr/share/doc/${package}/copyright)
      message(FATAL_ERROR "No copyright notice found for ${file}")
    endif()
    set(source ${package})
    set(text_of_${source} /usr/share/doc/${package}/copyright)
  endif()
  list(APPEND sources "${source}")
  list(APPEND files_of_${source} ${name})
endforeach()
list(REMOVE_DUPLICATES sources)
list(SORT sources CASE INSENSITIVE)

set(rule "================================================================================")
set(notices "Third-party notices\n\nThe programs of this installation contain or use the libraries below. Each is\n")
string(APPEND notices "named with the files it comes in, followed by its copyright and licence notice.\n")
foreach(source IN LISTS sources)
  list(REMOVE_DUPLICATES files_of_${source})
  list(SORT files_of_${source})
  list(JOIN files_of_${source} ", " files)
  file(READ ${text_of_${source}} text)
  string(APPEND notices "\n${rule}\n${source}\nLibrary files: ${files}\n${rule}\n\n${text}")
  if(NOT text MATCHES "\n$")
    string(APPEND notices "\n")
  endif()
endforeach()
file(WRITE ${OUTPUT}.tmp "${notices}")
file(RENAME ${OUTPUT}.tmp ${OUTPUT})
