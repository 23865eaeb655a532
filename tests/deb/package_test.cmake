cmake_minimum_required(VERSION 3.25)
# The Debian package, as cpack --preset deb makes it: the stripped program,
# its gzipped manual page, the copyright, changelog and README, and the
# unit, with the dependencies dpkg-shlibdeps found; and nothing that
# lintian warns of but what only an upload to Debian can clear.
# -DBUILD_DIR -DPACKAGE=name.deb -DCMAKE_CPACK_COMMAND
include(${CMAKE_CURRENT_LIST_DIR}/../release/package.cmake)
hestrum_make_package(DEB ${BUILD_DIR} ${PACKAGE} deb)
hestrum_check_sum(${deb})

execute_process(COMMAND dpkg-deb --contents ${deb} OUTPUT_VARIABLE listing)
string(REGEX MATCHALL "\\./[^\n]*[^/\n]\n" files "${listing}")
string(REPLACE "\n" "" files "${files}")
set(expected ./usr/bin/hestrum ./usr/lib/systemd/system/hestrum.service
    ./usr/share/doc/hestrum/README.md ./usr/share/doc/hestrum/changelog.Debian.gz
    ./usr/share/doc/hestrum/copyright ./usr/share/man/man1/hestrum.1.gz)
if(NOT files STREQUAL expected)
  message(FATAL_ERROR "${PACKAGE} holds '${files}', not '${expected}'")
endif()
execute_process(COMMAND dpkg-deb --field ${deb} Depends OUTPUT_VARIABLE depends)
if(NOT depends MATCHES "^libc6 \\(>= [0-9.]+\\)")
  message(FATAL_ERROR "${PACKAGE} depends on '${depends}', not on the C library it needs")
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
file(REMOVE_RECURSE ${unpacked})
if(NOT kind MATCHES ", stripped")
  message(FATAL_ERROR "/usr/bin/hestrum is not stripped: ${kind}")
endif()
if(sections MATCHES " \\.comment ")
  message(FATAL_ERROR "/usr/bin/hestrum keeps its .comment section:\n${sections}")
endif()

find_program(LINTIAN lintian)
if(NOT LINTIAN)
  message(FATAL_ERROR "no lintian (package lintian)")
endif()
execute_process(COMMAND ${LINTIAN} --pedantic -I --tag-display-limit 0 ${deb}
                OUTPUT_VARIABLE found ERROR_QUIET)
# Only the tags INSTALL.md names, each with its reason.
foreach(named initial-upload-closes-no-bugs hardening-no-fortify-functions
        package-supports-alternative-init-but-no-init.d-script)
  string(REGEX REPLACE "[EWIP]: hestrum: ${named}[^\n]*\n" "" found "${found}")
endforeach()
if(found MATCHES "(^|\n)[EWIPX]: ")
  message(FATAL_ERROR "lintian on ${PACKAGE}:\n${found}")
endif()
