# hestrum.exe as it ships: signed by authenticode.py where the releaser
# names a certificate and key (HESTRUM_AUTHENTICODE_CERT, _KEY, and for a
# token HESTRUM_PKCS11_MODULE; HESTRUM_TIMESTAMP_URL timestamps it), the
# build's own exe otherwise. It runs on every build, as what signs lives in
# the environment, and signs again only where the exe or that changed.
set(HESTRUM_SIGNED_EXE ${PROJECT_BINARY_DIR}/signed/hestrum.exe)
add_custom_target(signed_exe ALL
                  COMMAND ${Python3_EXECUTABLE} ${HESTRUM_PACKAGING}/authenticode.py
                          --in $<TARGET_FILE:hestrum> --out ${HESTRUM_SIGNED_EXE} --epoch ${HESTRUM_RELEASE_EPOCH}
                  BYPRODUCTS ${HESTRUM_SIGNED_EXE}
                  VERBATIM)
add_dependencies(signed_exe hestrum)
install(FILES ${HESTRUM_SIGNED_EXE} DESTINATION .
        PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
