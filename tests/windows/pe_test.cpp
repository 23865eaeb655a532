// Reads the headers and the import table of the built hestrum.exe: it must
// be a 64-bit console program that Windows 7 loads, needing no DLL beside
// it and no function that Windows 7 lacks.

#include <gtest/gtest.h>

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

TEST(WindowsImage, ImportsOnlyWhatWindows7Has) {
    const Image image(HESTRUM_EXE);
    ASSERT_FALSE(image.empty()) << HESTRUM_EXE;
    // Every function here is exported by the Windows 7 x64 KERNEL32.dll or
    // msvcrt.dll. A new import must be checked against Windows 7 before it
    // is added.
    const std::map<std::string, std::set<std::string>> windows7 = {
        {"kernel32.dll",
         {"__C_specific_handler",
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

} // namespace
