# The release archives, each written once by write.py from the tree that
# cmake --install stages, with its .sha256 and SBOM beside it: a tarball
# for a Linux prefix from the static builds, a ZIP for a Windows folder.
# File times are SOURCE_DATE_EPOCH's where the build has it set, the
# release's otherwise.
set(HESTRUM_WRITER ${CMAKE_CURRENT_LIST_DIR}/write.py)
# Runs the command after it with SOURCE_DATE_EPOCH, the release's where the
# build has none.
set(HESTRUM_AT_RELEASE_EPOCH sh -c "SOURCE_DATE_EPOCH=\${SOURCE_DATE_EPOCH:-$1} && export SOURCE_DATE_EPOCH && shift && exec \"$@\""
    sh ${HESTRUM_RELEASE_EPOCH})

# hestrum_archive(target kind file [writer argument...] [COMPONENT component] [DEPENDS target...])
function(hestrum_archive target kind file)
  cmake_parse_arguments(PARSE_ARGV 3 arg "" "COMPONENT" "DEPENDS")
  set(stage ${PROJECT_BINARY_DIR}/stage/${target})
  set(component "")
  if(arg_COMPONENT)
    set(component --component ${arg_COMPONENT})
  endif()
  add_custom_target(${target}
                    COMMAND ${CMAKE_COMMAND} -E rm -rf ${stage}
                    COMMAND ${HESTRUM_AT_RELEASE_EPOCH} ${CMAKE_COMMAND} --install ${PROJECT_BINARY_DIR} --prefix ${stage}
                            ${component}
                    COMMAND ${HESTRUM_AT_RELEASE_EPOCH} ${Python3_EXECUTABLE} ${HESTRUM_WRITER} ${kind} ${stage}
                            ${PROJECT_BINARY_DIR}/${file} --version ${HESTRUM_VERSION}
                            --map ${HESTRUM_ARCHITECTURE}=${PROJECT_BINARY_DIR}/hestrum.map ${arg_UNPARSED_ARGUMENTS}
                    BYPRODUCTS ${PROJECT_BINARY_DIR}/${file} ${PROJECT_BINARY_DIR}/${file}.sha256
                               ${PROJECT_BINARY_DIR}/${file}.cdx.json
                    VERBATIM)
  add_dependencies(${target} hestrum ${arg_DEPENDS})
endfunction()

if(WIN32)
  set(windows_package hestrum-${HESTRUM_VERSION}-windows-x86_64)
  hestrum_archive(zip zip ${windows_package}.zip DEPENDS signed_exe)
  # The MSI is made from the ZIP, so that it holds the same bytes.
  set(zip ${PROJECT_BINARY_DIR}/${windows_package}.zip)
  set(msi ${PROJECT_BINARY_DIR}/${windows_package}.msi)
  string(REPLACE "," "." product_version ${HESTRUM_PE_VERSION})
  add_custom_target(msi
                    COMMAND ${HESTRUM_AT_RELEASE_EPOCH} ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/packaging/windows/msi.py
                            --zip ${zip} --version ${HESTRUM_VERSION} --product-version ${product_version}
                            --manufacturer ${HESTRUM_AUTHORS} --description ${PROJECT_DESCRIPTION}
                            --end-installed $<TARGET_FILE:end_installed>
                            --map ${HESTRUM_ARCHITECTURE}=${PROJECT_BINARY_DIR}/hestrum.map --out ${msi}
                    BYPRODUCTS ${msi} ${msi}.sha256 ${msi}.cdx.json
                    VERBATIM)
  add_dependencies(msi zip end_installed)
elseif(HESTRUM_STATIC)
  hestrum_archive(tarball tgz hestrum-${HESTRUM_VERSION}-linux-${CMAKE_SYSTEM_PROCESSOR}.tar.gz)
endif()
