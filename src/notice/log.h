#pragma once

#include <string_view>

// The process-wide default logger. Its threshold is Info, its only level.
namespace hestrum::log {

// Writes one line, "YYYY/MM/DD hh:mm:ss INFO message", to standard error in
// a single write. A failed write is dropped.
void info(std::string_view message);

} // namespace hestrum::log
