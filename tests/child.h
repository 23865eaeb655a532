#pragma once

// Starts the built program and watches it from outside: its streams, its
// signals, and what the system reports of it in /proc.

#include <sys/types.h>

#include <chrono>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

namespace hestrum::testing {

using namespace std::chrono_literals;

// "At once" on a busy machine: far less than a period, far more than a
// start, even under an emulator.
constexpr auto at_once = 20s;
constexpr auto period = 30s;

// How the program is started: the built executable, behind a runner such
// as wine where there is one.
std::vector<std::string> program_command();
// Whether TZ sets the system's zone for the program, as it does for a
// Windows program under wine, which takes the zone from its host.
bool tz_is_the_system_zone();
// The notice text the program was built with.
std::string notice_text();

// A file descriptor that closes itself.
class Fd {
  public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(Fd&& other) noexcept : fd_(other.release()) {}
    Fd& operator=(Fd&& other) noexcept;
    ~Fd();
    int get() const { return fd_; }
    int release();

  private:
    int fd_ = -1;
};

struct Pipe {
    Fd read, write;
};
Pipe make_pipe();
// A socket pair in which every write arrives as one message, so each write
// call the program makes can be told apart.
Pipe make_message_pair();
Fd open_file(const char* path, int flags);

// A pseudo-terminal in raw mode, so that a line feed stays one byte: the
// reader's end and the side a program writes to.
struct Terminal {
    Fd reader, side;
};
Terminal open_terminal();

struct Launch {
    std::vector<std::string> command; // default: program_command()
    std::vector<std::string> arguments;
    std::optional<std::vector<std::string>> environment; // default: this process's
    int input = -1;                                      // -1: closed
    int output = -1;
    int error = -1;
};

class Child {
  public:
    explicit Child(const Launch& launch);
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child();

    pid_t pid() const { return pid_; }
    bool running();
    // The signal that ended it, if it ended by one within the limit.
    std::optional<int> wait_for_end(std::chrono::milliseconds limit);
    // Its exit status, if it exited within the limit.
    std::optional<int> wait_for_exit(std::chrono::milliseconds limit);

  private:
    bool ended_within(std::chrono::milliseconds limit);

    pid_t pid_ = -1;
    bool reaped_ = false;
    int status_ = 0;
};

// Reads what arrives on a pipe up to a line feed, waiting at most limit.
class LineReader {
  public:
    explicit LineReader(int fd) : fd_(fd) {}
    std::optional<std::string> next(std::chrono::milliseconds limit);

  private:
    int fd_;
    std::string pending_;
};

// One message from a message pair, waiting at most limit.
std::optional<std::string> receive(int fd, std::chrono::milliseconds limit);
// Whatever can be read now without waiting; "" at end or when nothing is there.
std::string drain(int fd);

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

// An environment in which libfaketime stands between the program and its
// clocks, set as settings say.
std::vector<std::string> faked(std::vector<std::string> settings);

// A command that runs a shell script in a private mount namespace of its
// own, the script's positional parameters following it.
std::vector<std::string> in_mount_namespace(const std::string& script,
                                            const std::vector<std::string>& parameters);

// Runs a command to its end; true if it exited with 0.
bool run(const std::vector<std::string>& command);

struct ProcessStats {
    char state;            // R, S, D, ...
    long long cpu_ticks;   // user plus system
    long long write_calls; // write system calls that reached a file
    long long written;     // bytes those calls wrote
    int open_files;
    long long resident_kib;
    long long sleeps; // voluntary context switches: each blocking wait is one
};
ProcessStats stats_of(pid_t pid);

} // namespace hestrum::testing
