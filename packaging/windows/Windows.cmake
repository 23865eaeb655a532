# What Windows shows and needs of hestrum.exe beyond its code: the version
# information of Explorer's Properties, and a manifest that runs it as the
# user who starts it, in the context of each Windows it is known to run on.
enable_language(RC)
configure_file(${CMAKE_CURRENT_LIST_DIR}/hestrum.manifest.in ${PROJECT_BINARY_DIR}/hestrum.manifest @ONLY)
configure_file(${CMAKE_CURRENT_LIST_DIR}/hestrum.rc.in ${PROJECT_BINARY_DIR}/hestrum.rc @ONLY)
target_sources(hestrum PRIVATE ${PROJECT_BINARY_DIR}/hestrum.rc)
set_property(SOURCE ${PROJECT_BINARY_DIR}/hestrum.rc APPEND PROPERTY OBJECT_DEPENDS
             ${PROJECT_BINARY_DIR}/hestrum.manifest)

# What the MSI runs before it removes or replaces its files: it ends the
# copies of hestrum started from its folder. In the MSI's Binary table,
# not installed.
add_executable(end_installed ${CMAKE_CURRENT_LIST_DIR}/end_installed.cpp)
target_link_libraries(end_installed PRIVATE hestrum_program_options)
target_compile_options(end_installed PRIVATE -municode)
target_link_options(end_installed PRIVATE -municode -fstack-protector-strong -static -Wl,--no-insert-timestamp $<$<CONFIG:Release>:-s>)
set_target_properties(end_installed PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/windows)
