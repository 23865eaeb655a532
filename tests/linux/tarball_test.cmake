cmake_minimum_required(VERSION 3.25)
# The Linux tarball unpacks into a prefix: the program, its manual page and
# its documents with the notices of what it links in, owned by root and
# dated at the release, and nothing else; its SHA-256 beside it.
# -DBUILD_DIR -DTARBALL=name -DRELEASE_EPOCH=seconds -DPYTHON [-DROOT=the root the build linked against]
if(NOT RELEASE_EPOCH MATCHES "^[0-9]+$")
  message(FATAL_ERROR "RELEASE_EPOCH is the release's time in seconds, not '${RELEASE_EPOCH}'")
endif()
include(${CMAKE_CURRENT_LIST_DIR}/../release/package.cmake)
hestrum_make_package(tarball ${BUILD_DIR} ${TARBALL} archive)
# Listed in UTC, whatever zone the test runs in, and every entry dated at
# the release, as the build has it.
execute_process(COMMAND ${CMAKE_COMMAND} -E env TZ=UTC0 tar --list --verbose --numeric-owner --full-time
                        -f ${archive}
                OUTPUT_VARIABLE listing RESULT_VARIABLE result)
set(ENV{SOURCE_DATE_EPOCH} ${RELEASE_EPOCH})
string(TIMESTAMP released "%Y-%m-%d %H:%M:%S" UTC)
string(REGEX REPLACE " +" " " listing "${listing}")
set(expected "drwxr-xr-x 0/0 SIZE RELEASED bin/
-rwxr-xr-x 0/0 SIZE RELEASED bin/hestrum
drwxr-xr-x 0/0 SIZE RELEASED share/
drwxr-xr-x 0/0 SIZE RELEASED share/doc/
drwxr-xr-x 0/0 SIZE RELEASED share/doc/hestrum/
-rw-r--r-- 0/0 SIZE RELEASED share/doc/hestrum/CHANGELOG.md
-rw-r--r-- 0/0 SIZE RELEASED share/doc/hestrum/LICENSE
-rw-r--r-- 0/0 SIZE RELEASED share/doc/hestrum/NOTICE
-rw-r--r-- 0/0 SIZE RELEASED share/doc/hestrum/README.md
drwxr-xr-x 0/0 SIZE RELEASED share/doc/hestrum/licenses/
LICENCESdrwxr-xr-x 0/0 SIZE RELEASED share/man/
drwxr-xr-x 0/0 SIZE RELEASED share/man/man1/
-rw-r--r-- 0/0 SIZE RELEASED share/man/man1/hestrum.1
")
string(REGEX REPLACE "([-d][-rwx]+ 0/0) [0-9]+ ${released} " "\\1 SIZE RELEASED " sized "${listing}")
# The licence texts, one line for all; notices_test.py checks what they are.
string(REGEX REPLACE "(-rw-r--r-- 0/0 SIZE RELEASED share/doc/hestrum/licenses/[^\n]+\n)+"
       "LICENCES" sized "${sized}")
if(NOT result EQUAL 0 OR NOT sized STREQUAL expected)
  message(FATAL_ERROR "${TARBALL} holds, in UTC:\n${listing}not, with RELEASED ${released}:\n${expected}")
endif()
hestrum_check_sum(${archive})
set(unpacked ${BUILD_DIR}/tarball-unpacked)
file(REMOVE_RECURSE ${unpacked})
file(MAKE_DIRECTORY ${unpacked})
execute_process(COMMAND tar -xzf ${archive} -C ${unpacked})
execute_process(COMMAND ${PYTHON} ${CMAKE_CURRENT_LIST_DIR}/../release/notices_test.py
                        ${unpacked}/share/doc/hestrum ${ROOT}
                RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
file(READ ${unpacked}/share/doc/hestrum/NOTICE notice)
file(REMOVE_RECURSE ${unpacked})
if(NOT result EQUAL 0)
  message(FATAL_ERROR "the tarball's notices: ${output}")
endif()
# The C library is musl's: nothing of glibc, no LGPL, so no source to offer.
if(NOT notice MATCHES "\nmusl-dev [^\n]+, from the Debian source package musl "
   OR notice MATCHES "glibc|libc6|LGPL|third-party-source")
  message(FATAL_ERROR "the tarball's NOTICE does not name musl alone as its C library:\n${notice}")
endif()
