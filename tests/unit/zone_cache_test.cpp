#include <gtest/gtest.h>

#include "time/zone_cache.h"

namespace hestrum {
namespace {

using Action = ZoneStep::Action;

constexpr std::int64_t now = 1'750'000'000;

// A zone file as stat shows it, last changed a minute ago.
constexpr FileIdentity file{.device = 2049,
                            .inode = 131,
                            .mode = 0100644,
                            .regular = true,
                            .size = 2298,
                            .modified_seconds = now - 60,
                            .modified_nanoseconds = 250,
                            .changed_seconds = now - 60,
                            .changed_nanoseconds = 500};

// The same file with one thing of its identity changed.
template <typename Change> FileIdentity changed(Change change) {
    FileIdentity other = file;
    change(other);
    return other;
}

TEST(ZoneCache, ReadsAgainWhereAnythingOfTheKeptFileChanged) {
    const KeptZone kept{true, file};
    const struct {
        const char* change;
        FileIdentity seen;
    } cases[] = {
        {"device", changed([](FileIdentity& f) { f.device = 2050; })},
        {"inode", changed([](FileIdentity& f) { f.inode = 132; })},
        {"permissions", changed([](FileIdentity& f) { f.mode = 0100600; })},
        {"size", changed([](FileIdentity& f) { f.size = 2299; })},
        {"modified, seconds", changed([](FileIdentity& f) { f.modified_seconds += 1; })},
        {"modified, nanoseconds", changed([](FileIdentity& f) { f.modified_nanoseconds += 1; })},
        {"changed, seconds", changed([](FileIdentity& f) { f.changed_seconds -= 1; })},
        {"changed, nanoseconds", changed([](FileIdentity& f) { f.changed_nanoseconds += 1; })},
    };
    for (const auto& c : cases)
        EXPECT_EQ(next_zone_step(kept, &c.seen), (ZoneStep{Action::read, {}})) << c.change;
    EXPECT_EQ(next_zone_step(kept, &file), (ZoneStep{Action::keep, kept}))
        << "the file as it was kept";
}

TEST(ZoneCache, StepFromWhatWasKeptAndWhatStatShows) {
    const FileIdentity fifo = changed([](FileIdentity& f) {
        f.mode = 010644;
        f.regular = false;
    });
    const FileIdentity directory = changed([](FileIdentity& f) {
        f.mode = 040755;
        f.regular = false;
    });
    const struct {
        const char* what;
        KeptZone kept;
        const FileIdentity* seen;
        ZoneStep step;
    } cases[] = {
        {"first line", {}, &file, {Action::read, {}}},
        {"unsettled, same file", {false, file}, &file, {Action::read, {}}},
        {"no file, nothing kept", {}, nullptr, {Action::utc, {}}},
        {"no file where one was kept", {true, file}, nullptr, {Action::utc, {}}},
        {"a FIFO, nothing kept", {}, &fifo, {Action::utc, {true, fifo}}},
        {"a FIFO where a file was kept", {true, file}, &fifo, {Action::utc, {true, fifo}}},
        {"the same FIFO", {true, fifo}, &fifo, {Action::keep, {true, fifo}}},
        {"a directory where a FIFO was",
         {true, fifo},
         &directory,
         {Action::utc, {true, directory}}},
        {"a file where a FIFO was", {true, fifo}, &file, {Action::read, {}}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(next_zone_step(c.kept, c.seen), c.step) << c.what;
}

TEST(ZoneCache, KeepsNoReadingOfAFileChangedWithinTwoSecondsOfNow) {
    const struct {
        std::int64_t changed_ago;
        bool settled;
    } cases[] = {
        {60, true},
        {3, true},
        {2, false},
        {1, false},
        {0, false},
        // A file changed "in the future", as after the clock was set back.
        {-1, false},
        {-2, false},
        {-3, true},
        {-3600, true},
    };
    for (const auto& c : cases) {
        const FileIdentity opened =
            changed([&](FileIdentity& f) { f.changed_seconds = now - c.changed_ago; });
        EXPECT_EQ(kept_after_reading(opened, now), (KeptZone{c.settled, opened}))
            << "changed " << c.changed_ago << " s ago";
    }
}

TEST(ZoneCache, SettlesWhatIsNoRegularFileOnceOpenedAtOnce) {
    // Swapped for a FIFO between stat and open, just now.
    const FileIdentity fifo = changed([](FileIdentity& f) {
        f.mode = 010644;
        f.regular = false;
        f.changed_seconds = now;
    });
    EXPECT_EQ(kept_after_reading(fifo, now), (KeptZone{true, fifo}));
}

TEST(ZoneCache, ARacyReadingIsReadAgainOnTheNextLine) {
    const FileIdentity fresh = changed([](FileIdentity& f) { f.changed_seconds = now; });
    const KeptZone kept = kept_after_reading(fresh, now);
    EXPECT_EQ(next_zone_step(kept, &fresh).action, Action::read);
    // Once the window has passed, the next reading is kept.
    const KeptZone later = kept_after_reading(fresh, now + 3);
    EXPECT_EQ(next_zone_step(later, &fresh).action, Action::keep);
}

} // namespace
} // namespace hestrum
