# Cross build for 64-bit Arm Linux with Debian's GNU toolchain, on Debian's
# arm64 musl (musl-dev) at the version of this machine's, so that one musl
# source serves both static builds.
#
# HESTRUM_AARCH64_SYSROOT names another root laid out the same way; by
# default the build writes its own, through apt with a private
# configuration (packaging/debian_sysroot.py).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)

# Checks of the compiler are built in folders of their own; they take the
# root this build wrote.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES HESTRUM_AARCH64_SYSROOT)
if(NOT HESTRUM_AARCH64_SYSROOT)
  set(HESTRUM_AARCH64_SYSROOT ${CMAKE_BINARY_DIR}/sysroot-arm64)
  find_program(HESTRUM_SYSROOT_PYTHON NAMES python3 REQUIRED)
  execute_process(COMMAND ${HESTRUM_SYSROOT_PYTHON}
                          ${CMAKE_CURRENT_LIST_DIR}/../../packaging/debian_sysroot.py
                          --architecture arm64 --out ${HESTRUM_AARCH64_SYSROOT} --same musl-dev
                  RESULT_VARIABLE fetched)
  if(NOT fetched EQUAL 0)
    message(FATAL_ERROR "the aarch64 build's musl could not be had from Debian's archive")
  endif()
endif()
set(HESTRUM_MUSL_TRIPLET aarch64-linux-musl)
set(musl_root ${HESTRUM_AARCH64_SYSROOT})
include(${CMAKE_CURRENT_LIST_DIR}/musl.cmake)

set(CMAKE_FIND_ROOT_PATH ${HESTRUM_AARCH64_SYSROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
