# The static Linux builds link Debian's musl (package musl-dev) with GCC:
# a C library that starts in a few thousand instructions and, under the MIT
# licence, leaves nothing to relink. Set before including this:
# HESTRUM_MUSL_TRIPLET (x86_64-linux-musl), the compilers, and musl_root,
# the root holding musl-dev with its dpkg database ("" for this machine's).
#
# Debian ships no libstdc++ built for musl, so the program takes only
# libstdc++'s header templates, with GCC's own headers and musl's: the
# glibc headers are off the search list, and the link has no default
# libraries, so that any call into libstdc++.a or glibc fails to link.
set(musl_include ${musl_root}/usr/include/${HESTRUM_MUSL_TRIPLET})
set(musl_libraries ${musl_root}/usr/lib/${HESTRUM_MUSL_TRIPLET})
if(NOT EXISTS ${musl_libraries}/libc.a OR NOT EXISTS ${musl_include}/stdio.h)
  message(FATAL_ERROR "no musl for ${HESTRUM_MUSL_TRIPLET} in ${musl_root}/: "
                      "the static builds need Debian's musl-dev")
endif()

# Which musl decides whether its start reads packed relocations (1.2.4 on):
# dpkg's musl-dev, unless HESTRUM_MUSL_VERSION names a musl of one's own.
if(NOT HESTRUM_MUSL_VERSION)
  set(admin "")
  if(musl_root)
    set(admin --admindir=${musl_root}/var/lib/dpkg)
  endif()
  execute_process(COMMAND dpkg-query ${admin} -W -f=\${Version} musl-dev
                  OUTPUT_VARIABLE found RESULT_VARIABLE asked ERROR_QUIET)
  if(NOT asked EQUAL 0 OR NOT found MATCHES "^([0-9]+:)?([0-9]+(\\.[0-9]+)*)")
    message(FATAL_ERROR "dpkg names no version of musl-dev in ${musl_root}/: "
                        "set HESTRUM_MUSL_VERSION to the musl's version")
  endif()
  set(HESTRUM_MUSL_VERSION ${CMAKE_MATCH_2})
endif()

execute_process(COMMAND ${CMAKE_CXX_COMPILER} -xc++ -E -v /dev/null
                OUTPUT_QUIET ERROR_VARIABLE search RESULT_VARIABLE asked)
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=include
                OUTPUT_VARIABLE gcc_include OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT asked EQUAL 0 OR NOT IS_DIRECTORY "${gcc_include}")
  message(FATAL_ERROR "${CMAKE_CXX_COMPILER} did not say where it finds its headers: ${search}")
endif()
string(REGEX REPLACE ".*#include <...> search starts here:\n(.*)\nEnd of search list.*" "\\1" search "${search}")
string(REPLACE "\n" ";" search "${search}")
set(flags -nostdinc)
foreach(folder IN LISTS search)
  string(STRIP "${folder}" folder)
  file(REAL_PATH "${folder}" folder)
  if(folder MATCHES "/c\\+\\+/")
    string(APPEND flags " -isystem ${folder}")
  endif()
endforeach()
file(REAL_PATH "${gcc_include}" gcc_include)
# libstdc++'s os_defines.h asks glibc's version, for calls hestrum makes none of.
string(APPEND flags " -isystem ${gcc_include} -isystem ${musl_include} -D'__GLIBC_PREREQ(a,b)=0'")
set(CMAKE_CXX_FLAGS_INIT "${flags}")

# Start files and libc.a are musl's, found first. The libraries are named
# in full, libstdc++ not among them: of the compiler's runtime only libgcc,
# for what GCC calls out of line. CMake's look at the compiler links
# without these, with the driver's own list.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-B${musl_libraries}/ -L${musl_libraries}")
set(CMAKE_CXX_STANDARD_LIBRARIES_INIT "-nodefaultlibs -Wl,--start-group -lc -lgcc -Wl,--end-group")

list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES HESTRUM_MUSL_VERSION)
