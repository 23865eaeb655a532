#include "program.h"

#include "child.h"

namespace hestrum::test {

std::vector<std::string> program_command() {
    std::vector<std::string> command;
    if (*HESTRUM_RUNNER)
        command.emplace_back(HESTRUM_RUNNER);
    command.emplace_back(HESTRUM_PROGRAM);
    return command;
}

bool tz_is_the_system_zone() {
    return HESTRUM_RUNNER_TAKES_TZ;
}

const char* without_own_process() {
    return *HESTRUM_RUNNER ? "skipped: the runner stands between the test and the program's own "
                             "process"
                           : nullptr;
}

const char* without_faked_clock() {
    return *HESTRUM_NO_FAKETIME ? HESTRUM_NO_FAKETIME : nullptr;
}

std::vector<std::string> faked(std::vector<std::string> settings) {
    settings.push_back("LD_PRELOAD=" HESTRUM_FAKETIME_LIBRARY);
    return settings;
}

} // namespace hestrum::test
