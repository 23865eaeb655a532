# What ships, one folder an artifact: the install layout and the release
# archives (archive/), the Debian package (deb/) and the container image
# (image/). The exe's resources (windows/) go in with its sources.

# Where each system's users look for the program. On POSIX: the usual
# prefix layout, with a manual page. On Windows: a ZIP with the program, its
# README, licence and changelog and its logon task at the top.
# Directories every user can read and search, whatever the installer's
# umask: CMake sets this mode only on a directory it installs by name, not
# on one it makes on the way to a file.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
    GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
function(hestrum_install_directories)
  foreach(path IN LISTS ARGN)
    while(NOT path STREQUAL "" AND NOT path STREQUAL ".")
      install(DIRECTORY DESTINATION ${path}
              DIRECTORY_PERMISSIONS ${CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS})
      get_filename_component(path ${path} DIRECTORY)
    endwhile()
  endforeach()
endfunction()
if(WIN32)
  install(TARGETS hestrum RUNTIME DESTINATION .)
  include(${CMAKE_CURRENT_LIST_DIR}/windows/Text.cmake)
else()
  configure_file(doc/hestrum.1.in ${PROJECT_BINARY_DIR}/hestrum.1 @ONLY)
  install(TARGETS hestrum RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES ${PROJECT_BINARY_DIR}/hestrum.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES README.md LICENSE CHANGELOG.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
  hestrum_install_directories(${CMAKE_INSTALL_BINDIR} ${CMAKE_INSTALL_MANDIR}/man1
                              ${CMAKE_INSTALL_DOCDIR})
endif()

include(${CMAKE_CURRENT_LIST_DIR}/archive/Archive.cmake)
if(NOT WIN32 AND NOT HESTRUM_STATIC)
  include(${CMAKE_CURRENT_LIST_DIR}/deb/Debian.cmake)
elseif(CMAKE_SYSTEM_PROCESSOR STREQUAL x86_64)
  include(${CMAKE_CURRENT_LIST_DIR}/image/Image.cmake)
endif()

# Read by cpack when it packs: fixed file times make the same bytes from the
# same source, and the ZIP's DOS times, which are local, are taken in UTC
# wherever it is packed.
file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/CPackTime.cmake @ONLY CONTENT [[
if("$ENV{SOURCE_DATE_EPOCH}" STREQUAL "")
  set(ENV{SOURCE_DATE_EPOCH} @HESTRUM_RELEASE_EPOCH@)
endif()
set(ENV{TZ} UTC0)
# The Debian package is its own component, laid out from the root; it
# strips its binary itself.
if(CPACK_GENERATOR STREQUAL "DEB")
  set(CPACK_DEB_COMPONENT_INSTALL ON)
  set(CPACK_COMPONENTS_ALL deb)
  set(CPACK_PACKAGING_INSTALL_PREFIX /)
endif()
]])
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_BINARY_DIR}/CPackTime.cmake)
include(CPack)
