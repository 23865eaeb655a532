#pragma once

#include <string_view>

namespace hestrum {

// A POSIX TZ rule such as "CET-1CEST,M3.5.0,M10.5.0/3": a zone's rules for
// all times after the last transition listed in its zone file.
struct ZoneRule {
    struct Date {
        enum class Kind { julian_no_leap, day_of_year, month_week_day } kind;
        int month, week, day; // day: Jn's n, n, or Mm.w.d's d
        int time;             // seconds after local midnight, -167h to 167h
    };
    int standard_offset = 0; // seconds east of UTC
    bool has_dst = false;
    int dst_offset = 0;
    Date start{}, end{};

    // Seconds east of UTC in effect at the instant.
    long long offset_at(long long utc_seconds) const;
};

// Parses a POSIX TZ string; false if it is not one.
bool parse_zone_rule(std::string_view text, ZoneRule& rule);

} // namespace hestrum
