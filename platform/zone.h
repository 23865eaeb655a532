#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "platform/line.h"

namespace hestrum {

// A POSIX TZ rule such as "CET-1CEST,M3.5.0,M10.5.0/3": the zone's rules
// for all times after the last transition listed in its TZif file.
struct ZoneRule {
    struct Date {
        enum class Kind { julian_no_leap, day_of_year, month_week_day } kind;
        int month, week, day; // day: Jn's n, n, or Mm.w.d's d
        int time;             // seconds after local midnight; may be negative
    };
    int standard_offset = 0; // seconds east of UTC
    bool has_dst = false;
    int dst_offset = 0;
    Date start{}, end{};
};

// Parses a POSIX TZ string; false if it is not one.
bool parse_zone_rule(std::string_view text, ZoneRule& rule);

// The rules of one time zone, as read from a TZif file (RFC 8536), in
// fixed storage so that neither loading nor lookup allocates. Leap-second
// records are not applied: system clocks count POSIX time.
class Zone {
  public:
    // Takes the rules in data; malformed data leaves the zone at UTC and
    // returns false.
    bool load(std::span<const unsigned char> data);
    void reset_to_utc();

    // Seconds east of UTC in effect at the instant.
    long long utc_offset(long long utc_seconds) const;

    static constexpr int max_transitions = 2000;
    static constexpr int max_types = 256;

  private:
    bool read(std::span<const unsigned char> data);

    struct Type {
        std::int32_t offset;
        bool dst;
    };
    std::int64_t times_[max_transitions]{};
    std::uint8_t type_of_[max_transitions]{};
    int time_count_ = 0;
    Type types_[max_types]{{0, false}};
    ZoneRule rule_{};
    bool has_rule_ = false;
};

// The civil date and time of a moment given in seconds since 1970 plus the
// zone's offset.
LocalTime civil_time(long long local_seconds);

// Days since 1970-01-01 of a proleptic Gregorian date.
long long days_from_civil(long long year, int month, int day);

} // namespace hestrum
