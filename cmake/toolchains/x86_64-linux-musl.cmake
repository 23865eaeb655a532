# Static build for x86-64 Linux on this machine's musl (musl-dev), with its
# GCC; the result runs here, as on any x86-64 Linux.
set(CMAKE_CXX_COMPILER g++)
set(HESTRUM_MUSL_TRIPLET x86_64-linux-musl)
set(musl_root "")
include(${CMAKE_CURRENT_LIST_DIR}/musl.cmake)
