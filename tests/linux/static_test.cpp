// What the static binary must do beyond what every build does: start where
// there is nothing else at all.

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>

#include "child.h"
#include "fd.h"
#include "notice.h"

namespace hestrum::test {
namespace {

TEST(Static, RunsInAnEmptyRootWithOnlyItsZone) {
    // No C library, no loader, no /proc: the program and the zone file alone.
    if (::geteuid() != 0)
        GTEST_SKIP() << "skipped: chroot takes root";
    char root[] = "/tmp/hestrum-root-XXXXXX";
    ASSERT_TRUE(::mkdtemp(root));
    const std::filesystem::path dir = root;
    const char* const tokyo = "/usr/share/zoneinfo/Asia/Tokyo";
    std::filesystem::create_directory(dir / "etc");
    std::filesystem::copy_file(tokyo, dir / "etc/localtime");
    std::filesystem::copy_file(program_command().back(), dir / "hestrum");
    Pipe error = make_pipe();
    const std::time_t before = wall_seconds();
    std::optional<std::string> first;
    {
        Child child({.command = {"chroot", root, "/hestrum"}, .error = error.write.get()});
        first = LineReader(error.read.get()).next(at_once);
    }
    std::filesystem::remove_all(dir);
    ASSERT_TRUE(first) << "no line from the program in an empty root";
    EXPECT_TRUE(is_line_between(*first, before, wall_seconds(), tokyo))
        << "got " << *first << "want " << expected_line(wall_seconds(), tokyo);
}

} // namespace
} // namespace hestrum::test
