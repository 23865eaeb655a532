// Arbitrary text as the POSIX TZ rule at the end of a zone file.

#include <cstdio>
#include <cstdlib>

#include "zone_check.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
    const std::string problem =
        hestrum::fuzz::check_zone_rule({reinterpret_cast<const char*>(data), size});
    if (!problem.empty()) {
        std::fprintf(stderr, "zone rule: %s\n", problem.c_str());
        std::abort();
    }
    return 0;
}
