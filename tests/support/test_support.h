// Helpers for tests that run real processes: a private temporary
// installation (temp_installation.h), forked children that are always
// ended, and bounded waits.
#pragma once

#include <gtest/gtest.h>

#include "tests/support/temp_installation.h"
#include "tests/support/time_bound.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <poll.h>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <utility>
#include <unistd.h>

namespace corvane_test {

// A pipe whose reads wait at most a bound.
class SyncPipe {
  public:
    SyncPipe() {
        if (::pipe(fds_) != 0) throw std::runtime_error("pipe failed");
    }
    ~SyncPipe() {
        close_read();
        close_write();
    }
    void send(char c) {
        ssize_t n = ::write(fds_[1], &c, 1);
        (void)n;
    }
    // The next byte, or 0 after `timeout_ms` or at end of input.
    char receive(int timeout_ms = kHangMs) {
        struct pollfd p = {fds_[0], POLLIN, 0};
        if (::poll(&p, 1, timeout_ms) <= 0) return 0;
        char c = 0;
        return ::read(fds_[0], &c, 1) == 1 ? c : 0;
    }
    void close_read() {
        if (fds_[0] >= 0) ::close(fds_[0]);
        fds_[0] = -1;
    }
    void close_write() {
        if (fds_[1] >= 0) ::close(fds_[1]);
        fds_[1] = -1;
    }

  private:
    int fds_[2] = {-1, -1};
};

// Waits (bounded) for the child `pid` to end; its raw wait status, or -1
// when it has not ended in time.
inline int wait_child(pid_t pid, int timeout_ms = kHangMs) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        int status = 0;
        pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r == pid) return status;
        if (r < 0 || std::chrono::steady_clock::now() > deadline) return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// Ends the child `pid` at once and reaps it.
inline void kill_child(pid_t pid) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
}

// A forked child that runs `body` and exits with its result; killed and
// reaped by the destructor when still there.
class Child {
  public:
    explicit Child(const std::function<int()>& body) {
        pid_ = ::fork();
        if (pid_ == 0) {
            int rc = 1;
            try {
                rc = body();
            } catch (...) {
            }
            ::_exit(rc);
        }
    }
    ~Child() {
        if (pid_ > 0) kill_child(pid_);
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    pid_t pid() const { return pid_; }
    void kill(int sig = SIGKILL) { ::kill(pid_, sig); }
    // Waits (bounded) for the child's end: its exit status, 128 + the
    // signal that ended it, or -1.
    int wait_exit(int timeout_ms = kHangMs) {
        if (pid_ <= 0) return -1;
        int status = wait_child(pid_, timeout_ms);
        if (status == -1) return -1;
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

  private:
    pid_t pid_ = -1;
};

// A pid that no process has right now (a child that has already ended).
inline pid_t unused_pid() {
    pid_t pid = ::fork();
    if (pid == 0) ::_exit(0);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return pid;
}

// True when `part` occurs in `text`.
inline bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// How often `part` occurs in `text` (overlapping occurrences count).
inline size_t count_of(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// Polls `condition` every 5 ms for at most `timeout_ms`.
inline bool wait_until(const std::function<bool()>& condition, int timeout_ms = kHangMs) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// Polls `condition` every 5 ms while the work it waits for moves on: the
// bound `step_ms` applies to each step of progress (each new value of
// `progress`), not to the whole wait. A long run that keeps going is waited
// for to its end; one that shows no progress for `step_ms` is a hang.
inline bool wait_until_progressing(const std::function<bool()>& condition,
                                   const std::function<std::string()>& progress, int step_ms = kHangMs) {
    std::string seen = progress();
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(step_ms);
    while (!condition()) {
        std::string now = progress();
        if (now != seen) {
            seen = std::move(now);
            deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(step_ms);
        } else if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

}  // namespace corvane_test
