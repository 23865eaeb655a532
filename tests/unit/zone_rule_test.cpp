#include <gtest/gtest.h>

#include "time/calendar.h"
#include "time/zone_rule.h"

namespace hestrum {
namespace {

TEST(ZoneRule, RejectsWhatIsNotARule) {
    const char* bad[] = {
        "",
        "E",
        "EST",
        "ES5",
        "EST5ED",
        "<+0>0",
        "<+01-1",
        "EST25",
        "EST5EDT,M3.2.0",
        "EST5EDT,M13.2.0,M11.1.0",
        "EST5EDT,M3.6.0,M11.1.0",
        "EST5EDT,M3.2.7,M11.1.0",
        "EST5EDT,J0,J365",
        "EST5EDT,366,0",
        "EST5EDT,M3.2.0/168,M11.1.0",
        "EST5:60",
        "EST5EDT,M3.2.0,M11.1.0x",
        "EST5 ",
    };
    for (const char* text : bad) {
        ZoneRule rule{};
        EXPECT_FALSE(parse_zone_rule(text, rule)) << text;
    }
}

TEST(ZoneRule, RuleThatEndsAsItStartsIsDstAllYear) {
    // Where one year's end meets the next year's start, around New Year too.
    for (const char* text : {"EST5EDT,0/0,J365/25", "EST5EDT,J1/0,J365/25"}) {
        ZoneRule rule{};
        ASSERT_TRUE(parse_zone_rule(text, rule)) << text;
        for (long long day = days_from_civil(2025, 12, 30); day < days_from_civil(2027, 1, 3);
             ++day)
            for (long long second = 0; second < 86400; second += 1800)
                ASSERT_EQ(rule.offset_at(day * 86400 + second), -4 * 3600) << text << " " << day;
    }
}

TEST(ZoneRule, DstWithoutDatesTakesTheUsRules) {
    ZoneRule rule{};
    ASSERT_TRUE(parse_zone_rule("<-08>8<-07>", rule));
    EXPECT_EQ(rule.offset_at(1741514400 - 1), -8 * 3600); // 2025-03-09 01:59:59 standard
    EXPECT_EQ(rule.offset_at(1741514400), -7 * 3600);
    EXPECT_EQ(rule.offset_at(1762074000 - 1), -7 * 3600); // 2025-11-02 01:59:59 DST
    EXPECT_EQ(rule.offset_at(1762074000), -8 * 3600);
}

long long utc(long long year, int month, int day, int hour, int minute = 0, int second = 0) {
    return days_from_civil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
}

TEST(ZoneRule, RuleTimesSpillingOverNewYear) {
    // Worked by hand. AAA is UTC-3, BBB UTC-2.
    // With changes days after New Year, DST starts on 31 December + 120 h
    // (5 January, 03:00 UTC) and ends on 1 January at 12:00 local (14:00
    // UTC), so early January belongs to the previous year's DST.
    constexpr const char* after = "AAA3BBB,J365/120,J1/12";
    // With changes days before it, DST starts on 1 January - 100 h (27
    // December, 23:00 UTC) and ends on 31 December - 120 h (26 December,
    // 02:00 UTC).
    constexpr const char* before = "AAA3BBB,J1/-100,J365/-120";
    constexpr int standard = -3 * 3600, dst = -2 * 3600;
    const struct {
        const char* rule;
        long long at;
        int offset;
    } cases[] = {
        // clang-format off
        {after, utc(2021, 1, 1, 8), dst},
        {after, utc(2021, 1, 1, 13, 59, 59), dst},
        {after, utc(2021, 1, 1, 14), standard},
        {after, utc(2021, 1, 5, 2, 59, 59), standard},
        {after, utc(2021, 1, 5, 3), dst},
        {after, utc(2021, 7, 1, 0), dst},
        {after, utc(2021, 12, 31, 23), dst},
        {before, utc(2021, 12, 26, 1, 59, 59), dst},
        {before, utc(2021, 12, 26, 2), standard},
        {before, utc(2021, 12, 27, 22, 59, 59), standard},
        {before, utc(2021, 12, 27, 23), dst},
        {before, utc(2022, 1, 1, 0), dst},
        // clang-format on
    };
    for (const auto& c : cases) {
        ZoneRule rule{};
        ASSERT_TRUE(parse_zone_rule(c.rule, rule)) << c.rule;
        EXPECT_EQ(rule.offset_at(c.at), c.offset) << c.rule << " at " << c.at;
    }
}

} // namespace
} // namespace hestrum
