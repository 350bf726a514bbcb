// Helpers for tests that run real processes: a private temporary
// installation (IPC directory, registry file, service directory), forked
// children that are always ended, and bounded waits.
#pragma once

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <poll.h>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace corvane_test {

// A temporary directory with QEV_ROOT, QEV_IPC_DIR, QEV_REGISTRY_FILE and
// QEV_SERVICE_DIR pointing into it; removed at the end.
class TempInstallation {
public:
    TempInstallation() {
        std::string pattern = (std::filesystem::temp_directory_path() / "corvane-test-XXXXXX").string();
        char* made = ::mkdtemp(pattern.data());
        if (!made) throw std::runtime_error("mkdtemp failed");
        root_ = made;
        ::setenv("QEV_ROOT", root_.c_str(), 1);
        ::setenv("QEV_IPC_DIR", (root_ + "/ipc").c_str(), 1);
        ::setenv("QEV_REGISTRY_FILE", (root_ + "/registry.reg").c_str(), 1);
        ::setenv("QEV_SERVICE_DIR", (root_ + "/services").c_str(), 1);
    }
    ~TempInstallation() {
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }
    const std::string& root() const { return root_; }
    std::string path(const std::string& name) const { return root_ + "/" + name; }

private:
    std::string root_;
};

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
    char receive(int timeout_ms = 20000) {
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
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            wait_exit();
        }
    }
    pid_t pid() const { return pid_; }
    void kill(int sig = SIGKILL) { ::kill(pid_, sig); }
    // Waits (bounded) for the child's end; its exit status, or -1.
    int wait_exit(int timeout_ms = 20000) {
        if (pid_ <= 0) return -1;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        for (;;) {
            int status = 0;
            pid_t r = ::waitpid(pid_, &status, WNOHANG);
            if (r == pid_) {
                pid_ = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            if (r < 0 || std::chrono::steady_clock::now() > deadline) return -1;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

private:
    pid_t pid_ = -1;
};

// Polls `condition` every 5 ms for at most `timeout_ms`.
inline bool wait_until(const std::function<bool()>& condition, int timeout_ms = 20000) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

}  // namespace corvane_test
