# cmake -DHOST=<value> -P CheckNoticeHost.cmake: the configure-time check alone.
include(${CMAKE_CURRENT_LIST_DIR}/NoticeHost.cmake)
hestrum_check_notice_host("${HOST}")
