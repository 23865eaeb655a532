cmake_minimum_required(VERSION 3.25)
# The release's apt repository, apt/ in the release folder: the .deb in
# its pool, suite stable, component main, its Packages and Release written
# by apt-ftparchive, InRelease and Release.gpg signed with HESTRUM_GPG_KEY,
# and hestrum-archive-keyring.gpg, the key as a user puts it under
# /etc/apt/keyrings/. Published at the same address each release, it
# brings the next release to apt upgrade.
# cmake -DDIST_DIR=... -P Apt.cmake
set(repository ${DIST_DIR}/apt)
file(REMOVE_RECURSE ${repository})
file(GLOB packages LIST_DIRECTORIES false ${DIST_DIR}/hestrum_*.deb)
if(NOT packages)
  message(FATAL_ERROR "the apt repository: no hestrum_*.deb in ${DIST_DIR}")
endif()
find_program(APT_FTPARCHIVE apt-ftparchive)
find_program(DPKG_DEB dpkg-deb)
find_program(GZIP gzip)
if(NOT APT_FTPARCHIVE OR NOT DPKG_DEB OR NOT GZIP)
  message(FATAL_ERROR "the apt repository takes apt-ftparchive (package apt-utils), dpkg-deb and gzip")
endif()

set(pool pool/main/h/hestrum)
file(MAKE_DIRECTORY ${repository}/${pool})
set(architectures "")
foreach(package IN LISTS packages)
  execute_process(COMMAND ${DPKG_DEB} --field ${package} Architecture OUTPUT_VARIABLE architecture
                  OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  list(APPEND architectures ${architecture})
  file(COPY ${package} DESTINATION ${repository}/${pool})
endforeach()
list(REMOVE_DUPLICATES architectures)
list(SORT architectures)
foreach(architecture IN LISTS architectures)
  set(index dists/stable/main/binary-${architecture})
  file(MAKE_DIRECTORY ${repository}/${index})
  execute_process(COMMAND ${APT_FTPARCHIVE} --arch ${architecture} packages ${pool}
                  WORKING_DIRECTORY ${repository} OUTPUT_FILE ${repository}/${index}/Packages
                  COMMAND_ERROR_IS_FATAL ANY)
  execute_process(COMMAND ${GZIP} -9nk ${repository}/${index}/Packages COMMAND_ERROR_IS_FATAL ANY)
endforeach()
list(JOIN architectures " " architectures)
# Written beside, as apt-ftparchive sums whatever is under the suite.
execute_process(COMMAND ${APT_FTPARCHIVE} -o APT::FTPArchive::Release::Origin=hestrum
                        -o APT::FTPArchive::Release::Label=hestrum -o APT::FTPArchive::Release::Suite=stable
                        -o APT::FTPArchive::Release::Codename=stable
                        -o APT::FTPArchive::Release::Components=main
                        -o "APT::FTPArchive::Release::Architectures=${architectures}"
                        release dists/stable
                WORKING_DIRECTORY ${repository} OUTPUT_FILE ${repository}/Release COMMAND_ERROR_IS_FATAL ANY)
file(RENAME ${repository}/Release ${repository}/dists/stable/Release)
list(LENGTH packages count)
message(STATUS "apt repository: ${count} package(s), suite stable, component main, ${architectures}")

include(${CMAKE_CURRENT_LIST_DIR}/Gpg.cmake)
hestrum_gpg("the apt repository has no InRelease")
set(release ${repository}/dists/stable/Release)
foreach(signature IN ITEMS "InRelease;--clearsign" "Release.gpg;--armor;--detach-sign")
  list(POP_FRONT signature name)
  execute_process(COMMAND ${GPG} --batch --yes --local-user ${key} ${signature}
                          --output ${repository}/dists/stable/${name} ${release}
                  RESULT_VARIABLE result ERROR_VARIABLE error)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "gpg could not sign the apt repository's Release with ${key}: ${error}")
  endif()
endforeach()
execute_process(COMMAND ${GPG} --batch --export-options export-minimal --export ${key}
                OUTPUT_FILE ${repository}/hestrum-archive-keyring.gpg COMMAND_ERROR_IS_FATAL ANY)
message(STATUS "apt repository: InRelease and Release.gpg signed with ${key}")
