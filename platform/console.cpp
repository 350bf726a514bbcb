/*
 * Keeps one process-wide record of the raw terminal, which RawConsole::enter fills and leave
 * clears, and signal handlers that read it to put the terminal back. enter saves the old termios,
 * builds the raw one from it, installs the handlers and only then marks the record active and
 * changes the terminal. leave restores the saved mode before removing the handlers. read_byte
 * reads single bytes, with an optional poll for a timeout.
 */
#include "platform/console.h"

#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

namespace platform {

namespace {

// The one terminal in raw mode. The signal handlers read it, so it is plain
// data written before the handlers are installed.
struct RawTerminal {
    volatile sig_atomic_t active = 0;
    int fd = -1;
    struct termios saved {};
    struct termios raw {};
};
RawTerminal g_raw;

// g_old_actions holds, at the same index, the action each of these signals had before
// install_restore_handlers replaced it.
constexpr int kRestoreSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP};
constexpr size_t kSignalCount = sizeof kRestoreSignals / sizeof kRestoreSignals[0];
struct sigaction g_old_actions[kSignalCount];

size_t signal_slot(int sig) {
    for (size_t i = 0; i < kSignalCount; ++i) {
        if (kRestoreSignals[i] == sig) return i;
    }
    return 0;
}

// Puts the terminal back, then lets the signal do what it did before. A
// stop signal stops the process with the terminal restored and takes raw
// mode up again when the process continues.
void restore_on_signal(int sig) {
    const int saved_errno = errno;
    // errno is kept for the interrupted code because tcsetattr may change it; g_raw.saved was
    // complete before any handler could run.
    if (g_raw.active) tcsetattr(g_raw.fd, TCSANOW, &g_raw.saved);
    if (sig == SIGTSTP) {
        signal(SIGTSTP, SIG_DFL);
        raise(SIGTSTP);
        // Continued.
        if (g_raw.active) tcsetattr(g_raw.fd, TCSANOW, &g_raw.raw);
        // The handler goes back in place so that a later SIGTSTP is caught again.
        struct sigaction act {};
        act.sa_handler = restore_on_signal;
        sigemptyset(&act.sa_mask);
        sigaction(SIGTSTP, &act, nullptr);
    } else {
        // The terminal is already restored, so active is cleared; the previous action is then put
        // back and the signal raised again, so it does what it did before raw mode.
        g_raw.active = 0;
        sigaction(sig, &g_old_actions[signal_slot(sig)], nullptr);
        raise(sig);
    }
    errno = saved_errno;
}

void install_restore_handlers() {
    struct sigaction act {};
    act.sa_handler = restore_on_signal;
    sigemptyset(&act.sa_mask);
    for (size_t i = 0; i < kSignalCount; ++i) sigaction(kRestoreSignals[i], &act, &g_old_actions[i]);
}

void remove_restore_handlers() {
    for (size_t i = 0; i < kSignalCount; ++i) sigaction(kRestoreSignals[i], &g_old_actions[i], nullptr);
}

}  // namespace

bool is_terminal(int fd) { return isatty(fd) != 0; }

int RawConsole::enter(int fd) {
    // g_raw.active covers a raw terminal held by another RawConsole; fd_ covers this holder.
    if (fd_ >= 0 || g_raw.active) return -EBUSY;
    if (isatty(fd) == 0) return -ENOTTY;
    struct termios saved {};
    if (tcgetattr(fd, &saved) != 0) return -errno;
    struct termios raw = saved;
    // ISIG is kept so that the interrupt keys still raise signals, whose handlers restore the
    // terminal.
    raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | IEXTEN);  // ISIG stays
    raw.c_iflag &= ~static_cast<tcflag_t>(ICRNL | INLCR | IGNCR | IXON | IXOFF | ISTRIP);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    // g_raw is filled and the handlers installed before active is set and the mode changed, so a
    // signal at any point finds either nothing to restore or complete saved settings.
    g_raw.fd = fd;
    g_raw.saved = saved;
    g_raw.raw = raw;
    install_restore_handlers();
    g_raw.active = 1;
    if (tcsetattr(fd, TCSADRAIN, &raw) != 0) {
        const int err = errno;
        // If the mode cannot be set, the handlers are undone and the process is left as before
        // enter.
        g_raw.active = 0;
        remove_restore_handlers();
        return -err;
    }
    fd_ = fd;
    return 0;
}

int RawConsole::leave() {
    if (fd_ < 0) return 0;
    // The holder is released even when restoring fails; the error is still returned.
    const int rc = tcsetattr(fd_, TCSADRAIN, &g_raw.saved) == 0 ? 0 : -errno;
    g_raw.active = 0;
    remove_restore_handlers();
    fd_ = -1;
    return rc;
}

int read_byte(int fd, int timeout_ms) {
    for (;;) {
        // A negative timeout skips poll and blocks in read.
        if (timeout_ms >= 0) {
            struct pollfd p {};
            p.fd = fd;
            p.events = POLLIN;
            const int ready = poll(&p, 1, timeout_ms);
            if (ready == 0) return -2;
            if (ready < 0) {
                if (errno == EINTR) continue;
                return -1;
            }
        }
        unsigned char c = 0;
        const ssize_t n = read(fd, &c, 1);
        // A read of 0 bytes is the end of the input and gives -1.
        if (n == 1) return c;
        if (n < 0 && errno == EINTR) continue;
        return -1;
    }
}

}  // namespace platform
