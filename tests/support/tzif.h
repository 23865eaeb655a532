#pragma once

// Builds zone files byte by byte, for the tests, the fuzz checks and the
// fuzzers' seeds.

#include <cstdint>
#include <string>
#include <vector>

namespace hestrum::test::tzif {

using Bytes = std::vector<unsigned char>;

struct Transition {
    std::int64_t at;
    std::uint8_t type;
};

struct LeapRecord {
    std::int64_t at;
    std::int32_t correction;
};

// A TZif file. Of version 1 (version 0): one block of 32-bit times, and no
// footer. Of version 2 or later, as a slim zone file is laid out: an empty
// first block, then 64-bit transitions, the types, the leap records and the
// footer rule.
Bytes make(const std::vector<Transition>& transitions, const std::vector<int>& offsets,
           const std::string& footer, const std::vector<LeapRecord>& leaps = {},
           unsigned char version = '2');

// Zone files that must be refused, each with what is wrong with it.
struct Malformed {
    std::string what;
    Bytes data;
};
// A well-formed file, +01 then +02 from 2000; the malformed ones are made
// from it.
Bytes well_formed();
std::vector<Malformed> malformed();

} // namespace hestrum::test::tzif
