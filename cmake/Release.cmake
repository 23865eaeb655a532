# The facts of the release that more than one file names, set here once and
# passed to every writer as arguments:
#   HESTRUM_RELEASE_EPOCH    the time of every file in every artifact, and
#                            the date the artifacts name: SOURCE_DATE_EPOCH
#                            where the configure sees it set, else midnight
#                            UTC of the newest dated heading of CHANGELOG.md
#                            (## [x.y.z] - YYYY-MM-DD), as Debian dates a
#                            package by its changelog
#   HESTRUM_RELEASE_DATE     that day, YYYY-MM-DD; _YEAR and _RFC2822 too
#   HESTRUM_AUTHORS          who holds the copyright, and makes the packages
#   HESTRUM_PE_DOTTED        the exe's version, a.b.c.d, as an MSI takes it
# The description is project()'s, PROJECT_DESCRIPTION.
set(HESTRUM_AUTHORS "The hestrum authors")

set(changelog ${PROJECT_SOURCE_DIR}/CHANGELOG.md)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${changelog})
file(STRINGS ${changelog} dated REGEX "^## \\[[^]]+\\] - [0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]$")
if(NOT dated)
  message(FATAL_ERROR "CHANGELOG.md has no dated heading '## [x.y.z] - YYYY-MM-DD' to date the release by")
endif()
list(GET dated 0 newest)
string(REGEX MATCH "([0-9]+)-([0-9]+)-([0-9]+)$" _ "${newest}")
# Days since 1970 of a civil date (Howard Hinnant's days_from_civil):
# CMake reads no dates, it only writes them.
math(EXPR year "${CMAKE_MATCH_1}")
math(EXPR month "1${CMAKE_MATCH_2} - 100")
math(EXPR day "1${CMAKE_MATCH_3} - 100")
if(month LESS_EQUAL 2)
  math(EXPR year "${year} - 1")
endif()
math(EXPR era "${year} / 400")
math(EXPR year_of_era "${year} - ${era} * 400")
math(EXPR day_of_year "(153 * ((${month} + 9) % 12) + 2) / 5 + ${day} - 1")
math(EXPR day_of_era "${year_of_era} * 365 + ${year_of_era} / 4 - ${year_of_era} / 100 + ${day_of_year}")
math(EXPR HESTRUM_RELEASE_EPOCH "(${era} * 146097 + ${day_of_era} - 719468) * 86400")

if(NOT "$ENV{SOURCE_DATE_EPOCH}" STREQUAL "")
  if(NOT "$ENV{SOURCE_DATE_EPOCH}" MATCHES "^[0-9]+$")
    message(FATAL_ERROR "SOURCE_DATE_EPOCH is '$ENV{SOURCE_DATE_EPOCH}', not a count of seconds")
  endif()
  set(HESTRUM_RELEASE_EPOCH $ENV{SOURCE_DATE_EPOCH})
endif()
# string(TIMESTAMP) writes SOURCE_DATE_EPOCH's time where it is set.
set(saved "$ENV{SOURCE_DATE_EPOCH}")
set(ENV{SOURCE_DATE_EPOCH} ${HESTRUM_RELEASE_EPOCH})
string(TIMESTAMP HESTRUM_RELEASE_DATE "%Y-%m-%d" UTC)
string(TIMESTAMP HESTRUM_RELEASE_YEAR "%Y" UTC)
string(TIMESTAMP HESTRUM_RELEASE_RFC2822 "%a, %d %b %Y %H:%M:%S +0000" UTC)
set(ENV{SOURCE_DATE_EPOCH} "${saved}")
if(NOT CMAKE_SCRIPT_MODE_FILE)
  message(STATUS "hestrum release date: ${HESTRUM_RELEASE_DATE} (${HESTRUM_RELEASE_EPOCH})")
endif()

string(REPLACE "," "." HESTRUM_PE_DOTTED "${HESTRUM_PE_VERSION}")
