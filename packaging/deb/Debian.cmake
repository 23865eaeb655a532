# The Debian package: the program at /usr/bin, stripped, its manual page
# gzipped, the copyright and changelog Debian wants, and a sandboxed
# systemd unit, with maintainer scripts that enable, start, stop and forget
# it as debhelper's would. Its files are a component of their own, left out
# of a plain install and of the tarball; each is a build output, which the
# install only copies. deb.py packs them with Debian's tools.
set(deb ${CMAKE_CURRENT_LIST_DIR})
set(staged ${PROJECT_BINARY_DIR}/deb)
# As a source package's debian/ folder holds them, for dpkg-gencontrol.
configure_file(${deb}/control.in ${staged}/debian/control @ONLY)
configure_file(${deb}/changelog.in ${staged}/debian/changelog @ONLY)
configure_file(${deb}/copyright.in ${staged}/copyright @ONLY)
# -n: no name or time in the gzip header, so that the bytes stay the same.
# Stripped as dh_strip strips: the symbols, and the compiler's notes.
add_custom_command(OUTPUT ${staged}/hestrum.1.gz ${staged}/changelog.Debian.gz
                   COMMAND gzip -9nc ${PROJECT_BINARY_DIR}/hestrum.1 > ${staged}/hestrum.1.gz
                   COMMAND gzip -9nc ${staged}/debian/changelog > ${staged}/changelog.Debian.gz
                   DEPENDS ${PROJECT_BINARY_DIR}/hestrum.1 ${staged}/debian/changelog VERBATIM)
add_custom_command(OUTPUT ${staged}/hestrum
                   COMMAND ${CMAKE_STRIP} --remove-section=.comment --remove-section=.note --strip-unneeded
                           -o ${staged}/hestrum $<TARGET_FILE:hestrum>
                   DEPENDS hestrum VERBATIM)
# The notices of what the binary embeds, and the copyright file with a
# paragraph for each.
hestrum_notices(${staged}/doc OUTPUTS NOTICE copyright ARGS --debian ${staged}/copyright
                DEPENDS ${staged}/copyright)
add_custom_target(hestrum_deb_files DEPENDS ${staged}/hestrum.1.gz ${staged}/changelog.Debian.gz
                  ${staged}/hestrum ${staged}/doc/NOTICE)

# Laid out from the root of its stage.
install(PROGRAMS ${staged}/hestrum DESTINATION usr/bin COMPONENT deb EXCLUDE_FROM_ALL)
install(FILES ${staged}/hestrum.1.gz DESTINATION usr/share/man/man1 COMPONENT deb EXCLUDE_FROM_ALL)
install(FILES ${staged}/changelog.Debian.gz README.md
        DESTINATION usr/share/doc/hestrum COMPONENT deb EXCLUDE_FROM_ALL)
install(DIRECTORY ${staged}/doc/ DESTINATION usr/share/doc/hestrum COMPONENT deb EXCLUDE_FROM_ALL)
install(FILES ${deb}/hestrum.service DESTINATION usr/lib/systemd/system COMPONENT deb EXCLUDE_FROM_ALL)

set(HESTRUM_DEB hestrum_${HESTRUM_DEBIAN_VERSION}-1_${HESTRUM_ARCHITECTURE}.deb)
# Staged where debhelper stages it, which dpkg-shlibdeps looks for.
hestrum_archive(deb ${HESTRUM_DEB} COMPONENT deb STAGE ${staged}/debian/hestrum SYSTEM debian
                DEPENDS hestrum_deb_files
                WRITER ${Python3_EXECUTABLE} ${HESTRUM_PACKAGING}/deb.py --debian ${staged}/debian
                       --epoch ${HESTRUM_RELEASE_EPOCH} --map ${HESTRUM_ARCHITECTURE}=${HESTRUM_MAP}
                       --script ${deb}/postinst --script ${deb}/prerm --script ${deb}/postrm)

# The exact Debian sources of the LGPL code the package's binary holds
# (glibc's start files), named by its system; the static binaries, on
# musl, hold none.
add_custom_target(third-party-source
                  COMMAND ${Python3_EXECUTABLE} ${HESTRUM_PACKAGING}/third_party.py
                          --version ${HESTRUM_VERSION} --epoch ${HESTRUM_RELEASE_EPOCH}
                          --out ${PROJECT_BINARY_DIR} ${HESTRUM_ARCHITECTURE}=${HESTRUM_MAP}
                  DEPENDS hestrum VERBATIM)
