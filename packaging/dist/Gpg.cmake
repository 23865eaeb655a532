# hestrum_gpg(what): the releaser's key, HESTRUM_GPG_KEY, in key, and gpg in
# GPG; where no key is named, says that what is left unsigned and returns
# from the script that asks.
macro(hestrum_gpg what)
  set(key "$ENV{HESTRUM_GPG_KEY}")
  if(key STREQUAL "")
    message(NOTICE "an unsigned release: ${what}, as HESTRUM_GPG_KEY names no key")
    return()
  endif()
  find_program(GPG gpg)
  if(NOT GPG)
    message(FATAL_ERROR "the release is signed with gpg (package gnupg), which is missing")
  endif()
endmacro()
