# What the ZIP holds beside hestrum.exe, as Windows 7 shows it: its own
# README, the licence and changelog as .txt files, the script that makes a
# user's task and the boot task, all ASCII with CRLF line endings, which
# Notepad before Windows 10 needs to show lines at all. schtasks /create
# /xml takes an ASCII file with no byte-order mark.
set(windows_text ${PROJECT_BINARY_DIR}/windows)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/LICENSE
             ${PROJECT_SOURCE_DIR}/CHANGELOG.md)
foreach(document LICENSE CHANGELOG.md)
  file(READ ${PROJECT_SOURCE_DIR}/${document} text)
  string(REPLACE "\n" "\r\n" text "${text}")
  get_filename_component(name ${document} NAME_WE)
  file(WRITE ${windows_text}/${name}.txt "${text}")
  install(FILES ${windows_text}/${name}.txt DESTINATION .)
endforeach()

# How fast the log grows: the date and time, " INFO ", the notice and a line
# feed, 2880 times a day.
string(LENGTH "2026/12/20 14:03:07 INFO ${HESTRUM_NOTICE_HOST}/register\n" HESTRUM_LINE_BYTES)
math(EXPR HESTRUM_LOG_KB_A_DAY "(${HESTRUM_LINE_BYTES} * 2880 + 500) / 1000")
math(EXPR HESTRUM_LOG_MB_A_YEAR "(${HESTRUM_LINE_BYTES} * 2880 * 365 + 500000) / 1000000")
foreach(file README.txt hestrum-boot-task.xml hestrum-logon-task.xml hestrum-task.cmd)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/${file}.in ${windows_text}/${file} @ONLY NEWLINE_STYLE CRLF)
  install(FILES ${windows_text}/${file} DESTINATION .)
endforeach()
