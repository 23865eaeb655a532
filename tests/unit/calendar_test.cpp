#include <gtest/gtest.h>

#include "time/calendar.h"

namespace hestrum {
namespace {

TEST(Calendar, EveryDayRoundTripsAndFollowsTheCalendar) {
    CivilTime previous = civil_time(-800000LL * 86400 - 1);
    for (long long day = -800000; day <= 800000; ++day) {
        const CivilTime now = civil_time(day * 86400);
        ASSERT_EQ(days_from_civil(now.year, now.month, now.day), day);
        const bool next_day = now.day == previous.day + 1 && now.month == previous.month;
        const bool next_month = now.day == 1 && now.month == previous.month % 12 + 1 &&
                                now.year == previous.year + (now.month == 1);
        ASSERT_TRUE(next_day || next_month) << day;
        ASSERT_EQ(now.hour + now.minute + now.second, 0);
        previous = civil_time(day * 86400 + 86399);
        ASSERT_EQ(previous.hour * 3600 + previous.minute * 60 + previous.second, 86399);
    }
    const CivilTime epoch = civil_time(0);
    EXPECT_EQ(epoch.year * 10000 + epoch.month * 100 + epoch.day, 19700101);
    const CivilTime leap = civil_time(951782400);
    EXPECT_EQ(leap.year * 10000 + leap.month * 100 + leap.day, 20000229);
    const CivilTime before = civil_time(-1);
    EXPECT_EQ(before.year * 10000 + before.month * 100 + before.day, 19691231);
    EXPECT_EQ(before.hour * 3600 + before.minute * 60 + before.second, 86399);
}

} // namespace
} // namespace hestrum
