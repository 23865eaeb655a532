#pragma once

// Starts a program and watches it from outside: its streams, its end, and
// what the system reports of it in /proc.

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace hestrum::test {

using namespace std::chrono_literals;

// "At once" on a busy machine: far less than a period, far more than a
// start, even under an emulator.
constexpr auto at_once = 20s;
constexpr auto period = 30s;

// How the program under test is started: its executable, behind a runner
// such as wine where there is one. Each executable that tests a program
// defines it for that program.
std::vector<std::string> program_command();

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
    void reap(int options);

    pid_t pid_ = -1;
    bool reaped_ = false;
    int status_ = 0;
    bool faked_clock_ = false;
};

// A command that runs a shell script in a private mount namespace of its
// own, the script's positional parameters following it.
std::vector<std::string> in_mount_namespace(const std::string& script,
                                            const std::vector<std::string>& parameters);

// Runs a command to its end; true if it exited with 0.
bool run(const std::vector<std::string>& command);

struct ProcessStats {
    char state;            // R, S, D, Z, ...
    long long cpu_ticks;   // user plus system
    long long write_calls; // write system calls that reached a file
    long long written;     // bytes those calls wrote
    int open_files;
    long long resident_kib;
    long long sleeps; // voluntary context switches: each blocking wait is one
};
ProcessStats stats_of(pid_t pid);

} // namespace hestrum::test
