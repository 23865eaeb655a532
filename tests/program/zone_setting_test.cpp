// The system's zone setting as an administrator changes it between two
// lines: another zone bound in, daylight-saving time beginning, a file that
// cannot be opened for a while, one rewritten in place, or something that is
// no file at all. Each zone is bound over /etc/localtime in a private mount
// namespace of the program's own.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <thread>

#include "child.h"
#include "fd.h"
#include "notice.h"
#include "program.h"
#include "terminal.h"
#include "tzif.h"
#include "zic.h"

namespace hestrum::test {
namespace {

using Clock = std::chrono::steady_clock;

// Starts the program in a mount namespace of its own, where zone is bound
// over the system's zone file.
std::vector<std::string> in_own_namespace(const std::string& zone,
                                          std::vector<std::string> command = program_command()) {
    command.insert(command.begin(), zone);
    return in_mount_namespace("mount --bind \"$1\" /etc/localtime && shift && exec \"$@\"",
                              command);
}

class ZoneSetting : public ::testing::Test {
  protected:
    void SetUp() override {
        if (::access(system_zone, F_OK) != 0 || ::access(utc_zone, R_OK) != 0 ||
            ::access(berlin, R_OK) != 0 || ::access(tokyo, R_OK) != 0)
            GTEST_SKIP() << "skipped: needs " << system_zone << " and the zone files of tzdata";
        if (!run(in_mount_namespace("mount --bind \"$1\" /etc/localtime", {utc_zone})))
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
    if (const char* why = without_faked_clock())
        GTEST_SKIP() << why;
    // 15 s before Berlin's clocks go from 02:00 CET to 03:00 CEST.
    const std::time_t start = 1774745985; // 2026-03-29 00:59:45 UTC
    // An offset, not a start date, which libfaketime would read in a zone.
    const std::string offset = std::to_string(start - wall_seconds());
    Pipe error = make_pipe();
    Launch launch = with_faked_clock({"FAKETIME=" + offset, "FAKETIME_DONT_FAKE_MONOTONIC=1"});
    launch.command = in_own_namespace(berlin, launch.command);
    launch.error = error.write.get();
    Child child(launch);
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

TEST_F(ZoneSetting, ZoneCutByZicShowsAsTheWholeZone) {
    // A zone that zic cuts to a range also cuts its leap table at the
    // range's start; at that start, before the first leap second it kept,
    // later, at two changes and near the range's end, the line must show
    // what the whole zone shows. So too where the first one kept is a second
    // taken away, in UTC at the end of 2030: before it, at it and after.
    // Outside the range the cut file says nothing (a newer zic marks it
    // "-00").
    if (const char* why = without_faked_clock())
        GTEST_SKIP() << why;
    if (const char* why = zic::missing())
        GTEST_SKIP() << why;
    char dir[] = "/tmp/hestrum-zic-XXXXXX";
    ASSERT_TRUE(::mkdtemp(dir));
    const auto compile = [&](const char* name, const char* source, const char* zone,
                             const std::string& options, const std::string& extra_leaps = "") {
        return zic::compile(std::string(dir) + "/" + name, source, zone, "-b slim " + options,
                            extra_leaps);
    };
    const std::string whole_berlin = compile("whole", zic::berlin, "Test/Berlin", ""),
                      cut_berlin =
                          compile("cut", zic::berlin, "Test/Berlin", "-r @1000000000/@2000000000"),
                      whole_utc =
                          compile("whole-utc", zic::utc, "Test/UTC", "", zic::removed_in_2030),
                      cut_utc = compile("cut-utc", zic::utc, "Test/UTC", "-r @1900000000",
                                        zic::removed_in_2030);
    for (const auto* file : {&whole_berlin, &cut_berlin, &whole_utc, &cut_utc})
        ASSERT_NE(*file, "");
    const struct {
        const std::string& whole;
        const std::string& cut;
        // A reading of a clock that counts leap seconds, as the zones' own.
        std::time_t instant;
    } cases[] = {
        {whole_berlin, cut_berlin, 1000000000}, {whole_berlin, cut_berlin, 1100000000},
        {whole_berlin, cut_berlin, 1500000000}, {whole_berlin, cut_berlin, 1774746026},
        {whole_berlin, cut_berlin, 1792890026}, {whole_berlin, cut_berlin, 1999999000},
        {whole_utc, cut_utc, 1900000000},       {whole_utc, cut_utc, 1924992025},
        {whole_utc, cut_utc, 1924992026},       {whole_utc, cut_utc, 1924992027},
    };
    for (const auto& [whole, cut, instant] : cases) {
        // Both lines must fall in one second: the same wall second at the
        // start and once both are read, or the pair is tried again.
        std::optional<std::string> lines[2];
        for (int attempt = 0; attempt < 5; ++attempt) {
            const std::time_t start = wall_seconds();
            // An offset, not a start date, which libfaketime would read in a
            // zone; signed, or libfaketime leaves the clock alone.
            const std::string offset =
                (instant >= start ? "+" : "") + std::to_string(instant - start);
            const auto launch = [&](const std::string& zone, int error) {
                Launch faked =
                    with_faked_clock({"FAKETIME=" + offset, "FAKETIME_DONT_FAKE_MONOTONIC=1"});
                faked.command = in_own_namespace(zone, faked.command);
                faked.error = error;
                return faked;
            };
            Pipe whole_error = make_pipe(), cut_error = make_pipe();
            Child whole_child(launch(whole, whole_error.write.get()));
            Child cut_child(launch(cut, cut_error.write.get()));
            lines[0] = LineReader(whole_error.read.get()).next(at_once);
            lines[1] = LineReader(cut_error.read.get()).next(at_once);
            if (wall_seconds() == start)
                break;
        }
        ASSERT_TRUE(lines[0] && lines[1]) << instant;
        // The clock was faked: the whole zone's line is of the instant's
        // day, as glibc reads it (its time may differ at a change).
        EXPECT_EQ(lines[0]->substr(0, 10), expected_line(instant, whole).substr(0, 10))
            << "at " << instant << " the clock was not faked";
        EXPECT_EQ(*lines[1], *lines[0])
            << "at " << instant << " the cut " << cut << " shows otherwise";
    }
    std::filesystem::remove_all(dir);
}

// How a zone file says that its offset changes: at a time it lists, or by
// the rule at its end.
enum class Change { listed, by_rule };
void PrintTo(Change change, std::ostream* out) {
    *out << (change == Change::listed ? "Listed" : "ByTheRule");
}

// A zone at +01 that goes to +02 at change, as the file says it.
tzif::Bytes zone_changing_at(std::time_t change, Change how) {
    if (how == Change::listed)
        return tzif::make({{0, 0}, {change, 1}}, {3600, 7200}, "<+02>-2");
    // The rule's dates and times are local standard time; its day of the
    // year counts from 0, 29 February included.
    const std::time_t local = change + 3600;
    std::tm at{};
    ::gmtime_r(&local, &at);
    char rule[64];
    std::snprintf(rule, sizeof rule, "<+01>-1<+02>,%d/%02d:%02d:%02d,%d", at.tm_yday, at.tm_hour,
                  at.tm_min, at.tm_sec, (at.tm_yday + 182) % 365);
    return tzif::make({{0, 0}}, {3600}, rule);
}

class ZoneSettingChangeSoon : public ZoneSetting, public ::testing::WithParamInterface<Change> {};

TEST_P(ZoneSettingChangeSoon, ShowsOnTheNextLine) {
    // No clock is faked: the zone's change lies a few seconds ahead.
    const char* const plus_one = "/usr/share/zoneinfo/Etc/GMT-1";
    const char* const plus_two = "/usr/share/zoneinfo/Etc/GMT-2";
    const std::time_t start = wall_seconds();
    const std::time_t change = start + 15;
    char path[] = "/tmp/hestrum-change-XXXXXX";
    Fd file(::mkstemp(path));
    ASSERT_GE(file.get(), 0);
    const tzif::Bytes zone = zone_changing_at(change, GetParam());
    const bool written =
        ::write(file.get(), zone.data(), zone.size()) == static_cast<ssize_t>(zone.size());
    Pipe error = make_pipe();
    Child child({.command = in_own_namespace(path), .error = error.write.get()});
    LineReader lines(error.read.get());
    const auto first = lines.next(at_once);
    const std::time_t first_by = wall_seconds();
    const auto second = lines.next(period + 15s);
    const std::time_t now = wall_seconds();
    ::unlink(path);
    ASSERT_TRUE(written);
    ASSERT_TRUE(first);
    ASSERT_LT(first_by, change) << "the first line came after the change";
    EXPECT_TRUE(is_line_between(*first, start, first_by, plus_one))
        << "got " << *first << "want " << expected_line(first_by, plus_one);
    ASSERT_TRUE(second);
    EXPECT_TRUE(is_line_between(*second, now - 2, now, plus_two))
        << "got " << *second << "want " << expected_line(now, plus_two);
}

INSTANTIATE_TEST_SUITE_P(ZoneSetting, ZoneSettingChangeSoon,
                         ::testing::Values(Change::listed, Change::by_rule),
                         [](const auto& p) { return ::testing::PrintToString(p.param); });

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

TEST_F(ZoneSetting, RewriteWithinTheSecondOfTheReadShowsOnTheNextLine) {
    // ext4 with small inodes keeps whole seconds, as FAT keeps two: a
    // rewrite in place within the second of the program's read leaves the
    // file's size and times as they were.
    const char* const before = "/usr/share/zoneinfo/Etc/GMT+12";
    const char* const after = "/usr/share/zoneinfo/Etc/GMT-3";
    struct stat a = {}, b = {};
    ASSERT_EQ(::stat(before, &a), 0);
    ASSERT_EQ(::stat(after, &b), 0);
    ASSERT_EQ(a.st_size, b.st_size) << "the two zones must be rewritten at the same size";
    char image[] = "/tmp/hestrum-coarse-XXXXXX";
    Fd(::mkstemp(image));
    char dir[] = "/tmp/hestrum-coarse-mount-XXXXXX";
    ASSERT_TRUE(::mkdtemp(dir));
    const auto clean = [&] {
        ::unlink(image);
        ::rmdir(dir);
    };
    if (::truncate(image, 4 << 20) != 0 || !run({"mkfs.ext4", "-q", "-F", "-I", "128", image})) {
        clean();
        GTEST_SKIP() << "skipped: no mkfs.ext4 (package e2fsprogs)";
    }
    if (!run(in_mount_namespace("mount -o loop \"$1\" \"$2\" 2>/dev/null", {image, dir}))) {
        clean();
        GTEST_SKIP() << "skipped: this run may not mount a file system image (no loop devices)";
    }
    std::ifstream in(after, std::ios::binary);
    const std::string rewrite((std::istreambuf_iterator<char>(in)), {});

    bool within_the_second = false;
    for (int attempt = 0; attempt < 3 && !within_the_second; ++attempt) {
        // Start just after a second begins, so that all below falls in it.
        for (timespec now{}; ::clock_gettime(CLOCK_REALTIME, &now), now.tv_nsec > 50'000'000;)
            std::this_thread::sleep_for(1ms);
        Pipe error = make_pipe();
        std::vector<std::string> parameters{image, dir, before};
        for (const auto& word : program_command())
            parameters.push_back(word);
        Child child({.command = in_mount_namespace(
                         "mount -o loop \"$1\" \"$2\" && cat \"$3\" >\"$2/zone\" && "
                         "mount --bind \"$2/zone\" /etc/localtime && shift 3 && exec \"$@\"",
                         parameters),
                     .error = error.write.get()});
        LineReader lines(error.read.get());
        const std::time_t started = wall_seconds();
        const auto first = lines.next(at_once);
        ASSERT_TRUE(first);
        ASSERT_TRUE(is_line_between(*first, started - 1, wall_seconds(), before)) << *first;

        const std::string zone = "/proc/" + std::to_string(child.pid()) + "/root" + dir + "/zone";
        struct stat read = {}, rewritten = {};
        ASSERT_EQ(::stat(zone.c_str(), &read), 0);
        {
            Fd file = open_file(zone.c_str(), O_WRONLY);
            ASSERT_EQ(::write(file.get(), rewrite.data(), rewrite.size()),
                      static_cast<ssize_t>(rewrite.size()));
        }
        ASSERT_EQ(::stat(zone.c_str(), &rewritten), 0);
        within_the_second = read.st_mtim.tv_sec == rewritten.st_mtim.tv_sec &&
                            read.st_ctim.tv_sec == rewritten.st_ctim.tv_sec &&
                            rewritten.st_ctim.tv_nsec == 0;
        if (!within_the_second)
            continue;
        const auto second = lines.next(period + 15s);
        ASSERT_TRUE(second);
        const std::time_t now = wall_seconds();
        EXPECT_TRUE(is_line_between(*second, now - 2, now, after))
            << "got " << *second << "want " << expected_line(now, after);
    }
    clean();
    EXPECT_TRUE(within_the_second) << "no rewrite fell within the second of the read";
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
    Terminal terminal;
    std::string zone;
    if (GetParam() == NotAFile::fifo) {
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
        zone = fifo;
    } else {
        terminal = open_terminal();
        zone = ::ptsname(terminal.reader.get());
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

INSTANTIATE_TEST_SUITE_P(ZoneSetting, ZoneSettingNotAFile,
                         ::testing::Values(NotAFile::fifo, NotAFile::terminal),
                         [](const auto& p) { return ::testing::PrintToString(p.param); });

} // namespace
} // namespace hestrum::test
