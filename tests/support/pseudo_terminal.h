// A pseudo-terminal for tests of programs that edit lines: the test types
// keys on the master side and reads what the program writes, the program
// runs on the slave side. Waits are bounded.
#pragma once

#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include "tests/support/time_bound.h"

#include <chrono>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>

namespace corvane_test {

class PseudoTerminal {
  public:
    PseudoTerminal() {
        if (::openpty(&master_, &slave_, nullptr, nullptr, nullptr) != 0) throw std::runtime_error("openpty failed");
        ::tcgetattr(slave_, &original_);
    }
    ~PseudoTerminal() {
        if (master_ >= 0) ::close(master_);
        if (slave_ >= 0) ::close(slave_);
    }
    PseudoTerminal(const PseudoTerminal&) = delete;
    PseudoTerminal& operator=(const PseudoTerminal&) = delete;

    // In a forked child: makes the terminal the child's controlling terminal
    // and its standard input, output and error.
    void become_child_stdio() {
        ::close(master_);
        ::setsid();
        ::dup2(slave_, 0);
        ::dup2(slave_, 1);
        ::dup2(slave_, 2);
        if (slave_ > 2) ::close(slave_);
    }

    // Reads the program's output until `text` appears after the last text
    // found (at most `timeout_ms`).
    bool wait_for(const std::string& text, int timeout_ms = kHangMs) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        while (output_.find(text, seen_) == std::string::npos) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            pollfd p{master_, POLLIN, 0};
            if (::poll(&p, 1, 100) > 0) {
                char chunk[1024];
                const ssize_t n = ::read(master_, chunk, sizeof chunk);
                if (n <= 0) return false;
                output_.append(chunk, static_cast<size_t>(n));
            }
        }
        seen_ = output_.find(text, seen_) + text.size();
        return true;
    }

    // Waits until the program has put the terminal into raw mode.
    bool wait_raw(int timeout_ms = kHangMs) {
        for (int waited = 0; waited < timeout_ms; waited += 50) {
            termios now{};
            if (::tcgetattr(slave_, &now) == 0 && (now.c_lflag & (ECHO | ICANON)) == 0) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

    bool type(const std::string& keys) {
        return ::write(master_, keys.data(), keys.size()) == static_cast<ssize_t>(keys.size());
    }

    // True when the terminal is in the mode it had when it was opened.
    bool restored() const {
        termios now{};
        if (::tcgetattr(slave_, &now) != 0) return false;
        return now.c_iflag == original_.c_iflag && now.c_oflag == original_.c_oflag &&
               now.c_cflag == original_.c_cflag && now.c_lflag == original_.c_lflag &&
               std::memcmp(now.c_cc, original_.c_cc, sizeof now.c_cc) == 0;
    }

    const std::string& output() const { return output_; }
    // The program's side of the terminal.
    int slave() const { return slave_; }

  private:
    int master_ = -1;
    int slave_ = -1;
    termios original_{};
    std::string output_;
    size_t seen_ = 0;
};

}  // namespace corvane_test
