/*
 * Turns SIGTERM into a call of a given function on an ordinary thread: the signal handler only
 * writes one byte into a pipe, and a thread owned by a single static ShutdownWaiter polls the read
 * end and calls the function. The first install makes the pipe, starts the thread and only then
 * sets the handler; remove undoes these in the opposite order. lock_ orders install and remove;
 * call_lock_ keeps the function from being replaced while it runs.
 */
#include "platform/console_control.h"
#include "platform/last_error.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <atomic>
#include <mutex>
#include <system_error>
#include <poll.h>
#include <thread>
#include <unistd.h>

namespace platform {

namespace {

// The write end the signal handler uses; -1 when none is installed.
volatile sig_atomic_t g_wake_fd = -1;

// Uses only write, which may be called in a signal handler, and keeps errno for the interrupted
// code.
void on_sigterm(int) {
    int saved = errno;
    int fd = g_wake_fd;
    if (fd >= 0) {
        char byte = 'T';
        ssize_t n = ::write(fd, &byte, 1);  // a full pipe already holds a wake
        (void)n;
    }
    errno = saved;
}

// The installed handler: the pipe, the waiting thread and the function.
class ShutdownWaiter {
  public:
    ~ShutdownWaiter() { remove(); }

    int install(std::function<void()> on_shutdown) {
        std::lock_guard<std::mutex> hold(lock_);
        {
            std::lock_guard<std::mutex> call(call_lock_);
            on_shutdown_ = std::move(on_shutdown);
        }
        // Already installed: only the function is replaced.
        if (thread_.joinable()) return 0;
        int fds[2];
        // Both ends are non-blocking: the handler never waits on a full pipe, and the thread's
        // read returns EAGAIN instead of waiting.
        if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return fail_errno();
        read_fd_ = fds[0];
        write_fd_ = fds[1];
        try {
            thread_ = std::thread([this] { wait_loop(); });
        } catch (const std::system_error& e) {
            close_pipe();
            return fail_code(e.code().value() > 0 ? e.code().value() : EAGAIN);
        }
        // g_wake_fd is set once the thread exists, so the first SIGTERM already has a reader.
        g_wake_fd = write_fd_;
        struct sigaction act {};
        act.sa_handler = on_sigterm;
        sigemptyset(&act.sa_mask);
        // SA_RESTART lets most system calls interrupted by SIGTERM resume instead of failing with
        // EINTR.
        act.sa_flags = SA_RESTART;
        if (::sigaction(SIGTERM, &act, &previous_) != 0) {
            int rc = fail_errno();
            g_wake_fd = -1;
            stop_thread();
            return rc;
        }
        return 0;
    }

    void remove() {
        std::lock_guard<std::mutex> hold(lock_);
        // The waiting thread cannot wait for its own end.
        if (!thread_.joinable() || thread_.get_id() == std::this_thread::get_id()) return;
        ::sigaction(SIGTERM, &previous_, nullptr);
        // The previous handler is back before the write end is closed, so on_sigterm cannot write
        // to a closed descriptor.
        g_wake_fd = -1;
        stop_thread();
    }

  private:
    void wait_loop() {
        for (;;) {
            struct pollfd p = {read_fd_, POLLIN, 0};
            if (::poll(&p, 1, -1) < 0) {
                if (errno == EINTR) continue;
                return;
            }
            char bytes[64];
            ssize_t n = ::read(read_fd_, bytes, sizeof bytes);
            if (n <= 0) {
                if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
                return;  // the write end was closed: removed
            }
            // Bytes still in the pipe while stopping do not call the function.
            if (quit_) return;
            // call_lock_ is held for the call, so install waits for a running function to return.
            std::lock_guard<std::mutex> call(call_lock_);
            if (on_shutdown_) on_shutdown_();
        }
    }

    // Wakes the thread to end, waits for it and closes the pipe.
    void stop_thread() {
        // quit_ is set first; closing the write end then wakes poll with end of file, and the read
        // end is closed only after join.
        quit_ = true;
        ::close(write_fd_);
        write_fd_ = -1;
        thread_.join();
        close_pipe();
        // Reset so that a later install starts a thread that calls the function.
        quit_ = false;
    }

    void close_pipe() {
        if (read_fd_ >= 0) ::close(read_fd_);
        if (write_fd_ >= 0) ::close(write_fd_);
        read_fd_ = write_fd_ = -1;
    }

    std::mutex lock_;
    std::mutex call_lock_;
    std::function<void()> on_shutdown_;
    std::thread thread_;
    std::atomic<bool> quit_{false};
    int read_fd_ = -1, write_fd_ = -1;
    struct sigaction previous_ {};
};

ShutdownWaiter& waiter() {
    static ShutdownWaiter instance;
    return instance;
}

}  // namespace

int console_control_install(std::function<void()> on_shutdown) { return waiter().install(std::move(on_shutdown)); }

void console_control_remove() { waiter().remove(); }

}  // namespace platform
