#pragma once

// The program under test, as this test executable was built for it: which
// binary, behind which runner, and what can stand between it and the
// system.

#include <string>
#include <vector>

namespace hestrum::test {

// Whether TZ sets the system's zone for the program, as it does for a
// Windows program under wine, which takes the zone from its host.
bool tz_is_the_system_zone();

// Why a test that watches the program's own process (its signals, its
// counters in /proc) cannot run against this build, or nullptr where it
// can: a runner such as wine or an emulator stands in between.
const char* without_own_process();

// Why libfaketime cannot stand between this build of the program and its
// clocks, or nullptr where it can.
const char* without_faked_clock();

// An environment in which libfaketime stands between the program and its
// clocks, set as settings say.
std::vector<std::string> faked(std::vector<std::string> settings);

} // namespace hestrum::test
