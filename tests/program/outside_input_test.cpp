// Nothing from outside changes what the program writes or when: arguments,
// the environment, standard input.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <optional>

#include "child.h"
#include "fd.h"
#include "notice.h"
#include "program.h"

namespace hestrum::test {
namespace {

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

INSTANTIATE_TEST_SUITE_P(
    Program, OutsideInput,
    ::testing::Values(Outside{"Arguments",
                              {"--help", "-v", "--host=other.example", "--period=1", "/dev/stdout"},
                              {}},
                      Outside{"Environment", {}, misleading_environment()},
                      Outside{"NoEnvironmentAtAll", {}, std::vector<std::string>{}}),
    [](const auto& p) { return std::string(p.param.name); });

} // namespace
} // namespace hestrum::test
