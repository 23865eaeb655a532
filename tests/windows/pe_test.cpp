// Reads the headers and the import table of the built hestrum.exe: it must
// be a 64-bit console program that Windows 7 loads, needing no DLL beside
// it and no function that Windows 7 lacks.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

class Image {
  public:
    explicit Image(const char* path) {
        std::ifstream in(path, std::ios::binary);
        bytes_.assign(std::istreambuf_iterator<char>(in), {});
    }
    bool empty() const { return bytes_.empty(); }

    std::uint32_t u16(std::size_t at) const { return byte(at) | byte(at + 1) << 8; }
    std::uint32_t u32(std::size_t at) const { return u16(at) | u16(at + 2) << 16; }
    std::string text(std::size_t at) const {
        std::string out;
        while (at < bytes_.size() && bytes_[at] != 0)
            out += bytes_[at++];
        return out;
    }

    std::size_t pe() const { return u32(0x3c); }
    std::size_t optional_header() const { return pe() + 24; }

    // The file offset of a relative virtual address, through the sections.
    std::size_t offset_of(std::uint32_t rva) const {
        const std::size_t sections = optional_header() + u16(pe() + 20);
        for (std::uint32_t i = 0; i < u16(pe() + 6); ++i) {
            const std::size_t s = sections + i * 40;
            const std::uint32_t address = u32(s + 12), size = u32(s + 8), raw = u32(s + 20);
            if (rva >= address && rva < address + size)
                return raw + (rva - address);
        }
        return bytes_.size();
    }

    struct Directory {
        std::uint32_t rva, size;
    };
    Directory data_directory(int index) const {
        const std::size_t at = optional_header() + 112 + 8 * static_cast<std::size_t>(index);
        return {u32(at), u32(at + 4)};
    }

    // The data of the first resource of a type, down the three levels of
    // the resource tree: the type's entry, then the first name and language.
    std::string resource(std::uint32_t type) const {
        const std::size_t root = offset_of(data_directory(2).rva);
        std::size_t node = root;
        for (int level = 0; level < 3; ++level) {
            const std::uint32_t count = u16(node + 12) + u16(node + 14);
            std::uint32_t i = 0;
            while (level == 0 && i < count && u32(node + 16 + 8 * i) != type)
                ++i;
            if (i == count)
                return {};
            const std::uint32_t next = u32(node + 16 + 8 * i + 4);
            if (static_cast<bool>(next & 0x80000000u) != (level < 2))
                return {};
            node = root + (next & 0x7fffffffu);
        }
        const std::size_t data = std::min(offset_of(u32(node)), bytes_.size());
        const std::size_t end = std::min(data + u32(node + 4), bytes_.size());
        return {bytes_.begin() + static_cast<long>(data), bytes_.begin() + static_cast<long>(end)};
    }

    std::map<std::string, std::set<std::string>> imports() const {
        std::map<std::string, std::set<std::string>> all;
        const std::uint32_t table = u32(optional_header() + 112 + 8); // data directory 1
        for (std::size_t entry = offset_of(table); u32(entry + 12) != 0; entry += 20) {
            std::string dll = text(offset_of(u32(entry + 12)));
            for (auto& c : dll)
                c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            const std::uint32_t thunks = u32(entry) != 0 ? u32(entry) : u32(entry + 16);
            for (std::size_t thunk = offset_of(thunks); u32(thunk) || u32(thunk + 4); thunk += 8) {
                if (u32(thunk + 4) & 0x80000000u)
                    all[dll].insert(std::to_string(u16(thunk)).insert(0, 1, '#'));
                else
                    all[dll].insert(text(offset_of(u32(thunk)) + 2));
            }
            all[dll];
        }
        return all;
    }

  private:
    std::uint32_t byte(std::size_t at) const {
        return at < bytes_.size() ? static_cast<unsigned char>(bytes_[at]) : 0u;
    }
    std::vector<char> bytes_;
};

TEST(WindowsImage, IsA64BitConsoleProgramThatWindows7Loads) {
    const Image image(HESTRUM_EXE);
    ASSERT_FALSE(image.empty()) << HESTRUM_EXE;
    ASSERT_EQ(image.u16(0), 0x5a4du);              // "MZ"
    ASSERT_EQ(image.u32(image.pe()), 0x4550u);     // "PE\0\0"
    EXPECT_EQ(image.u16(image.pe() + 4), 0x8664u); // x86-64
    const std::size_t header = image.optional_header();
    EXPECT_EQ(image.u16(header), 0x20bu);  // PE32+
    EXPECT_EQ(image.u16(header + 68), 3u); // console subsystem
    const std::uint32_t os = image.u16(header + 40) << 16 | image.u16(header + 42);
    const std::uint32_t subsystem = image.u16(header + 48) << 16 | image.u16(header + 50);
    EXPECT_LE(os, 6u << 16 | 1u) << "operating system version above 6.1";
    EXPECT_LE(subsystem, 6u << 16 | 1u) << "subsystem version above 6.1";
    EXPECT_GE(subsystem, 5u << 16 | 2u) << "subsystem version below what x64 Windows takes";
}

TEST(WindowsImage, AsksForTheMitigationsAndCarriesItsRelocations) {
    const Image image(HESTRUM_EXE);
    ASSERT_FALSE(image.empty()) << HESTRUM_EXE;
    const std::uint32_t flags = image.u16(image.optional_header() + 70);
    EXPECT_TRUE(flags & 0x0040) << "no DYNAMIC_BASE: loaded at a fixed address";
    EXPECT_TRUE(flags & 0x0020) << "no HIGH_ENTROPY_VA: 64-bit ASLR off";
    EXPECT_TRUE(flags & 0x0100) << "no NX_COMPAT: data pages may run";
    EXPECT_TRUE(flags & 0x8000)
        << "no TERMINAL_SERVER_AWARE: Remote Desktop applies its compatibility layer to it";
    EXPECT_FALSE(image.u16(image.pe() + 22) & 0x0001) << "relocations stripped";
    EXPECT_GT(image.data_directory(5).size, 0u) << "no base relocations for ASLR to apply";
    EXPECT_EQ(image.u32(image.pe() + 8), 0u) << "a link time in the header";
}

// The UTF-16 text of a version resource, as narrow characters.
std::string narrow(const std::string& utf16) {
    std::string out;
    for (std::size_t i = 0; i + 1 < utf16.size(); i += 2)
        out += utf16[i + 1] == 0 ? utf16[i] : '?';
    return out;
}

// The value that follows a key in a version resource's string table.
std::string version_value(const std::string& text, const std::string& key) {
    std::size_t at = text.find(key + '\0');
    if (at == std::string::npos)
        return {};
    at += key.size();
    while (at < text.size() && text[at] == '\0')
        ++at;
    return text.substr(at, text.find('\0', at) - at);
}

TEST(WindowsImage, CarriesVersionInformation) {
    const Image image(HESTRUM_EXE);
    ASSERT_FALSE(image.empty()) << HESTRUM_EXE;
    const std::string version = image.resource(16);
    ASSERT_FALSE(version.empty()) << "no version resource";
    const std::size_t fixed = version.find("\xbd\x04\xef\xfe");
    ASSERT_NE(fixed, std::string::npos) << "no fixed file information";
    const auto word = [&](std::size_t at) {
        return static_cast<std::uint32_t>(static_cast<unsigned char>(version[at])) |
               static_cast<std::uint32_t>(static_cast<unsigned char>(version[at + 1])) << 8;
    };
    const std::string numbers =
        std::to_string(word(fixed + 10)) + "," + std::to_string(word(fixed + 8)) + "," +
        std::to_string(word(fixed + 14)) + "," + std::to_string(word(fixed + 12));
    EXPECT_EQ(numbers, HESTRUM_PE_VERSION) << "file version";
    const std::string text = narrow(version);
    EXPECT_EQ(version_value(text, "FileVersion"), HESTRUM_VERSION);
    EXPECT_EQ(version_value(text, "ProductVersion"), HESTRUM_VERSION);
    EXPECT_EQ(version_value(text, "ProductName"), "hestrum");
    EXPECT_EQ(version_value(text, "OriginalFilename"), "hestrum.exe");
    EXPECT_EQ(version_value(text, "FileDescription"), HESTRUM_DESCRIPTION);
    EXPECT_EQ(version_value(text, "CompanyName"), HESTRUM_AUTHORS);
    // The release's year, as the build dates it (in UTC, whatever TZ is).
    const std::string year = std::string(HESTRUM_RELEASE_DATE).substr(0, 4);
    EXPECT_EQ(version_value(text, "LegalCopyright"),
              "Copyright (c) " + year + " " + HESTRUM_AUTHORS + ", MIT License");
}

TEST(WindowsImage, ManifestRunsItAsInvokerOnEveryWindowsFrom7) {
    const Image image(HESTRUM_EXE);
    ASSERT_FALSE(image.empty()) << HESTRUM_EXE;
    const std::string manifest = image.resource(24);
    ASSERT_FALSE(manifest.empty()) << "no manifest";
    EXPECT_NE(manifest.find("level=\"asInvoker\""), std::string::npos) << manifest;
    const struct {
        const char* windows;
        const char* id;
    } systems[] = {
        {"7", "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}"},
        {"8", "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}"},
        {"8.1", "{1f676c76-80e1-4239-95bb-83d0f6d0da78}"},
        {"10 and 11", "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"},
    };
    for (const auto& system : systems)
        EXPECT_NE(manifest.find(std::string("<supportedOS Id=\"") + system.id + "\"/>"),
                  std::string::npos)
            << "Windows " << system.windows;
}

TEST(WindowsImage, ImportsOnlyWhatWindows7Has) {
    const Image image(HESTRUM_EXE);
    ASSERT_FALSE(image.empty()) << HESTRUM_EXE;
    // Every function here is exported by the Windows 7 x64 KERNEL32.dll or
    // msvcrt.dll. A new import must be checked against Windows 7 before it
    // is added.
    const std::map<std::string, std::set<std::string>> windows7 = {
        {"kernel32.dll",
         {"__C_specific_handler",
          "AcquireSRWLockExclusive",
          "AddVectoredExceptionHandler",
          "CloseHandle",
          "CreateEventA",
          "CreateSemaphoreA",
          "DeleteCriticalSection",
          "DuplicateHandle",
          "EnterCriticalSection",
          "FormatMessageA",
          "GetCurrentProcess",
          "GetCurrentProcessId",
          "GetCurrentThread",
          "GetCurrentThreadId",
          "GetHandleInformation",
          "GetLastError",
          "GetLocalTime",
          "GetModuleHandleA",
          "GetModuleHandleW",
          "GetProcAddress",
          "GetProcessAffinityMask",
          "GetStartupInfoA",
          "GetStdHandle",
          "GetSystemTimeAsFileTime",
          "GetThreadContext",
          "GetThreadPriority",
          "GetTickCount",
          "GetTickCount64",
          "InitializeCriticalSection",
          "IsDBCSLeadByteEx",
          "IsDebuggerPresent",
          "IsProcessorFeaturePresent",
          "LeaveCriticalSection",
          "LoadLibraryA",
          "LoadLibraryW",
          "LocalFree",
          "MultiByteToWideChar",
          "OpenProcess",
          "OutputDebugStringA",
          "QueryPerformanceCounter",
          "QueryPerformanceFrequency",
          "RaiseException",
          "ReleaseSemaphore",
          "ReleaseSRWLockExclusive",
          "RemoveVectoredExceptionHandler",
          "ResetEvent",
          "ResumeThread",
          "RtlAddFunctionTable",
          "RtlCaptureContext",
          "RtlLookupFunctionEntry",
          "RtlUnwindEx",
          "RtlVirtualUnwind",
          "SetEvent",
          "SetLastError",
          "SetProcessAffinityMask",
          "SetThreadContext",
          "SetThreadPriority",
          "SetUnhandledExceptionFilter",
          "Sleep",
          "SuspendThread",
          "TerminateProcess",
          "TlsAlloc",
          "TlsFree",
          "TlsGetValue",
          "TlsSetValue",
          "TryEnterCriticalSection",
          "UnhandledExceptionFilter",
          "VirtualProtect",
          "VirtualQuery",
          "WaitForMultipleObjects",
          "WaitForSingleObject",
          "WideCharToMultiByte",
          "WriteFile"}},
        {"msvcrt.dll",
         {"__C_specific_handler",
          "___lc_codepage_func",
          "___mb_cur_max_func",
          "__getmainargs",
          "__initenv",
          "__iob_func",
          "__set_app_type",
          "__setusermatherr",
          "_acmdln",
          "_amsg_exit",
          "_beginthreadex",
          "_cexit",
          "_close",
          "_commode",
          "_endthreadex",
          "_errno",
          "_fmode",
          "_initterm",
          "_lock",
          "_onexit",
          "_read",
          "_setjmp",
          "_strdup",
          "_ultoa",
          "_unlock",
          "abort",
          "calloc",
          "exit",
          "fprintf",
          "fputc",
          "fputs",
          "free",
          "fwrite",
          "localeconv",
          "longjmp",
          "malloc",
          "memchr",
          "memcmp",
          "memcpy",
          "memmove",
          "memset",
          "printf",
          "realloc",
          "signal",
          "strcmp",
          "strerror",
          "strlen",
          "strncmp",
          "vfprintf",
          "wcslen"}},
    };
    const auto imports = image.imports();
    for (const auto& [dll, functions] : imports) {
        const auto known = windows7.find(dll);
        ASSERT_NE(known, windows7.end()) << "imports from " << dll;
        for (const auto& function : functions)
            EXPECT_TRUE(known->second.contains(function)) << dll << " " << function;
    }
    EXPECT_TRUE(imports.contains("kernel32.dll")) << "import table not read";
}

TEST(WindowsImage, TakesNoLockFromTheThreadLibrary) {
    // MinGW's thread library allocates a lock when it is first taken, and
    // brings these calls with it.
    const Image image(HESTRUM_EXE);
    ASSERT_FALSE(image.empty()) << HESTRUM_EXE;
    const auto kernel32 = image.imports()["kernel32.dll"];
    for (const char* call :
         {"SuspendThread", "GetThreadContext", "SetThreadContext", "OpenProcess"})
        EXPECT_FALSE(kernel32.contains(call)) << call;
    EXPECT_TRUE(kernel32.contains("AcquireSRWLockExclusive")) << "the system's lock is not taken";
}

} // namespace
