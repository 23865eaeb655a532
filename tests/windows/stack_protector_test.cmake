cmake_minimum_required(VERSION 3.25)
# The Windows objects are built with the stack protector: the logger, whose
# line lives in a stack buffer, checks its canary, and the program brings
# the canary itself rather than a DLL's.
# -DNM=x86_64-w64-mingw32-nm -DBUILD_DIR=the Windows build
set(notice ${BUILD_DIR}/src/notice/libhestrum_notice.a)
set(platform ${BUILD_DIR}/src/platform/libhestrum_platform.a)
execute_process(COMMAND ${NM} -A ${notice} ${platform} OUTPUT_VARIABLE symbols RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${NM} could not read ${notice} and ${platform}")
endif()
foreach(wanted "log\\.cpp\\.obj:[ ]+U __stack_chk_fail" "log\\.cpp\\.obj:[ ]+U __stack_chk_guard"
               "stack_guard_windows\\.cpp\\.obj:[0-9a-f]+ T __stack_chk_fail"
               "stack_guard_windows\\.cpp\\.obj:[0-9a-f]+ D __stack_chk_guard")
  if(NOT symbols MATCHES "${wanted}")
    message(FATAL_ERROR "no '${wanted}' in ${notice} and ${platform}:\n${symbols}")
  endif()
endforeach()
