// What the POSIX build must do, seen from outside through the system.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include "child.h"

namespace hestrum::testing {
namespace {

TEST(Process, LineIsOneWrite) {
    // Each write arrives as one message: the whole line, nothing more or less.
    Pipe error = make_message_pair();
    const std::time_t before = wall_seconds();
    Child child({.error = error.write.get()});
    const auto first = receive(error.read.get(), at_once);
    ASSERT_TRUE(first);
    EXPECT_TRUE(is_line_between(*first, before, wall_seconds())) << *first;
    EXPECT_FALSE(receive(error.read.get(), 1s)) << "a second write came at once";
}

TEST(Process, NoEnvironmentAtAllChangesNothing) {
    Pipe error = make_pipe();
    const std::time_t before = wall_seconds();
    Child child({.environment = std::vector<std::string>{}, .error = error.write.get()});
    const auto first = LineReader(error.read.get()).next(at_once);
    ASSERT_TRUE(first);
    EXPECT_TRUE(is_line_between(*first, before, wall_seconds())) << *first;
}

// What stands behind standard error when a write to it cannot succeed.
enum class Broken { closed, full_device, pipe_reader_gone, socket_peer_gone, file_size_limit };

const char* name_of(Broken broken) {
    const char* names[] = {"Closed", "FullDevice", "PipeReaderGone", "SocketPeerGone",
                           "FileSizeLimit"};
    return names[static_cast<int>(broken)];
}
void PrintTo(Broken broken, std::ostream* out) {
    *out << name_of(broken);
}
std::string broken_name(const ::testing::TestParamInfo<Broken>& p) {
    return name_of(p.param);
}

class BrokenStandardError : public ::testing::TestWithParam<Broken> {};

TEST_P(BrokenStandardError, IsSilentAndTheLoopGoesOn) {
    Pipe output = make_pipe();
    Fd error;
    std::vector<std::string> command;
    switch (GetParam()) {
    case Broken::closed:
        break;
    case Broken::full_device:
        error = open_file("/dev/full", O_WRONLY);
        break;
    case Broken::pipe_reader_gone:
        error = std::move(make_pipe().write);
        break;
    case Broken::socket_peer_gone:
        error = std::move(make_message_pair().write);
        break;
    case Broken::file_size_limit: {
        // A log file already at the size limit that the program is started under.
        char path[] = "/tmp/hestrum-limit-XXXXXX";
        error = Fd(::mkostemp(path, O_CLOEXEC | O_APPEND));
        ASSERT_GE(error.get(), 0);
        ::unlink(path);
        ASSERT_EQ(::ftruncate(error.get(), 1024), 0);
        command = {"prlimit", "--fsize=1024", "--"};
        command.push_back(program_command().back());
        break;
    }
    }
    Child child({.command = command, .output = output.write.get(), .error = error.get()});
    const bool writable = GetParam() != Broken::closed;

    // The first attempt comes at once and the process lives through it.
    const auto deadline = std::chrono::steady_clock::now() + at_once;
    while (writable && stats_of(child.pid()).write_calls < 1 &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(20ms);
    std::this_thread::sleep_for(500ms);
    ASSERT_TRUE(child.running()) << "ended by its first failed write";
    EXPECT_EQ(stats_of(child.pid()).write_calls, writable ? 1 : 0);

    // And it tries again one period later, still silently.
    std::this_thread::sleep_for(period + 2s);
    ASSERT_TRUE(child.running()) << "ended by its second failed write";
    const ProcessStats stats = stats_of(child.pid());
    EXPECT_EQ(stats.write_calls, writable ? 2 : 0) << "writes to a closed stream are not counted";
    EXPECT_EQ(stats.state, 'S') << "not asleep between lines";
    output.write = Fd();
    ::kill(child.pid(), SIGKILL);
    child.wait_for_end(at_once);
    EXPECT_EQ(drain(output.read.get()), "") << "reported the failure on standard output";
}

INSTANTIATE_TEST_SUITE_P(Process, BrokenStandardError,
                         ::testing::Values(Broken::closed, Broken::full_device,
                                           Broken::pipe_reader_gone, Broken::socket_peer_gone,
                                           Broken::file_size_limit),
                         broken_name);

TEST(Process, BetweenLinesItSleepsAndHoldsNothingOpen) {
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

TEST(Process, StoppedInAWriteToABackedUpTerminalStillWritesTheWholeLine) {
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
        const auto deadline = std::chrono::steady_clock::now() + at_once;
        const auto whole = [&] {
            const auto last = text.find_last_not_of('\n');
            return last != std::string::npos && last + 1 < text.size();
        };
        while (!whole() && std::chrono::steady_clock::now() < deadline) {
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

class Stopping : public ::testing::TestWithParam<int> {};

TEST_P(Stopping, EndsAtOnceByTheDefaultAction) {
    Pipe error = make_pipe();
    Child child({.error = error.write.get()});
    LineReader lines(error.read.get());
    ASSERT_TRUE(lines.next(at_once));
    error.write = Fd();
    ASSERT_EQ(::kill(child.pid(), GetParam()), 0);
    EXPECT_EQ(child.wait_for_end(at_once), GetParam());
    EXPECT_EQ(drain(error.read.get()), "") << "wrote something on the way out";
}

INSTANTIATE_TEST_SUITE_P(Process, Stopping, ::testing::Values(SIGINT, SIGTERM, SIGHUP),
                         [](const auto& p) { return std::string(sigabbrev_np(p.param)); });

// As the first process of a PID namespace, as in a container, the kernel
// gives it no default action for these signals; they must end it all the
// same, with the status a shell shows for them.
class StoppingAsFirstProcess : public ::testing::TestWithParam<int> {};

TEST_P(StoppingAsFirstProcess, EndsAtOnceWithTheSignalsStatus) {
    if (!run({"unshare", "--pid", "--fork", "--", "true"}))
        GTEST_SKIP() << "skipped: this run may not make a PID namespace (that takes root)";
    Pipe error = make_pipe();
    Child outer({.command = {"unshare", "--pid", "--fork", "--", program_command().back()},
                 .error = error.write.get()});
    LineReader lines(error.read.get());
    ASSERT_TRUE(lines.next(at_once));
    error.write = Fd();
    const std::string pid = std::to_string(outer.pid());
    std::string inner;
    std::ifstream(("/proc/" + pid + "/task/" + pid + "/children").c_str()) >> inner;
    ASSERT_FALSE(inner.empty()) << "no program inside the namespace";
    std::string status;
    for (std::ifstream in("/proc/" + inner + "/status"); std::getline(in, status);)
        if (status.starts_with("NSpid:"))
            break;
    ASSERT_TRUE(status.ends_with("\t1")) << "not the first process of its namespace: " << status;

    ASSERT_EQ(::kill(std::stoi(inner), GetParam()), 0);
    EXPECT_EQ(outer.wait_for_exit(at_once), 128 + GetParam());
    EXPECT_EQ(drain(error.read.get()), "") << "wrote something on the way out";
}

INSTANTIATE_TEST_SUITE_P(Process, StoppingAsFirstProcess,
                         ::testing::Values(SIGINT, SIGTERM, SIGHUP),
                         [](const auto& p) { return std::string(sigabbrev_np(p.param)); });

} // namespace
} // namespace hestrum::testing
