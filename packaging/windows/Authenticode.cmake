cmake_minimum_required(VERSION 3.25)
# Signs hestrum.exe where it is staged, before it goes into the ZIP, where
# HESTRUM_AUTHENTICODE_CERT and HESTRUM_AUTHENTICODE_KEY name a PEM
# certificate and its key: Authenticode with SHA-256, by osslsigncode,
# dated at SOURCE_DATE_EPOCH (else the release's), so that the same key
# signs the same bytes the same way. Without them the exe stays unsigned.
# cmake -DEXE=... -DEPOCH=... -P Authenticode.cmake
set(cert "$ENV{HESTRUM_AUTHENTICODE_CERT}")
set(key "$ENV{HESTRUM_AUTHENTICODE_KEY}")
if(cert STREQUAL "" AND key STREQUAL "")
  return()
endif()
if(cert STREQUAL "" OR key STREQUAL "")
  message(FATAL_ERROR "signing hestrum.exe takes both HESTRUM_AUTHENTICODE_CERT and HESTRUM_AUTHENTICODE_KEY")
endif()
find_program(OSSLSIGNCODE osslsigncode)
if(NOT OSSLSIGNCODE)
  message(FATAL_ERROR "signing hestrum.exe takes osslsigncode (package osslsigncode)")
endif()
if(NOT "$ENV{SOURCE_DATE_EPOCH}" STREQUAL "")
  set(EPOCH $ENV{SOURCE_DATE_EPOCH})
endif()
file(REMOVE ${EXE}.signed)
execute_process(COMMAND ${OSSLSIGNCODE} sign -h sha256 -certs ${cert} -key ${key} -n hestrum -time ${EPOCH}
                        -in ${EXE} -out ${EXE}.signed
                RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "osslsigncode could not sign ${EXE}: ${output}")
endif()
file(CHMOD ${EXE}.signed PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
     WORLD_READ WORLD_EXECUTE)
file(RENAME ${EXE}.signed ${EXE})
message(STATUS "signed ${EXE} with ${cert}")
