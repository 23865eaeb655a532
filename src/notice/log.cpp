#include "notice/log.h"

#include "notice/line.h"
#include "platform/system.h"

namespace hestrum::log {
namespace {

// Whether the stream holds the start of a line whose rest it refused; the
// next line then opens with a line feed, so that no two lines run together.
bool line_cut = false;

} // namespace

void info(std::string_view message) {
    const LineLock hold;
    char line[1 + line_capacity];
    line[0] = '\n';
    const std::size_t size = format_info_line({line + 1, line_capacity}, local_time_now(), message);
    const std::size_t opening = line_cut ? 1 : 0;
    const std::span<const char> whole{line + 1 - opening, opening + size};
    // The whole line goes in one write; where the stream takes only part of
    // it, the rest follows for as long as the stream takes more.
    std::size_t sent = 0;
    while (sent < whole.size()) {
        const std::size_t taken = write_to_stderr(whole.subspan(sent));
        if (taken == 0)
            break;
        sent += taken;
    }
    if (sent > 0)
        line_cut = sent > opening && sent < whole.size();
}

} // namespace hestrum::log
