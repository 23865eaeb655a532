# Where each system's users look for the program. On POSIX: the usual
# prefix layout, with a manual page. On Windows: a ZIP with the program and
# its README at the top.

# The release's date: the manual page's, and every file time in the ZIP
# unless SOURCE_DATE_EPOCH gives another.
set(HESTRUM_RELEASE_EPOCH 1797724800) # 2026-12-20 00:00:00 UTC
# string(TIMESTAMP) reads the time from SOURCE_DATE_EPOCH where it is set.
set(saved "$ENV{SOURCE_DATE_EPOCH}")
set(ENV{SOURCE_DATE_EPOCH} ${HESTRUM_RELEASE_EPOCH})
string(TIMESTAMP HESTRUM_RELEASE_DATE "%Y-%m-%d" UTC)
if(saved STREQUAL "")
  unset(ENV{SOURCE_DATE_EPOCH})
else()
  set(ENV{SOURCE_DATE_EPOCH} "${saved}")
endif()

if(WIN32)
  install(TARGETS hestrum RUNTIME DESTINATION .)
  install(FILES README.md DESTINATION .)
else()
  configure_file(doc/hestrum.1.in ${PROJECT_BINARY_DIR}/hestrum.1 @ONLY)
  install(TARGETS hestrum RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES ${PROJECT_BINARY_DIR}/hestrum.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
endif()

set(CPACK_GENERATOR ZIP)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
set(CPACK_PACKAGE_CHECKSUM SHA256)
if(WIN32)
  set(CPACK_SYSTEM_NAME windows-x86_64)
endif()
# Read by cpack when it packs: fixed file times make the same bytes from the
# same source, and the ZIP's DOS times, which are local, are taken in UTC
# wherever it is packed.
file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/CPackTime.cmake @ONLY CONTENT [[
if("$ENV{SOURCE_DATE_EPOCH}" STREQUAL "")
  set(ENV{SOURCE_DATE_EPOCH} @HESTRUM_RELEASE_EPOCH@)
endif()
set(ENV{TZ} UTC0)
]])
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_BINARY_DIR}/CPackTime.cmake)
include(CPack)
