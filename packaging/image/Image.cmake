# The container image, for x86-64 and aarch64: an OCI archive of an image
# index, built from this build's static binary and the aarch64 one that
# HESTRUM_AARCH64_PROGRAM names, with neither a daemon nor a registry; its
# .sha256 beside it, and the SBOM of each platform's image.
set(HESTRUM_IMAGE ${PROJECT_BINARY_DIR}/hestrum-${HESTRUM_VERSION}-oci.tar)
set(platform_sbom ${PROJECT_BINARY_DIR}/hestrum-${HESTRUM_VERSION}-oci)
# The cluster's Deployment, of this very image.
configure_file(${CMAKE_CURRENT_LIST_DIR}/../kubernetes/hestrum.yaml.in
               ${PROJECT_BINARY_DIR}/hestrum-${HESTRUM_VERSION}-kubernetes.yaml @ONLY)

if(NOT HESTRUM_AARCH64_PROGRAM)
  add_custom_target(image COMMAND ${CMAKE_COMMAND} -E echo
                    "image: the image needs the aarch64 binary too: build the linux-aarch64 preset first (cmake --workflow --preset linux-aarch64), then configure this build with -DHESTRUM_AARCH64_PROGRAM=<its build folder>/hestrum"
                    COMMAND ${CMAKE_COMMAND} -E false VERBATIM)
  return()
endif()
# The link maps lie beside the binaries, as each build leaves them.
get_filename_component(arm64_map ${HESTRUM_AARCH64_PROGRAM} DIRECTORY)
set(arm64_map ${arm64_map}/hestrum.map)
# The one command that writes the image; its test builds it through this
# target too. The aarch64 binary is another build's, a file this one
# depends on. The image is named by what the SBOMs name, the commit and
# the place it is published, where those are known.
add_custom_command(OUTPUT ${HESTRUM_IMAGE} ${HESTRUM_IMAGE}.sha256 ${platform_sbom}-amd64.cdx.json
                          ${platform_sbom}-arm64.cdx.json
                   COMMAND ${Python3_EXECUTABLE} ${HESTRUM_PACKAGING}/image.py --version ${HESTRUM_VERSION}
                           --epoch ${HESTRUM_RELEASE_EPOCH} --description ${PROJECT_DESCRIPTION}
                           --amd64 $<TARGET_FILE:hestrum> --arm64 ${HESTRUM_AARCH64_PROGRAM}
                           --amd64-map ${HESTRUM_MAP} --arm64-map ${arm64_map}
                           --licence ${PROJECT_SOURCE_DIR}/LICENSE ${HESTRUM_SBOM_FACTS} --output ${HESTRUM_IMAGE}
                   COMMAND ${Python3_EXECUTABLE} ${HESTRUM_PACKAGING}/sbom.py --version ${HESTRUM_VERSION}
                           ${HESTRUM_SBOM_FACTS} --platform amd64 --output ${platform_sbom}-amd64.cdx.json
                           ${HESTRUM_IMAGE} amd64=${HESTRUM_MAP}
                   COMMAND ${Python3_EXECUTABLE} ${HESTRUM_PACKAGING}/sbom.py --version ${HESTRUM_VERSION}
                           ${HESTRUM_SBOM_FACTS} --platform arm64 --output ${platform_sbom}-arm64.cdx.json
                           ${HESTRUM_IMAGE} arm64=${arm64_map}
                   DEPENDS hestrum ${HESTRUM_AARCH64_PROGRAM} ${PROJECT_SOURCE_DIR}/LICENSE
                           ${HESTRUM_PACKAGING}/image.py ${HESTRUM_PACKAGING}/linked.py
                           ${HESTRUM_PACKAGING}/notices.py ${HESTRUM_PACKAGING}/sbom.py
                           ${HESTRUM_PACKAGING}/archive.py
                   VERBATIM)
add_custom_target(image DEPENDS ${HESTRUM_IMAGE})
