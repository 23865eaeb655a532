cmake_minimum_required(VERSION 3.25)
# The release archive of the Windows build holds hestrum.exe and the README
# at its top, and nothing else.
execute_process(COMMAND ${CMAKE_CPACK_COMMAND} -G ZIP WORKING_DIRECTORY ${BUILD_DIR}
                RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
file(GLOB archives ${BUILD_DIR}/hestrum-*-windows-x86_64.zip)
if(NOT result EQUAL 0 OR NOT archives)
  message(FATAL_ERROR "cpack made no archive: ${output}")
endif()
list(GET archives 0 archive)
execute_process(COMMAND ${CMAKE_COMMAND} -E tar tf ${archive} OUTPUT_VARIABLE listing RESULT_VARIABLE result)
string(REGEX REPLACE "\n$" "" listing "${listing}")
string(REPLACE "\n" ";" entries "${listing}")
list(SORT entries)
if(NOT result EQUAL 0 OR NOT entries STREQUAL "README.md;hestrum.exe")
  message(FATAL_ERROR "${archive} holds '${entries}', not README.md and hestrum.exe")
endif()

# Beside it, its SHA-256 in the form sha256sum -c reads.
file(SHA256 ${archive} sum)
get_filename_component(name ${archive} NAME)
file(READ ${archive}.sha256 listed)
if(NOT listed STREQUAL "${sum}  ${name}\n")
  message(FATAL_ERROR "${archive}.sha256 holds '${listed}', not '${sum}  ${name}'")
endif()
