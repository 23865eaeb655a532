#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "time/calendar.h"
#include "time/zone.h"
#include "tzif.h"
#include "zic.h"

namespace hestrum {
namespace {

namespace tzif = test::tzif;
using tzif::Bytes;

// glibc's own reading of a TZ value is the reference the zone is held to.
class ReferenceZone {
  public:
    explicit ReferenceZone(const std::string& tz) {
        if (const char* old = std::getenv("TZ"))
            saved_ = old, had_ = true;
        ::setenv("TZ", tz.c_str(), 1);
        ::tzset();
    }
    ~ReferenceZone() {
        had_ ? ::setenv("TZ", saved_.c_str(), 1) : ::unsetenv("TZ");
        ::tzset();
    }
    static std::tm at(long long utc) {
        const time_t t = static_cast<time_t>(utc);
        std::tm tm{};
        ::localtime_r(&t, &tm);
        return tm;
    }

  private:
    std::string saved_;
    bool had_ = false;
};

void expect_same_local_time(const Zone& zone, long long utc, const std::string& what) {
    const std::tm want = ReferenceZone::at(utc);
    const long long offset = zone.utc_offset(utc);
    ASSERT_EQ(offset, want.tm_gmtoff) << what << " at " << utc;
    const CivilTime got = zone.local_time(utc);
    ASSERT_EQ(got.year, want.tm_year + 1900LL) << what << " at " << utc;
    ASSERT_EQ(got.month, want.tm_mon + 1) << what << " at " << utc;
    ASSERT_EQ(got.day, want.tm_mday) << what << " at " << utc;
    ASSERT_EQ(got.hour, want.tm_hour) << what << " at " << utc;
    ASSERT_EQ(got.minute, want.tm_min) << what << " at " << utc;
    ASSERT_EQ(got.second, want.tm_sec) << what << " at " << utc;
}

constexpr long long year_1900 = -2208988800LL, year_1971 = 31536000, year_2100 = 4102444800LL;

// Instants spaced so that every hour of the day and every day of the week
// are hit, plus each side of every change.
void expect_matches_reference(const Zone& zone, const std::string& what, long long from,
                              long long to) {
    long long previous_offset = zone.utc_offset(from);
    for (long long t = from; t < to; t += 6 * 3600 + 1237) {
        expect_same_local_time(zone, t, what);
        if (zone.utc_offset(t) != previous_offset) {
            // Find the change to the second, then check around it.
            long long low = t - 6 * 3600 - 1237, high = t;
            while (high - low > 1) {
                const long long mid = low + (high - low) / 2;
                (zone.utc_offset(mid) == previous_offset ? low : high) = mid;
            }
            for (long long s = high - 2; s <= high + 1; ++s)
                expect_same_local_time(zone, s, what);
            previous_offset = zone.utc_offset(t);
        }
        if (::testing::Test::HasFatalFailure())
            return;
    }
}

long long utc(long long year, int month, int day, int hour, int minute = 0, int second = 0) {
    return days_from_civil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
}

Bytes read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

TEST(Zone, SystemZoneFilesMatchTheReference) {
    // Northern and southern DST, half- and quarter-hour offsets, a
    // half-hour DST, negative DST, rule times below zero and past 24h,
    // abolished DST, and many irregular transitions.
    const char* names[] = {
        "UTC",
        "America/New_York",
        "Europe/Berlin",
        "Australia/Sydney",
        "Asia/Kolkata",
        "Australia/Lord_Howe",
        "Pacific/Chatham",
        "Europe/Dublin",
        "America/Nuuk",
        "Antarctica/Troll",
        "America/Sao_Paulo",
        "Africa/Casablanca",
        "Asia/Tokyo",
        "America/Santiago",
        "Asia/Gaza",
        "Pacific/Kiritimati",
        // Clocks that count leap seconds.
        "right/UTC",
        "right/Europe/Berlin",
        "right/America/New_York",
    };
    int checked = 0;
    for (const char* name : names) {
        const std::string path = std::string("/usr/share/zoneinfo/") + name;
        const Bytes data = read_file(path);
        if (data.empty())
            continue;
        Zone zone;
        ASSERT_TRUE(zone.load(data)) << name;
        const ReferenceZone reference(":" + path);
        // glibc asks a leap-second zone's rule about the clock's count, not
        // UT, so past the changes the file lists (2037 in a fat file) its
        // changes come early by the leap seconds so far.
        const bool leaps = std::string_view(name).starts_with("right/");
        expect_matches_reference(zone, name, year_1900, leaps ? utc(2038, 1, 1, 0) : year_2100);
        if (HasFatalFailure())
            return;
        ++checked;
    }
    if (checked == 0)
        GTEST_SKIP() << "no zone files in /usr/share/zoneinfo (package tzdata)";
}

TEST(Zone, LeapSecondsMatchTheReference) {
    // Every day's last and first seconds, wherever the count of leap seconds
    // so far puts them on the clock.
    int inserted = 0;
    for (const char* name : {"right/UTC", "right/Asia/Kolkata"}) {
        const std::string path = std::string("/usr/share/zoneinfo/") + name;
        Zone zone;
        if (!zone.load(read_file(path)))
            GTEST_SKIP() << "no " << path << " (package tzdata, or tzdata-legacy after Debian 12)";
        const ReferenceZone reference(":" + path);
        for (long long day = days_from_civil(1971, 1, 1); day < days_from_civil(2030, 1, 1); ++day)
            for (long long t = day * 86400 - 2; t <= day * 86400 + 30; ++t) {
                expect_same_local_time(zone, t, name);
                inserted += ReferenceZone::at(t).tm_sec == 60;
                if (HasFatalFailure())
                    return;
            }
    }
    EXPECT_GT(inserted, 0) << "no leap second met";
}

TEST(Zone, LeapSecondZoneTakesItsRuleInUt) {
    // One source compiled by zic with the leap-second list, fat (the
    // changes listed up to 2037, then the rule) and slim (the rule from the
    // first change on): both must give the same local time at every second
    // around each change. The rule's times are in UT; the clock is ahead
    // of UT by the leap seconds so far.
    if (const char* why = test::zic::missing())
        GTEST_SKIP() << why;
    char dir[] = "/tmp/hestrum-zic-XXXXXX";
    ASSERT_TRUE(::mkdtemp(dir));
    const std::string source = "Rule US 2007 max - Mar Sun>=8 2:00 1:00 D\n"
                               "Rule US 2007 max - Nov Sun>=1 2:00 0 S\n"
                               "Zone Test/NY -5:00 US E%sT\n";
    Zone fat, slim;
    for (auto [kind, zone] : {std::pair{"fat", &fat}, std::pair{"slim", &slim}}) {
        const std::string file = test::zic::compile(std::string(dir) + "/" + kind, source,
                                                    "Test/NY", std::string("-b ") + kind);
        ASSERT_NE(file, "") << kind;
        ASSERT_TRUE(zone->load(read_file(file))) << kind;
    }
    std::filesystem::remove_all(dir);
    ASSERT_GT(fat.leap_at(utc(2030, 1, 1, 0)).correction, 0) << "no leap seconds in the zone";

    int changes = 0;
    const long long end = utc(2040, 1, 1, 0);
    for (long long hour = utc(2008, 1, 1, 0); hour < end; hour += 3600) {
        if (fat.utc_offset(hour) == fat.utc_offset(hour + 3600))
            continue;
        ++changes;
        for (long long t = hour - 3600; t <= hour + 2 * 3600; ++t) {
            const CivilTime a = fat.local_time(t), b = slim.local_time(t);
            ASSERT_TRUE(a.year == b.year && a.month == b.month && a.day == b.day &&
                        a.hour == b.hour && a.minute == b.minute && a.second == b.second)
                << "at " << t << ": fat " << a.hour << ":" << a.minute << ":" << a.second
                << ", slim " << b.hour << ":" << b.minute << ":" << b.second;
        }
    }
    EXPECT_EQ(changes, 2 * 32);
}

TEST(Zone, CutLeapTableStartsAtTheCountSoFar) {
    // As zic -r writes it in a version 2 file: the leap seconds before the
    // cut left out, the first one kept at its count. Here at +01 the count
    // of 23 an inserted second made; and in UTC a second taken away at the
    // end of 2030, from 27 to 26, which the sign alone would take for one
    // inserted from 25.
    const long long first = utc(2006, 1, 1, 0) + 22, second = utc(2009, 1, 1, 0) + 23;
    const auto inserted = tzif::make({}, {3600}, "<+01>-1", {{first, 23}, {second, 24}});
    const long long removed = utc(2031, 1, 1, 0) + 26;
    const auto taken_away = tzif::make({}, {0}, "UTC0", {{removed, 26}});
    const struct {
        const tzif::Bytes& table;
        long long clock;
        const char* local;
    } cases[] = {
        {inserted, utc(2004, 11, 9, 11) + 22, "2004/11/09 12:00:00"},
        {inserted, first - 1, "2006/01/01 00:59:59"},
        {inserted, first, "2006/01/01 00:59:60"},
        {inserted, first + 1, "2006/01/01 01:00:00"},
        {inserted, second, "2009/01/01 00:59:60"},
        {inserted, utc(2017, 7, 14, 2) + 24, "2017/07/14 03:00:00"},
        {taken_away, 1900000000, "2030/03/17 17:46:13"},
        {taken_away, removed - 1, "2030/12/31 23:59:58"},
        {taken_away, removed, "2031/01/01 00:00:00"},
        {taken_away, removed + 1, "2031/01/01 00:00:01"},
    };
    for (const auto& c : cases) {
        Zone zone;
        ASSERT_TRUE(zone.load(c.table)) << c.clock;
        const CivilTime t = zone.local_time(c.clock);
        char shown[64];
        std::snprintf(shown, sizeof shown, "%04lld/%02d/%02d %02d:%02d:%02d", t.year, t.month,
                      t.day, t.hour, t.minute, t.second);
        EXPECT_STREQ(shown, c.local) << c.clock;
    }
    // A table that moves by more than one second is still refused.
    Zone zone;
    EXPECT_FALSE(zone.load(tzif::make({}, {3600}, "", {{first, 23}, {second, 25}})));
}

TEST(Zone, ZoneCutByZicReadsAsTheWholeZone) {
    // One source, compiled by zic with the leap-second list whole and cut to
    // a range, which also cuts the leap table at the range's start: within
    // the range both must give the same local time around every change and
    // leap second. Outside it the cut file says nothing (a newer zic marks
    // it "-00"), so it is asked about only within.
    if (const char* why = test::zic::missing())
        GTEST_SKIP() << why;
    const long long from = 1000000000, to = 2000000000;
    char dir[] = "/tmp/hestrum-zic-XXXXXX";
    ASSERT_TRUE(::mkdtemp(dir));
    const std::string whole_file = test::zic::compile(std::string(dir) + "/whole",
                                                      test::zic::berlin, "Test/Berlin", "-b slim");
    const std::string cut_file =
        test::zic::compile(std::string(dir) + "/cut", test::zic::berlin, "Test/Berlin",
                           "-b slim -r @" + std::to_string(from) + "/@" + std::to_string(to));
    Zone whole, cut;
    ASSERT_TRUE(whole.load(read_file(whole_file))) << whole_file;
    ASSERT_TRUE(cut.load(read_file(cut_file))) << cut_file;
    std::filesystem::remove_all(dir);
    ASSERT_GT(cut.leap_at(from).correction, 1) << "the cut file's table is not cut";

    std::vector<long long> moments = {from, to};
    for (long long hour = from; hour < to; hour += 3600)
        if (whole.utc_offset(hour) != whole.utc_offset(hour + 3600) ||
            whole.leap_at(hour).correction != whole.leap_at(hour + 3600).correction)
            moments.push_back(hour + 1800);
    ASSERT_GT(moments.size(), 60u) << "too few changes in the range";
    for (const long long moment : moments)
        for (long long t = std::max(from, moment - 3600); t <= std::min(to - 1, moment + 3600);
             ++t) {
            const CivilTime a = whole.local_time(t), b = cut.local_time(t);
            ASSERT_TRUE(a.year == b.year && a.month == b.month && a.day == b.day &&
                        a.hour == b.hour && a.minute == b.minute && a.second == b.second)
                << "at " << t << ": whole " << a.hour << ":" << a.minute << ":" << a.second
                << ", cut " << b.hour << ":" << b.minute << ":" << b.second;
        }
}

TEST(Zone, ZoneCutAtEachLeapSecondReadsAsTheWholeZone) {
    // The leap-second list and one second taken away at the end of 2030,
    // compiled whole and cut a day before each leap second in turn, so that
    // each is once a cut table's first record: from the cut on, both must
    // give the same local time around every leap second the cut file keeps.
    if (const char* why = test::zic::missing())
        GTEST_SKIP() << why;
    char dir[] = "/tmp/hestrum-zic-XXXXXX";
    ASSERT_TRUE(::mkdtemp(dir));
    const auto compile = [&](const std::string& name, const std::string& options, Zone& zone) {
        const std::string file =
            test::zic::compile(std::string(dir) + "/" + name, test::zic::utc, "Test/UTC",
                               "-b slim " + options, test::zic::removed_in_2030);
        return zone.load(read_file(file));
    };
    Zone whole;
    ASSERT_TRUE(compile("whole", "", whole));

    // Each record's clock time: where the count changes, at most once a day.
    std::vector<long long> records;
    const auto count = [&](long long t) { return whole.leap_at(t).correction; };
    for (long long day = 0; day < utc(2032, 1, 1, 0); day += 86400) {
        if (count(day) == count(day + 86400))
            continue;
        long long low = day, high = day + 86400;
        while (high - low > 1) {
            const long long mid = low + (high - low) / 2;
            (count(mid) == count(day) ? low : high) = mid;
        }
        records.push_back(high);
    }
    ASSERT_GT(records.size(), 27u) << "too few leap seconds in the list";
    ASSERT_EQ(records.back(), utc(2031, 1, 1, 0) + 26) << "no second taken away in 2030";

    for (std::size_t i = 0; i < records.size(); ++i) {
        const long long from = records[i] - 86400;
        Zone cut;
        ASSERT_TRUE(compile("cut-" + std::to_string(i), "-r @" + std::to_string(from), cut));
        long long wrong = 0, first_wrong = 0;
        std::vector<long long> moments = {from};
        moments.insert(moments.end(), records.begin() + static_cast<long>(i), records.end());
        for (const long long moment : moments)
            for (long long t = std::max(from, moment - 3600); t <= moment + 3600; ++t) {
                const CivilTime a = whole.local_time(t), b = cut.local_time(t);
                if (a.year != b.year || a.month != b.month || a.day != b.day || a.hour != b.hour ||
                    a.minute != b.minute || a.second != b.second)
                    first_wrong = wrong++ == 0 ? t : first_wrong;
            }
        EXPECT_EQ(wrong, 0) << "cut before the leap second at " << records[i] << ": from "
                            << first_wrong << " the cut zone reads otherwise";
    }
    std::filesystem::remove_all(dir);
}

TEST(Zone, RuleAloneMatchesTheReference) {
    const char* rules[] = {
        "EST5EDT,M3.2.0,M11.1.0",
        "CET-1CEST,M3.5.0,M10.5.0/3",
        "<+1030>-10:30<+11>-11,M10.1.0,M4.1.0",
        "NZST-12NZDT,M9.5.0,M4.1.0/3",
        "IST-1GMT0,M10.5.0,M3.5.0/1",
        "<-02>2<-01>,M3.5.0/-1,M10.5.0/0",
        "<-03>3<-02>,M3.5.0/-2,M10.5.0/-1",
        "AAA3BBB,J60/2,300/2",
        "AAA3BBB,59/2:30:15,J1/1",
        "<+0545>-5:45",
        "XXX-3YYY,M2.5.6/23:59:59,M12.5.6/24",
    };
    for (const char* rule : rules) {
        Zone zone;
        ASSERT_TRUE(zone.load(tzif::make({}, {0}, rule))) << rule;
        const ReferenceZone reference(rule);
        // The reference applies rules only to years after 1970.
        expect_matches_reference(zone, rule, year_1971, year_2100);
        if (HasFatalFailure())
            return;
    }
}

TEST(Zone, TransitionsThenRule) {
    // Fixed +01 until 2000, +02 until 2010, then the rule.
    const auto data = tzif::make({{946684800, 1}, {1262304000, 2}}, {3600, 7200, -18000},
                                 "EST5EDT,M3.2.0,M11.1.0");
    Zone zone;
    ASSERT_TRUE(zone.load(data));
    EXPECT_EQ(zone.utc_offset(-5000000000LL), 3600);
    EXPECT_EQ(zone.utc_offset(946684799), 3600);
    EXPECT_EQ(zone.utc_offset(946684800), 7200);
    EXPECT_EQ(zone.utc_offset(1262303999), 7200);
    EXPECT_EQ(zone.utc_offset(1262304000), -18000);     // 2010-01-01, winter
    EXPECT_EQ(zone.utc_offset(1277942400), -14400);     // 2010-07-01, summer
    EXPECT_EQ(zone.utc_offset(1268550000 - 1), -18000); // 2010-03-14 01:59:59 EST
    EXPECT_EQ(zone.utc_offset(1268550000), -14400);     // 03:00 EDT
    EXPECT_EQ(zone.utc_offset(1289109600 - 1), -14400); // 2010-11-07 01:59:59 EDT
    EXPECT_EQ(zone.utc_offset(1289109600), -18000);     // 01:00 EST
}

TEST(Zone, AnyClockReadingHasAnAnswer) {
    // Far past and future readings stay in the calendar's range and give one
    // of the zone's own offsets.
    Zone zone;
    ASSERT_TRUE(zone.load(tzif::make({}, {0}, "CET-1CEST,M3.5.0,M10.5.0/3", {{78796800, 1}})));
    for (const long long at : {LLONG_MIN, LLONG_MIN + 1, -(1LL << 62), 1LL << 62, LLONG_MAX}) {
        const long long offset = zone.utc_offset(at);
        EXPECT_TRUE(offset == 3600 || offset == 7200) << at;
        const CivilTime t = zone.local_time(at);
        EXPECT_TRUE(t.month >= 1 && t.month <= 12 && t.second <= 59) << at;
    }
}

TEST(Zone, MalformedDataLeavesUtc) {
    for (const auto& c : tzif::malformed()) {
        Zone zone;
        ASSERT_TRUE(zone.load(tzif::well_formed()));
        EXPECT_FALSE(zone.load(c.data)) << c.what;
        EXPECT_EQ(zone.utc_offset(0), 0) << c.what;
        EXPECT_EQ(zone.utc_offset(2000000000), 0) << c.what;
    }
}

TEST(Zone, VersionOneFileUsesItsTransitions) {
    Zone zone;
    ASSERT_TRUE(zone.load(tzif::make({{1000, 1}}, {3600, 7200}, "", {}, 0)));
    EXPECT_EQ(zone.utc_offset(999), 3600);
    EXPECT_EQ(zone.utc_offset(1000), 7200);
    EXPECT_EQ(zone.utc_offset(4000000000LL), 7200);
}

TEST(Zone, LaterVersionsUseTheSecondBlock) {
    // The first block of these files says UTC; the second, +01.
    for (const int version : {0x32, 0x33, 0x34, 0x39, 0x80, 0xff}) {
        Zone zone;
        ASSERT_TRUE(zone.load(tzif::make({}, {3600}, "", {}, static_cast<unsigned char>(version))))
            << version;
        EXPECT_EQ(zone.utc_offset(0), 3600) << version;
    }
}

TEST(Zone, LeapSecondsAreTakenOut) {
    // Two leap seconds inserted at the end of 1972-06-30 and 1972-12-31
    // UTC, one taken away at the end of 1973-06-30; the clock counts them.
    const long long june = days_from_civil(1972, 7, 1) * 86400;
    const long long december = days_from_civil(1973, 1, 1) * 86400 + 1;
    const long long removed = days_from_civil(1973, 7, 1) * 86400 + 2 - 1;
    Zone zone;
    ASSERT_TRUE(zone.load(tzif::make({}, {3600}, "", {{june, 1}, {december, 2}, {removed, 1}})));
    const auto shown = [&](long long clock) {
        const CivilTime t = zone.local_time(clock);
        return std::to_string(t.year * 10000 + t.month * 100 + t.day) + " " +
               std::to_string(t.hour) + ":" + std::to_string(t.minute) + ":" +
               std::to_string(t.second);
    };
    const struct {
        long long clock;
        const char* local;
    } cases[] = {
        {june - 1, "19720701 0:59:59"},      {june, "19720701 0:59:60"},
        {june + 1, "19720701 1:0:0"},        {december - 1, "19730101 0:59:59"},
        {december, "19730101 0:59:60"},      {december + 1, "19730101 1:0:0"},
        {removed - 1, "19730701 0:59:58"},   {removed, "19730701 1:0:0"},
        {removed + 86400, "19730702 1:0:0"}, {-10000000000LL, "16530210 7:13:20"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(shown(c.clock), c.local) << c.clock;
    EXPECT_EQ(zone.utc_offset(june), 3600) << "the offset itself stays the type's";
}

TEST(Zone, VersionFourTables) {
    // Worked by hand from tzfile(5) and the POSIX rules, and checked against
    // Python's zoneinfo reading each file; glibc's date agrees but for its
    // standard time from New Year to the next DST's start.
    const long long june_2026 = utc(2026, 6, 1, 0);
    const auto into_next_year = tzif::make({{946684800, 0}}, {-5 * 3600}, "EST5EDT,J1/0,J365/26");
    const struct {
        const char* what;
        tzif::Bytes data;
        long long clock;
        const char* local;
    } cases[] = {
        // A last record that repeats the correction before it marks where
        // the table expires; it is no leap second.
        {"expiry record",
         tzif::make({}, {3600}, "<+01>-1", {{78796800, 1}, {94694401, 2}, {1800000000, 2}}, '4'),
         june_2026, "2026/06/01 00:59:58"},
        {"at the expiry",
         tzif::make({}, {3600}, "<+01>-1", {{78796800, 1}, {94694401, 2}, {1800000000, 2}}, '4'),
         1800000000, "2027/01/15 08:59:58"},
        // A table cut at its start begins at the count so far.
        {"cut table", tzif::make({}, {0}, "", {{1483228826, 27}}, '4'), june_2026,
         "2026/05/31 23:59:33"},
        // DST that runs past the next year's start runs on into the next
        // year's: DST all year, as with a rule that ends as it starts.
        {"DST past New Year, before it", into_next_year, utc(2026, 12, 31, 23),
         "2026/12/31 19:00:00"},
        {"DST past New Year, at it", into_next_year, utc(2027, 1, 1, 0), "2026/12/31 20:00:00"},
        {"DST past New Year, the next DST", into_next_year, utc(2027, 1, 1, 5),
         "2027/01/01 01:00:00"},
        {"DST past New Year, the last one's end", into_next_year, utc(2027, 1, 1, 6),
         "2027/01/01 02:00:00"},
        {"DST past New Year, summer", into_next_year, june_2026, "2026/05/31 20:00:00"},
    };
    for (const auto& c : cases) {
        Zone zone;
        ASSERT_TRUE(zone.load(c.data)) << c.what;
        const CivilTime t = zone.local_time(c.clock);
        char shown[64];
        std::snprintf(shown, sizeof shown, "%04lld/%02d/%02d %02d:%02d:%02d", t.year, t.month,
                      t.day, t.hour, t.minute, t.second);
        EXPECT_STREQ(shown, c.local) << c.what;
    }
}

} // namespace
} // namespace hestrum
