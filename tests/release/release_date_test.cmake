cmake_minimum_required(VERSION 3.25)
# The release is dated by the newest dated heading of CHANGELOG.md, at
# midnight UTC, whatever the zone, and SOURCE_DATE_EPOCH, where it is set,
# dates it instead; a changelog with no dated heading, or an epoch that is
# no count of seconds, stops the configure.
# -DSOURCE_DIR -DWORK_DIR
if(DEFINED CASE_DIR)
  # One case: Release.cmake read as the configure reads it.
  set(PROJECT_SOURCE_DIR ${CASE_DIR})
  set(HESTRUM_PE_VERSION 1,0,1,0)
  include(${SOURCE_DIR}/cmake/Release.cmake)
  message("${HESTRUM_RELEASE_EPOCH} ${HESTRUM_RELEASE_DATE} ${HESTRUM_RELEASE_YEAR} ${HESTRUM_PE_DOTTED}")
  return()
endif()

set(unreleased "## [Unreleased]\n\n- A change.\n\n")
set(older "## [1.0.0] - 2026-12-20\n\n- The first release.\n")
# name | changelog | SOURCE_DATE_EPOCH | what it says
set(cases
    "newest heading|${unreleased}## [1.0.1] - 2027-03-01\n\n${older}||1803859200 2027-03-01 2027 1.0.1.0"
    "leap day|## [1.0.1] - 2028-02-29\n||1835395200 2028-02-29 2028 1.0.1.0"
    "year's last day|## [0.9.0] - 1999-12-31\n||946598400 1999-12-31 1999 1.0.1.0"
    "epoch over the changelog|${older}|1700000000|1700000000 2023-11-14 2023 1.0.1.0"
    "no dated heading|${unreleased}||has no dated heading"
    "epoch not in seconds|${older}|2026-12-20|not a count of seconds")
set(faults "")
foreach(row IN LISTS cases)
  string(REPLACE "|" ";" row "${row}")
  list(GET row 0 name)
  list(GET row 1 changelog)
  list(GET row 2 epoch)
  list(GET row 3 says)
  set(dir ${WORK_DIR}/${name})
  file(REMOVE_RECURSE ${dir})
  file(WRITE ${dir}/CHANGELOG.md "# Changelog\n\n${changelog}")
  # A zone far from UTC, where the local day is another.
  set(env TZ=Pacific/Kiritimati)
  if(epoch STREQUAL "")
    list(APPEND env --unset=SOURCE_DATE_EPOCH)
  else()
    list(APPEND env SOURCE_DATE_EPOCH=${epoch})
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} -E env ${env} ${CMAKE_COMMAND} -DSOURCE_DIR=${SOURCE_DIR}
                          -DCASE_DIR=${dir} -P ${CMAKE_CURRENT_LIST_FILE}
                  RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
  string(STRIP "${output}" output)
  string(FIND "${output}" "${says}" found)
  if(found EQUAL -1)
    list(APPEND faults "${name}: '${output}', not '${says}'")
  elseif(says MATCHES "^[0-9]" AND NOT result EQUAL 0)
    list(APPEND faults "${name}: failed: ${output}")
  elseif(NOT says MATCHES "^[0-9]" AND result EQUAL 0)
    list(APPEND faults "${name}: went on: ${output}")
  else()
    message(STATUS "${name}: ${says}")
  endif()
endforeach()
file(REMOVE_RECURSE ${WORK_DIR})
if(faults)
  string(JOIN "\n" faults ${faults})
  message(FATAL_ERROR "${faults}")
endif()
