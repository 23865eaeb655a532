// What the static binary must do beyond what every build does: start where
// there is nothing else at all.

#include <gtest/gtest.h>

#include <elf.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>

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

// Where PT_GNU_RELRO lies, relative to the program's load address.
struct Range {
    std::uint64_t start = 0, end = 0;
};

std::optional<Range> relro_of(const std::filesystem::path& program) {
    std::ifstream in(program, std::ios::binary);
    Elf64_Ehdr header{};
    if (!in.read(reinterpret_cast<char*>(&header), sizeof header))
        return std::nullopt;
    for (int i = 0; i < header.e_phnum; ++i) {
        Elf64_Phdr segment{};
        in.seekg(static_cast<std::streamoff>(header.e_phoff + i * sizeof segment));
        if (!in.read(reinterpret_cast<char*>(&segment), sizeof segment))
            return std::nullopt;
        if (segment.p_type == PT_GNU_RELRO)
            return Range{segment.p_vaddr, segment.p_vaddr + segment.p_memsz};
    }
    return std::nullopt;
}

TEST(Static, RelocatedDataIsReadOnlyOnceStarted) {
    // No loader protects a static program's RELRO: its own start must, or
    // the GOT and init arrays stay writable for the whole run.
    const std::filesystem::path program = std::filesystem::canonical(program_command().back());
    const auto relro = relro_of(program);
    ASSERT_TRUE(relro) << program << " has no PT_GNU_RELRO";
    Pipe error = make_pipe();
    Child child({.error = error.write.get()});
    ASSERT_TRUE(LineReader(error.read.get()).next(at_once)) << "no first line";
    std::ifstream maps("/proc/" + std::to_string(child.pid()) + "/maps");
    const auto page = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
    std::optional<std::uint64_t> base;
    std::uint64_t checked = 0;
    for (std::string line; std::getline(maps, line);) {
        std::istringstream fields(line);
        std::string range, mode, offset, device, inode, path;
        fields >> range >> mode >> offset >> device >> inode >> path;
        if (path != program.string())
            continue;
        const std::uint64_t from = std::stoull(range.substr(0, range.find('-')), nullptr, 16);
        const std::uint64_t to = std::stoull(range.substr(range.find('-') + 1), nullptr, 16);
        if (!base && std::stoull(offset, nullptr, 16) == 0)
            base = from;
        if (!base)
            continue;
        // The pages wholly inside RELRO; the last may share its page with data.
        const std::uint64_t start = (*base + relro->start) & ~(page - 1);
        const std::uint64_t end = (*base + relro->end) & ~(page - 1);
        if (to <= start || from >= end)
            continue;
        EXPECT_EQ(mode.find('w'), std::string::npos) << "writable after start: " << line;
        checked += std::min(to, end) - std::max(from, start);
    }
    ASSERT_TRUE(base) << "the program is not mapped from " << program;
    EXPECT_GT(checked, 0u) << "no page of RELRO found mapped";
}

} // namespace
} // namespace hestrum::test
