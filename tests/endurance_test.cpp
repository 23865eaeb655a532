// The built program under clock and zone faults: its wall clock shifted
// with libfaketime, its zone setting changed in a private mount namespace.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include "child.h"

namespace hestrum::testing {
namespace {

using Clock = std::chrono::steady_clock;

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
    char path[] = "/tmp/hestrum-clock-XXXXXX";
    Fd file(::mkstemp(path));
    ASSERT_GE(file.get(), 0);
    const std::string clock_file = path;
    std::ofstream(clock_file) << "+0\n";
    Pipe error = make_pipe();
    const auto started = Clock::now();
    Child child({.environment = faked({"FAKETIME_TIMESTAMP_FILE=" + clock_file,
                                       "FAKETIME_NO_CACHE=1", "FAKETIME_DONT_FAKE_MONOTONIC=1"}),
                 .error = error.write.get()});
    LineReader lines(error.read.get());
    const auto first = lines.next(at_once);
    ASSERT_TRUE(first);

    std::ofstream(clock_file) << GetParam().offset << "\n";
    const auto second = lines.next(period + 15s);
    const auto second_at = Clock::now();
    ::unlink(path);
    ASSERT_TRUE(second) << "no second line";
    EXPECT_GE(second_at - started, period);
    const std::time_t now = wall_seconds() + GetParam().days * 86400;
    EXPECT_TRUE(is_line_between(*second, now - 2, now))
        << "got " << *second << "want like " << expected_line(now);
}

INSTANTIATE_TEST_SUITE_P(Endurance, WallClockSet,
                         ::testing::Values(Shift{"Back", "-1d", -1}, Shift{"Forward", "+1d", 1}),
                         [](const auto& p) { return std::string(p.param.name); });

// Starts the program in a mount namespace of its own, where zone is bound
// over the system's zone file.
std::vector<std::string> in_own_namespace(const std::string& zone) {
    return {"unshare",
            "--mount",
            "--propagation",
            "private",
            "--",
            "sh",
            "-c",
            "mount --bind \"$1\" /etc/localtime && exec \"$2\"",
            "sh",
            zone,
            program_command().back()};
}

class ZoneSetting : public ::testing::Test {
  protected:
    void SetUp() override {
        if (::access(system_zone, F_OK) != 0 || ::access(utc_zone, R_OK) != 0 ||
            ::access(berlin, R_OK) != 0 || ::access(tokyo, R_OK) != 0)
            GTEST_SKIP() << "skipped: needs " << system_zone << " and the zone files of tzdata";
        if (!run({"unshare", "--mount", "--propagation", "private", "--", "mount", "--bind",
                  utc_zone, system_zone}))
            GTEST_SKIP() << "skipped: this run may not make a private mount namespace and bind "
                            "a zone file in it (that takes root)";
    }

    static constexpr const char* utc_zone = "/usr/share/zoneinfo/Etc/UTC";
    static constexpr const char* berlin = "/usr/share/zoneinfo/Europe/Berlin";
    static constexpr const char* tokyo = "/usr/share/zoneinfo/Asia/Tokyo";
};

TEST_F(ZoneSetting, ChangeShowsOnTheNextLine) {
    Pipe error = make_pipe();
    const std::time_t before = wall_seconds();
    Child child({.command = in_own_namespace(utc_zone), .error = error.write.get()});
    LineReader lines(error.read.get());
    const auto first = lines.next(at_once);
    ASSERT_TRUE(first);
    EXPECT_TRUE(is_line_between(*first, before, wall_seconds(), utc_zone)) << *first;

    ASSERT_TRUE(run({"nsenter", "--target", std::to_string(child.pid()), "--mount", "--", "mount",
                     "--bind", tokyo, system_zone}));
    const auto second = lines.next(period + 15s);
    ASSERT_TRUE(second);
    const std::time_t now = wall_seconds();
    EXPECT_TRUE(is_line_between(*second, now - 2, now, tokyo))
        << "got " << *second << "want " << expected_line(now, tokyo);
}

TEST_F(ZoneSetting, DstChangeShowsOnTheNextLine) {
    // 15 s before Berlin's clocks go from 02:00 CET to 03:00 CEST.
    const std::time_t start = 1774745985; // 2026-03-29 00:59:45 UTC
    // An offset, not a start date, which libfaketime would read in a zone.
    const std::string offset = std::to_string(start - wall_seconds());
    Pipe error = make_pipe();
    Child child({.command = in_own_namespace(berlin),
                 .environment = faked({"FAKETIME=" + offset, "FAKETIME_DONT_FAKE_MONOTONIC=1"}),
                 .error = error.write.get()});
    const auto started = Clock::now();
    LineReader lines(error.read.get());
    const auto first = lines.next(at_once);
    ASSERT_TRUE(first);
    const auto elapsed = [&] {
        return static_cast<std::time_t>(
            std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - started).count());
    };
    EXPECT_TRUE(is_line_between(*first, start, start + elapsed() + 1, berlin)) << *first;
    EXPECT_TRUE(first->find(" 01:59:") != std::string::npos) << *first;

    const auto second = lines.next(period + 15s);
    ASSERT_TRUE(second);
    EXPECT_TRUE(is_line_between(*second, start + 30, start + elapsed() + 1, berlin)) << *second;
    EXPECT_TRUE(second->find(" 03:00:") != std::string::npos) << *second;
}

TEST_F(ZoneSetting, FailedOpenIsTriedAgainOnTheNextLine) {
    // Every descriptor below the limit is taken, so a lowered limit leaves
    // the program no room to open the zone file.
    Fd null = open_file("/dev/null", O_RDWR);
    Pipe error = make_pipe();
    Child child({.command = in_own_namespace(utc_zone),
                 .input = null.get(),
                 .output = null.get(),
                 .error = error.write.get()});
    LineReader lines(error.read.get());
    ASSERT_TRUE(lines.next(at_once));
    const std::string pid = std::to_string(child.pid());
    ASSERT_TRUE(run({"prlimit", "--pid", pid, "--nofile=3:"}));
    ASSERT_TRUE(
        run({"nsenter", "--target", pid, "--mount", "--", "mount", "--bind", tokyo, system_zone}));
    const auto unread = lines.next(period + 15s);
    ASSERT_TRUE(unread);
    std::time_t now = wall_seconds();
    EXPECT_TRUE(is_line_between(*unread, now - 2, now, utc_zone))
        << "the new zone was read all the same: " << *unread;

    ASSERT_TRUE(run({"prlimit", "--pid", pid, "--nofile=1024:"}));
    const auto read = lines.next(period + 15s);
    ASSERT_TRUE(read);
    now = wall_seconds();
    EXPECT_TRUE(is_line_between(*read, now - 2, now, tokyo))
        << "got " << *read << "want " << expected_line(now, tokyo);
}

// What may be put where the zone file belongs and is no regular file.
enum class NotAFile { fifo, terminal };
void PrintTo(NotAFile kind, std::ostream* out) {
    *out << (kind == NotAFile::fifo ? "Fifo" : "Terminal");
}

class ZoneSettingNotAFile : public ZoneSetting, public ::testing::WithParamInterface<NotAFile> {};

TEST_P(ZoneSettingNotAFile, IsUtcAtOnce) {
    char dir[] = "/tmp/hestrum-zone-XXXXXX";
    ASSERT_TRUE(::mkdtemp(dir));
    const std::string fifo = std::string(dir) + "/localtime";
    Fd terminal;
    std::string zone;
    if (GetParam() == NotAFile::fifo) {
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
        zone = fifo;
    } else {
        terminal = Fd(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
        ASSERT_GE(terminal.get(), 0);
        ASSERT_EQ(::grantpt(terminal.get()), 0);
        ASSERT_EQ(::unlockpt(terminal.get()), 0);
        zone = ::ptsname(terminal.get());
    }
    Pipe error = make_pipe();
    const std::time_t before = wall_seconds();
    Child child({.command = in_own_namespace(zone), .error = error.write.get()});
    const auto first = LineReader(error.read.get()).next(at_once);
    ::unlink(fifo.c_str());
    ::rmdir(dir);
    ASSERT_TRUE(first) << "held by the zone setting";
    EXPECT_TRUE(is_line_between(*first, before, wall_seconds(), utc_zone)) << *first;
}

INSTANTIATE_TEST_SUITE_P(Endurance, ZoneSettingNotAFile,
                         ::testing::Values(NotAFile::fifo, NotAFile::terminal),
                         [](const auto& p) { return ::testing::PrintToString(p.param); });

} // namespace
} // namespace hestrum::testing
