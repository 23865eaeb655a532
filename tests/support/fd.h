#pragma once

// File descriptors, pipes and what the tests read from them.

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>

namespace hestrum::test {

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
// The whole of a file; "" where it cannot be read.
std::string read_whole(const std::string& path);

// How many files a process holds open: this one's where pid is 0.
int open_files(pid_t pid = 0);

} // namespace hestrum::test
