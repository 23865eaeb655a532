#include <windows.h>

#include "platform/system.h"

namespace hestrum {
namespace {

SRWLOCK line_lock = SRWLOCK_INIT;

} // namespace

// Windows' default actions already end the program as it should end, and
// a broken stream costs a failed WriteFile, not the process.
void set_up_process() {}

LineLock::LineLock() {
    ::AcquireSRWLockExclusive(&line_lock);
}

LineLock::~LineLock() {
    ::ReleaseSRWLockExclusive(&line_lock);
}

CivilTime local_time_now() {
    // The system's zone and DST settings as they are now; the C runtime's
    // TZ is not consulted.
    SYSTEMTIME now{};
    ::GetLocalTime(&now);
    return CivilTime{now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute, now.wSecond};
}

std::size_t write_to_stderr(std::span<const char> bytes) {
    // Looked up per line: the handle may be missing, or replaced.
    const HANDLE error = ::GetStdHandle(STD_ERROR_HANDLE);
    if (error == nullptr || error == INVALID_HANDLE_VALUE)
        return 0;
    // WriteFile, not the C runtime, so that "\n" is not made "\r\n". It
    // may succeed with part of the bytes written, as on a full disk.
    DWORD written = 0;
    if (!::WriteFile(error, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr))
        return 0;
    return written;
}

void sleep_for(Duration duration) {
    LARGE_INTEGER frequency{}, now{};
    ::QueryPerformanceFrequency(&frequency);
    ::QueryPerformanceCounter(&now);
    const long long per_second = frequency.QuadPart;
    const long long ns = duration.nanoseconds;
    const long long deadline = now.QuadPart + ns / 1'000'000'000 * per_second +
                               (ns % 1'000'000'000 * per_second + 999'999'999) / 1'000'000'000;
    // Sleep can return up to a clock tick early; the counter decides.
    for (long long left = deadline - now.QuadPart; left > 0; left = deadline - now.QuadPart) {
        const long long ms = (left * 1000 + per_second - 1) / per_second;
        ::Sleep(static_cast<DWORD>(ms));
        ::QueryPerformanceCounter(&now);
    }
}

} // namespace hestrum
