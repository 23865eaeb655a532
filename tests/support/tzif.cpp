#include "tzif.h"

namespace hestrum::test::tzif {
namespace {

void put32(Bytes& out, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<unsigned char>(v >> shift));
}

// The 44-byte header: magic, version, 15 reserved bytes, six counts.
void put_header(Bytes& out, unsigned char version, std::initializer_list<std::uint32_t> counts) {
    out.insert(out.end(), {'T', 'Z', 'i', 'f', version});
    out.insert(out.end(), 15, 0);
    for (std::uint32_t count : counts)
        put32(out, count);
}

void put64(Bytes& out, std::int64_t v) {
    put32(out, static_cast<std::uint32_t>(static_cast<std::uint64_t>(v) >> 32));
    put32(out, static_cast<std::uint32_t>(v));
}

} // namespace

Bytes make(const std::vector<Transition>& transitions, const std::vector<int>& offsets,
           const std::string& footer, const std::vector<LeapRecord>& leaps, unsigned char version) {
    const bool first_version = version == 0;
    const auto put_time = [&](Bytes& out, std::int64_t at) {
        if (first_version)
            put32(out, static_cast<std::uint32_t>(at));
        else
            put64(out, at);
    };
    Bytes out;
    if (!first_version) {
        // The first block, for 32-bit readers, says UTC.
        put_header(out, version, {0, 0, 0, 0, 1, 4});
        out.insert(out.end(), {0, 0, 0, 0, 0, 0, 'U', 'T', 'C', 0});
    }
    put_header(out, version,
               {0, 0, static_cast<std::uint32_t>(leaps.size()),
                static_cast<std::uint32_t>(transitions.size()),
                static_cast<std::uint32_t>(offsets.size()), 4});
    for (const auto& t : transitions)
        put_time(out, t.at);
    for (const auto& t : transitions)
        out.push_back(t.type);
    for (int offset : offsets) {
        put32(out, static_cast<std::uint32_t>(offset));
        out.insert(out.end(), {0, 0});
    }
    out.insert(out.end(), {'Z', 'Z', 'Z', 0});
    for (const auto& leap : leaps) {
        put_time(out, leap.at);
        put32(out, static_cast<std::uint32_t>(leap.correction));
    }
    if (first_version)
        return out;
    out.push_back('\n');
    out.insert(out.end(), footer.begin(), footer.end());
    out.push_back('\n');
    return out;
}

Bytes well_formed() {
    return make({{946684800, 1}}, {3600, 7200}, "<+02>-2");
}

std::vector<Malformed> malformed() {
    const Bytes good = well_formed();
    const auto changed = [&](std::size_t at, unsigned char value) {
        Bytes data = good;
        data.at(at) = value;
        return data;
    };
    const auto first = [&](std::size_t count) {
        return Bytes(good.begin(), good.begin() + static_cast<long>(count));
    };
    const std::size_t second_header = 44 + 10;
    const std::size_t index = second_header + 44 + 8;
    constexpr int a_leap_year = 366 * 86400;
    return {
        {"empty", {}},
        {"not TZif", changed(0, 'X')},
        {"truncated header", first(30)},
        {"truncated data", first(index)},
        {"type index out of range", changed(index, 2)},
        {"no footer", first(good.size() - 9)},
        {"unterminated footer", first(good.size() - 1)},
        {"bad footer", make({}, {0}, "not a rule")},
        {"times out of order", make({{20, 0}, {10, 1}}, {3600, 7200}, "")},
        {"no types", make({}, {}, "")},
        {"offset of -2^31", make({{0, 1}}, {0, INT32_MIN}, "")},
        {"offset past 26 hours", make({{0, 1}}, {0, 93600}, "")},
        {"offset before -25 hours", make({}, {-90000}, "")},
        {"first leap correction 0", make({}, {0}, "", {{a_leap_year, 0}})},
        {"first correction past 1000 s", make({}, {0}, "", {{a_leap_year, 1001}})},
        {"first leap correction -2^31", make({}, {0}, "", {{a_leap_year, INT32_MIN}})},
        {"leap correction jumps by 2", make({}, {0}, "", {{a_leap_year, 1}, {2 * a_leap_year, 3}})},
        {"leap seconds a day apart",
         make({}, {0}, "", {{a_leap_year, 1}, {a_leap_year + 86400, 2}})},
        {"repeated correction before version 4",
         make({}, {0}, "", {{a_leap_year, 1}, {2 * a_leap_year, 1}}, '3')},
        {"repeated correction not last",
         make({}, {0}, "", {{a_leap_year, 1}, {2 * a_leap_year, 1}, {3 * a_leap_year, 2}}, '4')},
        {"version 4 first correction past 1000 s", make({}, {0}, "", {{a_leap_year, 1001}}, '4')},
        {"version 4 first correction -2^31", make({}, {0}, "", {{a_leap_year, INT32_MIN}}, '4')},
    };
}

} // namespace hestrum::test::tzif
