cmake_minimum_required(VERSION 3.25)
# The release archive of the Windows build holds, in name order at its top,
# hestrum.exe, the script of a user's logon task, the machine's boot and
# logon tasks, and the README, licence, changelog and the notices of what it
# links in as .txt files with CRLF lines, and nothing else; no entry records who packed it. Its MSI is
# made from it, with its sum beside it.
# -DBUILD_DIR -DPACKAGE=name.zip -DMSI=name.msi -DPYTHON
include(${CMAKE_CURRENT_LIST_DIR}/../release/package.cmake)
hestrum_make_package(zip ${BUILD_DIR} ${PACKAGE} archive)
execute_process(COMMAND ${PYTHON} -c [[
import sys, zipfile
archive = zipfile.ZipFile(sys.argv[1])
for entry in archive.infolist():
    data = archive.read(entry)
    lines = "CRLF" if entry.filename.endswith(".txt") and b"\n" not in data.replace(b"\r\n", b"") else ""
    print(entry.filename, entry.extra.hex(), oct(entry.external_attr >> 16), lines)
]] ${archive} OUTPUT_VARIABLE listing RESULT_VARIABLE result)
set(expected "CHANGELOG.txt  0o100644 CRLF
LICENSE.txt  0o100644 CRLF
README.txt  0o100644 CRLF
THIRD-PARTY-NOTICES.txt  0o100644 CRLF
hestrum-boot-task.xml  0o100644 
hestrum-logon-task.xml  0o100644 
hestrum-task.cmd  0o100644 
hestrum.exe  0o100755 
")
if(NOT result EQUAL 0 OR NOT listing STREQUAL expected)
  message(FATAL_ERROR "${archive} holds, in its order, by name, extra fields, mode and line ends:\n${listing}not:\n${expected}")
endif()
hestrum_check_sum(${archive})
set(unpacked ${BUILD_DIR}/zip-unpacked)
file(REMOVE_RECURSE ${unpacked})
file(ARCHIVE_EXTRACT INPUT ${archive} DESTINATION ${unpacked} PATTERNS THIRD-PARTY-NOTICES.txt)
execute_process(COMMAND ${PYTHON} ${CMAKE_CURRENT_LIST_DIR}/../release/notices_test.py
                        ${unpacked}/THIRD-PARTY-NOTICES.txt
                RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
file(REMOVE_RECURSE ${unpacked})
if(NOT result EQUAL 0)
  message(FATAL_ERROR "the ZIP's notices: ${output}")
endif()
hestrum_make_package(msi ${BUILD_DIR} ${MSI} msi)
hestrum_check_sum(${msi})
