# The release: its version is the project's; its date and authors are set
# here, for every file that names them. The date is the manual page's and
# the copyright's, and every file time in the packages' unless
# SOURCE_DATE_EPOCH gives another.
set(HESTRUM_RELEASE_EPOCH 1797724800) # 2026-12-20 00:00:00 UTC
# string(TIMESTAMP) reads the time from SOURCE_DATE_EPOCH where it is set.
set(saved "$ENV{SOURCE_DATE_EPOCH}")
set(ENV{SOURCE_DATE_EPOCH} ${HESTRUM_RELEASE_EPOCH})
string(TIMESTAMP HESTRUM_RELEASE_DATE "%Y-%m-%d" UTC)
string(TIMESTAMP HESTRUM_RELEASE_RFC2822 "%a, %d %b %Y %H:%M:%S +0000" UTC)
if(saved STREQUAL "")
  unset(ENV{SOURCE_DATE_EPOCH})
else()
  set(ENV{SOURCE_DATE_EPOCH} "${saved}")
endif()
string(SUBSTRING "${HESTRUM_RELEASE_DATE}" 0 4 HESTRUM_RELEASE_YEAR)
set(HESTRUM_AUTHORS "The hestrum authors")
