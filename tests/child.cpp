#include "child.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <thread>

extern char** environ;

namespace hestrum::testing {
namespace {

void check(bool ok, const char* what) {
    if (!ok)
        throw std::system_error(errno, std::generic_category(), what);
}

using Clock = std::chrono::steady_clock;

// The null-terminated array of pointers that exec takes; words must outlive it.
std::vector<char*> exec_array(std::vector<std::string>& words) {
    std::vector<char*> array;
    for (auto& word : words)
        array.push_back(word.data());
    array.push_back(nullptr);
    return array;
}

int milliseconds_left(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

bool wait_readable(int fd, Clock::time_point deadline) {
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, milliseconds_left(deadline));
        if (ready > 0)
            return true;
        if (ready == 0 || errno != EINTR)
            return false;
    }
}

} // namespace

std::vector<std::string> program_command() {
    std::vector<std::string> command;
#ifdef HESTRUM_RUNNER
    command.emplace_back(HESTRUM_RUNNER);
#endif
    command.emplace_back(HESTRUM_PROGRAM);
    return command;
}

bool tz_is_the_system_zone() {
#ifdef HESTRUM_RUNNER_TAKES_TZ
    return true;
#else
    return false;
#endif
}

std::string notice_text() {
    return HESTRUM_NOTICE_HOST "/register";
}

Fd& Fd::operator=(Fd&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = other.release();
    }
    return *this;
}

Fd::~Fd() {
    if (fd_ >= 0)
        ::close(fd_);
}

int Fd::release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
}

Pipe make_pipe() {
    int fds[2];
    check(::pipe2(fds, O_CLOEXEC) == 0, "pipe2");
    return {Fd(fds[0]), Fd(fds[1])};
}

Pipe make_message_pair() {
    int fds[2];
    check(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds) == 0, "socketpair");
    return {Fd(fds[0]), Fd(fds[1])};
}

Fd open_file(const char* path, int flags) {
    const int fd = ::open(path, flags | O_CLOEXEC);
    check(fd >= 0, path);
    return Fd(fd);
}

Terminal open_terminal() {
    Terminal t{Fd(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC)), {}};
    check(t.reader.get() >= 0 && ::grantpt(t.reader.get()) == 0 && ::unlockpt(t.reader.get()) == 0,
          "pseudo-terminal");
    t.side = open_file(::ptsname(t.reader.get()), O_RDWR | O_NOCTTY);
    termios raw{};
    check(::tcgetattr(t.side.get(), &raw) == 0, "tcgetattr");
    ::cfmakeraw(&raw);
    check(::tcsetattr(t.side.get(), TCSANOW, &raw) == 0, "tcsetattr");
    return t;
}

Child::Child(const Launch& launch) {
    std::vector<std::string> words = launch.command.empty() ? program_command() : launch.command;
    words.insert(words.end(), launch.arguments.begin(), launch.arguments.end());
    const std::vector<char*> argv = exec_array(words);

    std::vector<std::string> environment;
    if (launch.environment)
        environment = *launch.environment;
    else
        for (char** entry = environ; *entry; ++entry)
            environment.emplace_back(*entry);
    const std::vector<char*> envp = exec_array(environment);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const int wanted[] = {launch.input, launch.output, launch.error};
    for (int target = 0; target < 3; ++target) {
        if (wanted[target] < 0)
            posix_spawn_file_actions_addclose(&actions, target);
        else
            posix_spawn_file_actions_adddup2(&actions, wanted[target], target);
    }
    // Start it as a shell would in the foreground, whatever this process
    // inherited: default actions, nothing blocked.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults, none;
    sigemptyset(&defaults);
    for (int signal : {SIGINT, SIGTERM, SIGPIPE, SIGHUP, SIGQUIT, SIGXFSZ})
        sigaddset(&defaults, signal);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    const int error =
        ::posix_spawnp(&pid_, argv[0], &actions, &attributes, argv.data(), envp.data());
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0)
        throw std::system_error(error, std::generic_category(), "posix_spawn " + words[0]);
}

Child::~Child() {
    if (!reaped_) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status_, 0);
    }
}

bool Child::running() {
    if (reaped_)
        return false;
    if (::waitpid(pid_, &status_, WNOHANG) == pid_)
        reaped_ = true;
    return !reaped_;
}

bool Child::ended_within(std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    while (running() && Clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    return reaped_;
}

std::optional<int> Child::wait_for_end(std::chrono::milliseconds limit) {
    if (!ended_within(limit) || !WIFSIGNALED(status_))
        return std::nullopt;
    return WTERMSIG(status_);
}

std::optional<int> Child::wait_for_exit(std::chrono::milliseconds limit) {
    if (!ended_within(limit) || !WIFEXITED(status_))
        return std::nullopt;
    return WEXITSTATUS(status_);
}

std::optional<std::string> LineReader::next(std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    for (;;) {
        const auto end = pending_.find('\n');
        if (end != std::string::npos) {
            std::string line = pending_.substr(0, end + 1);
            pending_.erase(0, end + 1);
            return line;
        }
        if (!wait_readable(fd_, deadline))
            return std::nullopt;
        char buffer[512];
        const ssize_t got = ::read(fd_, buffer, sizeof buffer);
        if (got <= 0)
            return std::nullopt;
        pending_.append(buffer, static_cast<std::size_t>(got));
    }
}

std::optional<std::string> receive(int fd, std::chrono::milliseconds limit) {
    if (!wait_readable(fd, Clock::now() + limit))
        return std::nullopt;
    char buffer[4096];
    const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
    if (got <= 0)
        return std::nullopt;
    return std::string(buffer, static_cast<std::size_t>(got));
}

std::string drain(int fd) {
    std::string all;
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 0) <= 0)
            return all;
        char buffer[512];
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got <= 0)
            return all;
        all.append(buffer, static_cast<std::size_t>(got));
    }
}

std::time_t wall_seconds() {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return now.tv_sec;
}

std::string expected_line(std::time_t second, const std::string& zone) {
    // The zone file as the program reads it, whatever TZ says.
    ::setenv("TZ", (":" + zone).c_str(), 1);
    ::tzset();
    std::tm local{};
    ::localtime_r(&second, &local);
    char head[64];
    std::snprintf(head, sizeof head, "%04d/%02d/%02d %02d:%02d:%02d INFO ", local.tm_year + 1900,
                  local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    return head + notice_text() + "\n";
}

bool is_line_between(const std::string& line, std::time_t from, std::time_t to,
                     const std::string& zone) {
    for (std::time_t second = from; second <= to; ++second)
        if (line == expected_line(second, zone))
            return true;
    return false;
}

Shape shape_of(const std::string& line) {
    // 'd' stands for any digit.
    const std::string form = "dddd/dd/dd dd:dd:dd INFO " + notice_text();
    if (line.empty() || line.size() > form.size())
        return Shape::other;
    for (std::size_t i = 0; i < line.size(); ++i)
        if (form[i] == 'd' ? !std::isdigit(static_cast<unsigned char>(line[i]))
                           : line[i] != form[i])
            return Shape::other;
    return line.size() == form.size() ? Shape::notice : Shape::cut_notice;
}

std::vector<std::string> faked(std::vector<std::string> settings) {
#ifdef HESTRUM_FAKETIME_LIBRARY
    settings.push_back("LD_PRELOAD=" HESTRUM_FAKETIME_LIBRARY);
#endif
    return settings;
}

std::vector<std::string> in_mount_namespace(const std::string& script,
                                            const std::vector<std::string>& parameters) {
    std::vector<std::string> command{"unshare", "--mount", "--propagation", "private", "--",
                                     "sh",      "-c",      script,          "sh"};
    command.insert(command.end(), parameters.begin(), parameters.end());
    return command;
}

bool run(const std::vector<std::string>& command) {
    std::vector<std::string> words = command;
    const std::vector<char*> argv = exec_array(words);
    pid_t pid = -1;
    if (::posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        return false;
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

ProcessStats stats_of(pid_t pid) {
    const std::string base = "/proc/" + std::to_string(pid);
    ProcessStats stats{};
    {
        std::ifstream in(base + "/stat");
        std::string text((std::istreambuf_iterator<char>(in)), {});
        // Fields after the parenthesised name: state is 3rd, utime 14th, stime 15th.
        std::istringstream fields(text.substr(text.rfind(')') + 2));
        std::string skip;
        fields >> stats.state;
        for (int field = 4; field <= 13; ++field)
            fields >> skip;
        long long user = 0, system = 0;
        fields >> user >> system;
        stats.cpu_ticks = user + system;
    }
    {
        std::ifstream in(base + "/io");
        std::string key;
        long long value = 0;
        while (in >> key >> value)
            if (key == "syscw:")
                stats.write_calls = value;
            else if (key == "wchar:")
                stats.written = value;
    }
    {
        std::ifstream in(base + "/status");
        for (std::string line; std::getline(in, line);)
            if (line.starts_with("VmRSS:"))
                stats.resident_kib = std::stoll(line.substr(6));
            else if (line.starts_with("voluntary_ctxt_switches:"))
                stats.sleeps = std::stoll(line.substr(24));
    }
    if (DIR* dir = ::opendir((base + "/fd").c_str())) {
        while (const dirent* entry = ::readdir(dir))
            stats.open_files += entry->d_name[0] != '.';
        ::closedir(dir);
    }
    return stats;
}

} // namespace hestrum::testing
