// Stopped from outside, it ends at once and writes nothing on the way out,
// also as the first process of a PID namespace, as in a container, where it
// also reaps the orphans it adopts.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "child.h"
#include "fd.h"
#include "notice.h"
#include "program.h"

namespace hestrum::test {
namespace {

std::string signal_name(const ::testing::TestParamInfo<int>& p) {
    return sigabbrev_np(p.param);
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

INSTANTIATE_TEST_SUITE_P(Signals, Stopping, ::testing::Values(SIGINT, SIGTERM, SIGHUP),
                         signal_name);

// As the first process of a PID namespace, as in a container, the kernel
// gives it no default action for these signals; they must end it all the
// same, with the status a shell shows for them.
// Why the program cannot be the first process of a PID namespace of its own
// here, or nullptr.
const char* without_pid_namespace() {
    return run({"unshare", "--pid", "--fork", "--", "true"})
               ? nullptr
               : "skipped: this run may not make a PID namespace (that takes root)";
}

// The program as the first process of a PID namespace of its own, which
// ends with unshare: the test stops unshare, and the kernel would give the
// program no signal of its own to end by.
std::vector<std::string> as_first_process() {
    std::vector<std::string> command{"unshare", "--pid", "--fork", "--kill-child", "--"};
    for (const auto& word : program_command())
        command.push_back(word);
    return command;
}

// The first process of the namespace the program at the far end of
// outer's "unshare --pid --fork" runs in, or "".
std::string first_process_inside(pid_t outer) {
    const std::string pid = std::to_string(outer);
    std::string inner;
    std::ifstream("/proc/" + pid + "/task/" + pid + "/children") >> inner;
    return inner;
}

class StoppingAsFirstProcess : public ::testing::TestWithParam<int> {};

TEST_P(StoppingAsFirstProcess, EndsAtOnceWithTheSignalsStatus) {
    if (const char* why = without_pid_namespace())
        GTEST_SKIP() << why;
    Pipe error = make_pipe();
    Child outer({.command = as_first_process(), .error = error.write.get()});
    LineReader lines(error.read.get());
    ASSERT_TRUE(lines.next(at_once));
    error.write = Fd();
    const std::string inner = first_process_inside(outer.pid());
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

INSTANTIATE_TEST_SUITE_P(Signals, StoppingAsFirstProcess,
                         ::testing::Values(SIGINT, SIGTERM, SIGHUP), signal_name);

// The children of a process, each with its state.
std::vector<std::pair<std::string, char>> children_of(const std::string& pid) {
    std::vector<std::pair<std::string, char>> children;
    std::istringstream list(read_whole("/proc/" + pid + "/task/" + pid + "/children"));
    for (std::string child; list >> child;) {
        const std::string stat = read_whole("/proc/" + child + "/stat");
        const auto close = stat.rfind(')');
        children.emplace_back(child, close == std::string::npos ? '?' : stat[close + 2]);
    }
    return children;
}

TEST(FirstProcess, ReapsTheOrphansItAdoptsAndCutsNoLine) {
    if (const char* why = without_pid_namespace())
        GTEST_SKIP() << why;
    // A full pipe: the program's first write waits while orphans come and
    // go. It is filled through a description of its own, so that the
    // program's stays blocking.
    Pipe error = make_pipe();
    Fd filler = open_file(("/proc/self/fd/" + std::to_string(error.write.get())).c_str(),
                          O_WRONLY | O_NONBLOCK);
    const std::string feeds(4096, '\n');
    while (::write(filler.get(), feeds.data(), feeds.size()) > 0) {
    }
    while (::write(filler.get(), feeds.data(), 1) > 0) {
    }
    Child outer({.command = as_first_process(), .error = error.write.get()});
    std::string inner;
    for (int tries = 0; inner.empty() && tries < 200; ++tries) {
        std::this_thread::sleep_for(10ms);
        inner = first_process_inside(outer.pid());
    }
    ASSERT_FALSE(inner.empty()) << "no program inside the namespace";
    std::this_thread::sleep_for(500ms);

    // Each shell leaves its sleeps behind, for the program to adopt.
    for (int round = 0; round < 3; ++round)
        ASSERT_TRUE(run({"nsenter", "--target", inner, "--pid", "--", "sh", "-c",
                         "sleep 0.5 & sleep 0.6 & sleep 0.7 &"}));
    const auto adopted = children_of(inner);
    EXPECT_GE(adopted.size(), 1u) << "the program adopted no orphan";
    std::this_thread::sleep_for(1500ms);
    for (const auto& [child, state] : children_of(inner))
        ADD_FAILURE() << "child " << child << " left in state " << state;

    ::fcntl(error.read.get(), F_SETFL, O_NONBLOCK);
    std::string text;
    const auto deadline = std::chrono::steady_clock::now() + at_once;
    while (lines_of(text).empty() && std::chrono::steady_clock::now() < deadline) {
        text += drain(error.read.get());
        std::this_thread::sleep_for(20ms);
    }
    const auto lines = lines_of(text);
    ASSERT_FALSE(lines.empty()) << "no line after the pipe was drained";
    for (const auto& line : lines)
        EXPECT_EQ(shape_of(line), Shape::notice) << line;
    EXPECT_TRUE(text.ends_with('\n')) << "the line was cut";
}

} // namespace
} // namespace hestrum::test
