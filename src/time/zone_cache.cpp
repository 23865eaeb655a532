#include "time/zone_cache.h"

namespace hestrum {
namespace {

// A file changed this close to its reading may change again without a
// change in its times, where the file system keeps coarse ones (FAT's are
// 2 s apart), so what was read of it is not kept.
constexpr std::int64_t racy_seconds = 2;

bool may_change_unseen(const FileIdentity& file, std::int64_t wall_seconds) {
    const std::int64_t since = wall_seconds - file.changed_seconds;
    return since >= -racy_seconds && since <= racy_seconds;
}

} // namespace

ZoneStep next_zone_step(const KeptZone& kept, const FileIdentity* seen) {
    // No file to read: UTC, and the setting is looked at again next line.
    if (seen == nullptr)
        return {ZoneStep::Action::utc, {}};
    if (kept.settled && kept.file == *seen)
        return {ZoneStep::Action::keep, kept};
    // What is no regular file gives UTC until it changes.
    if (!seen->regular)
        return {ZoneStep::Action::utc, {true, *seen}};
    return {ZoneStep::Action::read, {}};
}

KeptZone kept_after_reading(const FileIdentity& opened, std::int64_t wall_seconds) {
    return {!opened.regular || !may_change_unseen(opened, wall_seconds), opened};
}

} // namespace hestrum
