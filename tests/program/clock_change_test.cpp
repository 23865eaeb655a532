// The wall clock set back or forward between two lines: the wait runs on,
// and the next line shows the new time.

#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <fstream>

#include "child.h"
#include "fd.h"
#include "notice.h"
#include "program.h"

namespace hestrum::test {
namespace {

struct Shift {
    const char* name;
    const char* offset;
    int days;
};
void PrintTo(const Shift& shift, std::ostream* out) {
    *out << shift.name;
}

class WallClockSet : public ::testing::TestWithParam<Shift> {};

TEST_P(WallClockSet, NeitherShortensNorLengthensTheWait) {
    if (const char* why = without_faked_clock())
        GTEST_SKIP() << why;
    char path[] = "/tmp/hestrum-clock-XXXXXX";
    Fd file(::mkstemp(path));
    ASSERT_GE(file.get(), 0);
    const std::string clock_file = path;
    std::ofstream(clock_file) << "+0\n";
    Pipe error = make_pipe();
    const auto started = std::chrono::steady_clock::now();
    Launch launch = with_faked_clock({"FAKETIME_TIMESTAMP_FILE=" + clock_file,
                                      "FAKETIME_NO_CACHE=1", "FAKETIME_DONT_FAKE_MONOTONIC=1"});
    launch.error = error.write.get();
    Child child(launch);
    LineReader lines(error.read.get());
    const auto first = lines.next(at_once);
    ASSERT_TRUE(first);

    std::ofstream(clock_file) << GetParam().offset << "\n";
    const auto second = lines.next(period + 15s);
    const auto second_at = std::chrono::steady_clock::now();
    ::unlink(path);
    ASSERT_TRUE(second) << "no second line";
    EXPECT_GE(second_at - started, period);
    const std::time_t now = wall_seconds() + GetParam().days * 86400;
    EXPECT_TRUE(is_line_between(*second, now - 2, now))
        << "got " << *second << "want like " << expected_line(now);
}

INSTANTIATE_TEST_SUITE_P(ClockChange, WallClockSet,
                         ::testing::Values(Shift{"Back", "-1d", -1}, Shift{"Forward", "+1d", 1}),
                         [](const auto& p) { return std::string(p.param.name); });

} // namespace
} // namespace hestrum::test
