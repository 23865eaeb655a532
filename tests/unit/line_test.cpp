#include <gtest/gtest.h>

#include <string>

#include "notice/line.h"

namespace hestrum {
namespace {

struct LineCase {
    CivilTime time;
    std::string_view message;
    std::string_view line;
};

TEST(NoticeLine, HasTheExactForm) {
    const LineCase cases[] = {
        {{2026, 12, 20, 14, 3, 7},
         "example.com/register",
         "2026/12/20 14:03:07 INFO example.com/register\n"},
        {{2027, 1, 2, 3, 4, 5}, "a.b/register", "2027/01/02 03:04:05 INFO a.b/register\n"},
        {{1999, 12, 31, 23, 59, 59}, "x", "1999/12/31 23:59:59 INFO x\n"},
        {{2000, 10, 10, 10, 10, 10}, "x", "2000/10/10 10:10:10 INFO x\n"},
        {{999, 9, 9, 0, 0, 0}, "x", "0999/09/09 00:00:00 INFO x\n"},
        {{5, 1, 1, 0, 0, 0}, "x", "0005/01/01 00:00:00 INFO x\n"},
        {{0, 1, 1, 0, 0, 0}, "x", "0000/01/01 00:00:00 INFO x\n"},
        {{12345, 6, 7, 8, 9, 1}, "x", "12345/06/07 08:09:01 INFO x\n"},
        {{-44, 3, 15, 12, 0, 0}, "x", "-0044/03/15 12:00:00 INFO x\n"},
        {{2026, 12, 20, 14, 3, 7}, "", "2026/12/20 14:03:07 INFO \n"},
    };
    for (const auto& c : cases) {
        char out[line_capacity];
        const std::size_t size = format_info_line(out, c.time, c.message);
        EXPECT_EQ(std::string(out, size), c.line);
    }
}

TEST(NoticeLine, LongestHostFitsWhole) {
    const std::string message = std::string(253, 'h') + "/register";
    char out[line_capacity];
    const std::size_t size = format_info_line(out, {2026, 12, 20, 14, 3, 7}, message);
    EXPECT_EQ(std::string(out, size), "2026/12/20 14:03:07 INFO " + message + "\n");
}

TEST(NoticeLine, TooLongMessageIsCutButTheLineStillEnds) {
    const CivilTime time{2026, 12, 20, 14, 3, 7};
    char out[30];
    const std::size_t size = format_info_line(out, time, "example.com/register");
    EXPECT_EQ(std::string(out, size), "2026/12/20 14:03:07 INFO exam\n");

    char tiny[25];
    EXPECT_EQ(format_info_line(tiny, time, "x"), 0u);
    char just[26];
    EXPECT_EQ(std::string(just, format_info_line(just, time, "x")), "2026/12/20 14:03:07 INFO \n");
}

} // namespace
} // namespace hestrum
