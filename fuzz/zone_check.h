#pragma once

// What any input must leave true of the zone reader and the rule parser.
// The fuzzers and the unit tests' replay of past findings share these.

#include <span>
#include <string>
#include <string_view>

namespace hestrum::fuzz {

// Loads data as a zone file and asks it the time at a spread of clock
// readings; returns what went wrong, or "" if nothing did.
std::string check_zone_file(std::span<const unsigned char> data);

// Parses text as a POSIX TZ rule and, if it is one, asks its offset at a
// spread of instants; returns what went wrong, or "".
std::string check_zone_rule(std::string_view text);

} // namespace hestrum::fuzz
