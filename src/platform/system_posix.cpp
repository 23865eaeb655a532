#include <fcntl.h>
#include <link.h>
#include <pthread.h>
#include <sys/auxv.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <ctime>

#include "platform/system.h"
#include "time/zone.h"
#include "time/zone_cache.h"

namespace hestrum {
namespace {

pthread_mutex_t line_lock = PTHREAD_MUTEX_INITIALIZER;

// The system's zone setting. TZ is not consulted: nothing from the
// environment may change what the program writes.
constexpr const char* zone_path = "/etc/localtime";

// The zone last taken from zone_path and what is kept of the file it came
// from; used only under the line lock. What is kept comes first, beside the
// zone's counts, so that a line writes to one page of it.
struct {
    KeptZone kept;
    Zone zone;
} current;

// Static, so that reading a zone allocates nothing; real zone files are a
// few KiB, and one that fills this is taken as malformed.
unsigned char zone_bytes[64 * 1024];

FileIdentity identity(const struct stat& file) {
    return {.device = file.st_dev,
            .inode = file.st_ino,
            .mode = file.st_mode,
            .regular = S_ISREG(file.st_mode),
            .size = file.st_size,
            .modified_seconds = file.st_mtim.tv_sec,
            .modified_nanoseconds = file.st_mtim.tv_nsec,
            .changed_seconds = file.st_ctim.tv_sec,
            .changed_nanoseconds = file.st_ctim.tv_nsec};
}

// The wall clock's second now.
long long wall_seconds() {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return now.tv_sec;
}

// Until a failed open or read succeeds the zone is UTC, nothing is kept,
// and it is tried again on the next line.
void read_zone() {
    current.zone.reset_to_utc();
    // Not blocking: a FIFO put there in the meantime must not hold the loop.
    const int fd = ::open(zone_path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return;
    struct stat opened = {};
    const bool known = ::fstat(fd, &opened) == 0;
    const bool regular = known && S_ISREG(opened.st_mode);
    std::size_t size = 0;
    ssize_t got = 0;
    while (regular && size < sizeof zone_bytes &&
           (got = ::read(fd, zone_bytes + size, sizeof zone_bytes - size)) > 0)
        size += static_cast<std::size_t>(got);
    ::close(fd);
    if (!known || got < 0)
        return;
    if (regular && got == 0)
        current.zone.load({zone_bytes, size});
    current.kept = kept_after_reading(identity(opened), wall_seconds());
}

// One stat per line follows a changed zone setting without re-reading an
// unchanged file.
void refresh_zone() {
    struct stat now = {};
    const bool seen = ::stat(zone_path, &now) == 0;
    const FileIdentity file = seen ? identity(now) : FileIdentity{};
    const ZoneStep step = next_zone_step(current.kept, seen ? &file : nullptr);
    current.kept = step.kept;
    if (step.action == ZoneStep::Action::utc)
        current.zone.reset_to_utc();
    else if (step.action == ZoneStep::Action::read)
        read_zone();
}

extern "C" void end_by_signal(int signal) {
    ::_exit(128 + signal);
}

#ifdef HESTRUM_NO_LOADER
// The relocated data the linker marked read-only after start, made so: a
// dynamic loader does it, but musl's start of a static-pie leaves it
// writable. The linker aligns its end to the largest page the target
// allows, so the whole of it is covered whatever the kernel's page size.
extern "C" int protect_relro(dl_phdr_info* object, std::size_t, void*) {
    const ElfW(Addr) page = ::getauxval(AT_PAGESZ);
    for (ElfW(Half) i = 0; i < object->dlpi_phnum; ++i) {
        const ElfW(Phdr)& segment = object->dlpi_phdr[i];
        if (segment.p_type != PT_GNU_RELRO)
            continue;
        const ElfW(Addr) start = (object->dlpi_addr + segment.p_vaddr) & ~(page - 1);
        const ElfW(Addr) end =
            (object->dlpi_addr + segment.p_vaddr + segment.p_memsz) & ~(page - 1);
        if (end > start)
            ::mprotect(reinterpret_cast<void*>(start), end - start, PROT_READ);
    }
    return 1; // the program itself comes first; nothing else is loaded
}

void protect_own_relro() {
    ::dl_iterate_phdr(protect_relro, nullptr);
}
#else
void protect_own_relro() {}
#endif

long long to_nanoseconds(const timespec& t) {
    return t.tv_sec * 1'000'000'000LL + t.tv_nsec;
}

} // namespace

void set_up_process() {
    protect_own_relro();
    struct sigaction action = {};
    // A reader that has gone away or a file at its size limit must cost one
    // failed write, not the process: take EPIPE and EFBIG instead of
    // SIGPIPE and SIGXFSZ.
    action.sa_handler = SIG_IGN;
    for (const int signal : {SIGPIPE, SIGXFSZ})
        ::sigaction(signal, &action, nullptr);
    if (::getpid() != 1)
        return;
    // The first process of a PID namespace, as in a container, adopts every
    // orphan in it: with SIGCHLD ignored the kernel reaps each as it ends,
    // and no signal interrupts a write or the sleep.
    ::sigaction(SIGCHLD, &action, nullptr);
    // Nor has it a default action for signals sent from outside: there the
    // stop signals get one.
    action.sa_handler = end_by_signal;
    for (const int signal : {SIGTERM, SIGINT, SIGHUP})
        ::sigaction(signal, &action, nullptr);
}

LineLock::LineLock() {
    ::pthread_mutex_lock(&line_lock);
}

LineLock::~LineLock() {
    ::pthread_mutex_unlock(&line_lock);
}

CivilTime local_time_now() {
    refresh_zone();
    return current.zone.local_time(wall_seconds());
}

std::size_t write_to_stderr(std::span<const char> bytes) {
    const ssize_t written = ::write(STDERR_FILENO, bytes.data(), bytes.size());
    return written > 0 ? static_cast<std::size_t>(written) : 0;
}

void sleep_for(Duration duration) {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    const long long deadline = to_nanoseconds(now) + duration.nanoseconds;
    // Re-checked after every wake, so an interrupted sleep is never short.
    for (long long left = duration.nanoseconds; left > 0; left = deadline - to_nanoseconds(now)) {
        const timespec span{static_cast<time_t>(left / 1'000'000'000),
                            static_cast<long>(left % 1'000'000'000)};
        ::clock_nanosleep(CLOCK_MONOTONIC, 0, &span, nullptr);
        ::clock_gettime(CLOCK_MONOTONIC, &now);
    }
}

} // namespace hestrum
