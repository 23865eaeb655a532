#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <regex>
#include <string>

#include "fd.h"
#include "notice/log.h"

// Every allocation in the process, the C library's own included, passes
// through here while counting is on.
extern "C" {
void* __libc_malloc(std::size_t);
void* __libc_calloc(std::size_t, std::size_t);
void* __libc_realloc(void*, std::size_t);
}

namespace {
std::atomic<bool> counting{false};
std::atomic<long> allocations{0};
void count() {
    if (counting.load(std::memory_order_relaxed))
        allocations.fetch_add(1, std::memory_order_relaxed);
}
} // namespace

extern "C" {
void* malloc(std::size_t size) {
    count();
    return __libc_malloc(size);
}
void* calloc(std::size_t count_of, std::size_t size) {
    count();
    return __libc_calloc(count_of, size);
}
void* realloc(void* old, std::size_t size) {
    count();
    return __libc_realloc(old, size);
}
}

namespace hestrum {
namespace {

using test::open_files;

TEST(Log, AllocationsInsideTheCLibraryAreCounted) {
    counting = true;
    char* copy = ::strdup("x");
    counting = false;
    std::free(copy);
    EXPECT_EQ(allocations.exchange(0), 1);
}

TEST(Log, LinesCostNoAllocationAndNoOpenFile) {
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_NONBLOCK), 0);
    const int saved = ::dup(STDERR_FILENO);
    ::dup2(fds[1], STDERR_FILENO);

    log::info("example.com/register"); // the first line reads the zone
    constexpr int lines = 1000;
    const int files_before = open_files();
    counting = true;
    for (int i = 0; i < lines; ++i)
        log::info("example.com/register");
    counting = false;
    const int files_after = open_files();

    ::dup2(saved, STDERR_FILENO);
    ::close(saved);
    ::close(fds[1]);
    std::string written;
    char buffer[4096];
    for (ssize_t got; (got = ::read(fds[0], buffer, sizeof buffer)) > 0;)
        written.append(buffer, static_cast<std::size_t>(got));
    ::close(fds[0]);

    EXPECT_EQ(allocations.load(), 0);
    EXPECT_EQ(files_after, files_before);
    const std::regex line(R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d INFO example\.com/register\n)");
    constexpr std::size_t size = 46;
    ASSERT_EQ(written.size(), (lines + 1) * size);
    for (std::size_t at = 0; at < written.size(); at += size)
        ASSERT_TRUE(std::regex_match(written.substr(at, size), line)) << written.substr(at, size);
}

} // namespace
} // namespace hestrum
