#pragma once

#include <cstdint>
#include <span>

#include "time/calendar.h"
#include "time/zone_rule.h"

namespace hestrum {

// The rules of one time zone, as read from a TZif file (RFC 8536), in
// fixed storage so that neither loading nor lookup allocates.
class Zone {
  public:
    // Takes the rules in data; malformed data leaves the zone at UTC and
    // returns false.
    bool load(std::span<const unsigned char> data);
    void reset_to_utc();

    // Seconds east of UTC that the zone's types or rule give at a reading
    // of the system clock.
    long long utc_offset(long long clock_seconds) const;

    // In a zone with leap-second records the system clock counts leap
    // seconds too: correction is the count in force at the reading, and
    // inserted whether the reading is itself an inserted leap second.
    struct Leap {
        long long correction;
        bool inserted;
    };
    Leap leap_at(long long clock_seconds) const;

    // The local date and time of a reading of the system clock; an inserted
    // leap second reads as second 60.
    CivilTime local_time(long long clock_seconds) const;

    static constexpr int max_transitions = 2000;
    static constexpr int max_types = 256;
    static constexpr int max_leaps = 50;
    // The offsets a zone file may give, in seconds east of UTC.
    static constexpr long long min_offset = -89999, max_offset = 93599;
    // The count of leap seconds a cut table may start from: no real one is
    // more than a few dozen, and one corrupt byte must not move the clock
    // by decades.
    static constexpr int max_first_correction = 1000;

  private:
    bool read(std::span<const unsigned char> data);
    long long count_before_first() const;

    struct Type {
        std::int32_t offset;
        bool dst;
    };
    // The counts and the short tables first, the transitions last: what UTC
    // or a zone of few transitions writes then lies in one page, not in
    // pages spread over the whole object.
    int time_count_ = 0;
    int leap_count_ = 0;
    bool has_rule_ = false;
    ZoneRule rule_{};
    Type types_[max_types]{{0, false}};
    std::int64_t leap_times_[max_leaps]{};
    std::int32_t leap_corrections_[max_leaps]{};
    std::uint8_t type_of_[max_transitions]{};
    std::int64_t times_[max_transitions]{};
};

} // namespace hestrum
