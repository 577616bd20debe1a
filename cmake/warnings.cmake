# Warnings as errors, where a build asks for it with QORN_WARNINGS_AS_ERRORS (.ci/run does):
# then no warning of the compiler, the assembler or the linker in the project's own files can
# pass, since the file that warns is never made, however often the build runs again. A build
# without it (a user's, perhaps with another compiler) prints the warnings and goes on.
option(QORN_WARNINGS_AS_ERRORS "Fail the build on a warning of the compiler, assembler or linker" OFF)

set(CMAKE_COMPILE_WARNING_AS_ERROR ${QORN_WARNINGS_AS_ERRORS})
# For the assembler and linker commands of the fixtures, and the compiler commands that no
# target runs.
set(QORN_BINUTILS_WARNINGS)
set(QORN_WARNINGS_AS_ERRORS_FLAG)
if(QORN_WARNINGS_AS_ERRORS)
  add_link_options(LINKER:--fatal-warnings)
  set(QORN_BINUTILS_WARNINGS --fatal-warnings)
  set(QORN_WARNINGS_AS_ERRORS_FLAG -Werror)
endif()
