// A line the stream takes only part of is finished as far as the stream
// takes more, and where it refuses the rest the next line starts on a line
// of its own: no two notices ever run together.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstring>
#include <iostream>
#include <sstream>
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

#if HESTRUM_FAKED_SLEEP
// Many lines at speed, which needs libfaketime to reach the program's own
// sleep; an emulator sleeps by a system call of its own.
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
    Launch launch = with_faked_clock({"FAKETIME=+0 x3000"});
    launch.error = side.get();
    Child child(launch);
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
#endif

// These two watch what the program's own process wrote, which wine's,
// writing to its server too, is not.
#if !HESTRUM_UNDER_WINE

// Fills a terminal with line feeds through filler, a non-blocking
// description, to leave it room for part of a line only. Room comes back a
// buffer at a time: reading one buffer's worth and writing all but 20 bytes
// of it again leaves room for 20. False where the terminal would not.
bool leave_room_for_part_of_a_line(const Terminal& terminal, int filler) {
    const std::string feeds(256, '\n');
    while (::write(filler, feeds.data(), 100) > 0) {
    }
    char taken[500];
    for (std::size_t got = 0; got < sizeof taken;) {
        const ssize_t n = ::read(terminal.reader.get(), taken, sizeof taken - got);
        if (n <= 0)
            return false;
        got += static_cast<std::size_t>(n);
    }
    std::this_thread::sleep_for(50ms);
    return ::write(filler, feeds.data(), 256) == 256 && ::write(filler, feeds.data(), 236) == 236;
}

// Whether a process waits in the system call of that number.
bool in_system_call(pid_t pid, long number) {
    long now = -1;
    std::istringstream(read_whole("/proc/" + std::to_string(pid) + "/syscall")) >> now;
    return now == number;
}

// Whether done() comes true within a start's time.
template <class Done> bool wait_until(Done done) {
    for (const auto end = Clock::now() + at_once; Clock::now() < end;) {
        if (done())
            return true;
        std::this_thread::sleep_for(20ms);
    }
    return done();
}

// What the terminal holds once its program has written nothing for a
// moment, read without waiting.
std::string read_until_quiet(int reader) {
    std::string text, more;
    do {
        more = drain(reader);
        text += more;
        std::this_thread::sleep_for(200ms);
    } while (!more.empty());
    return text;
}

TEST(CutLine, OnANonBlockingTerminalThatTakesPartTheNextLineStartsOnItsOwn) {
    // Another process has left the terminal's open file description
    // non-blocking, and it has room for part of a line: the write takes that
    // part and refuses the rest at once. By the next line the reader has
    // taken everything.
    for (int attempt = 0; attempt < 20; ++attempt) {
        Terminal terminal = open_terminal();
        ASSERT_EQ(::fcntl(terminal.side.get(), F_SETFL, O_NONBLOCK), 0);
        if (!leave_room_for_part_of_a_line(terminal, terminal.side.get()))
            continue;
        Child child({.error = terminal.side.get()});
        wait_until([&] { return stats_of(child.pid()).write_calls > 0; });
        std::this_thread::sleep_for(200ms);
        const long long written = stats_of(child.pid()).written;
        ASSERT_TRUE(child.running());
        if (written <= 0 || written >= static_cast<long long>(expected_line(0).size()))
            continue; // the terminal's room was not part of a line

        ::fcntl(terminal.reader.get(), F_SETFL, O_NONBLOCK);
        const std::string before = read_until_quiet(terminal.reader.get());
        const auto start = before.find_first_not_of('\n');
        ASSERT_NE(start, std::string::npos) << "nothing of the first line reached the terminal";
        std::string text = before.substr(start);
        for (const auto end = Clock::now() + period + 15s;
             !(text.ends_with('\n') && lines_of(text).size() >= 2) && Clock::now() < end;) {
            text += drain(terminal.reader.get());
            std::this_thread::sleep_for(50ms);
        }
        const auto lines = lines_of(text);
        ASSERT_EQ(lines.size(), 2u) << text;
        EXPECT_EQ(shape_of(lines[0]), Shape::cut_notice) << lines[0];
        EXPECT_EQ(lines[0].size(), static_cast<std::size_t>(written)) << lines[0];
        EXPECT_EQ(shape_of(lines[1]), Shape::notice) << lines[1];
        EXPECT_TRUE(text.ends_with('\n'));
        return;
    }
    GTEST_SKIP() << "skipped: could not leave the terminal room for only part of a line";
}

TEST(CutLine, StoppedInAWriteToABackedUpTerminalItStillWritesTheWholeLine) {
    // Nobody reads the terminal and it has room for part of a line, so the
    // write waits for more; a stop and continue there (Ctrl-Z and fg, a
    // debugger, a cgroup freezer) ends it with only that part written.
    for (int attempt = 0; attempt < 20; ++attempt) {
        Terminal terminal = open_terminal();
        // Filled through a description of its own, so that the program's
        // stays blocking.
        Fd filler = open_file(::ptsname(terminal.reader.get()), O_WRONLY | O_NOCTTY | O_NONBLOCK);
        if (!leave_room_for_part_of_a_line(terminal, filler.get()))
            continue;

        Child child({.error = terminal.side.get()});
        // Started slowly under an emulator on a busy machine: stopped once it
        // waits in the write, and read once the write has ended.
        const auto blocked = [&] { return in_system_call(child.pid(), SYS_write); };
        wait_until([&] { return blocked() || stats_of(child.pid()).write_calls > 0; });
        if (!blocked())
            continue; // the terminal had room for the whole line
        ::kill(child.pid(), SIGSTOP);
        std::this_thread::sleep_for(100ms);
        ::kill(child.pid(), SIGCONT);
        wait_until([&] { return stats_of(child.pid()).written > 0; });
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

#endif

} // namespace
} // namespace hestrum::test
