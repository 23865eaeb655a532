#pragma once

// What the program's notices must be, to hold what it writes against.

#include <ctime>
#include <string>
#include <vector>

namespace hestrum::test {

// The notice text the program was built with.
std::string notice_text();

// The wall clock's second now, read as the program reads it: time() may
// lag a clock tick behind and miss the second that has just begun.
std::time_t wall_seconds();

// The zone file that sets the system's zone.
inline constexpr const char* system_zone = "/etc/localtime";

// The line the program must write at that second in a zone.
std::string expected_line(std::time_t second, const std::string& zone = system_zone);
// True if line is the expected line of a second within [from, to].
bool is_line_between(const std::string& line, std::time_t from, std::time_t to,
                     const std::string& zone = system_zone);

// What a line of the stream, its line feed taken off, is: a notice of any
// date and time, the start of one that the stream cut, or neither.
enum class Shape { notice, cut_notice, other };
Shape shape_of(const std::string& line);

// The lines of what a stream holds, line feeds taken off, the empty ones
// passed over; a last line without its line feed is kept.
std::vector<std::string> lines_of(const std::string& text);

} // namespace hestrum::test
