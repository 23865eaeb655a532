// Writes the fuzzers' seeds: every zone file of the system, the rules at
// their ends, and the tests' own well-formed and malformed zone files.
// Usage: write_seeds ZONEINFO ZONE_SEEDS RULE_SEEDS

#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <set>
#include <string>

#include "tzif.h"

namespace fs = std::filesystem;

namespace {

void write(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

std::string text(const hestrum::test::tzif::Bytes& bytes) {
    return {bytes.begin(), bytes.end()};
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::cerr << "usage: write_seeds ZONEINFO ZONE_SEEDS RULE_SEEDS\n";
        return 2;
    }
    const fs::path zones = argv[2], rules = argv[3];
    fs::create_directories(zones);
    fs::create_directories(rules);

    std::set<std::string> footers;
    int count = 0;
    std::error_code error;
    for (const auto& entry : fs::recursive_directory_iterator(argv[1], error)) {
        if (!entry.is_regular_file() || entry.file_size() > 64 * 1024)
            continue;
        std::ifstream in(entry.path(), std::ios::binary);
        const std::string data((std::istreambuf_iterator<char>(in)), {});
        if (!data.starts_with("TZif"))
            continue;
        write(zones / ("system-" + std::to_string(++count)), data);
        // The footer is the last line of a version 2 file.
        if (const auto open = data.rfind('\n', data.size() - 2);
            data.ends_with('\n') && open != std::string::npos)
            footers.insert(data.substr(open + 1, data.size() - open - 2));
    }
    int rule = 0;
    for (const auto& footer : footers)
        write(rules / ("system-" + std::to_string(++rule)), footer);

    write(zones / "well-formed", text(hestrum::test::tzif::well_formed()));
    int malformed = 0;
    for (const auto& c : hestrum::test::tzif::malformed())
        write(zones / ("malformed-" + std::to_string(++malformed)), text(c.data));
    std::cout << count << " system zone files, " << footers.size() << " rules, " << malformed
              << " malformed files\n";
    return count > 0 ? 0 : 1;
}
