cmake_minimum_required(VERSION 3.25)
# One list of sums over every file of the release, SHA256SUMS in the form
# sha256sum -c reads, and its detached ASCII-armoured signature,
# SHA256SUMS.asc, where HESTRUM_GPG_KEY names a key of the releaser's GnuPG
# home; without one it says that the list is unsigned.
# cmake -DDIST_DIR=... -P Sums.cmake
file(GLOB files LIST_DIRECTORIES false RELATIVE ${DIST_DIR} ${DIST_DIR}/*)
list(REMOVE_ITEM files SHA256SUMS SHA256SUMS.asc)
list(SORT files)
set(sums "")
foreach(name IN LISTS files)
  file(SHA256 ${DIST_DIR}/${name} sum)
  string(APPEND sums "${sum}  ${name}\n")
endforeach()
file(REMOVE ${DIST_DIR}/SHA256SUMS.asc)
file(WRITE ${DIST_DIR}/SHA256SUMS "${sums}")
list(LENGTH files count)
message(STATUS "SHA256SUMS: ${count} files")
include(${CMAKE_CURRENT_LIST_DIR}/Gpg.cmake)
hestrum_gpg("SHA256SUMS has no signature")
execute_process(COMMAND ${GPG} --batch --yes --local-user ${key} --armor --detach-sign
                        --output ${DIST_DIR}/SHA256SUMS.asc ${DIST_DIR}/SHA256SUMS
                RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "gpg could not sign SHA256SUMS with ${key}: ${output}")
endif()
message(STATUS "SHA256SUMS.asc: signed with ${key}")
