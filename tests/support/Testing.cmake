# What every test folder registers its tests with, included once before any
# of them, so that no folder depends on another having been added first.
#
# Every test is named <area>.<check>: the area is the folder's (unit,
# program, release, deb, linux, image, kubernetes, windows, wine, fuzz,
# quickstart, leftovers), the check a name of its own or gtest's Suite.Test.
#
# Every test runs between two checks of what the machine holds: the first
# notes it, the last fails naming whatever the run made and left behind
# (tests/leftovers/). A folder that adds tests calls
# hestrum_between_leftover_checks() at its top, and has gtest's tests found
# through hestrum_discover_tests().

include(GoogleTest)
include(ExternalProject)

# Once the calling folder is done, each test it added also requires the
# leftovers fixture, is named as every test is, and finds the Python tests'
# ending (test_script.py) on Python's path, as do the scripts it runs.
macro(hestrum_between_leftover_checks)
  cmake_language(DEFER CALL _hestrum_require_leftover_checks)
endmacro()

function(_hestrum_require_leftover_checks)
  get_property(tests DIRECTORY PROPERTY TESTS)
  foreach(test IN LISTS tests)
    if(NOT test MATCHES "^[a-z0-9_]+\\.[A-Za-z0-9_]")
      message(FATAL_ERROR "test ${test} is not named <area>.<check>")
    endif()
    set_property(TEST ${test} APPEND PROPERTY ENVIRONMENT_MODIFICATION
                 PYTHONPATH=path_list_prepend:${PROJECT_SOURCE_DIR}/tests/support)
    get_test_property(${test} FIXTURES_SETUP sets_up)
    get_test_property(${test} FIXTURES_CLEANUP cleans_up)
    if("leftovers" IN_LIST sets_up OR "leftovers" IN_LIST cleans_up)
      continue()
    endif()
    get_test_property(${test} FIXTURES_REQUIRED fixtures)
    if(NOT fixtures)
      set(fixtures "")
    endif()
    list(APPEND fixtures leftovers)
    set_tests_properties(${test} PROPERTIES FIXTURES_REQUIRED "${fixtures}")
  endforeach()
  # gtest's tests are named only when ctest starts, too late for the loop
  # above: hestrum_discover_tests gives them their fixture instead.
  get_property(includes DIRECTORY PROPERTY TEST_INCLUDE_FILES)
  get_property(between DIRECTORY PROPERTY HESTRUM_BETWEEN_CHECKS)
  foreach(file IN LISTS includes)
    if(file MATCHES "/([^/]+)\\[[0-9]+\\]_include\\.cmake$" AND NOT CMAKE_MATCH_1 IN_LIST between)
      message(FATAL_ERROR "the tests of ${CMAKE_MATCH_1} are found by gtest_discover_tests: "
                          "hestrum_discover_tests runs them between the leftover checks")
    endif()
  endforeach()
endfunction()

# hestrum_discover_tests(target TEST_PREFIX area. [FIXTURE name] [PROPERTIES ...] ...)
# gtest_discover_tests, each test found requiring the leftovers fixture, or
# FIXTURE instead: a fixture whose setup requires leftovers (as every test
# added in a folder does), and which the last leftover check cleans up
# after. gtest's discovery takes one value a property, no list.
function(hestrum_discover_tests target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "TEST_PREFIX;FIXTURE" "PROPERTIES")
  if(NOT arg_TEST_PREFIX MATCHES "^[a-z0-9_]+\\.([a-z0-9_]+\\.)?$")
    message(FATAL_ERROR "hestrum_discover_tests(${target}): TEST_PREFIX is the area, as in unit.")
  endif()
  set(fixture leftovers)
  if(arg_FIXTURE)
    set(fixture ${arg_FIXTURE})
    set_property(GLOBAL APPEND PROPERTY HESTRUM_FIXTURES_BEFORE_LAST_CHECK ${fixture})
  endif()
  gtest_discover_tests(${target} TEST_PREFIX ${arg_TEST_PREFIX} ${arg_UNPARSED_ARGUMENTS}
                       PROPERTIES ${arg_PROPERTIES} FIXTURES_REQUIRED ${fixture})
  set_property(DIRECTORY APPEND PROPERTY HESTRUM_BETWEEN_CHECKS ${target})
endfunction()

# The SBOM beside a release artifact that a package test, fixture, makes:
# hestrum_sbom_test(name artifact fixture [SYSTEM debian|windows] [PLATFORM arch]
#                   [ROOT root]), SYSTEM what the artifact runs on, PLATFORM
# the image's platform whose SBOM it is, ROOT the root of Debian packages
# its build linked against.
function(hestrum_sbom_test name artifact fixture)
  cmake_parse_arguments(PARSE_ARGV 3 arg "" "SYSTEM;PLATFORM;ROOT" "")
  set(options --revision=${HESTRUM_REVISION} --url=${HESTRUM_RELEASE_URL})
  foreach(option SYSTEM PLATFORM ROOT)
    if(arg_${option})
      string(TOLOWER ${option} flag)
      list(APPEND options --${flag} ${arg_${option}})
    endif()
  endforeach()
  add_test(NAME ${name} COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/tests/sbom/sbom_test.py
           ${artifact} ${HESTRUM_VERSION} ${options})
  set_tests_properties(${name} PROPERTIES FIXTURES_REQUIRED ${fixture} SKIP_RETURN_CODE 77)
endfunction()

# Reads the ELF headers of a built program for its hardening; the static
# builds are checked with it too.
function(hestrum_elf_tests name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "PROGRAM;DEPENDS;STATIC;MACHINE;BRANCH_TARGETS;RELR" "")
  # RELR: 1 where relative relocations must be packed, 0 where they must not.
  if(NOT DEFINED arg_RELR)
    set(arg_RELR -1)
  endif()
  add_executable(${name} ${PROJECT_SOURCE_DIR}/tests/release/elf_test.cpp)
  target_compile_definitions(${name} PRIVATE HESTRUM_PROGRAM="${arg_PROGRAM}"
                             HESTRUM_VERSION="${HESTRUM_VERSION}" HESTRUM_STATIC=${arg_STATIC}
                             HESTRUM_MACHINE=${arg_MACHINE}u HESTRUM_RELR=${arg_RELR}
                             HESTRUM_CF_PROTECTION=$<BOOL:${arg_BRANCH_TARGETS}>)
  target_link_libraries(${name} PRIVATE hestrum_options GTest::gtest_main)
  add_dependencies(${name} ${arg_DEPENDS})
endfunction()

# Builds the source twice from a preset and compares what each made:
# hestrum_reproducible_test(name PRESET preset ARTIFACTS file... [TARGET archive-target]
#                           [SETTINGS -DNAME=value...])
function(hestrum_reproducible_test name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "PRESET;TARGET" "ARTIFACTS;SETTINGS")
  list(JOIN arg_SETTINGS ";" settings)
  add_test(NAME ${name} COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${PROJECT_SOURCE_DIR}
           -DWORK_DIR=${CMAKE_CURRENT_BINARY_DIR}/${name} -DTARGET=${arg_TARGET}
           "-DARTIFACTS=${arg_ARTIFACTS}"
           "-DCONFIGURE_ARGS=--preset;${arg_PRESET};-DHESTRUM_NOTICE_HOST=${HESTRUM_NOTICE_HOST};-DHESTRUM_RELEASE_URL=${HESTRUM_RELEASE_URL};${settings}"
           -P ${PROJECT_SOURCE_DIR}/tests/release/reproducible_test.cmake)
  set_tests_properties(${name} PROPERTIES TIMEOUT 300 LABELS reproducible)
endfunction()

# Builds the source from a preset into folder, as the tests' own build is
# configured: warnings as errors where they are, the same notice host and
# release place; then any further cache settings given:
# hestrum_preset_build(name preset folder [PROGRAM file] [-DNAME=value...]),
# PROGRAM the program's file in folder where the preset names it otherwise
# than hestrum, as Windows' hestrum.exe.
function(hestrum_preset_build name preset folder)
  cmake_parse_arguments(PARSE_ARGV 3 arg "" "PROGRAM" "")
  set(program hestrum${CMAKE_EXECUTABLE_SUFFIX})
  if(arg_PROGRAM)
    set(program ${arg_PROGRAM})
  endif()
  ExternalProject_Add(${name}
    SOURCE_DIR ${PROJECT_SOURCE_DIR}
    BINARY_DIR ${CMAKE_CURRENT_BINARY_DIR}/${folder}
    CONFIGURE_COMMAND ${CMAKE_COMMAND} -S <SOURCE_DIR> -B <BINARY_DIR> --preset ${preset}
                      -DHESTRUM_WARNINGS_AS_ERRORS=${HESTRUM_WARNINGS_AS_ERRORS}
                      -DHESTRUM_NOTICE_HOST=${HESTRUM_NOTICE_HOST}
                      -DHESTRUM_RELEASE_URL=${HESTRUM_RELEASE_URL} ${arg_UNPARSED_ARGUMENTS}
    BUILD_ALWAYS TRUE
    INSTALL_COMMAND ""
    BUILD_BYPRODUCTS ${CMAKE_CURRENT_BINARY_DIR}/${folder}/${program})
endfunction()

# The built program, started and watched from outside as a user's shell
# would start it. Each file of tests/program/ holds one behaviour; each
# executable made here runs them all against one build of the program, but
# for those that cannot apply to it: under wine there is no zone file, no
# POSIX signal and no process of the program's own to watch in /proc.

# Where libfaketime can stand between the program and its clocks.
find_library(HESTRUM_FAKETIME_LIBRARY NAMES libfaketime.so.1 faketime PATH_SUFFIXES faketime)

# hestrum_program_tests(name PROGRAM path DEPENDS target [RUNNER command]
#                       [CLOCK_RUNNER command] [WINE] [BEHAVIOURS file.cpp...]
#                       [SOURCES extra.cpp...])
# RUNNER runs every start of the program (an emulator, wine); CLOCK_RUNNER
# only those whose clock libfaketime fakes, for a static binary, which
# nothing can be preloaded into. BEHAVIOURS are files of tests/program/,
# all but the soak by default.
function(hestrum_program_tests name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "WINE" "PROGRAM;DEPENDS;RUNNER;CLOCK_RUNNER"
                        "BEHAVIOURS;SOURCES")
  set(folder ${PROJECT_SOURCE_DIR}/tests/program)
  set(behaviours ${arg_BEHAVIOURS})
  if(NOT behaviours)
    set(behaviours first_line_test.cpp period_test.cpp outside_input_test.cpp
        broken_stream_test.cpp cut_line_test.cpp)
    if(NOT arg_WINE)
      list(APPEND behaviours signals_test.cpp clock_change_test.cpp zone_setting_test.cpp)
    endif()
  endif()
  list(TRANSFORM behaviours PREPEND ${folder}/)
  # The clock's runner is the emulator where there is one, which asks the
  # host's C library for the time but sleeps by a system call of its own:
  # libfaketime's speed-up reaches only a sleep of the program's own.
  set(clock_runner ${arg_RUNNER})
  if(arg_CLOCK_RUNNER)
    set(clock_runner ${arg_CLOCK_RUNNER})
  endif()
  set(no_faketime "")
  if(NOT HESTRUM_FAKETIME_LIBRARY)
    set(no_faketime "skipped: needs libfaketime (package faketime)")
  elseif(DEFINED arg_CLOCK_RUNNER AND NOT arg_CLOCK_RUNNER)
    string(CONCAT no_faketime "skipped: needs qemu-x86_64 (package qemu-user) to run a static "
                  "binary behind libfaketime")
  elseif(clock_runner AND NOT arg_WINE)
    # Debian 13's qemu-user is itself linked statically.
    execute_process(COMMAND ldd ${clock_runner} OUTPUT_VARIABLE linked ERROR_QUIET
                    RESULT_VARIABLE ignored)
    if(NOT linked MATCHES "libc\\.so")
      get_filename_component(runner_name ${clock_runner} NAME)
      string(CONCAT no_faketime "skipped: ${runner_name} is linked statically here, so "
                    "libfaketime cannot be preloaded into it")
    endif()
  endif()
  add_executable(${name} ${folder}/program.cpp ${behaviours} ${arg_SOURCES})
  target_include_directories(${name} PRIVATE ${folder})
  target_compile_definitions(${name} PRIVATE HESTRUM_PROGRAM="${arg_PROGRAM}"
                             HESTRUM_RUNNER="${arg_RUNNER}"
                             HESTRUM_CLOCK_RUNNER="${clock_runner}"
                             HESTRUM_UNDER_WINE=$<BOOL:${arg_WINE}>
                             HESTRUM_FAKED_SLEEP=$<NOT:$<BOOL:${clock_runner}>>
                             HESTRUM_SANITIZED=$<BOOL:${HESTRUM_SANITIZE}>
                             HESTRUM_FAKETIME_LIBRARY="${HESTRUM_FAKETIME_LIBRARY}"
                             HESTRUM_NO_FAKETIME="${no_faketime}")
  # A launch names only the streams it sets; the rest keep their defaults.
  target_compile_options(${name} PRIVATE -Wno-missing-field-initializers)
  target_link_libraries(${name} PRIVATE hestrum_test_support hestrum_tzif hestrum_options
                        GTest::gtest_main)
  add_dependencies(${name} ${arg_DEPENDS})
endfunction()
