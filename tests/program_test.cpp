// What holds for the built program on every system it runs on.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <thread>

#include "child.h"

namespace hestrum::testing {
namespace {

TEST(Program, FirstLineAtOnceExactInLocalTimeAndNothingElse) {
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

TEST(Program, SecondLineOnePeriodAfterTheFirst) {
    Pipe error = make_pipe();
    const auto started = std::chrono::steady_clock::now();
    Child child({.error = error.write.get()});
    LineReader lines(error.read.get());
    ASSERT_TRUE(lines.next(at_once));
    const auto second = lines.next(period + 15s);
    const auto second_at = std::chrono::steady_clock::now();
    ASSERT_TRUE(second) << "no second line";
    // The first write ended after the start, and the wait counts from there.
    EXPECT_GE(second_at - started, period);
    const std::time_t now = wall_seconds();
    EXPECT_TRUE(is_line_between(*second, now - 2, now)) << *second;
}

TEST(Program, LineEndsInALineFeedAloneInAFile) {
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

struct Outside {
    const char* name;
    std::vector<std::string> arguments;
    std::optional<std::vector<std::string>> environment;
};
void PrintTo(const Outside& outside, std::ostream* out) {
    *out << outside.name;
}

// Variables that a program might be expected to read, and must not.
std::vector<std::string> misleading_environment() {
    std::vector<std::string> misleading{"TZDIR=/nonexistent", "LC_ALL=de_DE.UTF-8",
                                        "LANG=ja_JP.UTF-8",   "HESTRUM_NOTICE_HOST=other.example",
                                        "HESTRUM_PERIOD=1",   "PATH=/nonexistent"};
    if (!tz_is_the_system_zone())
        // Whatever zone TZ names, it must not be the system's.
        misleading.push_back(expected_line(0).starts_with("1970/01/01 09:") ? "TZ=America/New_York"
                                                                            : "TZ=Asia/Tokyo");
    return misleading;
}

class OutsideInput : public ::testing::TestWithParam<Outside> {};

TEST_P(OutsideInput, ChangesNothing) {
    Pipe input = make_pipe();
    ASSERT_EQ(::write(input.write.get(), "stop\n", 5), 5);
    Fd unread = Fd(::dup(input.read.get()));
    Pipe error = make_pipe();
    Launch launch{.arguments = GetParam().arguments,
                  .environment = GetParam().environment,
                  .input = input.read.get(),
                  .output = error.write.get(),
                  .error = error.write.get()};
    const std::time_t before = wall_seconds();
    Child child(launch);
    LineReader lines(error.read.get());
    const auto first = lines.next(at_once);
    const std::time_t after = wall_seconds();
    ASSERT_TRUE(first);
    EXPECT_TRUE(is_line_between(*first, before, after))
        << "got " << *first << "want like " << expected_line(after);
    EXPECT_FALSE(lines.next(2s)) << "wrote more than the line";
    EXPECT_TRUE(child.running());
    ::fcntl(unread.get(), F_SETFL, O_NONBLOCK);
    EXPECT_EQ(drain(unread.get()), "stop\n") << "read standard input";
}

INSTANTIATE_TEST_SUITE_P(Program, OutsideInput,
                         ::testing::Values(Outside{"Arguments",
                                                   {"--help", "-v", "--host=other.example",
                                                    "--period=1", "/dev/stdout"},
                                                   {}},
                                           Outside{"Environment", {}, misleading_environment()}),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(Program, ClosedStandardErrorKeepsItRunningSilently) {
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

// Splits what a stream holds into its lines, line feeds taken off, and
// passes over the empty ones.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t at = 0;
    for (std::size_t end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
        if (end > at)
            lines.push_back(text.substr(at, end - at));
    if (at < text.size())
        lines.push_back(text.substr(at));
    return lines;
}

std::string read_whole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

TEST(Program, FullFileSystemCutsALineAndGluesNoneOntoIt) {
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
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!done(written()) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(50ms);
        return written();
    };
    const std::string cut = wait_for([](const std::string& w) { return !w.empty(); }, at_once);
    ASSERT_FALSE(cut.empty()) << "nothing of the first line reached the log";
    std::this_thread::sleep_for(1s);
    ASSERT_EQ(::unlink((seen + "/spare").c_str()), 0);
    const std::string after = wait_for(
        [](const std::string& w) {
            const auto lines = lines_of(w);
            return w.ends_with('\n') && lines.size() >= 2;
        },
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

} // namespace
} // namespace hestrum::testing
