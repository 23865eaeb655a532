cmake_minimum_required(VERSION 3.25)
# The Debian package, as the deb target makes it: the stripped program,
# its gzipped manual page, the copyright, changelog and README, and the
# unit, with the dependencies dpkg-shlibdeps found; and nothing that
# lintian warns of but what only an upload to Debian can clear.
# Its copyright file and Installed-Size as Debian's tools read them
# (deb_test.py).
# -DBUILD_DIR -DPACKAGE=name.deb -DPYTHON -DDEBIAN_PYTHON -DLINTIAN_TAGS=lintian-tags
include(${CMAKE_CURRENT_LIST_DIR}/../release/package.cmake)
hestrum_make_package(deb ${BUILD_DIR} ${PACKAGE} deb)
hestrum_check_sum(${deb})

execute_process(COMMAND dpkg-deb --contents ${deb} OUTPUT_VARIABLE listing)
string(REGEX MATCHALL "\\./[^\n]*[^/\n]\n" files "${listing}")
string(REPLACE "\n" ";" files "${files}")
list(FILTER files EXCLUDE REGEX "^$|^\\./usr/share/doc/hestrum/licenses/")
set(expected ./usr/bin/hestrum ./usr/lib/systemd/system/hestrum.service
    ./usr/share/doc/hestrum/NOTICE ./usr/share/doc/hestrum/README.md
    ./usr/share/doc/hestrum/changelog.Debian.gz ./usr/share/doc/hestrum/copyright
    ./usr/share/man/man1/hestrum.1.gz)
if(NOT files STREQUAL expected)
  message(FATAL_ERROR "${PACKAGE} holds '${files}', not '${expected}'")
endif()
execute_process(COMMAND dpkg-deb --field ${deb} Depends OUTPUT_VARIABLE depends)
if(NOT depends MATCHES "^libc6 \\(>= [0-9.]+\\)")
  message(FATAL_ERROR "${PACKAGE} depends on '${depends}', not on the C library it needs")
endif()
# The source of what the binary holds of the compiler's runtime, as Debian
# names statically linked code.
execute_process(COMMAND dpkg-deb --field ${deb} Static-Built-Using OUTPUT_VARIABLE built_using)
if(NOT built_using MATCHES "(^|, )gcc-[0-9]+ \\(= [^)]+\\)")
  message(FATAL_ERROR "${PACKAGE} names no gcc in Static-Built-Using: '${built_using}'")
endif()

# Every directory 0755 and every member 0644, whatever the packer's umask.
string(REGEX REPLACE "(^|\n)drwxr-xr-x " "\\1" others "${listing}")
if(others MATCHES "(^|\n)d")
  message(FATAL_ERROR "${PACKAGE} has directories of other modes:\n${listing}")
endif()
execute_process(COMMAND ar tv ${deb} OUTPUT_VARIABLE members)
if(NOT members MATCHES "^(rw-r--r-- 0/0 [^\n]*\n)+$")
  message(FATAL_ERROR "${PACKAGE} has members of other modes or owners:\n${members}")
endif()

# The binary in the package has no symbol table left, nor the compiler's notes.
set(unpacked ${BUILD_DIR}/deb-unpacked)
file(REMOVE_RECURSE ${unpacked})
execute_process(COMMAND dpkg-deb --extract ${deb} ${unpacked})
execute_process(COMMAND file ${unpacked}/usr/bin/hestrum OUTPUT_VARIABLE kind)
execute_process(COMMAND readelf -S -W ${unpacked}/usr/bin/hestrum OUTPUT_VARIABLE sections)
execute_process(COMMAND ${PYTHON} ${CMAKE_CURRENT_LIST_DIR}/../release/notices_test.py
                        ${unpacked}/usr/share/doc/hestrum
                RESULT_VARIABLE notices_result OUTPUT_VARIABLE notices ERROR_VARIABLE notices)
file(REMOVE_RECURSE ${unpacked})
if(NOT notices_result EQUAL 0)
  message(FATAL_ERROR "the package's notices: ${notices}")
endif()
if(NOT kind MATCHES ", stripped")
  message(FATAL_ERROR "/usr/bin/hestrum is not stripped: ${kind}")
endif()
if(sections MATCHES " \\.comment ")
  message(FATAL_ERROR "/usr/bin/hestrum keeps its .comment section:\n${sections}")
endif()

execute_process(COMMAND ${DEBIAN_PYTHON} ${CMAKE_CURRENT_LIST_DIR}/deb_test.py ${deb} ${BUILD_DIR}/deb-read
                RESULT_VARIABLE read_result OUTPUT_VARIABLE read ERROR_VARIABLE read)
if(NOT read_result EQUAL 0)
  message(FATAL_ERROR "${PACKAGE} as Debian's tools read it: ${read}")
endif()

find_program(LINTIAN lintian)
if(NOT LINTIAN)
  message(FATAL_ERROR "no lintian (package lintian)")
endif()
execute_process(COMMAND ${LINTIAN} --pedantic -I --tag-display-limit 0 ${deb}
                OUTPUT_VARIABLE found ERROR_QUIET)
# Only the tags the package's list names, each with its reason.
file(STRINGS ${LINTIAN_TAGS} named REGEX "^[^#]")
foreach(line IN LISTS named)
  string(REGEX REPLACE ":.*" "" tag "${line}")
  string(REGEX REPLACE "[EWIP]: hestrum: ${tag}[^\n]*\n" "" found "${found}")
endforeach()
if(found MATCHES "(^|\n)[EWIPX]: ")
  message(FATAL_ERROR "lintian on ${PACKAGE}:\n${found}")
endif()
