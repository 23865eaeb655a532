# What ships: the install layout and the release archives, here; the
# Debian package (deb/), the container image (image/), the source release
# (source/). The exe's resources (windows/) go in with its sources. The
# Python that writes them lies flat beside this file, each module a job:
# archive.py, authenticode.py, deb.py, image.py, linked.py (what the link
# took), msi.py, notices.py, sbom.py, third_party.py.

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
set(HESTRUM_PACKAGING ${CMAKE_CURRENT_LIST_DIR})
set(HESTRUM_MAP ${PROJECT_BINARY_DIR}/hestrum.map)
# What every SBOM says of the build: the commit, and where the release is
# published, where each is known.
set(HESTRUM_SBOM_FACTS "")
if(HESTRUM_REVISION)
  list(APPEND HESTRUM_SBOM_FACTS --revision ${HESTRUM_REVISION})
endif()
if(HESTRUM_RELEASE_URL)
  list(APPEND HESTRUM_SBOM_FACTS --url ${HESTRUM_RELEASE_URL})
endif()
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64)$")
  set(HESTRUM_ARCHITECTURE arm64)
else()
  set(HESTRUM_ARCHITECTURE amd64)
endif()

# hestrum_notices(folder OUTPUTS name... [ARGS argument...] [DEPENDS file...]): the
# notices of this build's map, written into folder by a build step.
function(hestrum_notices folder)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "OUTPUTS;ARGS;DEPENDS")
  list(TRANSFORM arg_OUTPUTS PREPEND ${folder}/)
  add_custom_command(OUTPUT ${arg_OUTPUTS}
                     COMMAND ${CMAKE_COMMAND} -E rm -rf ${folder}
                     COMMAND ${Python3_EXECUTABLE} ${HESTRUM_PACKAGING}/notices.py --version ${HESTRUM_VERSION}
                             --out ${folder} ${arg_ARGS} ${HESTRUM_ARCHITECTURE}=${HESTRUM_MAP}
                     DEPENDS hestrum ${HESTRUM_PACKAGING}/notices.py ${HESTRUM_PACKAGING}/linked.py ${arg_DEPENDS}
                     VERBATIM)
endfunction()

# The notices of the libraries the link put into hestrum, written by the
# build: share/doc/hestrum/NOTICE with licenses/ beside it, or on Windows
# THIRD-PARTY-NOTICES.txt beside the exe.
set(notices ${PROJECT_BINARY_DIR}/notices)
if(WIN32)
  # The exe, signed by a build step where the releaser's certificate is named.
  include(${CMAKE_CURRENT_LIST_DIR}/windows/Authenticode.cmake)
  include(${CMAKE_CURRENT_LIST_DIR}/windows/Text.cmake)
  hestrum_notices(${notices} OUTPUTS THIRD-PARTY-NOTICES.txt ARGS --windows)
  add_custom_target(notices ALL DEPENDS ${notices}/THIRD-PARTY-NOTICES.txt)
  install(FILES ${notices}/THIRD-PARTY-NOTICES.txt DESTINATION .)
else()
  configure_file(doc/hestrum.1.in ${PROJECT_BINARY_DIR}/hestrum.1 @ONLY)
  install(TARGETS hestrum RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES ${PROJECT_BINARY_DIR}/hestrum.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES README.md LICENSE CHANGELOG.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
  hestrum_install_directories(${CMAKE_INSTALL_BINDIR} ${CMAKE_INSTALL_MANDIR}/man1
                              ${CMAKE_INSTALL_DOCDIR})
  hestrum_notices(${notices} OUTPUTS NOTICE)
  add_custom_target(notices ALL DEPENDS ${notices}/NOTICE)
  # The folder as the build wrote it: which licences are in it, only the link knows.
  install(DIRECTORY ${notices}/ DESTINATION ${CMAKE_INSTALL_DOCDIR})
endif()

# The source of the commit checked out, which the LGPL's relinking needs.
add_custom_target(source COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${PROJECT_SOURCE_DIR}
                  -DVERSION=${HESTRUM_VERSION} -DEPOCH=${HESTRUM_RELEASE_EPOCH} -DOUTPUT_DIR=${PROJECT_BINARY_DIR}
                  -P ${CMAKE_CURRENT_LIST_DIR}/source/Source.cmake
                  BYPRODUCTS ${PROJECT_BINARY_DIR}/hestrum-${HESTRUM_VERSION}.tar.gz
                             ${PROJECT_BINARY_DIR}/hestrum-${HESTRUM_VERSION}.tar.gz.sha256
                  VERBATIM)

# The release archives, each written once from the tree that cmake --install
# stages, with its .sha256 and SBOM beside it: a tarball of a Linux prefix
# from the static builds, a ZIP of a Windows folder, the Debian package.
# hestrum_archive(target file WRITER command... [COMPONENT component] [STAGE folder]
#                 [SYSTEM debian|windows] [DEPENDS target...]): the writer is given the
# stage and the file after its own arguments; SYSTEM is what the file runs on.
function(hestrum_archive target file)
  cmake_parse_arguments(PARSE_ARGV 2 arg "" "COMPONENT;STAGE;SYSTEM" "WRITER;DEPENDS")
  set(stage ${PROJECT_BINARY_DIR}/stage/${target})
  if(arg_STAGE)
    set(stage ${arg_STAGE})
  endif()
  set(out ${PROJECT_BINARY_DIR}/${file})
  set(component "")
  if(arg_COMPONENT)
    set(component --component ${arg_COMPONENT})
  endif()
  set(system "")
  if(arg_SYSTEM)
    set(system --system ${arg_SYSTEM})
  endif()
  add_custom_target(${target}
                    COMMAND ${CMAKE_COMMAND} -E rm -rf ${stage}
                    COMMAND ${CMAKE_COMMAND} --install ${PROJECT_BINARY_DIR} --prefix ${stage} ${component}
                    COMMAND ${arg_WRITER} ${stage} ${out}
                    COMMAND ${Python3_EXECUTABLE} ${HESTRUM_PACKAGING}/sbom.py --version ${HESTRUM_VERSION}
                            ${HESTRUM_SBOM_FACTS} ${system}
                            ${out} ${HESTRUM_ARCHITECTURE}=${HESTRUM_MAP}
                    BYPRODUCTS ${out} ${out}.sha256 ${out}.cdx.json
                    VERBATIM)
  add_dependencies(${target} hestrum notices ${arg_DEPENDS})
endfunction()
set(archive ${Python3_EXECUTABLE} ${HESTRUM_PACKAGING}/archive.py)
if(WIN32)
  set(windows_package hestrum-${HESTRUM_VERSION}-windows-x86_64)
  hestrum_archive(zip ${windows_package}.zip WRITER ${archive} zip --epoch ${HESTRUM_RELEASE_EPOCH}
                  SYSTEM windows DEPENDS signed_exe)
  # The MSI is made from the ZIP, so that it holds the same bytes; its SBOM
  # is written as every archive's is.
  set(zip ${PROJECT_BINARY_DIR}/${windows_package}.zip)
  set(msi ${PROJECT_BINARY_DIR}/${windows_package}.msi)
  add_custom_target(msi
                    COMMAND ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=${HESTRUM_RELEASE_EPOCH}
                            ${Python3_EXECUTABLE} ${HESTRUM_PACKAGING}/msi.py
                            --zip ${zip} --version ${HESTRUM_VERSION} --product-version ${HESTRUM_PE_DOTTED}
                            --manufacturer ${HESTRUM_AUTHORS} --description ${PROJECT_DESCRIPTION}
                            --end-installed $<TARGET_FILE:end_installed> --out ${msi}
                    COMMAND ${Python3_EXECUTABLE} ${HESTRUM_PACKAGING}/sbom.py --version ${HESTRUM_VERSION}
                            ${HESTRUM_SBOM_FACTS} --system windows
                            ${msi} ${HESTRUM_ARCHITECTURE}=${HESTRUM_MAP}
                    BYPRODUCTS ${msi} ${msi}.sha256 ${msi}.cdx.json
                    VERBATIM)
  add_dependencies(msi zip end_installed)
elseif(HESTRUM_STATIC)
  hestrum_archive(tarball hestrum-${HESTRUM_VERSION}-linux-${CMAKE_SYSTEM_PROCESSOR}.tar.gz
                  WRITER ${archive} tgz --epoch ${HESTRUM_RELEASE_EPOCH})
endif()

if(NOT WIN32 AND NOT HESTRUM_STATIC)
  include(${CMAKE_CURRENT_LIST_DIR}/deb/Debian.cmake)
elseif(HESTRUM_STATIC AND CMAKE_SYSTEM_PROCESSOR STREQUAL x86_64)
  include(${CMAKE_CURRENT_LIST_DIR}/image/Image.cmake)
endif()
