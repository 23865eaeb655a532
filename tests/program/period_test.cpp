// One line a period, never sooner, and an idle process in between.

#include <gtest/gtest.h>

#include "child.h"
#include "fd.h"
#include "notice.h"
#include "program.h"

namespace hestrum::test {
namespace {

TEST(Period, SecondLineOnePeriodAfterTheFirst) {
    Pipe error = make_pipe();
    const auto started = std::chrono::steady_clock::now();
    Child child({.error = error.write.get()});
    LineReader lines(error.read.get());
    ASSERT_TRUE(lines.next(at_once));
    const auto second = lines.next(period + 15s);
    const auto second_at = std::chrono::steady_clock::now();
    ASSERT_TRUE(second) << "no second line";
    // The first write ended after the start, and the wait counts from there.
    EXPECT_GE(second_at - started, period);
    const std::time_t now = wall_seconds();
    EXPECT_TRUE(is_line_between(*second, now - 2, now)) << *second;
}

TEST(Period, BetweenLinesItSleepsAndHoldsNothingOpen) {
    Pipe error = make_message_pair();
    Child child({.error = error.write.get()});
    ASSERT_TRUE(receive(error.read.get(), at_once));
    const ProcessStats after_first = stats_of(child.pid());
    ASSERT_TRUE(receive(error.read.get(), period + 15s)) << "no second line";
    const ProcessStats after_second = stats_of(child.pid());
    EXPECT_EQ(after_second.write_calls - after_first.write_calls, 1);
    EXPECT_EQ(after_second.open_files, after_first.open_files) << "a file left open per line";
    // A polling wait would have burnt the period on the CPU.
    EXPECT_LT(after_second.cpu_ticks - after_first.cpu_ticks, 50);
}

} // namespace
} // namespace hestrum::test
