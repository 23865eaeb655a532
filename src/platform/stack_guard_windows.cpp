// The canary that -fstack-protector checks, and what a smashed one ends in.
// MinGW's libssp would provide both, but seeds the canary through ADVAPI32,
// a DLL the program otherwise does without; this seeds it as Windows' own
// /GS cookie is seeded, from KERNEL32 alone.

#include <windows.h>

#include <cstdint>

extern "C" {

std::uintptr_t __stack_chk_guard = 0x2b992ddfa232;

[[noreturn]] void __stack_chk_fail() {
    // Nothing on the smashed stack is to be trusted: no handler, no output.
    ::TerminateProcess(::GetCurrentProcess(), STATUS_STACK_BUFFER_OVERRUN);
    __builtin_unreachable();
}
}

namespace {

// Before any other constructor, and not itself checked, since the canary
// changes under it.
[[gnu::constructor(101), gnu::no_stack_protector]] void seed_stack_guard() {
    LARGE_INTEGER counter{};
    ::QueryPerformanceCounter(&counter);
    FILETIME now{};
    ::GetSystemTimeAsFileTime(&now);
    std::uintptr_t seed = static_cast<std::uintptr_t>(counter.QuadPart);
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
