# Every test runs between two checks of what the machine holds: the first
# notes it, the last fails naming whatever the run made and left behind
# (tests/leftovers/). A folder that adds tests calls
# hestrum_between_leftover_checks() at its top, and has gtest's tests found
# through hestrum_discover_tests().

include(GoogleTest)

# Once the calling folder is done, each test it added also requires the
# leftovers fixture.
macro(hestrum_between_leftover_checks)
  cmake_language(DEFER CALL _hestrum_require_leftover_checks)
endmacro()

function(_hestrum_require_leftover_checks)
  get_property(tests DIRECTORY PROPERTY TESTS)
  foreach(test IN LISTS tests)
    get_test_property(${test} FIXTURES_SETUP sets_up)
    get_test_property(${test} FIXTURES_CLEANUP cleans_up)
    if(sets_up STREQUAL "leftovers" OR cleans_up STREQUAL "leftovers")
      continue()
    endif()
    get_test_property(${test} FIXTURES_REQUIRED fixtures)
    if(NOT fixtures)
      set(fixtures "")
    endif()
    list(APPEND fixtures leftovers)
    set_tests_properties(${test} PROPERTIES FIXTURES_REQUIRED "${fixtures}")
  endforeach()
  # gtest's tests are named only when ctest starts, where nothing can read a
  # test's fixtures to add to them.
  get_property(includes DIRECTORY PROPERTY TEST_INCLUDE_FILES)
  get_property(between DIRECTORY PROPERTY HESTRUM_BETWEEN_CHECKS)
  foreach(file IN LISTS includes)
    if(file MATCHES "/([^/]+)\\[[0-9]+\\]_include\\.cmake$" AND NOT CMAKE_MATCH_1 IN_LIST between)
      message(FATAL_ERROR "the tests of ${CMAKE_MATCH_1} are found by gtest_discover_tests: "
                          "hestrum_discover_tests runs them between the leftover checks")
    endif()
  endforeach()
endfunction()

# gtest_discover_tests(target ... [FIXTURES name...]), the tests found
# requiring the leftovers fixture and those named last.
function(hestrum_discover_tests target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "FIXTURES")
  gtest_discover_tests(${target} ${arg_UNPARSED_ARGUMENTS})
  set(fixtures leftovers ${arg_FIXTURES})
  set(file ${CMAKE_CURRENT_BINARY_DIR}/${target}_fixtures.cmake)
  file(WRITE ${file} "if(${target}_TESTS)\n"
                     "  set_tests_properties(\${${target}_TESTS} PROPERTIES FIXTURES_REQUIRED \"${fixtures}\")\n"
                     "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${file})
  set_property(DIRECTORY APPEND PROPERTY HESTRUM_BETWEEN_CHECKS ${target})
endfunction()
