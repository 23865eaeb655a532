#include "program.h"

namespace hestrum::test {

std::vector<std::string> program_command() {
    std::vector<std::string> command;
    if (*HESTRUM_RUNNER)
        command.emplace_back(HESTRUM_RUNNER);
    command.emplace_back(HESTRUM_PROGRAM);
    return command;
}

bool tz_is_the_system_zone() {
    return HESTRUM_UNDER_WINE;
}

const char* without_faked_clock() {
    return *HESTRUM_NO_FAKETIME ? HESTRUM_NO_FAKETIME : nullptr;
}

Launch with_faked_clock(std::vector<std::string> settings) {
    settings.push_back("LD_PRELOAD=" HESTRUM_FAKETIME_LIBRARY);
    // The sanitizers' runtime would refuse to come after libfaketime.
    if (HESTRUM_SANITIZED)
        settings.push_back("ASAN_OPTIONS=verify_asan_link_order=0");
    Launch launch{.environment = settings};
    if (*HESTRUM_CLOCK_RUNNER)
        launch.command.emplace_back(HESTRUM_CLOCK_RUNNER);
    launch.command.emplace_back(HESTRUM_PROGRAM);
    return launch;
}

} // namespace hestrum::test
