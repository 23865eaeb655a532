# What the ZIP holds beside hestrum.exe, as Windows 7 shows it: the README,
# licence and changelog as .txt files with CRLF line endings, which Notepad
# before Windows 10 needs to show lines at all, and the logon task in
# UTF-16 with a byte-order mark, as schtasks /create /xml takes it.
set(windows_text ${PROJECT_BINARY_DIR}/windows)
set(windows_guide_file ${CMAKE_CURRENT_LIST_DIR}/guide.md)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${windows_guide_file}
             ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_SOURCE_DIR}/CHANGELOG.md)
# The README goes on with the guide to running it on Windows.
file(READ ${windows_guide_file} windows_guide)
foreach(document README.md LICENSE CHANGELOG.md)
  file(READ ${PROJECT_SOURCE_DIR}/${document} text)
  if(document STREQUAL README.md)
    string(APPEND text "\n${windows_guide}")
  endif()
  string(REPLACE "\n" "\r\n" text "${text}")
  get_filename_component(name ${document} NAME_WE)
  file(WRITE ${windows_text}/${name}.txt "${text}")
  install(FILES ${windows_text}/${name}.txt DESTINATION .)
endforeach()

configure_file(${CMAKE_CURRENT_LIST_DIR}/hestrum-task.xml.in ${windows_text}/hestrum-task.utf8.xml
               @ONLY NEWLINE_STYLE CRLF)
add_custom_command(OUTPUT ${windows_text}/hestrum-task.xml
                   COMMAND sh -c "printf '\\377\\376' >\"$1\" && iconv -f UTF-8 -t UTF-16LE \"$2\" >>\"$1\""
                           sh ${windows_text}/hestrum-task.xml ${windows_text}/hestrum-task.utf8.xml
                   DEPENDS ${windows_text}/hestrum-task.utf8.xml VERBATIM)
add_custom_target(hestrum_task ALL DEPENDS ${windows_text}/hestrum-task.xml)
install(FILES ${windows_text}/hestrum-task.xml DESTINATION .)
