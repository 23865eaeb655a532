cmake_minimum_required(VERSION 3.25)
# The release key's public half, hestrum-release-key.asc, ASCII-armoured,
# for a downloader to check SHA256SUMS.asc and the apt repository with;
# prints its fingerprint, which is published beside the downloads, where
# the key itself cannot vouch for it. Only with HESTRUM_GPG_KEY.
# cmake -DDIST_DIR=... -P Key.cmake
include(${CMAKE_CURRENT_LIST_DIR}/Gpg.cmake)
set(public ${DIST_DIR}/hestrum-release-key.asc)
file(REMOVE ${public})
hestrum_gpg("no hestrum-release-key.asc")
# One key, or a downloader would be told to trust whichever else matched.
execute_process(COMMAND ${GPG} --batch --with-colons --fingerprint ${key} RESULT_VARIABLE result
                OUTPUT_VARIABLE listing ERROR_VARIABLE error)
string(REGEX MATCHALL "(^|\n)pub:[^\n]*\nfpr:::::::::[0-9A-F]+" primaries "${listing}")
list(LENGTH primaries count)
if(NOT result EQUAL 0 OR NOT count EQUAL 1)
  message(FATAL_ERROR "HESTRUM_GPG_KEY=${key} names ${count} keys of the GnuPG home, not one: ${error}")
endif()
string(REGEX REPLACE ".*fpr:::::::::" "" fingerprint "${primaries}")
execute_process(COMMAND ${GPG} --batch --armor --export-options export-minimal --export ${fingerprint}
                OUTPUT_FILE ${public} RESULT_VARIABLE result ERROR_VARIABLE error)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "gpg could not export ${fingerprint}: ${error}")
endif()
message(STATUS "hestrum-release-key.asc: fingerprint ${fingerprint}")
