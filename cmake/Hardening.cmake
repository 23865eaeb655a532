# The hardening Debian builds its packages with, for every POSIX target:
# position-independent executables, a strong stack protector, checked
# buffer calls where the compiler can see the sizes, read-only relocations
# bound at start, a stack that cannot run code, and control-flow marks
# where the toolchain keeps them. Windows gets its own through the linker.
include(CheckCXXCompilerFlag)
include(CheckPIESupported)

function(hestrum_harden target)
  if(MINGW)
    return()
  endif()
  check_pie_supported(LANGUAGES CXX)
  set_property(TARGET ${target} PROPERTY INTERFACE_POSITION_INDEPENDENT_CODE ON)
  target_compile_options(${target} INTERFACE -fstack-protector-strong -fstack-clash-protection)
  check_cxx_compiler_flag(-fcf-protection HESTRUM_HAS_CF_PROTECTION)
  if(HESTRUM_HAS_CF_PROTECTION)
    target_compile_options(${target} INTERFACE -fcf-protection)
  endif()
  # Fortified calls need the optimiser, and would hide calls from the
  # sanitizers' interceptors.
  if(NOT HESTRUM_SANITIZE)
    target_compile_definitions(${target} INTERFACE
      $<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:_FORTIFY_SOURCE=2>)
  endif()
  target_link_options(${target} INTERFACE LINKER:-z,relro LINKER:-z,now LINKER:-z,noexecstack)
endfunction()
