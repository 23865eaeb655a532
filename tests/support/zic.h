#pragma once

// Zone files compiled by the system's own zic, with its leap-second list,
// as an administrator makes them.

#include <string>

namespace hestrum::test::zic {

// Central European time since the EU's rules began, as Test/Berlin.
inline constexpr const char* berlin = "Rule EU 1977 1980 - Apr Sun>=1 1:00u 1:00 S\n"
                                      "Rule EU 1977 only - Sep lastSun 1:00u 0 -\n"
                                      "Rule EU 1978 only - Oct 1 1:00u 0 -\n"
                                      "Rule EU 1979 1995 - Sep lastSun 1:00u 0 -\n"
                                      "Rule EU 1981 max - Mar lastSun 1:00u 1:00 S\n"
                                      "Rule EU 1996 max - Oct lastSun 1:00u 0 -\n"
                                      "Zone Test/Berlin 1:00 EU CE%sT\n";

// UTC, as Test/UTC.
inline constexpr const char* utc = "Zone Test/UTC 0 - UTC\n";
// A leap second taken away at the end of 2030, for the list's extra_leaps.
inline constexpr const char* removed_in_2030 = "Leap 2030 Dec 31 23:59:59 - S\n";

// Why zic or its leap-second list cannot be had here, or nullptr.
const char* missing();

// Compiles source into a new folder dir, with options added to zic's and the
// leap-second list, extra_leaps added to it, given with -L, and returns the
// path of zone's file there; "" where zic failed.
std::string compile(const std::string& dir, const std::string& source, const std::string& zone,
                    const std::string& options, const std::string& extra_leaps = "");

} // namespace hestrum::test::zic
