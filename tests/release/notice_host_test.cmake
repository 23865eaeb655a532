cmake_minimum_required(VERSION 3.25)
# The notice host rule over a table of names, then once through a real
# configure, which must stop and name the value.
include(${SOURCE_DIR}/cmake/NoticeHost.cmake)

set(good example.com a.b x localhost my-host.example.org 0.example 123.example.com xn--bcher-kva.example)
string(REPEAT a 63 label_63)
string(REPEAT "abcdefghi." 25 name_250)
list(APPEND good "${label_63}.com" "${name_250}abc")
set(bad "https://example.com" "example.com:8080" "example.com/path" "example.com?q" "example.com#f"
    "exa mple.com" " example.com" "example.com." ".example.com" "example..com" "-example.com"
    "example-.com" "example.-com" "\"example.com\"" "'example.com'" "ex_ample.com" "exämple.com"
    "user@example.com" "")
string(REPEAT a 64 label_64)
list(APPEND bad "${label_64}.com" "${name_250}abcd")

set(wrong 0)
foreach(host IN LISTS good)
  hestrum_notice_host_error("${host}" error)
  if(error)
    message(SEND_ERROR "'${host}' should be accepted; got: ${error}")
    math(EXPR wrong "${wrong} + 1")
  endif()
endforeach()
foreach(host IN LISTS bad)
  hestrum_notice_host_error("${host}" error)
  string(FIND "${error}" "HESTRUM_NOTICE_HOST '${host}' is not a bare domain name: only letters, digits, hyphens and dots" named)
  if(named EQUAL -1)
    message(SEND_ERROR "'${host}' should be refused with its value and the rule; got: '${error}'")
    math(EXPR wrong "${wrong} + 1")
  endif()
endforeach()

file(REMOVE_RECURSE ${WORK_DIR})
execute_process(COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${WORK_DIR} "-DHESTRUM_NOTICE_HOST=https://example.com"
                RESULT_VARIABLE result ERROR_VARIABLE output OUTPUT_QUIET)
string(REGEX REPLACE "[ \n]+" " " output "${output}")
string(FIND "${output}" "HESTRUM_NOTICE_HOST 'https://example.com' is not a bare domain name" named)
if(result EQUAL 0 OR named EQUAL -1)
  message(SEND_ERROR "configure took https://example.com; said: ${output}")
  math(EXPR wrong "${wrong} + 1")
endif()
file(REMOVE_RECURSE ${WORK_DIR})

if(wrong)
  message(FATAL_ERROR "${wrong} verdicts wrong")
endif()
