#include "zone_check.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <sstream>
#include <vector>

#include "time/calendar.h"
#include "time/zone.h"
#include "tzif.h"

namespace hestrum::fuzz {
namespace {

// What a zone file declares, read on its own terms and without judging
// it, so that whatever the reader answers can be traced to the data.
struct Declared {
    std::vector<long long> offsets;
    std::vector<long long> times;
    std::vector<long long> leap_times;
    std::vector<long long> corrections;
    std::string footer;
};

std::uint32_t u32(const unsigned char* p) {
    return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 |
           std::uint32_t{p[3]};
}

long long time_at(const unsigned char* p, std::size_t size) {
    if (size == 4)
        return static_cast<std::int32_t>(u32(p));
    return static_cast<std::int64_t>(std::uint64_t{u32(p)} << 32 | u32(p + 4));
}

bool declared_by(std::span<const unsigned char> data, Declared& out) {
    std::size_t at = 0;
    const auto counts = [&](std::uint32_t(&c)[6]) {
        if (data.size() - at < 44)
            return false;
        for (int i = 0; i < 6; ++i)
            c[i] = u32(data.data() + at + 20 + 4 * i);
        at += 44;
        return true;
    };
    const auto block = [](const std::uint32_t(&c)[6], std::size_t size) {
        return std::uint64_t{c[3]} * (size + 1) + std::uint64_t{c[4]} * 6 + c[5] +
               std::uint64_t{c[2]} * (size + 4) + c[1] + c[0];
    };
    std::uint32_t c[6];
    if (!counts(c))
        return false;
    std::size_t size = 4;
    if (data[4] != 0) {
        if (data.size() - at < block(c, 4))
            return false;
        at += block(c, 4);
        if (!counts(c))
            return false;
        size = 8;
    }
    if (data.size() - at < block(c, size))
        return false;
    const unsigned char* p = data.data() + at;
    for (std::uint32_t i = 0; i < c[3]; ++i)
        out.times.push_back(time_at(p + i * size, size));
    p += std::size_t{c[3]} * (size + 1);
    for (std::uint32_t i = 0; i < c[4]; ++i)
        out.offsets.push_back(static_cast<std::int32_t>(u32(p + i * 6)));
    p += std::size_t{c[4]} * 6 + c[5];
    for (std::uint32_t i = 0; i < c[2]; ++i) {
        out.leap_times.push_back(time_at(p + i * (size + 4), size));
        out.corrections.push_back(static_cast<std::int32_t>(u32(p + i * (size + 4) + size)));
    }
    at += block(c, size);
    if (size == 8 && at + 1 < data.size()) {
        const auto* text = reinterpret_cast<const char*>(data.data()) + at + 1;
        const auto* end = static_cast<const char*>(std::memchr(text, '\n', data.size() - at - 1));
        if (end)
            out.footer.assign(text, end);
    }
    return true;
}

// The clock readings to ask at: the ends of the range, a spread between,
// and each side of every moment the data names.
std::vector<long long> readings(const Declared& declared) {
    std::vector<long long> at = {LLONG_MIN, LLONG_MIN + 1, LLONG_MAX - 1, LLONG_MAX, 0, -1, 1};
    for (int shift = 20; shift < 63; shift += 3) {
        at.push_back(1LL << shift);
        at.push_back(-(1LL << shift));
    }
    for (long long year = 1900; year <= 2100; year += 7)
        at.push_back(days_from_civil(year, 1 + static_cast<int>(year % 12), 1) * 86400 + 7 * 3600);
    for (const auto* moments : {&declared.times, &declared.leap_times})
        for (const long long t : *moments)
            for (const long long step : {-1LL, 0LL, 1LL})
                if (long long moved = 0; !__builtin_add_overflow(t, step, &moved))
                    at.push_back(moved);
    return at;
}

// The count before a table's first record. Each leap second ends a UT day:
// an inserted one at (t - c + 1), a removed one at (t - c), a multiple of
// 86400; the sign of c is left to decide only where the time does not.
long long count_before(long long t, long long c) {
    const long long into_day = ((t % 86400 - c) % 86400 + 86400) % 86400;
    const bool inserted = into_day == 86400 - 1 || (into_day != 0 && c > 0);
    return c - (inserted ? 1 : -1);
}

bool same(const CivilTime& a, const CivilTime& b) {
    return a.year == b.year && a.month == b.month && a.day == b.day && a.hour == b.hour &&
           a.minute == b.minute && a.second == b.second;
}

bool contains(const std::vector<long long>& values, long long value) {
    return std::find(values.begin(), values.end(), value) != values.end();
}

} // namespace

std::string check_zone_file(std::span<const unsigned char> data) {
    Zone fresh;
    const bool loaded = fresh.load(data);
    // A zone that holds other rules first: a version 1 file of one type, UTC+01.
    Zone reused;
    if (!reused.load(test::tzif::make({}, {3600}, "", {}, 0)))
        return "the one-type sample does not load";
    if (reused.load(data) != loaded)
        return "loading the same bytes twice gave two verdicts";

    Declared declared;
    if (loaded && !declared_by(data, declared))
        return "loaded a file whose blocks do not fit in it";
    std::vector<long long> offsets = declared.offsets;
    ZoneRule rule{};
    if (!declared.footer.empty() && parse_zone_rule(declared.footer, rule)) {
        offsets.push_back(rule.standard_offset);
        if (rule.has_dst)
            offsets.push_back(rule.dst_offset);
    }

    std::ostringstream problem;
    for (const long long t : readings(declared)) {
        const long long offset = fresh.utc_offset(t);
        const Zone::Leap leap = fresh.leap_at(t);
        const CivilTime local = fresh.local_time(t);
        problem << "at " << t << ": ";
        if (reused.utc_offset(t) != offset || !same(reused.local_time(t), local))
            return problem.str() + "a zone that held other rules before answers otherwise";
        if (!loaded) {
            if (offset != 0 || leap.correction != 0 || leap.inserted || !same(local, civil_time(t)))
                return problem.str() + "a refused file left something other than UTC";
            problem.str("");
            continue;
        }
        if (!contains(offsets, offset))
            return problem.str() + "offset " + std::to_string(offset) + " is not in the data";
        if (offset < Zone::min_offset || offset > Zone::max_offset)
            return problem.str() + "offset " + std::to_string(offset) + " is out of bounds";
        // Before its first record a table holds the count one step from it.
        const bool before_first =
            !declared.corrections.empty() &&
            leap.correction == count_before(declared.leap_times[0], declared.corrections[0]);
        if (leap.correction != 0 && !before_first &&
            !contains(declared.corrections, leap.correction))
            return problem.str() + "a leap correction that is not in the data";
        if (leap.inserted && !contains(declared.leap_times, t))
            return problem.str() + "a leap second where the data has none";
        if (long long wanted = 0; !__builtin_add_overflow(t, offset - leap.correction, &wanted)) {
            CivilTime expected = civil_time(wanted);
            expected.second += leap.inserted ? 1 : 0;
            if (!same(local, expected))
                return problem.str() + "local time other than offset and leap seconds give";
        }
        if (local.month < 1 || local.month > 12 || local.day < 1 ||
            local.day > days_in_month(local.year, local.month) || local.hour < 0 ||
            local.hour > 23 || local.minute < 0 || local.minute > 59 || local.second < 0 ||
            local.second > (leap.inserted ? 60 : 59))
            return problem.str() + "a field out of its range";
        problem.str("");
    }
    return "";
}

std::string check_zone_rule(std::string_view text) {
    ZoneRule first{}, second{};
    const bool parsed = parse_zone_rule(text, first);
    if (parse_zone_rule(text, second) != parsed)
        return "parsing the same text twice gave two verdicts";
    if (!parsed)
        return "";
    for (long long t : readings({})) {
        const long long offset = first.offset_at(t);
        if (second.offset_at(t) != offset)
            return "two parses of the same text answer otherwise at " + std::to_string(t);
        if (offset != first.standard_offset && !(first.has_dst && offset == first.dst_offset))
            return "an offset that the rule does not give at " + std::to_string(t);
        if (offset < Zone::min_offset || offset > Zone::max_offset)
            return "offset " + std::to_string(offset) + " out of bounds at " + std::to_string(t);
    }
    return "";
}

} // namespace hestrum::fuzz
