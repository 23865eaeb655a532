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

# Laid out from the root of its stage.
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

# The control file, which the writer completes with what it counts and
# finds: Installed-Size, Depends and Static-Built-Using.
configure_file(${deb}/control.in ${staged}/control @ONLY)
set(HESTRUM_DEB hestrum_${HESTRUM_DEBIAN_VERSION}-1_${HESTRUM_ARCHITECTURE}.deb)
hestrum_archive(deb deb ${HESTRUM_DEB} --control ${staged}/control --script ${deb}/postinst
                --script ${deb}/prerm --script ${deb}/postrm COMPONENT deb DEPENDS hestrum_deb_files)
