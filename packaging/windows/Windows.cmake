# What Windows shows and needs of hestrum.exe beyond its code: the version
# information of Explorer's Properties, and a manifest that runs it as the
# user who starts it, in the context of each Windows it is known to run on.
enable_language(RC)
configure_file(${CMAKE_CURRENT_LIST_DIR}/hestrum.manifest.in ${PROJECT_BINARY_DIR}/hestrum.manifest @ONLY)
configure_file(${CMAKE_CURRENT_LIST_DIR}/hestrum.rc.in ${PROJECT_BINARY_DIR}/hestrum.rc @ONLY)
target_sources(hestrum PRIVATE ${PROJECT_BINARY_DIR}/hestrum.rc)
set_property(SOURCE ${PROJECT_BINARY_DIR}/hestrum.rc APPEND PROPERTY OBJECT_DEPENDS
             ${PROJECT_BINARY_DIR}/hestrum.manifest)
