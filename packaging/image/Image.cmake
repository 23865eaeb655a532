# The container image, for x86-64 and aarch64: an OCI archive of an image
# index, built from this build's static binary and the aarch64 one that
# HESTRUM_AARCH64_PROGRAM names, with neither a daemon nor a registry; its
# .sha256 and its SBOM beside it.
set(HESTRUM_IMAGE ${PROJECT_BINARY_DIR}/hestrum-${HESTRUM_VERSION}-oci.tar)
# The cluster's Deployment, of this very image.
configure_file(${CMAKE_CURRENT_LIST_DIR}/../kubernetes/hestrum.yaml.in
               ${PROJECT_BINARY_DIR}/hestrum-${HESTRUM_VERSION}-kubernetes.yaml @ONLY)

if(NOT Python3_FOUND)
  set(missing "the image is written by a Python script: install python3")
elseif(NOT HESTRUM_AARCH64_PROGRAM)
  set(missing "the image needs the aarch64 binary too: build the linux-aarch64 preset first "
              "(cmake --workflow --preset linux-aarch64), then configure this build with "
              "-DHESTRUM_AARCH64_PROGRAM=<its build folder>/hestrum")
endif()
if(missing)
  string(JOIN "" missing ${missing})
  add_custom_target(image COMMAND ${CMAKE_COMMAND} -E echo "image: ${missing}"
                    COMMAND ${CMAKE_COMMAND} -E false VERBATIM)
  return()
endif()
# The link maps lie beside the binaries, as each build leaves them.
set(amd64_map ${PROJECT_BINARY_DIR}/hestrum.map)
get_filename_component(arm64_map ${HESTRUM_AARCH64_PROGRAM} DIRECTORY)
set(arm64_map ${arm64_map}/hestrum.map)
set(command ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/oci_image.py --version ${HESTRUM_VERSION}
    --epoch ${HESTRUM_RELEASE_EPOCH} --description ${PROJECT_DESCRIPTION}
    --amd64 ${PROJECT_BINARY_DIR}/hestrum --arm64 ${HESTRUM_AARCH64_PROGRAM}
    --amd64-map ${amd64_map} --arm64-map ${arm64_map} --licence ${PROJECT_SOURCE_DIR}/LICENSE
    --output ${HESTRUM_IMAGE})
# Named by the commit it was built from, where that is known.
if(HESTRUM_REVISION)
  list(APPEND command --revision ${HESTRUM_REVISION})
endif()
# Always written, as it takes a second: the aarch64 binary comes from
# another build, which this one cannot see change.
add_custom_target(image
                  COMMAND sh -c "test -f \"$1\" || { echo \"image: no $1: build the linux-aarch64 preset first (cmake --workflow --preset linux-aarch64)\" >&2; exit 1; }"
                          sh ${HESTRUM_AARCH64_PROGRAM}
                  COMMAND ${command}
                  COMMAND ${Python3_EXECUTABLE} ${HESTRUM_NOTICES} --version ${HESTRUM_VERSION}
                          --out ${PROJECT_BINARY_DIR} --sbom ${HESTRUM_IMAGE}
                          amd64=${amd64_map} arm64=${arm64_map}
                  DEPENDS hestrum
                  BYPRODUCTS ${HESTRUM_IMAGE} ${HESTRUM_IMAGE}.sha256 ${HESTRUM_IMAGE}.cdx.json VERBATIM)
