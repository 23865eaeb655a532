#include "time/zone_rule.h"

#include <climits>

#include "time/calendar.h"

namespace hestrum {
namespace {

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
        day = days_from_civil(year, 1, 1) + date.day - 1 + (is_leap_year(year) && date.day >= 60);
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

} // namespace

long long ZoneRule::offset_at(long long utc_seconds) const {
    if (!has_dst)
        return standard_offset;
    // The calendar, weekdays included, repeats every 400 years, so any
    // instant can be moved into the cycle after 1970, where nothing below
    // comes near overflow.
    constexpr long long cycle = 146097LL * 86400;
    long long instant = utc_seconds % cycle;
    if (instant < 0)
        instant += cycle;
    const long long year = civil_time(instant + standard_offset).year;
    // The latest change at or before the instant decides. A change may lie
    // up to 167 hours and a day's offset from its own year, so two years to
    // each side hold every change that can be the latest.
    long long latest = LLONG_MIN;
    bool dst = false;
    bool next_started = false;
    for (long long y = year - 2; y <= year + 2; ++y) {
        const long long end_at = transition_time(end, y, dst_offset);
        const long long start_at = transition_time(start, y, standard_offset);
        if (end_at <= instant && end_at > latest) {
            latest = end_at;
            dst = false;
            // An end that comes after the next year's start closes the DST
            // of its own year only, while the next year's runs on.
            next_started = transition_time(start, y + 1, standard_offset) <= end_at;
        }
        // On a tie DST wins: a rule that ends DST the moment it starts
        // means DST all year.
        if (start_at <= instant && start_at >= latest) {
            latest = start_at;
            dst = true;
        }
    }
    dst = dst || next_started;
    return dst ? dst_offset : standard_offset;
}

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

} // namespace hestrum
