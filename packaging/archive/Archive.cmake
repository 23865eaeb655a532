# The release archives, a tarball for a Linux prefix and a ZIP for a
# Windows folder: cpack packs them, and they are written again naming no
# owner, with their SHA-256 sums beside them.
set(CPACK_PACKAGE_VERSION ${HESTRUM_VERSION})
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
set(HESTRUM_ARCHIVE_REWRITE ${CMAKE_CURRENT_LIST_DIR}/without_owner.py)
set(HESTRUM_PYTHON "")
if(Python3_FOUND)
  set(HESTRUM_PYTHON ${Python3_EXECUTABLE})
endif()
configure_file(${CMAKE_CURRENT_LIST_DIR}/ArchiveWithoutOwner.cmake.in
               ${PROJECT_BINARY_DIR}/ArchiveWithoutOwner.cmake @ONLY)
list(APPEND CPACK_POST_BUILD_SCRIPTS ${PROJECT_BINARY_DIR}/ArchiveWithoutOwner.cmake)
