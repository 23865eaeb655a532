#pragma once

// What each operating system provides to the loop and the logger; one
// implementation file per system. The calls below the lock expect one
// caller at a time: the logger holds the lock around each line.

#include <cstddef>
#include <span>

#include "time/calendar.h"

namespace hestrum {

// A span of time on a clock, in nanoseconds. Not std::chrono's: in C++20
// <chrono> needs the C library's locale headers, which musl lacks.
struct Duration {
    long long nanoseconds;
};

constexpr Duration seconds(long long count) {
    return {count * 1'000'000'000};
}

// All the set-up the process needs before its first line; called once,
// first thing in main.
void set_up_process();

// Held while it lives: the one lock of the process, constant-initialised,
// so that taking it can neither allocate, fail nor throw.
class LineLock {
  public:
    LineLock();
    ~LineLock();
    LineLock(const LineLock&) = delete;
    LineLock& operator=(const LineLock&) = delete;
};

// The wall clock now, in the system's current local time zone (its setting
// at the moment of the call), fraction of the second cut off.
CivilTime local_time_now();

// Hands bytes to standard error in one write call and returns how many the
// stream took: 0 where it took none or failed. A failure is not reported:
// there is nowhere left to report it.
std::size_t write_to_stderr(std::span<const char> bytes);

// Blocks the calling thread for at least duration on a monotonic clock.
void sleep_for(Duration duration);

} // namespace hestrum
