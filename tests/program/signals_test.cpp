// Stopped from outside, it ends at once and writes nothing on the way out,
// also as the first process of a PID namespace, as in a container.

#include <gtest/gtest.h>

#include <signal.h>
#include <string.h>

#include <fstream>

#include "child.h"
#include "fd.h"
#include "program.h"

namespace hestrum::test {
namespace {

std::string signal_name(const ::testing::TestParamInfo<int>& p) {
    return sigabbrev_np(p.param);
}

class Stopping : public ::testing::TestWithParam<int> {};

TEST_P(Stopping, EndsAtOnceByTheDefaultAction) {
    if (const char* why = without_own_process())
        GTEST_SKIP() << why;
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
class StoppingAsFirstProcess : public ::testing::TestWithParam<int> {};

TEST_P(StoppingAsFirstProcess, EndsAtOnceWithTheSignalsStatus) {
    if (const char* why = without_own_process())
        GTEST_SKIP() << why;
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

INSTANTIATE_TEST_SUITE_P(Signals, StoppingAsFirstProcess,
                         ::testing::Values(SIGINT, SIGTERM, SIGHUP), signal_name);

} // namespace
} // namespace hestrum::test
