#include "platform/event.h"

#include "platform/last_error.h"

#include <cerrno>
#include <cstdint>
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

int signal_event(std::string_view name) {
    if (name.empty()) {
        set_last_error(EINVAL);
        return -EINVAL;
    }
    std::string path = object_path(ObjectKind::kEvent, name);
    int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return fail_errno();
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISFIFO(st.st_mode)) {
        ::close(fd);
        set_last_error(EINVAL);
        return -EINVAL;
    }
    char one = 1;
    int rc = 0;
    while (::write(fd, &one, 1) < 0) {
        if (errno == EINTR) continue;
        if (errno != EAGAIN) rc = fail_errno();  // a full pipe is signalled already
        break;
    }
    ::close(fd);
    return rc;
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
    std::vector<struct pollfd> polls(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) polls[static_cast<size_t>(i)] = {fds[i], POLLIN, 0};
    for (;;) {
        int n = ::poll(polls.data(), static_cast<nfds_t>(count), timeout_ms);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail_errno();
        }
        if (n == 0) {
            set_last_error(ETIMEDOUT);
            return -ETIMEDOUT;
        }
        for (int i = 0; i < count; ++i) {
            if (polls[static_cast<size_t>(i)].revents & (POLLIN | POLLERR | POLLHUP | POLLNVAL)) return i;
        }
    }
}

}  // namespace platform
