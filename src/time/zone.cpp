#include "time/zone.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "time/calendar.h"

namespace hestrum {
namespace {

class Bytes {
  public:
    explicit Bytes(std::span<const unsigned char> data) : data_(data) {}

    bool has(std::size_t count) const { return data_.size() - at_ >= count; }
    std::span<const unsigned char> take(std::size_t count) {
        const auto part = data_.subspan(at_, count);
        at_ += count;
        return part;
    }
    std::size_t position() const { return at_; }

    static std::uint32_t u32(const unsigned char* p) {
        return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 |
               std::uint32_t{p[3]};
    }
    static std::int64_t i64(const unsigned char* p) {
        return static_cast<std::int64_t>(std::uint64_t{u32(p)} << 32 | u32(p + 4));
    }

  private:
    std::span<const unsigned char> data_;
    std::size_t at_ = 0;
};

struct Header {
    unsigned char version;
    std::uint32_t ut_count, std_count, leap_count, time_count, type_count, char_count;
};

bool read_header(Bytes& in, Header& header) {
    if (!in.has(44))
        return false;
    const auto raw = in.take(44);
    if (std::memcmp(raw.data(), "TZif", 4) != 0)
        return false;
    header.version = raw[4];
    const unsigned char* counts = raw.data() + 20;
    header.ut_count = Bytes::u32(counts);
    header.std_count = Bytes::u32(counts + 4);
    header.leap_count = Bytes::u32(counts + 8);
    header.time_count = Bytes::u32(counts + 12);
    header.type_count = Bytes::u32(counts + 16);
    header.char_count = Bytes::u32(counts + 20);
    return true;
}

std::size_t block_size(const Header& header, std::size_t time_size) {
    return std::size_t{header.time_count} * (time_size + 1) + std::size_t{header.type_count} * 6 +
           header.char_count + std::size_t{header.leap_count} * (time_size + 4) + header.std_count +
           header.ut_count;
}

std::int64_t read_time(const unsigned char* p, std::size_t time_size) {
    return time_size == 8 ? Bytes::i64(p) : static_cast<std::int32_t>(Bytes::u32(p));
}

// a + b, held at the ends of the range instead of overflowing.
long long add_clamped(long long a, long long b) {
    long long sum = 0;
    if (!__builtin_add_overflow(a, b, &sum))
        return sum;
    return b > 0 ? LLONG_MAX : LLONG_MIN;
}

// Whether a record at clock time t with correction c inserts a leap second.
// Each falls at the end of a UT day: an inserted one is the day's last
// second, a removed one leaves the next day to start at t. A cut table may
// begin with either at any count, so the sign decides only where the time
// says neither.
bool inserted_at(long long t, long long c) {
    // c is a 32-bit count, so this cannot overflow.
    const long long into_day = ((t % 86400 - c) % 86400 + 86400) % 86400;
    if (into_day == 86400 - 1)
        return true;
    if (into_day == 0)
        return false;
    return c > 0;
}

} // namespace

void Zone::reset_to_utc() {
    time_count_ = 0;
    types_[0] = {0, false};
    leap_count_ = 0;
    has_rule_ = false;
}

bool Zone::load(std::span<const unsigned char> data) {
    // A file that fails half-way must not leave half its rules behind.
    if (read(data))
        return true;
    reset_to_utc();
    return false;
}

bool Zone::read(std::span<const unsigned char> data) {
    Bytes in(data);
    Header header{};
    if (!read_header(in, header))
        return false;
    std::size_t time_size = 4;
    // Any version after the first, known or not, has the 64-bit block; the
    // first block is for 32-bit readers.
    if (header.version != 0) {
        const std::size_t skip = block_size(header, 4);
        if (!in.has(skip))
            return false;
        in.take(skip);
        if (!read_header(in, header))
            return false;
        time_size = 8;
    }
    if (header.time_count > max_transitions || header.type_count == 0 ||
        header.type_count > max_types || header.leap_count > max_leaps ||
        !in.has(block_size(header, time_size)))
        return false;

    const auto times = in.take(std::size_t{header.time_count} * time_size);
    const auto indices = in.take(header.time_count);
    const auto types = in.take(std::size_t{header.type_count} * 6);
    in.take(header.char_count);
    const auto leaps = in.take(std::size_t{header.leap_count} * (time_size + 4));
    in.take(std::size_t{header.std_count} + header.ut_count);

    const int count = static_cast<int>(header.time_count);
    for (int i = 0; i < count; ++i) {
        times_[i] = read_time(times.data() + static_cast<std::size_t>(i) * time_size, time_size);
        type_of_[i] = indices[static_cast<std::size_t>(i)];
        if (type_of_[i] >= header.type_count || (i > 0 && times_[i] <= times_[i - 1]))
            return false;
    }
    for (std::uint32_t i = 0; i < header.type_count; ++i) {
        const unsigned char* p = types.data() + std::size_t{i} * 6;
        const auto offset = static_cast<std::int32_t>(Bytes::u32(p));
        // One corrupt byte must not put the time decades off.
        if (offset < min_offset || offset > max_offset)
            return false;
        types_[i] = {offset, p[4] != 0};
    }
    // Each leap second moves the correction by one, in either direction,
    // at least 28 days after the one before. A table cut at its start, as
    // zic -r writes it in files of every version, begins at the count so
    // far; only a version 4 file may end with a record that repeats the
    // correction before it, marking where the table expires.
    const bool version_4 = header.version >= '4';
    const int leap_count = static_cast<int>(header.leap_count);
    for (int i = 0; i < leap_count; ++i) {
        const unsigned char* p = leaps.data() + static_cast<std::size_t>(i) * (time_size + 4);
        leap_times_[i] = read_time(p, time_size);
        leap_corrections_[i] = static_cast<std::int32_t>(Bytes::u32(p + time_size));
        if (i == 0) {
            if (leap_corrections_[0] == 0 || leap_corrections_[0] < -max_first_correction ||
                leap_corrections_[0] > max_first_correction)
                return false;
            continue;
        }
        const long long step =
            static_cast<long long>(leap_corrections_[i]) - leap_corrections_[i - 1];
        const auto gap = static_cast<std::uint64_t>(leap_times_[i]) -
                         static_cast<std::uint64_t>(leap_times_[i - 1]);
        const bool expiry = step == 0 && version_4 && i == leap_count - 1;
        if (leap_times_[i] <= leap_times_[i - 1] ||
            !(expiry || ((step == 1 || step == -1) && gap >= 28 * 86400 - 1)))
            return false;
    }

    ZoneRule rule{};
    bool has_rule = false;
    if (time_size == 8) {
        // The footer: "\n" TZ-string "\n"; an empty string means none.
        const auto rest = data.subspan(in.position());
        if (rest.size() < 2 || rest[0] != '\n')
            return false;
        const auto close = std::find(rest.begin() + 1, rest.end(), '\n');
        if (close == rest.end())
            return false;
        const std::string_view text(reinterpret_cast<const char*>(rest.data()) + 1,
                                    static_cast<std::size_t>(close - rest.begin() - 1));
        if (!text.empty()) {
            if (!parse_zone_rule(text, rule))
                return false;
            has_rule = true;
        }
    }
    time_count_ = count;
    leap_count_ = leap_count;
    rule_ = rule;
    has_rule_ = has_rule;
    return true;
}

long long Zone::utc_offset(long long clock_seconds) const {
    // The rule's change times are in UT, where a clock that counts leap
    // seconds is ahead by the correction in force; the file's own times
    // are in the clock's count.
    const auto by_rule = [&] {
        return rule_.offset_at(add_clamped(clock_seconds, -leap_at(clock_seconds).correction));
    };
    if (time_count_ == 0 || clock_seconds < times_[0])
        return time_count_ == 0 && has_rule_ ? by_rule() : types_[0].offset;
    if (has_rule_ && clock_seconds >= times_[time_count_ - 1])
        return by_rule();
    const auto* after = std::upper_bound(times_, times_ + time_count_, clock_seconds);
    return types_[type_of_[after - times_ - 1]].offset;
}

// The first record is a leap second too, one step from the count before it:
// zero for a whole table, and what a cut one left out for the rest.
long long Zone::count_before_first() const {
    if (leap_count_ == 0)
        return 0;
    return leap_corrections_[0] - (inserted_at(leap_times_[0], leap_corrections_[0]) ? 1 : -1);
}

Zone::Leap Zone::leap_at(long long clock_seconds) const {
    const auto* after = std::upper_bound(leap_times_, leap_times_ + leap_count_, clock_seconds);
    const auto i = after - leap_times_ - 1;
    if (i < 0)
        return {count_before_first(), false};
    // A positive leap second is the reading at which it takes effect.
    const long long before = i == 0 ? count_before_first() : leap_corrections_[i - 1];
    return {leap_corrections_[i], leap_corrections_[i] > before && clock_seconds == leap_times_[i]};
}

CivilTime Zone::local_time(long long clock_seconds) const {
    const Leap leap = leap_at(clock_seconds);
    // One shift, so that the reading's own end of the range is the only
    // place the sum can be held.
    CivilTime time =
        civil_time(add_clamped(clock_seconds, utc_offset(clock_seconds) - leap.correction));
    time.second += leap.inserted ? 1 : 0;
    return time;
}

} // namespace hestrum
