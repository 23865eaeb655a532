cmake_minimum_required(VERSION 3.25)
# Installed under a prefix, the program, its manual page and its README go
# where a command-line tool's go, and nothing else is installed.
# -DBUILD_DIR -DWORK_DIR
file(REMOVE_RECURSE ${WORK_DIR})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${WORK_DIR}
                RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "install failed: ${output}")
endif()
file(GLOB_RECURSE installed RELATIVE ${WORK_DIR} ${WORK_DIR}/*)
list(SORT installed)
set(expected bin/hestrum share/doc/hestrum/README.md share/man/man1/hestrum.1)
if(NOT installed STREQUAL expected)
  message(FATAL_ERROR "installed '${installed}', not '${expected}'")
endif()
execute_process(COMMAND test -x ${WORK_DIR}/bin/hestrum RESULT_VARIABLE executable)
if(NOT executable EQUAL 0)
  message(FATAL_ERROR "bin/hestrum is not executable")
endif()
