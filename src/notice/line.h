#pragma once

#include <cstddef>
#include <span>
#include <string_view>

#include "time/calendar.h"

namespace hestrum {

// Room for the longest notice: the 25 fixed characters, a 253-character
// host, "/register" and spare.
inline constexpr std::size_t line_capacity = 512;

// Builds "YYYY/MM/DD hh:mm:ss INFO <message>\n" into out and returns its
// length. A message too long for out is cut so that the line still ends in
// its line feed; an out too small for even that gets nothing.
std::size_t format_info_line(std::span<char> out, const CivilTime& time, std::string_view message);

} // namespace hestrum
