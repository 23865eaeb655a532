#pragma once

#include <cstdint>

namespace hestrum {

// What stat tells of a file, as far as the zone cache compares it: a file
// that shows all of it again is taken as unchanged.
struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint32_t mode = 0;
    bool regular = false;
    std::int64_t size = 0;
    std::int64_t modified_seconds = 0, modified_nanoseconds = 0;
    std::int64_t changed_seconds = 0, changed_nanoseconds = 0;

    bool operator==(const FileIdentity&) const = default;
};

// What is kept between lines of the zone setting: the file the zone was
// taken from, where that answer is settled, that is where it cannot change
// while the file shows the same identity.
struct KeptZone {
    bool settled = false;
    FileIdentity file{};

    bool operator==(const KeptZone&) const = default;
};

// What a line does with the zone setting: keep the zone it has, take UTC,
// or read the file again; and what is kept from then on (while reading,
// nothing is settled).
struct ZoneStep {
    enum class Action { keep, utc, read } action;
    KeptZone kept;

    bool operator==(const ZoneStep&) const = default;
};

// The step for a line, from what was kept and what stat shows now; seen is
// null where stat failed.
ZoneStep next_zone_step(const KeptZone& kept, const FileIdentity* seen);

// What a reading that went through keeps: a file read whole, good or
// malformed, or one found to be no regular file once opened, with its
// identity as the opened file shows it; settled unless it changed so close
// to the wall clock's second now that it may change again unseen.
KeptZone kept_after_reading(const FileIdentity& opened, std::int64_t wall_seconds);

} // namespace hestrum
