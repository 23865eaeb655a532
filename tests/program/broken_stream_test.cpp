// A standard error that takes nothing, closed or broken, costs the line
// and never the process, and nothing is written anywhere else.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <thread>

#include "child.h"
#include "fd.h"
#include "program.h"

namespace hestrum::test {
namespace {

TEST(BrokenStream, ClosedKeepsItRunningSilently) {
    Pipe output = make_pipe();
    Fd input = open_file("/dev/null", O_RDONLY);
    Child child({.input = input.get(), .output = output.write.get()});
    std::this_thread::sleep_for(5s);
    EXPECT_TRUE(child.running());
    output.write = Fd();
    ::kill(child.pid(), SIGKILL);
    child.wait_for_end(at_once);
    EXPECT_EQ(drain(output.read.get()), "");
}

// Counted in the program's own process, which wine's, writing to its
// server too, is not.
#if !HESTRUM_UNDER_WINE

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
        for (const auto& word : program_command())
            command.push_back(word);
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

INSTANTIATE_TEST_SUITE_P(BrokenStream, BrokenStandardError,
                         ::testing::Values(Broken::closed, Broken::full_device,
                                           Broken::pipe_reader_gone, Broken::socket_peer_gone,
                                           Broken::file_size_limit),
                         broken_name);
#endif

} // namespace
} // namespace hestrum::test
