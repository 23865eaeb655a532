# What the package tests share: making a package as its build target does,
# and the checksum beside it.

# Builds the archive target of a build folder; the package it must have
# made, name, is returned in out.
function(hestrum_make_package target build_dir name out)
  file(REMOVE ${build_dir}/${name})
  execute_process(COMMAND ${CMAKE_COMMAND} --build ${build_dir} --target ${target}
                  RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(NOT result EQUAL 0 OR NOT EXISTS ${build_dir}/${name})
    message(FATAL_ERROR "the ${target} target made no ${name}: ${output}")
  endif()
  set(${out} ${build_dir}/${name} PARENT_SCOPE)
endfunction()

# Beside a package, its SHA-256 in the form sha256sum -c reads.
function(hestrum_check_sum package)
  file(SHA256 ${package} sum)
  get_filename_component(name ${package} NAME)
  file(READ ${package}.sha256 listed)
  if(NOT listed STREQUAL "${sum}  ${name}\n")
    message(FATAL_ERROR "${package}.sha256 holds '${listed}', not '${sum}  ${name}'")
  endif()
endfunction()
