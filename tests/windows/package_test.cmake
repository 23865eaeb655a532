cmake_minimum_required(VERSION 3.25)
# The release archive of the Windows build holds hestrum.exe, the README,
# the licence and the changelog at its top, and nothing else; no entry
# records who packed it.
# -DBUILD_DIR -DPACKAGE=name.zip -DPYTHON -DCMAKE_CPACK_COMMAND
include(${CMAKE_CURRENT_LIST_DIR}/../release/package.cmake)
hestrum_make_package(ZIP ${BUILD_DIR} ${PACKAGE} archive)
execute_process(COMMAND ${PYTHON} -c [[
import sys, zipfile
for entry in sorted(zipfile.ZipFile(sys.argv[1]).infolist(), key=lambda e: e.filename):
    print(entry.filename, entry.extra.hex(), oct(entry.external_attr >> 16))
]] ${archive} OUTPUT_VARIABLE listing RESULT_VARIABLE result)
set(expected "CHANGELOG.md  0o100644\nLICENSE  0o100644\nREADME.md  0o100644\nhestrum.exe  0o100755\n")
if(NOT result EQUAL 0 OR NOT listing STREQUAL expected)
  message(FATAL_ERROR "${archive} holds, by name, extra fields and mode:\n${listing}not:\n${expected}")
endif()
hestrum_check_sum(${archive})
