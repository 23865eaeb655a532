// The built program over tens of thousands of periods, its clock sped up
// with libfaketime.

#include <gtest/gtest.h>

#include <sys/prctl.h>

#include <cstdlib>
#include <iostream>
#include <map>
#include <regex>
#include <sstream>

#include "child.h"
#include "fd.h"
#include "notice.h"
#include "program.h"

namespace hestrum::test {
namespace {

using Clock = std::chrono::steady_clock;

// Seconds since 1970 of a line's local date and time, read as if UTC; -1
// if the line is not well-formed or names no real moment.
long long line_seconds(const std::string& line) {
    static const std::regex form(R"((\d{4})/(\d\d)/(\d\d) (\d\d):(\d\d):(\d\d) INFO ([^\n]*)\n)");
    std::smatch m;
    if (!std::regex_match(line, m, form) || m[7] != notice_text())
        return -1;
    std::tm tm{};
    tm.tm_year = std::stoi(m[1]) - 1900;
    tm.tm_mon = std::stoi(m[2]) - 1;
    tm.tm_mday = std::stoi(m[3]);
    tm.tm_hour = std::stoi(m[4]);
    tm.tm_min = std::stoi(m[5]);
    tm.tm_sec = std::stoi(m[6]);
    const std::tm asked = tm;
    const long long seconds = ::timegm(&tm);
    const bool real = tm.tm_mday == asked.tm_mday && tm.tm_mon == asked.tm_mon &&
                      tm.tm_hour == asked.tm_hour && tm.tm_sec == asked.tm_sec;
    return real ? seconds : -1;
}

TEST(Soak, TensOfThousandsOfPeriodsAtSpeed) {
    if (const char* why = without_faked_clock())
        GTEST_SKIP() << why;
    // A sleeping process wakes up to the timer slack late, and at this speed
    // each microsecond late is milliseconds of the program's time.
    ::prctl(PR_SET_TIMERSLACK, 1UL);
    Pipe error = make_pipe();
    Launch launch = with_faked_clock({"FAKETIME=+0 x3000"});
    launch.error = error.write.get();
    Child child(launch);
    LineReader lines(error.read.get());
    constexpr auto soak = 150s;
    const auto end = Clock::now() + soak;
    std::vector<long long> seconds;
    ProcessStats early{};
    while (Clock::now() < end) {
        const auto line = lines.next(at_once);
        ASSERT_TRUE(line) << "stopped after " << seconds.size() << " lines";
        seconds.push_back(line_seconds(*line));
        ASSERT_GE(seconds.back(), 0) << "line " << seconds.size() << " malformed: " << *line;
        if (seconds.size() == 500)
            early = stats_of(child.pid());
    }
    const ProcessStats late = stats_of(child.pid());

    ASSERT_GE(seconds.size(), 10'000u);
    // One period apart in the program's time, never less. Beyond the period
    // each gap holds the cost of one pass, which the speed-up magnifies
    // three thousand times, so it is shown rather than bounded.
    std::map<long long, int> gaps;
    for (std::size_t i = 1; i < seconds.size(); ++i)
        ++gaps[seconds[i] - seconds[i - 1]];
    std::ostringstream spread;
    for (const auto& [gap, count] : gaps)
        spread << " " << gap << " s: " << count;
    std::cout << seconds.size() << " lines; gaps" << spread.str() << "\n";
    EXPECT_GE(gaps.begin()->first, 30) << "a line came early;" << spread.str();
    // One sleep a line: no pass skipped, merged or doubled. The program may
    // be a line ahead of this reader at either sample.
    const long long lines_between = static_cast<long long>(seconds.size()) - 500;
    EXPECT_LE(std::llabs(late.sleeps - early.sleeps - lines_between), 2)
        << late.sleeps - early.sleeps << " sleeps for " << lines_between << " lines";
    EXPECT_EQ(late.open_files, early.open_files);
    // The sanitizers' runtime keeps memory of its own, which grows over the
    // run (by megabytes with Debian 13's); the release build holds the bound.
    if (!HESTRUM_SANITIZED) {
        EXPECT_LE(late.resident_kib, early.resident_kib + 8) << "resident memory grew";
    }
}

} // namespace
} // namespace hestrum::test
