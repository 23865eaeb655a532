cmake_minimum_required(VERSION 3.25)
# The release's files, gathered from the builds that made them: every
# hestrum-* and hestrum_* file at the top of each build folder. Before the
# builds, CLEAN removes those and the release folder, so that nothing of an
# earlier version gets in. After, it says where the exe is unsigned or
# untimestamped, and checks a signed one against the unsigned exe its
# build made.
# cmake -DDIST_DIR=... -DWORK_DIR=... -DBUILDS=a,b [-DCLEAN=ON] -P Collect.cmake
string(REPLACE , ";" BUILDS "${BUILDS}")
set(found "")
foreach(build IN LISTS BUILDS)
  file(GLOB made LIST_DIRECTORIES false ${WORK_DIR}/${build}/hestrum-* ${WORK_DIR}/${build}/hestrum_*)
  list(APPEND found ${made})
endforeach()
if(CLEAN)
  file(REMOVE_RECURSE ${DIST_DIR})
  if(found)
    file(REMOVE ${found})
  endif()
  return()
endif()

file(MAKE_DIRECTORY ${DIST_DIR})
foreach(file IN LISTS found)
  get_filename_component(name ${file} NAME)
  if(EXISTS ${DIST_DIR}/${name})
    message(FATAL_ERROR "two builds made ${name}")
  endif()
  file(COPY ${file} DESTINATION ${DIST_DIR})
endforeach()
list(LENGTH found count)
message(STATUS "${DIST_DIR}: ${count} files")
# The image is published to registries one platform at a time, each with
# the SBOM of its own manifest, which publish.sh attaches.
file(GLOB images ${DIST_DIR}/hestrum-*-oci.tar)
foreach(image IN LISTS images)
  string(REGEX REPLACE "\\.tar$" "" stem ${image})
  foreach(platform amd64 arm64)
    if(NOT EXISTS ${stem}-${platform}.cdx.json)
      get_filename_component(name ${stem}-${platform}.cdx.json NAME)
      message(FATAL_ERROR "the image's ${platform} SBOM, ${name}, was not made")
    endif()
  endforeach()
endforeach()

file(GLOB zips ${DIST_DIR}/hestrum-*-windows-x86_64.zip)
if("$ENV{HESTRUM_AUTHENTICODE_CERT}" STREQUAL "")
  message(NOTICE "an unsigned release: hestrum.exe has no Authenticode signature, as "
                 "HESTRUM_AUTHENTICODE_CERT and HESTRUM_AUTHENTICODE_KEY name no certificate")
else()
  # Signed, it is still the build's exe: the same bytes once the signature is off.
  find_program(OSSLSIGNCODE osslsigncode REQUIRED)
  set(unpacked ${WORK_DIR}/signed-exe)
  file(REMOVE_RECURSE ${unpacked})
  file(ARCHIVE_EXTRACT INPUT ${zips} DESTINATION ${unpacked} PATTERNS hestrum.exe)
  execute_process(COMMAND ${OSSLSIGNCODE} remove-signature -in ${unpacked}/hestrum.exe -out ${unpacked}/unsigned.exe
                  OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${unpacked}/unsigned.exe ${WORK_DIR}/windows/hestrum.exe
                  RESULT_VARIABLE differ)
  if(differ)
    message(FATAL_ERROR "the ZIP's hestrum.exe, its signature removed, is not the exe its build made")
  endif()
  message(STATUS "hestrum.exe: signed, and without its signature the build's own bytes")
  if("$ENV{HESTRUM_TIMESTAMP_URL}" STREQUAL "")
    message(NOTICE "an untimestamped release: the Authenticode signatures of hestrum.exe and the MSI "
                   "end with the certificate, as HESTRUM_TIMESTAMP_URL names no time-stamp authority")
  endif()
endif()
