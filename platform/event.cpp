#include "platform/event.h"

#include "platform/last_error.h"
#include "platform/never_destroyed.h"

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <mutex>
#include <pthread.h>
#include <signal.h>
#include <string>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace platform {

int NamedEvent::create(std::string_view name, NamedEvent& out) {
    return NamedObject::create(ObjectKind::kEvent, name, out.object_, nullptr, nullptr);
}

int NamedEvent::drain() {
    int count = 0;
    char buffer[256];
    for (;;) {
        ssize_t n = ::read(object_.fd(), buffer, sizeof buffer);
        if (n > 0) {
            count += static_cast<int>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        return count;  // EAGAIN: empty
    }
}

namespace {

// Write ends of the events signalled lately, kept open so that a signal is
// an fstat and a write instead of open, fstat, write and close. A kept end
// is used only while its FIFO still has a name (a link count above 0): an
// event whose name was taken away, or removed and made again for a new
// owner, is opened again by path. A FIFO without owner fails the write with
// EPIPE, and the path is opened again too. A FIFO made anew for a stale
// name is the same file and reaches its new owner through the kept end.
struct KeptEnd {
    std::string path;
    int fd = -1;
    uint64_t used = 0;  // for evicting the least recently used
};

constexpr size_t kMaxKeptEnds = 32;

std::mutex g_kept_mutex;
platform::NeverDestroyed<std::vector<KeptEnd>> g_kept_storage;
std::vector<KeptEnd>& g_kept = *g_kept_storage;
uint64_t g_kept_clock = 0;

int open_write_end(const std::string& path) {
    int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return fail_errno();
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISFIFO(st.st_mode)) {
        ::close(fd);
        return fail_code(EINVAL);
    }
    return fd;
}

// Writes one byte. A FIFO without a reader raises SIGPIPE on the writing
// thread: it is blocked for the write and a SIGPIPE the write raised is
// taken back, so the signal never ends the sender. 0, or -errno (EPIPE
// when the event has no owner; a full pipe counts as signalled).
int write_signal(int fd) {
    sigset_t pipe_only;
    sigemptyset(&pipe_only);
    sigaddset(&pipe_only, SIGPIPE);
    sigset_t old;
    pthread_sigmask(SIG_BLOCK, &pipe_only, &old);
    // A SIGPIPE pending before the write is someone else's and stays.
    bool pending_before = false;
    if (sigismember(&old, SIGPIPE) == 1) {
        sigset_t pending;
        pending_before = sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1;
    }
    const char one = 1;
    int rc = 0;
    while (::write(fd, &one, 1) < 0) {
        if (errno == EINTR) continue;
        if (errno != EAGAIN) rc = -errno;
        break;
    }
    if (rc == -EPIPE && !pending_before) {
        const struct timespec zero = {0, 0};
        while (sigtimedwait(&pipe_only, nullptr, &zero) < 0 && errno == EINTR) {
        }
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    if (rc != 0) set_last_error(-rc);
    return rc;
}

void drop_kept(size_t index) {
    ::close(g_kept[index].fd);
    g_kept.erase(g_kept.begin() + static_cast<std::ptrdiff_t>(index));
}

}  // namespace

int signal_event(std::string_view name) {
    if (name.empty()) {
        set_last_error(EINVAL);
        return -EINVAL;
    }
    std::string path = object_path(ObjectKind::kEvent, name);
    std::lock_guard<std::mutex> guard(g_kept_mutex);
    for (size_t i = 0; i < g_kept.size(); ++i) {
        if (g_kept[i].path != path) continue;
        struct stat st;
        const bool named = ::fstat(g_kept[i].fd, &st) == 0 && st.st_nlink > 0;
        int rc = named ? write_signal(g_kept[i].fd) : -ENOENT;
        if (rc == 0) {
            g_kept[i].used = ++g_kept_clock;
            return 0;
        }
        drop_kept(i);  // name gone, owner gone or end broken: open the path again
        break;
    }
    int fd = open_write_end(path);
    if (fd < 0) return fd;
    int rc = write_signal(fd);
    if (rc != 0) {
        ::close(fd);
        return rc;
    }
    if (g_kept.size() >= kMaxKeptEnds) {
        size_t oldest = 0;
        for (size_t i = 1; i < g_kept.size(); ++i)
            if (g_kept[i].used < g_kept[oldest].used) oldest = i;
        drop_kept(oldest);
    }
    g_kept.push_back(KeptEnd{std::move(path), fd, ++g_kept_clock});
    return 0;
}

void forget_signalled_events() {
    std::lock_guard<std::mutex> guard(g_kept_mutex);
    while (!g_kept.empty()) drop_kept(g_kept.size() - 1);
}

LocalEvent::~LocalEvent() { close(); }

LocalEvent::LocalEvent(LocalEvent&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

LocalEvent& LocalEvent::operator=(LocalEvent&& other) noexcept {
    if (this != &other) {
        close();
        fd_ = other.fd_;
        other.fd_ = -1;
    }
    return *this;
}

int LocalEvent::create(LocalEvent& out) {
    out.close();
    int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (fd < 0) return fail_errno();
    out.fd_ = fd;
    return 0;
}

int LocalEvent::signal() {
    uint64_t one = 1;
    while (::write(fd_, &one, sizeof one) < 0) {
        if (errno != EINTR) return fail_errno();
    }
    return 0;
}

bool LocalEvent::drain() {
    uint64_t value = 0;
    for (;;) {
        ssize_t n = ::read(fd_, &value, sizeof value);
        if (n < 0 && errno == EINTR) continue;
        return n == static_cast<ssize_t>(sizeof value) && value > 0;
    }
}

void LocalEvent::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

int wait_readable(const int* fds, int count, int timeout_ms) {
    if (count < 0) return -EINVAL;
    // A few descriptors (the usual case) are polled from the stack: a thread
    // that only waits then allocates nothing, which spares it the memory
    // arena a thread's first allocation sets up.
    constexpr int kOnStack = 8;
    struct pollfd few[kOnStack];
    std::vector<struct pollfd> many;
    struct pollfd* polls = few;
    if (count > kOnStack) {
        many.resize(static_cast<size_t>(count));
        polls = many.data();
    }
    for (int i = 0; i < count; ++i) polls[i] = {fds[i], POLLIN, 0};
    for (;;) {
        int n = ::poll(polls, static_cast<nfds_t>(count), timeout_ms);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail_errno();
        }
        if (n == 0) {
            set_last_error(ETIMEDOUT);
            return -ETIMEDOUT;
        }
        for (int i = 0; i < count; ++i) {
            if (polls[i].revents & (POLLIN | POLLERR | POLLHUP | POLLNVAL)) return i;
        }
    }
}

}  // namespace platform
