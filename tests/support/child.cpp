#include "child.h"

#include <semaphore.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/wait.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <system_error>
#include <thread>

#include "fd.h"

extern char** environ;

namespace hestrum::test {
namespace {

// The null-terminated array of pointers that exec takes; words must outlive it.
std::vector<char*> exec_array(std::vector<std::string>& words) {
    std::vector<char*> array;
    for (auto& word : words)
        array.push_back(word.data());
    array.push_back(nullptr);
    return array;
}

} // namespace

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
    for (const auto& entry : environment)
        faked_clock_ |= entry.starts_with("LD_PRELOAD=") && entry.find("faketime") != entry.npos;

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
    for (int signal : {SIGINT, SIGTERM, SIGPIPE, SIGHUP, SIGQUIT, SIGXFSZ, SIGCHLD})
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
        reap(0);
    }
}

bool Child::running() {
    if (!reaped_)
        reap(WNOHANG);
    return !reaped_;
}

void Child::reap(int options) {
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT | options) != 0 ||
        info.si_pid != pid_)
        return;
    // libfaketime names its shared memory and semaphore by the PID and
    // leaves both when the program is killed: removed while the PID is
    // still the child's, before another process can get it.
    if (faked_clock_) {
        const std::string pid = std::to_string(pid_);
        ::shm_unlink(("/faketime_shm_" + pid).c_str());
        ::sem_unlink(("/faketime_sem_" + pid).c_str());
    }
    ::waitpid(pid_, &status_, 0);
    reaped_ = true;
}

bool Child::ended_within(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (running() && std::chrono::steady_clock::now() < deadline)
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
        const std::string text = read_whole(base + "/stat");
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
    stats.open_files = open_files(pid);
    return stats;
}

} // namespace hestrum::test
