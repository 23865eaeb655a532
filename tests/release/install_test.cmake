cmake_minimum_required(VERSION 3.25)
# Installed under a prefix, the program, its manual page and its documents
# go where a command-line tool's go, nothing else is installed, and every
# user can reach them even where the installer's umask is 077, as sudo's is.
# The notices of what it links in are checked by notices_test.py.
# -DBUILD_DIR -DWORK_DIR -DPYTHON
file(REMOVE_RECURSE ${WORK_DIR})
execute_process(COMMAND sh -c "umask 077 && exec \"$0\" --install \"$1\" --prefix \"$2\""
                        ${CMAKE_COMMAND} ${BUILD_DIR} ${WORK_DIR}
                RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "install failed: ${output}")
endif()
file(GLOB_RECURSE installed RELATIVE ${WORK_DIR} ${WORK_DIR}/*)
list(FILTER installed EXCLUDE REGEX "^share/doc/hestrum/licenses/")
list(SORT installed)
set(expected bin/hestrum share/doc/hestrum/CHANGELOG.md share/doc/hestrum/LICENSE
    share/doc/hestrum/NOTICE share/doc/hestrum/README.md share/man/man1/hestrum.1)
if(NOT installed STREQUAL expected)
  message(FATAL_ERROR "installed '${installed}', not '${expected}'")
endif()
execute_process(COMMAND find ${WORK_DIR} -mindepth 1 -printf "%P %m\n" OUTPUT_VARIABLE modes)
string(REGEX REPLACE "\n$" "" modes "${modes}")
string(REPLACE "\n" ";" modes "${modes}")
foreach(entry IN LISTS modes)
  string(REPLACE " " ";" entry "${entry}")
  list(GET entry 0 path)
  list(GET entry 1 mode)
  if(IS_DIRECTORY ${WORK_DIR}/${path} OR path STREQUAL "bin/hestrum")
    set(want 755)
  else()
    set(want 644)
  endif()
  if(NOT mode STREQUAL want)
    message(FATAL_ERROR "${path} is installed with mode ${mode}, not ${want}")
  endif()
endforeach()
execute_process(COMMAND ${PYTHON} ${CMAKE_CURRENT_LIST_DIR}/notices_test.py ${WORK_DIR}/share/doc/hestrum
                RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "the installed notices: ${output}")
endif()
