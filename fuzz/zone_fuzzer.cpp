// Arbitrary bytes as the system's zone file.

#include <cstdio>
#include <cstdlib>

#include "zone_check.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
    const std::string problem = hestrum::fuzz::check_zone_file({data, size});
    if (!problem.empty()) {
        std::fprintf(stderr, "zone file: %s\n", problem.c_str());
        std::abort();
    }
    return 0;
}
