#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <ctime>

#include "platform/system.h"
#include "platform/zone.h"

namespace hestrum {
namespace {

// The system's zone setting. TZ is not consulted: nothing from the
// environment may change what the program writes.
constexpr const char* zone_path = "/etc/localtime";

// The zone last read from zone_path and the identity of the file it came
// from; used only under the logger's lock.
struct {
    Zone zone;
    bool read = false;
    struct stat file {};
} current;

// Static, so that reading a zone allocates nothing; real zone files are a
// few KiB.
unsigned char zone_bytes[64 * 1024];

bool same_file(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
           a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
           a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

// Even an unreadable file is remembered, so it is not tried again per line.
void read_zone(const struct stat& seen) {
    current.zone.reset_to_utc();
    current.read = true;
    current.file = seen;
    const int fd = ::open(zone_path, O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return;
    std::size_t size = 0;
    bool fits = ::fstat(fd, &current.file) == 0;
    while (fits) {
        const ssize_t got = ::read(fd, zone_bytes + size, sizeof zone_bytes - size);
        if (got <= 0) {
            fits = got == 0;
            break;
        }
        size += static_cast<std::size_t>(got);
        fits = size < sizeof zone_bytes;
    }
    ::close(fd);
    if (fits)
        current.zone.load({zone_bytes, size});
}

// One stat per line follows a changed zone setting without re-reading an
// unchanged file.
void refresh_zone() {
    struct stat now {};
    if (::stat(zone_path, &now) != 0) {
        if (current.read)
            current.zone.reset_to_utc();
        current.read = false;
        return;
    }
    if (!current.read || !same_file(now, current.file))
        read_zone(now);
}

long long to_nanoseconds(const timespec& t) {
    return t.tv_sec * 1'000'000'000LL + t.tv_nsec;
}

} // namespace

LocalTime local_time_now() {
    refresh_zone();
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return civil_time(now.tv_sec + current.zone.utc_offset(now.tv_sec));
}

void write_to_stderr(std::span<const char> bytes) {
    // A reader that has gone away must cost one failed write, not the
    // process: take EPIPE instead of SIGPIPE.
    static const bool sigpipe_ignored = [] {
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        return ::sigaction(SIGPIPE, &ignore, nullptr) == 0;
    }();
    static_cast<void>(sigpipe_ignored);
    static_cast<void>(::write(STDERR_FILENO, bytes.data(), bytes.size()));
}

void sleep_for(std::chrono::nanoseconds duration) {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    const long long deadline = to_nanoseconds(now) + duration.count();
    // Re-checked after every wake, so an interrupted sleep is never short.
    for (long long left = duration.count(); left > 0; left = deadline - to_nanoseconds(now)) {
        const timespec span{static_cast<time_t>(left / 1'000'000'000),
                            static_cast<long>(left % 1'000'000'000)};
        ::clock_nanosleep(CLOCK_MONOTONIC, 0, &span, nullptr);
        ::clock_gettime(CLOCK_MONOTONIC, &now);
    }
}

} // namespace hestrum
