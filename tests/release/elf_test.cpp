// Reads the built program's ELF headers, and the linker's map beside it:
// it must keep the hardening it is built with, whatever the toolchain's
// defaults, and the static one must hold no code of glibc or libstdc++.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <regex>
#include <string>
#include <vector>

namespace {

class Elf {
  public:
    explicit Elf(const char* path) {
        std::ifstream in(path, std::ios::binary);
        bytes_.assign(std::istreambuf_iterator<char>(in), {});
    }
    bool is_elf64() const {
        return bytes_.size() > 64 && std::memcmp(bytes_.data(),
                                                 "\x7f"
                                                 "ELF\x02",
                                                 5) == 0;
    }

    std::uint64_t u(std::size_t at, int size) const {
        std::uint64_t value = 0;
        for (int i = size - 1; i >= 0; --i)
            value = value << 8 | byte(at + static_cast<std::size_t>(i));
        return value;
    }
    std::uint32_t type() const { return static_cast<std::uint32_t>(u(16, 2)); }
    std::uint32_t machine() const { return static_cast<std::uint32_t>(u(18, 2)); }

    struct Segment {
        std::uint32_t type, flags;
        std::uint64_t offset, size;
    };
    std::vector<Segment> segments() const {
        std::vector<Segment> all;
        for (std::uint64_t i = 0; i < u(56, 2); ++i) {
            const std::size_t at = u(32, 8) + i * u(54, 2);
            all.push_back({static_cast<std::uint32_t>(u(at, 4)),
                           static_cast<std::uint32_t>(u(at + 4, 4)), u(at + 8, 8), u(at + 32, 8)});
        }
        return all;
    }
    std::optional<Segment> segment(std::uint32_t type) const {
        for (const auto& s : segments())
            if (s.type == type)
                return s;
        return std::nullopt;
    }
    // The value of a tag in the dynamic section, 0 where it is absent.
    std::uint64_t dynamic(std::uint64_t tag) const { return dynamic_entry(tag).value_or(0); }
    std::optional<std::uint64_t> dynamic_entry(std::uint64_t tag) const {
        const auto section = segment(2);
        for (std::uint64_t at = section ? section->offset : 0; section && u(at, 8) != 0; at += 16)
            if (u(at, 8) == tag)
                return u(at + 8, 8);
        return std::nullopt;
    }

    struct Section {
        std::uint32_t type, link;
        std::uint64_t address, offset, size;
    };
    std::vector<Section> sections() const {
        std::vector<Section> all;
        for (std::uint64_t i = 0; i < u(60, 2); ++i) {
            const std::size_t at = u(40, 8) + i * u(58, 2);
            all.push_back({static_cast<std::uint32_t>(u(at + 4, 4)),
                           static_cast<std::uint32_t>(u(at + 40, 4)), u(at + 16, 8), u(at + 24, 8),
                           u(at + 32, 8)});
        }
        return all;
    }
    // The address of a symbol in a symbol table of a type, if it is there.
    std::optional<std::uint64_t> symbol(std::uint32_t table_type, const std::string& name) const {
        const auto all = sections();
        for (const auto& table : all) {
            if (table.type != table_type || table.link >= all.size())
                continue;
            const Section& names = all[table.link];
            for (std::uint64_t at = table.offset; at + 24 <= table.offset + table.size; at += 24)
                if (text(names.offset + u(at, 4)) == name)
                    return u(at + 8, 8);
        }
        return std::nullopt;
    }
    // The bytes at an address, through the section that holds it.
    std::string code_at(std::uint64_t address, std::size_t count) const {
        for (const auto& s : sections())
            if (s.type == 1 && address >= s.address && address < s.address + s.size) {
                const std::size_t at = s.offset + (address - s.address);
                return {bytes_.begin() + static_cast<long>(at),
                        bytes_.begin() + static_cast<long>(std::min(at + count, bytes_.size()))};
            }
        return {};
    }

  private:
    unsigned char byte(std::size_t at) const {
        return at < bytes_.size() ? static_cast<unsigned char>(bytes_[at]) : 0;
    }
    std::string text(std::size_t at) const {
        std::string out;
        while (at < bytes_.size() && bytes_[at] != 0)
            out += bytes_[at++];
        return out;
    }
    std::vector<char> bytes_;
};

constexpr std::uint32_t pt_interp = 3, pt_gnu_stack = 0x6474e551, pt_gnu_relro = 0x6474e552;
constexpr std::uint32_t sht_symtab = 2, sht_dynsym = 11;
constexpr std::uint64_t dt_needed = 1, dt_flags = 30, dt_relr = 36, dt_flags_1 = 0x6ffffffb;
constexpr std::uint32_t em_aarch64 = 183;

// What is built: the dynamic release binary, or the static one for any Linux.
constexpr bool is_static = HESTRUM_STATIC;

TEST(Hardening, PositionIndependentWithReadOnlyRelocationsBoundAtStart) {
    const Elf elf(HESTRUM_PROGRAM);
    ASSERT_TRUE(elf.is_elf64()) << HESTRUM_PROGRAM;
    EXPECT_EQ(elf.machine(), HESTRUM_MACHINE);
    EXPECT_EQ(elf.type(), 3u) << "not position-independent (ET_DYN)";
    if (is_static) {
        EXPECT_FALSE(elf.segment(pt_interp)) << "asks for a loader: not static";
        EXPECT_EQ(elf.dynamic(dt_needed), 0u) << "needs a shared library";
    } else {
        EXPECT_TRUE(elf.segment(pt_interp)) << "a shared library, not a program";
    }
    EXPECT_TRUE(elf.dynamic(dt_flags_1) & 0x08000000) << "no DF_1_PIE";
    EXPECT_TRUE(elf.segment(pt_gnu_relro)) << "no RELRO segment";
    EXPECT_TRUE((elf.dynamic(dt_flags) & 0x8) || (elf.dynamic(dt_flags_1) & 0x1))
        << "relocations bound lazily: RELRO is only partial";
}

TEST(Hardening, StackProtectedAndNotExecutable) {
    const Elf elf(HESTRUM_PROGRAM);
    ASSERT_TRUE(elf.is_elf64()) << HESTRUM_PROGRAM;
    const auto stack = elf.segment(pt_gnu_stack);
    ASSERT_TRUE(stack) << "no GNU_STACK segment: the stack may run code";
    EXPECT_FALSE(stack->flags & 0x1) << "executable stack";
    EXPECT_TRUE(elf.symbol(is_static ? sht_symtab : sht_dynsym, "__stack_chk_fail"))
        << "no stack protector in use";
}

// Only where packing is decided either way, on musl; the dynamic build
// takes it as its compiler does.
#if HESTRUM_RELR >= 0
TEST(Hardening, RelativeRelocationsPackedWhereTheCLibraryReadsThem) {
    // musl's start reads DT_RELR from 1.2.4 on; the linker packs them for
    // an older one all the same, and that binary fails at its first line.
    const Elf elf(HESTRUM_PROGRAM);
    ASSERT_TRUE(elf.is_elf64()) << HESTRUM_PROGRAM;
    EXPECT_EQ(elf.dynamic_entry(dt_relr).has_value(), HESTRUM_RELR == 1)
        << (HESTRUM_RELR == 1 ? "relative relocations not packed"
                              : "packed relocations its C library cannot read");
}
#endif

// The static builds alone: the dynamic one links glibc, as Debian expects.
#if HESTRUM_STATIC
// What the link took from the system, as the linker's map beside the
// program names it: each archive member, and each object loaded whole
// (member empty).
struct Linked {
    std::filesystem::path file;
    std::string member;
};

std::vector<Linked> linked_from_system(const std::filesystem::path& map) {
    std::ifstream in(map);
    std::vector<Linked> all;
    // The build's own objects are named relative to it; the system's are
    // absolute, as are those of a root the build wrote.
    const std::regex member(R"(^(/\S+\.a)\(([^)\s]+)\))"), whole(R"(^LOAD (/\S+\.o)$)");
    std::smatch found;
    for (std::string line; std::getline(in, line);)
        if (std::regex_search(line, found, member))
            all.push_back({std::filesystem::path(found[1].str()).lexically_normal(), found[2]});
        else if (std::regex_match(line, found, whole))
            all.push_back({std::filesystem::path(found[1].str()).lexically_normal(), ""});
    return all;
}

bool from_musl(const Linked& linked) {
    return linked.file.parent_path().filename().string().ends_with("-linux-musl");
}

std::filesystem::path map_of(const char* program) {
    return std::filesystem::path(program).parent_path() / "hestrum.map";
}

TEST(LinkMap, StaticOnMuslsStartAndCanary) {
    const auto linked = linked_from_system(map_of(HESTRUM_PROGRAM));
    ASSERT_FALSE(linked.empty()) << "no link map beside " << HESTRUM_PROGRAM;
    const auto took = [&](const std::string& file, const std::string& member) {
        for (const auto& l : linked)
            if (from_musl(l) && l.file.filename() == file && l.member == member)
                return true;
        return false;
    };
    // rcrt1.o: musl's start for a static position-independent program.
    EXPECT_TRUE(took("rcrt1.o", "")) << "not started by musl's rcrt1.o";
    EXPECT_TRUE(took("libc.a", "__libc_start_main.lo")) << "no member of musl's libc.a";
    EXPECT_TRUE(took("libc.a", "__stack_chk_fail.lo")) << "the stack protector is not musl's";
}

TEST(LinkMap, StaticHoldsNoMemberOfGlibcOrLibstdcxx) {
    // Of the system only musl and the compiler's runtime objects; libstdc++
    // gives header templates alone, and glibc nothing.
    const auto linked = linked_from_system(map_of(HESTRUM_PROGRAM));
    ASSERT_FALSE(linked.empty()) << "no link map beside " << HESTRUM_PROGRAM;
    for (const auto& l : linked) {
        const std::string name = l.file.filename().string();
        const bool runtime = name == "crtbeginS.o" || name == "crtendS.o" || name == "libgcc.a";
        EXPECT_TRUE(from_musl(l) || (runtime && l.file.string().find("/gcc") != std::string::npos))
            << l.file.string() << (l.member.empty() ? "" : "(" + l.member + ")");
    }
}
#endif

TEST(Hardening, FunctionsStartWithABranchTarget) {
    if (!HESTRUM_CF_PROTECTION)
        GTEST_SKIP() << "skipped: this compiler has no branch-target marks";
    const Elf elf(HESTRUM_PROGRAM);
    ASSERT_TRUE(elf.is_elf64()) << HESTRUM_PROGRAM;
    const auto main = elf.symbol(sht_symtab, "main");
    ASSERT_TRUE(main) << "no symbol table to find main in";
    const std::string start = elf.code_at(*main, 4);
    if (elf.machine() == em_aarch64)
        // paciasp signs the return address and is a branch target itself;
        // bti c is one where there is nothing to sign.
        EXPECT_TRUE(start == "\x3f\x23\x03\xd5" || start == "\x5f\x24\x03\xd5")
            << "main starts with neither paciasp nor bti c";
    else
        EXPECT_EQ(start, "\xf3\x0f\x1e\xfa") << "main does not start with endbr64";
}

TEST(Release, HasNoPathThatThrows) {
    // Neither the program nor what it links throws: no C++ exception is
    // raised or caught, so none can fail on its way.
    const Elf elf(HESTRUM_PROGRAM);
    ASSERT_TRUE(elf.is_elf64()) << HESTRUM_PROGRAM;
    for (const char* name : {"__cxa_throw", "__cxa_begin_catch", "__gxx_personality_v0"})
        for (const std::uint32_t table : {sht_symtab, sht_dynsym})
            EXPECT_FALSE(elf.symbol(table, name)) << name;
}

TEST(Release, NamesItsVersionWhereStringsFindsIt) {
    std::ifstream in(HESTRUM_PROGRAM, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), {});
    EXPECT_NE(bytes.find(std::string("hestrum " HESTRUM_VERSION) + '\0'), std::string::npos);
}

} // namespace
