#include "platform/log.h"

#include <mutex>

#include "platform/line.h"
#include "platform/system.h"

namespace hestrum::log {
namespace {

// Constant-initialised, so taking it never allocates.
std::mutex lock;

} // namespace

void info(std::string_view message) {
    const std::lock_guard hold(lock);
    char line[line_capacity];
    const std::size_t size = format_info_line(line, local_time_now(), message);
    write_to_stderr({line, size});
}

} // namespace hestrum::log
