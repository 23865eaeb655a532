# What ships, one folder an artifact: the install layout and the release
# archives (archive/), the Debian package (deb/), the container image
# (image/), the source release (source/) and the notices of what the
# binaries link in (notices/). The exe's resources (windows/) go in with its
# sources.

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
  include(${CMAKE_CURRENT_LIST_DIR}/windows/Text.cmake)
else()
  configure_file(doc/hestrum.1.in ${PROJECT_BINARY_DIR}/hestrum.1 @ONLY)
  install(TARGETS hestrum RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES ${PROJECT_BINARY_DIR}/hestrum.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES README.md LICENSE CHANGELOG.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
  hestrum_install_directories(${CMAKE_INSTALL_BINDIR} ${CMAKE_INSTALL_MANDIR}/man1
                              ${CMAKE_INSTALL_DOCDIR})
endif()

# The notices of the libraries the link put into hestrum, written when it is
# installed or packed: share/doc/hestrum/NOTICE and licenses/ beside it, or
# on Windows THIRD-PARTY-NOTICES.txt beside the exe.
# Python writes the notices, the archives and the image; the plain
# build does without it.
find_package(Python3 COMPONENTS Interpreter)
set(HESTRUM_NOTICES ${CMAKE_CURRENT_LIST_DIR}/notices/notices.py)
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64)$")
  set(HESTRUM_ARCHITECTURE arm64)
else()
  set(HESTRUM_ARCHITECTURE amd64)
endif()
# Installs the notices of this build's map into destination, under the
# install prefix, for component; extra arguments go to the script.
function(hestrum_install_notices destination component)
  if(NOT Python3_FOUND)
    install(CODE "message(FATAL_ERROR \"the notices of what hestrum links in are written by python3\")"
            COMPONENT ${component})
    return()
  endif()
  set(exclude "")
  if(NOT component STREQUAL Unspecified)
    set(exclude EXCLUDE_FROM_ALL)
  endif()
  install(CODE "execute_process(COMMAND \"${Python3_EXECUTABLE}\" \"${HESTRUM_NOTICES}\"
                                --version ${HESTRUM_VERSION} ${ARGN}
                                --out \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${destination}\"
                                ${HESTRUM_ARCHITECTURE}=${PROJECT_BINARY_DIR}/hestrum.map
                                COMMAND_ERROR_IS_FATAL ANY)" COMPONENT ${component} ${exclude})
endfunction()
if(WIN32)
  # The exe, signed by a build step where the releaser's certificate is named.
  include(${CMAKE_CURRENT_LIST_DIR}/windows/Authenticode.cmake)
  hestrum_install_notices(. Unspecified --windows)
else()
  hestrum_install_notices(${CMAKE_INSTALL_DOCDIR} Unspecified)
endif()

# The source of the commit checked out, which the LGPL's relinking needs.
add_custom_target(source COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${PROJECT_SOURCE_DIR}
                  -DVERSION=${HESTRUM_VERSION} -DEPOCH=${HESTRUM_RELEASE_EPOCH} -DOUTPUT_DIR=${PROJECT_BINARY_DIR}
                  -P ${CMAKE_CURRENT_LIST_DIR}/source/Source.cmake
                  BYPRODUCTS ${PROJECT_BINARY_DIR}/hestrum-${HESTRUM_VERSION}.tar.gz
                             ${PROJECT_BINARY_DIR}/hestrum-${HESTRUM_VERSION}.tar.gz.sha256
                  VERBATIM)

# The exact Debian sources of the LGPL code the Debian package's binary
# holds (glibc's start files), named by its system; the static binaries,
# on musl, hold none.
if(NOT WIN32 AND NOT HESTRUM_STATIC)
  add_custom_target(third-party-source
                    COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/source/third_party.py
                            --version ${HESTRUM_VERSION} --epoch ${HESTRUM_RELEASE_EPOCH}
                            --out ${PROJECT_BINARY_DIR} ${HESTRUM_ARCHITECTURE}=${PROJECT_BINARY_DIR}/hestrum.map
                    DEPENDS hestrum VERBATIM)
endif()

include(${CMAKE_CURRENT_LIST_DIR}/archive/Archive.cmake)
if(NOT WIN32 AND NOT HESTRUM_STATIC)
  include(${CMAKE_CURRENT_LIST_DIR}/deb/Debian.cmake)
elseif(HESTRUM_STATIC AND CMAKE_SYSTEM_PROCESSOR STREQUAL x86_64)
  include(${CMAKE_CURRENT_LIST_DIR}/image/Image.cmake)
endif()
