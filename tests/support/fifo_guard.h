// A FIFO put where a program expects a file, and a watchdog that frees
// anyone stuck opening or reading it: after a grace period the guard keeps
// opening the FIFO for writing and closing it again, which ends a blocked
// open or read with end of file. `freed()` tells whether that was needed,
// so a test can fail on a hang instead of hanging.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

namespace corvane_test {

class FifoGuard {
  public:
    explicit FifoGuard(const std::string& path, int grace_ms = 5000) : path_(path) {
        ::unlink(path.c_str());
        made_ = ::mkfifo(path.c_str(), 0600) == 0;
        watchdog_ = std::thread([this, grace_ms] {
            const auto grace_end = std::chrono::steady_clock::now() + std::chrono::milliseconds(grace_ms);
            while (!stop_) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                if (std::chrono::steady_clock::now() < grace_end) continue;
                // Succeeds only while somebody has the FIFO open for reading.
                const int fd = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                if (fd >= 0) {
                    freed_ = true;
                    ::close(fd);
                }
            }
        });
    }
    ~FifoGuard() {
        stop_ = true;
        watchdog_.join();
        ::unlink(path_.c_str());
    }
    FifoGuard(const FifoGuard&) = delete;
    FifoGuard& operator=(const FifoGuard&) = delete;

    bool made() const { return made_; }
    bool freed() const { return freed_; }

  private:
    std::string path_;
    bool made_ = false;
    std::atomic<bool> stop_{false};
    std::atomic<bool> freed_{false};
    std::thread watchdog_;
};

}  // namespace corvane_test
