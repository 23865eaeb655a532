cmake_minimum_required(VERSION 3.25)
# The release archive of the Windows build holds hestrum.exe, the README,
# the licence and the changelog at its top, and nothing else; no entry
# records who packed it.
execute_process(COMMAND ${CMAKE_CPACK_COMMAND} -G ZIP WORKING_DIRECTORY ${BUILD_DIR}
                RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
file(GLOB archives ${BUILD_DIR}/hestrum-*-windows-x86_64.zip)
if(NOT result EQUAL 0 OR NOT archives)
  message(FATAL_ERROR "cpack made no archive: ${output}")
endif()
list(GET archives 0 archive)
execute_process(COMMAND ${PYTHON} -c [[
import sys, zipfile
for entry in sorted(zipfile.ZipFile(sys.argv[1]).infolist(), key=lambda e: e.filename):
    print(entry.filename, entry.extra.hex(), oct(entry.external_attr >> 16))
]] ${archive} OUTPUT_VARIABLE listing RESULT_VARIABLE result)
set(expected "CHANGELOG.md  0o100644\nLICENSE  0o100644\nREADME.md  0o100644\nhestrum.exe  0o100755\n")
if(NOT result EQUAL 0 OR NOT listing STREQUAL expected)
  message(FATAL_ERROR "${archive} holds, by name, extra fields and mode:\n${listing}not:\n${expected}")
endif()

# Beside it, its SHA-256 in the form sha256sum -c reads.
file(SHA256 ${archive} sum)
get_filename_component(name ${archive} NAME)
file(READ ${archive}.sha256 listed)
if(NOT listed STREQUAL "${sum}  ${name}\n")
  message(FATAL_ERROR "${archive}.sha256 holds '${listed}', not '${sum}  ${name}'")
endif()
