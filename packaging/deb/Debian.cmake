# The Debian package: the program at /usr/bin, its manual page gzipped, the
# copyright and changelog Debian wants, and a sandboxed systemd unit, with
# maintainer scripts that enable, start, stop and forget it as debhelper's
# would. Its files are a component of their own, left out of a plain
# install and of the tarball.
set(deb ${CMAKE_CURRENT_LIST_DIR})
set(staged ${PROJECT_BINARY_DIR}/deb)
configure_file(${deb}/copyright.in ${staged}/copyright @ONLY)
configure_file(${deb}/changelog.in ${staged}/changelog.Debian @ONLY)
# -n: no name or time in the gzip header, so that the bytes stay the same.
add_custom_command(OUTPUT ${staged}/hestrum.1.gz ${staged}/changelog.Debian.gz
                   COMMAND gzip -9nc ${PROJECT_BINARY_DIR}/hestrum.1 > ${staged}/hestrum.1.gz
                   COMMAND gzip -9nc ${staged}/changelog.Debian > ${staged}/changelog.Debian.gz
                   DEPENDS ${PROJECT_BINARY_DIR}/hestrum.1 ${staged}/changelog.Debian VERBATIM)
add_custom_target(hestrum_deb_files ALL DEPENDS ${staged}/hestrum.1.gz ${staged}/changelog.Debian.gz)

# Laid out from the root: the package's install prefix is /.
install(TARGETS hestrum RUNTIME DESTINATION usr/bin COMPONENT deb EXCLUDE_FROM_ALL)
# Stripped as dh_strip strips: the symbols, and the compiler's notes.
install(CODE "execute_process(COMMAND \"${CMAKE_STRIP}\" --remove-section=.comment --remove-section=.note
                              --strip-unneeded \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/usr/bin/hestrum\"
                              COMMAND_ERROR_IS_FATAL ANY)" COMPONENT deb EXCLUDE_FROM_ALL)
install(FILES ${staged}/hestrum.1.gz DESTINATION usr/share/man/man1 COMPONENT deb EXCLUDE_FROM_ALL)
install(FILES ${staged}/changelog.Debian.gz README.md
        DESTINATION usr/share/doc/hestrum COMPONENT deb EXCLUDE_FROM_ALL)
# The notices of what the binary embeds, and the copyright file with a
# paragraph for each.
hestrum_install_notices(usr/share/doc/hestrum deb --debian ${staged}/copyright)
install(FILES ${deb}/hestrum.service DESTINATION usr/lib/systemd/system COMPONENT deb EXCLUDE_FROM_ALL)

set(CPACK_DEBIAN_DEB_PACKAGE_NAME hestrum)
set(CPACK_DEBIAN_DEB_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_VERSION ${HESTRUM_DEBIAN_VERSION})
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${HESTRUM_AUTHORS} <${HESTRUM_CONTACT}>")
# The summary is the project's description; this is the text below it.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "hestrum writes one notice line to standard error at once and another
every 30 seconds, in the system's local time, until it is stopped. This
package runs it as a sandboxed systemd service, with its notices on the
journal.")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${deb}/postinst ${deb}/prerm ${deb}/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
