# The whole release, as the dist preset builds it: every artifact of the
# linux, linux-aarch64, release (the Debian package) and windows presets,
# each built from this source in a folder of its own here, with the image,
# the cluster's Deployment, the source release and the Debian package's
# third-party source,
# copied into HESTRUM_DIST_DIR with their sums and SBOMs and one SHA256SUMS
# over them all. Before anything is packed, the libraries the static
# binaries and hestrum.exe hold are checked against apt's candidates
# (outdated.py).
set(HESTRUM_DIST_DIR ${PROJECT_SOURCE_DIR}/build/dist CACHE PATH "Where the dist preset leaves the release")
cmake_host_system_information(RESULT cores QUERY NUMBER_OF_LOGICAL_CORES)
if(HESTRUM_IS_RELEASE AND HESTRUM_RELEASE_URL STREQUAL "")
  message(FATAL_ERROR "dist: ${HESTRUM_VERSION} is a release, and HESTRUM_RELEASE_URL names no place "
                      "where its downloads are published: the image's notice and the SBOMs point "
                      "there for its source. Set it, HESTRUM_RELEASE_URL=https://... cmake --workflow "
                      "--preset dist (RELEASING.md)")
endif()
if(NOT HESTRUM_IS_RELEASE)
  message(NOTICE "dist: ${HESTRUM_VERSION} is no release; only the commit tagged v${PROJECT_VERSION} "
                 "builds ${PROJECT_VERSION} (RELEASING.md)")
endif()
set(dist ${CMAKE_CURRENT_LIST_DIR})
set(work ${PROJECT_BINARY_DIR})

set(builds linux-aarch64 linux release windows)
string(JOIN , builds_joined ${builds})
set(collect ${CMAKE_COMMAND} -DDIST_DIR=${HESTRUM_DIST_DIR} -DWORK_DIR=${work} -DBUILDS=${builds_joined})
add_custom_target(dist_clean COMMAND ${collect} -DCLEAN=ON -P ${dist}/Collect.cmake VERBATIM)

# Configures and builds one preset into work/name.
function(hestrum_dist_build name preset)
  add_custom_target(dist_${name}
                    COMMAND ${CMAKE_COMMAND} -S ${PROJECT_SOURCE_DIR} -B ${work}/${name} --preset ${preset}
                            -DHESTRUM_NOTICE_HOST=${HESTRUM_NOTICE_HOST}
                            -DHESTRUM_RELEASE_URL=${HESTRUM_RELEASE_URL} ${ARGN}
                    COMMAND ${CMAKE_COMMAND} --build ${work}/${name} --parallel ${cores}
                    VERBATIM)
  add_dependencies(dist_${name} dist_clean)
endfunction()
hestrum_dist_build(linux-aarch64 linux-aarch64)
hestrum_dist_build(linux linux -DHESTRUM_AARCH64_PROGRAM=${work}/linux-aarch64/hestrum)
hestrum_dist_build(release release)
hestrum_dist_build(windows windows)

add_custom_target(dist_outdated
                  COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/packaging/outdated.py amd64=${work}/linux/hestrum.map
                          arm64=${work}/linux-aarch64/hestrum.map windows=${work}/windows/hestrum.map
                  VERBATIM)
add_dependencies(dist_outdated dist_linux dist_linux-aarch64 dist_windows)

# Each artifact by the one step that makes it, in its build's folder.
add_custom_target(dist ALL
                  COMMAND ${CMAKE_COMMAND} --build ${work}/linux-aarch64 --target tarball
                  COMMAND ${CMAKE_COMMAND} --build ${work}/linux --target tarball image
                  COMMAND ${CMAKE_COMMAND} --build ${work}/release --target deb source third-party-source
                  COMMAND ${CMAKE_COMMAND} --build ${work}/windows --target zip msi
                  COMMAND ${collect} -P ${dist}/Collect.cmake
                  COMMAND ${CMAKE_COMMAND} -DDIST_DIR=${HESTRUM_DIST_DIR} -P ${dist}/Key.cmake
                  COMMAND ${CMAKE_COMMAND} -DDIST_DIR=${HESTRUM_DIST_DIR} -P ${dist}/Apt.cmake
                  COMMAND ${CMAKE_COMMAND} -DDIST_DIR=${HESTRUM_DIST_DIR} -P ${dist}/Sums.cmake
                  VERBATIM)
add_dependencies(dist dist_outdated dist_release dist_windows)
