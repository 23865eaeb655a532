# The container image, for x86-64 and aarch64: an OCI archive of an image
# index, built from this build's static binary and the linux-aarch64
# preset's, with neither a daemon nor a registry.
#   cmake --build --preset linux --target image
find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(HESTRUM_AARCH64_PROGRAM ${PROJECT_SOURCE_DIR}/build/linux-aarch64/hestrum
    CACHE FILEPATH "The static aarch64 hestrum that the image holds beside this build's")
set(HESTRUM_IMAGE ${PROJECT_BINARY_DIR}/hestrum-${PROJECT_VERSION}-oci.tar)

# Writes the image of two static binaries to output, and its .sha256 beside it.
function(hestrum_image_command out amd64 arm64 output)
  set(${out} ${Python3_EXECUTABLE} ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/oci_image.py
      --version ${PROJECT_VERSION} --epoch ${HESTRUM_RELEASE_EPOCH}
      --description ${PROJECT_DESCRIPTION} --amd64 ${amd64} --arm64 ${arm64} --output ${output}
      PARENT_SCOPE)
endfunction()

hestrum_image_command(command $<TARGET_FILE:hestrum> ${HESTRUM_AARCH64_PROGRAM} ${HESTRUM_IMAGE})
# Always written, as it takes a second: the aarch64 binary comes from
# another build, which this one cannot see change.
add_custom_target(image
                  COMMAND sh -c "test -f \"$1\" || { echo \"no $1: build the linux-aarch64 preset first\" >&2; exit 1; }"
                          sh ${HESTRUM_AARCH64_PROGRAM}
                  COMMAND ${command}
                  DEPENDS hestrum BYPRODUCTS ${HESTRUM_IMAGE} ${HESTRUM_IMAGE}.sha256 VERBATIM)
