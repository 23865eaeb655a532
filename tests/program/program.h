#pragma once

// The program under test, as this test executable was built for it: which
// binary, behind which runner, and what can stand between it and the
// system.

#include <string>
#include <vector>

#include "child.h"

namespace hestrum::test {

// Whether TZ sets the system's zone for the program, as it does for a
// Windows program under wine, which takes the zone from its host.
bool tz_is_the_system_zone();

// Why libfaketime cannot stand between this build of the program and its
// clocks here, or nullptr where it can.
const char* without_faked_clock();

// The program started with libfaketime between it and its clocks, set as
// settings say: preloaded into the program where it is dynamic, else into
// the emulator that runs it, which asks the host's C library for the time.
Launch with_faked_clock(std::vector<std::string> settings);

} // namespace hestrum::test
