# Cross build for 64-bit Arm Linux with Debian's GNU toolchain. The program
# is linked statically, so it needs no Arm system root to run.
#
# It is linked against Debian's own arm64 C library, at the version of this
# machine's libc6-dev, so that the one glibc source whose terms the static
# binaries must meet serves both, and the archive still carries it. The
# cross toolchain's own copy (libc6-dev-arm64-cross) is built from a glibc
# whose source the archive no longer has, so neither its headers nor its
# archives are used: the compiler's header list is kept without them, and
# the root's libraries and start files come first. The compiler's runtime
# (libgcc, libstdc++) stays the cross toolchain's.
#
# HESTRUM_AARCH64_SYSROOT names another root laid out the same way, such
# as one with a changed C library (HACKING.md); by default the build writes
# its own, through apt with a private configuration
# (packaging/sysroot/debian_sysroot.py).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)

# Checks of the compiler are built in folders of their own; they take the
# root this build wrote.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES HESTRUM_AARCH64_SYSROOT)
if(NOT HESTRUM_AARCH64_SYSROOT)
  set(HESTRUM_AARCH64_SYSROOT ${CMAKE_BINARY_DIR}/sysroot-arm64)
  find_program(HESTRUM_SYSROOT_PYTHON NAMES python3 REQUIRED)
  execute_process(COMMAND ${HESTRUM_SYSROOT_PYTHON}
                          ${CMAKE_CURRENT_LIST_DIR}/../../packaging/sysroot/debian_sysroot.py
                          --architecture arm64 --out ${HESTRUM_AARCH64_SYSROOT} --same libc6 --same libc6-dev linux-libc-dev
                  RESULT_VARIABLE fetched)
  if(NOT fetched EQUAL 0)
    message(FATAL_ERROR "the aarch64 build's C library could not be had from Debian's archive")
  endif()
endif()
set(sysroot ${HESTRUM_AARCH64_SYSROOT})

foreach(language C CXX)
  if(language STREQUAL C)
    set(compiler ${CMAKE_C_COMPILER})
    set(kind c)
  else()
    set(compiler ${CMAKE_CXX_COMPILER})
    set(kind c++)
  endif()
  execute_process(COMMAND ${compiler} --sysroot=${sysroot} -x${kind} -E -v /dev/null
                  OUTPUT_QUIET ERROR_VARIABLE search RESULT_VARIABLE asked)
  if(NOT asked EQUAL 0)
    message(FATAL_ERROR "${compiler} did not say where it finds its headers: ${search}")
  endif()
  string(REGEX REPLACE ".*#include <...> search starts here:\n(.*)\nEnd of search list.*" "\\1" search "${search}")
  string(REPLACE "\n" ";" search "${search}")
  set(flags -nostdinc)
  foreach(folder IN LISTS search)
    string(STRIP "${folder}" folder)
    file(REAL_PATH "${folder}" folder)
    if(NOT folder STREQUAL /usr/aarch64-linux-gnu/include)
      string(APPEND flags " -isystem ${folder}")
    endif()
  endforeach()
  set(CMAKE_${language}_FLAGS_INIT "${flags}")
endforeach()
set(libraries ${sysroot}/usr/lib/aarch64-linux-gnu)
set(CMAKE_EXE_LINKER_FLAGS_INIT "--sysroot=${sysroot} -B${libraries}/ -L${libraries}")

set(CMAKE_FIND_ROOT_PATH ${sysroot})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
