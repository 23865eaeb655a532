// A line the stream takes only part of is finished as far as the stream
// takes more, and where it refuses the rest the next line starts on a line
// of its own: no two notices ever run together.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <iostream>
#include <thread>

#include "child.h"
#include "fd.h"
#include "notice.h"
#include "program.h"
#include "terminal.h"

namespace hestrum::test {
namespace {

using Clock = std::chrono::steady_clock;

TEST(CutLine, OnAFullFileSystemTheNextLineGluesNoneOntoIt) {
    // A log on a 64 KiB file system with 10 bytes left, then a page freed.
    char dir[] = "/tmp/hestrum-full-XXXXXX";
    ASSERT_TRUE(::mkdtemp(dir));
    std::vector<std::string> parameters{dir};
    for (const auto& word : program_command())
        parameters.push_back(word);
    const auto command = in_mount_namespace(
        "mount -t tmpfs -o size=64k hestrum \"$1\" && head -c 4096 /dev/zero >\"$1/spare\" && "
        "head -c 61430 /dev/zero | tr '\\0' '\\n' >\"$1/log\" && d=$1 && shift && "
        "exec \"$@\" 2>>\"$d/log\"",
        parameters);
    if (!run(in_mount_namespace("mount -t tmpfs hestrum \"$1\"", {dir}))) {
        ::rmdir(dir);
        GTEST_SKIP() << "skipped: this run may not make a private mount namespace and mount a "
                        "file system in it (that takes root)";
    }
    Fd null = open_file("/dev/null", O_RDWR);
    Child child({.command = command, .input = null.get(), .output = null.get()});
    // Seen through the program's own mount namespace.
    const std::string seen = "/proc/" + std::to_string(child.pid()) + "/root" + dir;
    const auto written = [&] {
        const std::string log = read_whole(seen + "/log");
        return log.size() > 61430 ? log.substr(61430) : std::string();
    };
    const auto wait_for = [&](auto done, std::chrono::seconds limit) {
        const auto deadline = Clock::now() + limit;
        while (!done(written()) && Clock::now() < deadline)
            std::this_thread::sleep_for(50ms);
        return written();
    };
    const std::string cut = wait_for([](const std::string& w) { return !w.empty(); }, at_once);
    ASSERT_FALSE(cut.empty()) << "nothing of the first line reached the log";
    std::this_thread::sleep_for(1s);
    ASSERT_EQ(::unlink((seen + "/spare").c_str()), 0);
    const std::string after =
        wait_for([](const std::string& w) { return w.ends_with('\n') && lines_of(w).size() >= 2; },
                 period + 15s);
    ::kill(child.pid(), SIGKILL);
    child.wait_for_end(at_once);
    ::rmdir(dir);

    const auto lines = lines_of(after);
    ASSERT_EQ(lines.size(), 2u) << after;
    EXPECT_EQ(shape_of(lines[0]), Shape::cut_notice) << lines[0];
    EXPECT_EQ(shape_of(lines[1]), Shape::notice) << lines[1];
    EXPECT_TRUE(after.ends_with('\n'));
}

TEST(CutLine, OnANonBlockingTerminalWithASlowReaderNoneRunTogether) {
    if (const char* why = without_faked_clock())
        GTEST_SKIP() << why;
    // Another process has left the terminal's open file description
    // non-blocking, and its reader takes half of what the program writes,
    // so a write often finds room for only part of a line. The terminal is
    // filled in small writes, so that room comes back in small pieces.
    auto [terminal, side] = open_terminal();
    ASSERT_EQ(::fcntl(side.get(), F_SETFL, O_NONBLOCK), 0);
    ASSERT_EQ(::fcntl(terminal.get(), F_SETFL, O_NONBLOCK), 0);
    char feeds[100];
    std::memset(feeds, '\n', sizeof feeds);
    while (::write(side.get(), feeds, sizeof feeds) > 0) {
    }

    // A period is 10 ms of the test's time.
    Child child({.environment = faked({"FAKETIME=+0 x3000"}), .error = side.get()});
    std::string text;
    char buffer[40];
    for (const auto end = Clock::now() + 5s; Clock::now() < end;) {
        std::this_thread::sleep_for(20ms);
        const ssize_t got = ::read(terminal.get(), buffer, sizeof buffer);
        if (got > 0)
            text.append(buffer, static_cast<std::size_t>(got));
    }
    ASSERT_TRUE(child.running());
    ::kill(child.pid(), SIGKILL);
    child.wait_for_end(at_once);
    for (std::string rest; !(rest = drain(terminal.get())).empty();)
        text += rest;

    // What the stream holds up to its last line feed; the program may have
    // been killed half-way through a line.
    int notices = 0, cut = 0;
    for (const std::string& line : lines_of(text.substr(0, text.rfind('\n') + 1))) {
        const Shape shape = shape_of(line);
        ASSERT_NE(shape, Shape::other) << "not a notice nor the start of one: " << line;
        (shape == Shape::notice ? notices : cut) += 1;
    }
    std::cout << notices << " notices whole, " << cut << " cut\n";
    EXPECT_GT(notices, 20);
    EXPECT_GT(cut, 0) << "no write found room for only part of a line";
}

TEST(CutLine, StoppedInAWriteToABackedUpTerminalItStillWritesTheWholeLine) {
    if (const char* why = without_own_process())
        GTEST_SKIP() << why;
    // Nobody reads the terminal and it has room for part of a line, so the
    // write waits for more; a stop and continue there (Ctrl-Z and fg, a
    // debugger, a cgroup freezer) ends it with only that part written.
    for (int attempt = 0; attempt < 5; ++attempt) {
        Terminal terminal = open_terminal();
        // Filled through a description of its own, so that the program's
        // stays blocking. Room comes back a buffer at a time: reading one
        // buffer's worth and writing all but 20 bytes of it again leaves
        // room for 20.
        Fd filler = open_file(::ptsname(terminal.reader.get()), O_WRONLY | O_NOCTTY | O_NONBLOCK);
        const std::string feeds(256, '\n');
        while (::write(filler.get(), feeds.data(), 100) > 0) {
        }
        char taken[500];
        for (std::size_t got = 0; got < sizeof taken;) {
            const ssize_t n = ::read(terminal.reader.get(), taken, sizeof taken - got);
            ASSERT_GT(n, 0);
            got += static_cast<std::size_t>(n);
        }
        std::this_thread::sleep_for(50ms);
        if (::write(filler.get(), feeds.data(), 256) != 256 ||
            ::write(filler.get(), feeds.data(), 236) != 236)
            continue;

        Child child({.error = terminal.side.get()});
        std::this_thread::sleep_for(500ms);
        ::kill(child.pid(), SIGSTOP);
        std::this_thread::sleep_for(100ms);
        ::kill(child.pid(), SIGCONT);
        std::this_thread::sleep_for(500ms);
        const long long written = stats_of(child.pid()).written;
        if (written <= 0 || written >= static_cast<long long>(expected_line(0).size()))
            continue; // the stop did not fall on a write with part of the line taken

        ::fcntl(terminal.reader.get(), F_SETFL, O_NONBLOCK);
        std::string text;
        const auto deadline = Clock::now() + at_once;
        const auto whole = [&] {
            const auto last = text.find_last_not_of('\n');
            return last != std::string::npos && last + 1 < text.size();
        };
        while (!whole() && Clock::now() < deadline) {
            text += drain(terminal.reader.get());
            std::this_thread::sleep_for(20ms);
        }
        const auto start = text.find_first_not_of('\n');
        ASSERT_TRUE(whole()) << "the line stopped after " << written << " bytes: "
                             << (start == std::string::npos ? "" : text.substr(start));
        const std::string line = text.substr(start, text.find('\n', start) - start);
        EXPECT_EQ(shape_of(line), Shape::notice) << line;
        return;
    }
    GTEST_SKIP() << "skipped: could not leave the terminal room for only part of a line";
}

} // namespace
} // namespace hestrum::test
