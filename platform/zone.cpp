#include "platform/zone.h"

#include <algorithm>
#include <climits>
#include <cstring>

namespace hestrum {

long long days_from_civil(long long year, int month, int day) {
    year -= month <= 2;
    const long long era = (year >= 0 ? year : year - 399) / 400;
    const long long year_of_era = year - era * 400;
    const long long day_of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const long long day_of_era =
        year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
    return era * 146097 + day_of_era - 719468;
}

LocalTime civil_time(long long local_seconds) {
    long long days = local_seconds / 86400;
    long long second_of_day = local_seconds % 86400;
    if (second_of_day < 0) {
        second_of_day += 86400;
        --days;
    }
    days += 719468;
    const long long era = (days >= 0 ? days : days - 146096) / 146097;
    const long long day_of_era = days - era * 146097;
    const long long year_of_era =
        (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
    const long long day_of_year =
        day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
    const long long shifted_month = (5 * day_of_year + 2) / 153;
    const int month = static_cast<int>(shifted_month < 10 ? shifted_month + 3 : shifted_month - 9);
    return LocalTime{
        .year = year_of_era + era * 400 + (month <= 2),
        .month = month,
        .day = static_cast<int>(day_of_year - (153 * shifted_month + 2) / 5 + 1),
        .hour = static_cast<int>(second_of_day / 3600),
        .minute = static_cast<int>(second_of_day / 60 % 60),
        .second = static_cast<int>(second_of_day % 60),
    };
}

namespace {

bool is_leap(long long year) {
    return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
}

int days_in_month(long long year, int month) {
    constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && is_leap(year) ? 29 : days[month - 1];
}

// A cursor over the TZ string; every parse step fails soft on bad input.
class RuleText {
  public:
    explicit RuleText(std::string_view text) : text_(text) {}

    bool done() const { return at_ == text_.size(); }
    bool peek(char c) const { return !done() && text_[at_] == c; }
    bool take(char c) {
        if (!peek(c))
            return false;
        ++at_;
        return true;
    }

    bool name() {
        const std::size_t start = at_;
        if (take('<')) {
            while (!done() && text_[at_] != '>')
                ++at_;
            if (at_ - start - 1 < 3 || !take('>'))
                return false;
            return true;
        }
        while (!done() && is_alpha(text_[at_]))
            ++at_;
        return at_ - start >= 3;
    }

    // [+-]hh[:mm[:ss]], hours up to max_hours.
    bool clock(int max_hours, int& seconds) {
        int sign = 1;
        if (take('-'))
            sign = -1;
        else
            take('+');
        int hours = 0, minutes = 0, secs = 0;
        if (!number(0, max_hours, hours))
            return false;
        if (take(':')) {
            if (!number(0, 59, minutes))
                return false;
            if (take(':') && !number(0, 59, secs))
                return false;
        }
        seconds = sign * (hours * 3600 + minutes * 60 + secs);
        return true;
    }

    bool number(int low, int high, int& value) {
        const std::size_t start = at_;
        value = 0;
        while (!done() && text_[at_] >= '0' && text_[at_] <= '9') {
            value = value * 10 + (text_[at_++] - '0');
            if (value > high)
                return false;
        }
        return at_ > start && value >= low;
    }

    bool date(ZoneRule::Date& date) {
        date.time = 2 * 3600;
        if (take('J')) {
            date.kind = ZoneRule::Date::Kind::julian_no_leap;
            if (!number(1, 365, date.day))
                return false;
        } else if (take('M')) {
            date.kind = ZoneRule::Date::Kind::month_week_day;
            if (!number(1, 12, date.month) || !take('.') || !number(1, 5, date.week) ||
                !take('.') || !number(0, 6, date.day))
                return false;
        } else {
            date.kind = ZoneRule::Date::Kind::day_of_year;
            if (!number(0, 365, date.day))
                return false;
        }
        return !take('/') || clock(167, date.time);
    }

  private:
    static bool is_alpha(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

    std::string_view text_;
    std::size_t at_ = 0;
};

// The UTC instant at which date falls in year, read in the local time
// whose offset is in force just before it.
long long transition_time(const ZoneRule::Date& date, long long year, int offset_before) {
    long long day = 0;
    switch (date.kind) {
    case ZoneRule::Date::Kind::julian_no_leap:
        day = days_from_civil(year, 1, 1) + date.day - 1 + (is_leap(year) && date.day >= 60);
        break;
    case ZoneRule::Date::Kind::day_of_year:
        day = days_from_civil(year, 1, 1) + date.day;
        break;
    case ZoneRule::Date::Kind::month_week_day: {
        const long long first = days_from_civil(year, date.month, 1);
        const int first_weekday = static_cast<int>(((first + 4) % 7 + 7) % 7); // 1970-01-01: Thu
        int day_of_month = 1 + (date.day - first_weekday + 7) % 7 + 7 * (date.week - 1);
        while (day_of_month > days_in_month(year, date.month))
            day_of_month -= 7;
        day = first + day_of_month - 1;
        break;
    }
    }
    return day * 86400 + date.time - offset_before;
}

long long rule_offset(const ZoneRule& rule, long long utc_seconds) {
    if (!rule.has_dst)
        return rule.standard_offset;
    const long long year = civil_time(utc_seconds + rule.standard_offset).year;
    // The latest change at or before the instant decides; looking a year to
    // each side covers rules whose times spill over New Year.
    long long latest = LLONG_MIN;
    bool dst = false;
    for (long long y = year - 1; y <= year + 1; ++y) {
        const long long end = transition_time(rule.end, y, rule.dst_offset);
        const long long start = transition_time(rule.start, y, rule.standard_offset);
        if (end <= utc_seconds && end > latest) {
            latest = end;
            dst = false;
        }
        // On a tie DST wins: a rule that ends DST the moment it starts
        // means DST all year.
        if (start <= utc_seconds && start >= latest) {
            latest = start;
            dst = true;
        }
    }
    return dst ? rule.dst_offset : rule.standard_offset;
}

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
    char version;
    std::uint32_t ut_count, std_count, leap_count, time_count, type_count, char_count;
};

bool read_header(Bytes& in, Header& header) {
    if (!in.has(44))
        return false;
    const auto raw = in.take(44);
    if (std::memcmp(raw.data(), "TZif", 4) != 0)
        return false;
    header.version = static_cast<char>(raw[4]);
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

} // namespace

bool parse_zone_rule(std::string_view text, ZoneRule& rule) {
    RuleText in(text);
    ZoneRule parsed{};
    int west = 0;
    if (!in.name() || !in.clock(24, west))
        return false;
    parsed.standard_offset = -west;
    if (!in.done()) {
        parsed.has_dst = true;
        if (!in.name())
            return false;
        parsed.dst_offset = parsed.standard_offset + 3600;
        if (!in.done() && !in.peek(',')) {
            if (!in.clock(24, west))
                return false;
            parsed.dst_offset = -west;
        }
        if (in.take(',')) {
            if (!in.date(parsed.start) || !in.take(',') || !in.date(parsed.end))
                return false;
        } else {
            // No rule given: the customary US one.
            RuleText us("M3.2.0,M11.1.0");
            us.date(parsed.start);
            us.take(',');
            us.date(parsed.end);
        }
    }
    if (!in.done())
        return false;
    rule = parsed;
    return true;
}

void Zone::reset_to_utc() {
    time_count_ = 0;
    types_[0] = {0, false};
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
    if (header.version >= '2') {
        // The first block is for 32-bit readers; the second has 64-bit times.
        const std::size_t skip = block_size(header, 4);
        if (!in.has(skip))
            return false;
        in.take(skip);
        if (!read_header(in, header))
            return false;
        time_size = 8;
    }
    if (header.time_count > max_transitions || header.type_count == 0 ||
        header.type_count > max_types || !in.has(block_size(header, time_size)))
        return false;

    const auto times = in.take(std::size_t{header.time_count} * time_size);
    const auto indices = in.take(header.time_count);
    const auto types = in.take(std::size_t{header.type_count} * 6);
    in.take(block_size(header, time_size) - times.size() - indices.size() - types.size());

    const int count = static_cast<int>(header.time_count);
    for (int i = 0; i < count; ++i) {
        const unsigned char* p = times.data() + static_cast<std::size_t>(i) * time_size;
        times_[i] = time_size == 8 ? Bytes::i64(p) : static_cast<std::int32_t>(Bytes::u32(p));
        type_of_[i] = indices[static_cast<std::size_t>(i)];
        if (type_of_[i] >= header.type_count || (i > 0 && times_[i] <= times_[i - 1]))
            return false;
    }
    for (std::uint32_t i = 0; i < header.type_count; ++i) {
        const unsigned char* p = types.data() + std::size_t{i} * 6;
        types_[i] = {static_cast<std::int32_t>(Bytes::u32(p)), p[4] != 0};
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
    rule_ = rule;
    has_rule_ = has_rule;
    return true;
}

long long Zone::utc_offset(long long utc_seconds) const {
    if (time_count_ == 0 || utc_seconds < times_[0])
        return time_count_ == 0 && has_rule_ ? rule_offset(rule_, utc_seconds) : types_[0].offset;
    if (has_rule_ && utc_seconds >= times_[time_count_ - 1])
        return rule_offset(rule_, utc_seconds);
    const auto* after = std::upper_bound(times_, times_ + time_count_, utc_seconds);
    return types_[type_of_[after - times_ - 1]].offset;
}

} // namespace hestrum
