// The canary that -fstack-protector checks, and what a smashed one ends in.
// MinGW's libssp would provide both, but seeds the canary through ADVAPI32,
// a DLL the program otherwise does without; this seeds it as Windows' own
// /GS cookie is seeded, from KERNEL32 and msvcrt alone, and fails as /GS
// fails.

#define _CRT_RAND_S
#include <stdlib.h>
#include <windows.h>

#include <cstdint>

namespace {

// What Windows 8 and later know to end a process at once with.
constexpr DWORD fast_fail_available = 23;           // PF_FASTFAIL_AVAILABLE
constexpr unsigned int stack_cookie_check_fail = 2; // FAST_FAIL_STACK_COOKIE_CHECK_FAILURE

} // namespace

extern "C" {

std::uintptr_t __stack_chk_guard = 0x2b992ddfa232;

// Nothing on the smashed stack is to be trusted: no handler of the
// program's own and no output. As /GS does, where the processor feature is
// there the process ends at once, reported to Windows Error Reporting;
// elsewhere the failure goes through the unhandled-exception path, which
// reports it too, and the process ends with the same status.
[[noreturn, gnu::no_stack_protector]] void __stack_chk_fail() {
    if (::IsProcessorFeaturePresent(fast_fail_available))
        asm volatile("int $0x29" : : "c"(stack_cookie_check_fail) : "memory");
    EXCEPTION_RECORD record{};
    record.ExceptionCode = STATUS_STACK_BUFFER_OVERRUN;
    record.ExceptionFlags = EXCEPTION_NONCONTINUABLE;
    record.ExceptionAddress = __builtin_return_address(0);
    CONTEXT context{};
    ::RtlCaptureContext(&context);
    EXCEPTION_POINTERS pointers{&record, &context};
    ::SetUnhandledExceptionFilter(nullptr);
    ::UnhandledExceptionFilter(&pointers);
    ::TerminateProcess(::GetCurrentProcess(), STATUS_STACK_BUFFER_OVERRUN);
    __builtin_trap();
}
}

namespace {

// Before any other constructor, and not itself checked, since the canary
// changes under it. The one thing done before main: main and all it calls
// are checked against it.
[[gnu::constructor(101), gnu::no_stack_protector]] void seed_stack_guard() {
    // The system's random generator, through msvcrt (Vista and later).
    unsigned int random[2] = {};
    ::rand_s(&random[0]);
    ::rand_s(&random[1]);
    std::uintptr_t seed = static_cast<std::uintptr_t>(random[0]) << 32 | random[1];
    // Mixed with what /GS mixes in, should the generator have failed.
    LARGE_INTEGER counter{};
    ::QueryPerformanceCounter(&counter);
    FILETIME now{};
    ::GetSystemTimeAsFileTime(&now);
    seed ^= static_cast<std::uintptr_t>(counter.QuadPart);
    seed ^= (static_cast<std::uintptr_t>(now.dwHighDateTime) << 32 | now.dwLowDateTime);
    seed ^= static_cast<std::uintptr_t>(::GetCurrentProcessId()) << 32;
    seed ^= ::GetCurrentThreadId();
    seed ^= ::GetTickCount64() << 16;
    seed ^= reinterpret_cast<std::uintptr_t>(&counter); // where ASLR put the stack
    // A zero byte at the bottom stops string functions from reading or
    // writing past it.
    __stack_chk_guard = seed & ~std::uintptr_t{0xff};
}

} // namespace
