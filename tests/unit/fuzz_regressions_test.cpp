// Every input that once made the fuzzers fail, replayed through the same
// checks, so that the fault stays fixed in every build.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "zone_check.h"

namespace hestrum::fuzz {
namespace {

namespace fs = std::filesystem;

TEST(FuzzRegressions, StayFixed) {
    for (const char* target : {"zone", "zone_rule"}) {
        const fs::path folder = fs::path(HESTRUM_REGRESSIONS) / target;
        int replayed = 0;
        for (const auto& entry : fs::directory_iterator(folder)) {
            if (entry.path().filename().string().starts_with("."))
                continue;
            std::ifstream in(entry.path(), std::ios::binary);
            const std::vector<unsigned char> data((std::istreambuf_iterator<char>(in)), {});
            const std::string problem =
                std::string(target) == "zone"
                    ? check_zone_file(data)
                    : check_zone_rule({reinterpret_cast<const char*>(data.data()), data.size()});
            EXPECT_EQ(problem, "") << entry.path();
            ++replayed;
        }
        // A folder with nothing to replay would pass whatever the check does.
        EXPECT_GT(replayed, 0) << "no inputs under " << folder;
    }
}

} // namespace
} // namespace hestrum::fuzz
