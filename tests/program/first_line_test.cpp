// The first line: at once, exact, in local time, in one write, and nothing
// else.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <thread>

#include "child.h"
#include "fd.h"
#include "notice.h"
#include "program.h"

namespace hestrum::test {
namespace {

TEST(FirstLine, AtOnceExactInLocalTimeAndNothingElse) {
    Pipe error = make_pipe();
    Pipe output = make_pipe();
    Fd input = open_file("/dev/null", O_RDONLY);
    const std::time_t before = wall_seconds();
    Child child({.input = input.get(), .output = output.write.get(), .error = error.write.get()});
    LineReader lines(error.read.get());
    const auto first = lines.next(at_once);
    const std::time_t after = wall_seconds();
    ASSERT_TRUE(first) << "no line within " << at_once.count() << " s";
    EXPECT_TRUE(is_line_between(*first, before, after))
        << "got " << *first << "want like " << expected_line(after);
    EXPECT_FALSE(lines.next(2s)) << "more than one line at once";

    output.write = Fd();
    ::kill(child.pid(), SIGKILL);
    child.wait_for_end(at_once);
    EXPECT_EQ(drain(output.read.get()), "") << "wrote to standard output";
}

TEST(FirstLine, EndsInALineFeedAloneInAFile) {
    char path[] = "/tmp/hestrum-stderr-XXXXXX";
    Fd file(::mkstemp(path));
    ASSERT_GE(file.get(), 0);
    ::unlink(path);
    const std::time_t before = wall_seconds();
    Child child({.error = file.get()});
    std::string content;
    const auto deadline = std::chrono::steady_clock::now() + at_once;
    while (content.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(50ms);
        char buffer[512];
        const ssize_t got = ::pread(file.get(), buffer, sizeof buffer, 0);
        content.assign(buffer, static_cast<std::size_t>(got > 0 ? got : 0));
    }
    EXPECT_TRUE(is_line_between(content, before, wall_seconds())) << content;
    EXPECT_EQ(content.find('\r'), std::string::npos);
}

TEST(FirstLine, IsOneWrite) {
    // Each write arrives as one message: the whole line, nothing more or less.
    Pipe error = make_message_pair();
    const std::time_t before = wall_seconds();
    Child child({.error = error.write.get()});
    const auto first = receive(error.read.get(), at_once);
    ASSERT_TRUE(first);
    EXPECT_TRUE(is_line_between(*first, before, wall_seconds())) << *first;
    EXPECT_FALSE(receive(error.read.get(), 1s)) << "a second write came at once";
}

} // namespace
} // namespace hestrum::test
