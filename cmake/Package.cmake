# Where each system's users look for the program. On POSIX: the usual
# prefix layout, with a manual page. On Windows: a ZIP with the program, its
# README, licence and changelog at the top.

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
set(documents README.md LICENSE CHANGELOG.md)
if(WIN32)
  install(TARGETS hestrum RUNTIME DESTINATION .)
  install(FILES ${documents} DESTINATION .)
else()
  configure_file(doc/hestrum.1.in ${PROJECT_BINARY_DIR}/hestrum.1 @ONLY)
  install(TARGETS hestrum RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES ${PROJECT_BINARY_DIR}/hestrum.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES ${documents} DESTINATION ${CMAKE_INSTALL_DOCDIR})
  hestrum_install_directories(${CMAKE_INSTALL_BINDIR} ${CMAKE_INSTALL_MANDIR}/man1
                              ${CMAKE_INSTALL_DOCDIR})
endif()

if(NOT WIN32 AND NOT HESTRUM_STATIC)
  include(cmake/Debian.cmake)
endif()

# Windows users unzip a folder; a Linux tarball unpacks into a prefix such
# as /usr/local or ~/.local.
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
set(CPACK_PACKAGE_CHECKSUM SHA256)
if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_SYSTEM_NAME windows-x86_64)
else()
  set(CPACK_GENERATOR TGZ)
  # The release tarballs are the static builds'; a dynamic build's keeps
  # CMake's default name, so that the two are not taken for each other.
  if(HESTRUM_STATIC)
    set(CPACK_SYSTEM_NAME linux-${CMAKE_SYSTEM_PROCESSOR})
  endif()
endif()
# Read by cpack when it packs: fixed file times make the same bytes from the
# same source, and the ZIP's DOS times, which are local, are taken in UTC
# wherever it is packed.
file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/CPackTime.cmake @ONLY CONTENT [[
if("$ENV{SOURCE_DATE_EPOCH}" STREQUAL "")
  set(ENV{SOURCE_DATE_EPOCH} @HESTRUM_RELEASE_EPOCH@)
endif()
set(ENV{TZ} UTC0)
# The Debian package is its own component, laid out from the root and
# stripped, as Debian's packages are.
if(CPACK_GENERATOR STREQUAL "DEB")
  set(CPACK_DEB_COMPONENT_INSTALL ON)
  set(CPACK_COMPONENTS_ALL deb)
  set(CPACK_PACKAGING_INSTALL_PREFIX /)
  set(CPACK_STRIP_FILES ON)
endif()
]])
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_BINARY_DIR}/CPackTime.cmake)
# CMake's archive writer records the packer's user and group in every
# entry; the archive is written again without them.
find_package(Python3 COMPONENTS Interpreter)
if(Python3_FOUND)
  set(HESTRUM_ARCHIVE_REWRITE ${PROJECT_SOURCE_DIR}/cmake/archive_without_owner.py)
  set(HESTRUM_PYTHON ${Python3_EXECUTABLE})
  configure_file(cmake/ArchiveWithoutOwner.cmake.in ${PROJECT_BINARY_DIR}/ArchiveWithoutOwner.cmake
                 @ONLY)
  set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_BINARY_DIR}/ArchiveWithoutOwner.cmake)
endif()
include(CPack)
