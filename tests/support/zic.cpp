#include "zic.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace hestrum::test::zic {
namespace {

constexpr const char* leap_list = "/usr/share/zoneinfo/leapseconds";

} // namespace

const char* missing() {
    if (::access(leap_list, R_OK) != 0 || std::system("command -v zic >/dev/null") != 0)
        return "skipped: needs zic (package libc-bin) and /usr/share/zoneinfo/leapseconds "
               "(package tzdata)";
    return nullptr;
}

std::string compile(const std::string& dir, const std::string& source, const std::string& zone,
                    const std::string& options, const std::string& extra_leaps) {
    std::error_code failed;
    if (!std::filesystem::create_directories(dir, failed))
        return "";
    const std::string source_file = dir + "/zone.src", leaps = dir + "/leapseconds";
    std::ofstream(source_file) << source;
    // Without its expiry line: glibc's zic cuts a zone at the table's
    // expiry, and leaves the rule out.
    {
        std::ifstream in(leap_list);
        std::ofstream out(leaps);
        for (std::string line; std::getline(in, line);)
            if (!line.starts_with("Expires") && !line.starts_with("#expires"))
                out << line << "\n";
        out << extra_leaps;
    }
    const std::string command =
        "zic " + options + " -L " + leaps + " -d " + dir + " " + source_file + " 2>/dev/null";
    return std::system(command.c_str()) == 0 ? dir + "/" + zone : "";
}

} // namespace hestrum::test::zic
