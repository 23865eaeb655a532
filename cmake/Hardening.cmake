# The hardening Debian builds its packages with, for every POSIX target:
# position-independent executables, a strong stack protector,
# _FORTIFY_SOURCE (no call in the program has a size for it to check, so it
# guards only what later code may add), read-only relocations bound at
# start, a stack that cannot run code, and branch-target marks (endbr64)
# where the compiler has them; Debian 12's startup objects carry no
# IBT/SHSTK property, so the kernel enforces neither. Windows gets the same
# stack protector and _FORTIFY_SOURCE, and its mitigations from the linker.
include(CheckCXXCompilerFlag)
include(CheckPIESupported)

function(hestrum_harden target)
  # Fortified calls need the optimiser, and would hide calls from the
  # sanitizers' interceptors.
  if(NOT HESTRUM_SANITIZE)
    target_compile_definitions(${target} INTERFACE
      $<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:_FORTIFY_SOURCE=2>)
  endif()
  target_compile_options(${target} INTERFACE -fstack-protector-strong)
  if(MINGW)
    return()
  endif()
  check_pie_supported(LANGUAGES CXX)
  set_property(TARGET ${target} PROPERTY INTERFACE_POSITION_INDEPENDENT_CODE ON)
  target_compile_options(${target} INTERFACE -fstack-clash-protection)
  # Each target has only one of these two; clang takes the other one with
  # a warning that it is unused, so a warning counts as a no.
  set(CMAKE_REQUIRED_FLAGS -Werror)
  check_cxx_compiler_flag(-fcf-protection HESTRUM_TAKES_CF_PROTECTION)
  if(HESTRUM_TAKES_CF_PROTECTION)
    target_compile_options(${target} INTERFACE -fcf-protection)
  endif()
  # Arm's counterpart: return addresses signed and branch-target marks.
  check_cxx_compiler_flag(-mbranch-protection=standard HESTRUM_TAKES_BRANCH_PROTECTION)
  if(HESTRUM_TAKES_BRANCH_PROTECTION)
    target_compile_options(${target} INTERFACE -mbranch-protection=standard)
  endif()
  target_link_options(${target} INTERFACE LINKER:-z,relro LINKER:-z,now LINKER:-z,noexecstack)
endfunction()
