// BSD sockets behind the contract of socket.h.
#include "platform/socket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <limits>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

namespace platform {

Socket::~Socket() { close(); }

Socket::Socket(Socket&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

Socket& Socket::operator=(Socket&& other) noexcept {
    if (this != &other) {
        close();
        fd_ = other.fd_;
        other.fd_ = -1;
    }
    return *this;
}

// fd_ is reset before returning, so a failed close is never repeated by the destructor.
int Socket::close() {
    if (fd_ < 0) return 0;
    int rc = ::close(fd_);
    fd_ = -1;
    return rc == 0 ? 0 : -errno;
}

int socket_create_tcp(Socket& out) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -errno;
    // The move assignment closes any socket `out` held before.
    out = Socket(fd);
    return 0;
}

int socket_resolve_ipv4(const std::string& host, uint32_t* address_be) {
    if (host.empty()) return -EINVAL;
    struct in_addr dotted {};
    // A dotted address is taken directly without asking the resolver.
    if (::inet_pton(AF_INET, host.c_str(), &dotted) == 1) {
        *address_be = dotted.s_addr;
        return 0;
    }
    struct addrinfo hints {};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    struct addrinfo* result = nullptr;
    int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &result);
    if (rc != 0 || !result) {
        if (result) ::freeaddrinfo(result);
        // Only EAI_SYSTEM carries an errno. Every other resolver failure, including having no IPv4
        // result, becomes -ENOENT.
        return rc == EAI_SYSTEM ? -errno : -ENOENT;
    }
    *address_be = reinterpret_cast<const sockaddr_in*>(result->ai_addr)->sin_addr.s_addr;
    ::freeaddrinfo(result);
    return 0;
}

static int make_address(const std::string& address, int port, sockaddr_in* out) {
    std::memset(out, 0, sizeof *out);
    out->sin_family = AF_INET;
    // The port is cast to 16 bits without a check, so callers must check the range 0..65535 first.
    out->sin_port = htons(static_cast<uint16_t>(port));
    if (address.empty()) {
        out->sin_addr.s_addr = htonl(INADDR_ANY);
        return 0;
    }
    return ::inet_pton(AF_INET, address.c_str(), &out->sin_addr) == 1 ? 0 : -EINVAL;
}

int socket_bind_local(Socket& sock, const std::string& address) {
    sockaddr_in local;
    if (int rc = make_address(address, 0, &local); rc != 0) return rc;
    return ::bind(sock.fd(), reinterpret_cast<sockaddr*>(&local), sizeof local) == 0 ? 0 : -errno;
}

int socket_connect_ipv4(Socket& sock, uint32_t address_be, int port) {
    if (port < 0 || port > 65535) return -EINVAL;
    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    remote.sin_port = htons(static_cast<uint16_t>(port));
    remote.sin_addr.s_addr = address_be;
    for (;;) {
        if (::connect(sock.fd(), reinterpret_cast<sockaddr*>(&remote), sizeof remote) == 0) return 0;
        // Only EINTR makes the loop call connect again.
        if (errno != EINTR) return -errno;
    }
}

int socket_connect_ipv4_bounded(Socket& sock, uint32_t address_be, int port, int timeout_ms) {
    if (timeout_ms <= 0) return socket_connect_ipv4(sock, address_be, port);
    if (port < 0 || port > 65535) return -EINVAL;
    int flags = ::fcntl(sock.fd(), F_GETFL);
    if (flags < 0) return -errno;
    if (::fcntl(sock.fd(), F_SETFL, flags | O_NONBLOCK) != 0) return -errno;
    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    remote.sin_port = htons(static_cast<uint16_t>(port));
    remote.sin_addr.s_addr = address_be;
    int rc = 0;
    if (::connect(sock.fd(), reinterpret_cast<sockaddr*>(&remote), sizeof remote) != 0) {
        rc = -errno;
        // With the socket non-blocking, connect normally reports EINPROGRESS, and the result
        // arrives through poll and SO_ERROR.
        if (rc == -EINPROGRESS || rc == -EINTR) {
            // Wait for the outcome; an interrupted wait goes on with the time left.
            pollfd p{sock.fd(), POLLOUT, 0};
            int left = timeout_ms;
            for (;;) {
                int n = ::poll(&p, 1, left);
                if (n > 0) {
                    int error = 0;
                    socklen_t size = sizeof error;
                    if (::getsockopt(sock.fd(), SOL_SOCKET, SO_ERROR, &error, &size) != 0) error = errno;
                    // SO_ERROR is 0 when the connection succeeded, so rc becomes 0.
                    rc = -error;
                    break;
                }
                if (n == 0) {
                    rc = -ETIMEDOUT;
                    break;
                }
                if (errno != EINTR) {
                    rc = -errno;
                    break;
                }
                // Each interrupted wait takes 10 ms off the budget instead of measuring the time
                // that passed, and never less than 1 ms. For example 25 gives 15, then 5, then 1.
                left = left > 10 ? left - 10 : 1;
            }
        }
    }
    // The original flags are restored on every path. A restore error is reported only when the
    // connect itself succeeded.
    if (::fcntl(sock.fd(), F_SETFL, flags) != 0 && rc == 0) rc = -errno;
    return rc;
}

// A new non-blocking socket bound to address:port with SO_REUSEADDR. 0 or -errno.
static int bind_reusable(Socket& out, const std::string& address, int port) {
    if (port < 0 || port > 65535) return -EINVAL;
    sockaddr_in local;
    if (int rc = make_address(address == "0.0.0.0" ? std::string() : address, port, &local); rc != 0) return rc;
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return -errno;
    // `sock` owns the descriptor at once, so every early return below closes it.
    Socket sock(fd);
    int one = 1;
    if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0) return -errno;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) return -errno;
    out = std::move(sock);
    return 0;
}

int socket_listen(Socket& out, const std::string& address, int port, int backlog) {
    Socket sock;
    if (int rc = bind_reusable(sock, address, port); rc != 0) return rc;
    // The system cuts a larger backlog to its own limit.
    if (::listen(sock.fd(), backlog >= 0 ? backlog : std::numeric_limits<int>::max()) != 0) return -errno;
    out = std::move(sock);
    return 0;
}

int socket_reserve_port(Socket& out, const std::string& address, int port) { return bind_reusable(out, address, port); }

int socket_accept(const Socket& listener, Socket& out, std::string* peer, int* peer_port) {
    sockaddr_in remote{};
    socklen_t length = sizeof remote;
    int fd;
    do {
        // accept4 is given only SOCK_CLOEXEC. On Linux the new socket does not take O_NONBLOCK
        // from the listener, so it is blocking.
        fd = ::accept4(listener.fd(), reinterpret_cast<sockaddr*>(&remote), &length, SOCK_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return errno == EWOULDBLOCK ? -EAGAIN : -errno;
    Socket sock(fd);
    // If TCP_NODELAY fails, `sock` closes the new connection as it goes out of scope, and `out` is
    // left untouched.
    if (int rc = socket_set_nodelay(sock); rc != 0) return rc;
    // The buffer starts empty, so `peer` gets "" if inet_ntop fails.
    char text[INET_ADDRSTRLEN] = "";
    ::inet_ntop(AF_INET, &remote.sin_addr, text, sizeof text);
    if (peer) *peer = text;
    if (peer_port) *peer_port = ntohs(remote.sin_port);
    out = std::move(sock);
    return 0;
}

int socket_local_port(const Socket& sock) {
    sockaddr_in local{};
    socklen_t length = sizeof local;
    if (::getsockname(sock.fd(), reinterpret_cast<sockaddr*>(&local), &length) != 0) return -errno;
    return ntohs(local.sin_port);
}

int socket_set_nodelay(const Socket& sock) {
    int one = 1;
    return ::setsockopt(sock.fd(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one) == 0 ? 0 : -errno;
}

ssize_t socket_send(const Socket& sock, const void* data, size_t size) {
    for (;;) {
        // MSG_DONTWAIT makes only this call non-blocking and leaves the socket blocking for recv.
        // MSG_NOSIGNAL turns a closed peer into -EPIPE instead of SIGPIPE.
        ssize_t n = ::send(sock.fd(), data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n >= 0) return n;
        if (errno == EINTR) continue;
        return errno == EWOULDBLOCK ? -EAGAIN : -errno;
    }
}

ssize_t socket_send_parts(const Socket& sock, const SendPart* parts, size_t count) {
    constexpr size_t kMaxParts = 64;
    struct iovec vectors[kMaxParts];
    // Pieces after the 64th are silently left out, and the caller sends the rest after seeing the
    // byte count.
    if (count > kMaxParts) count = kMaxParts;
    // iovec needs a non-const pointer, but sendmsg only reads from it.
    for (size_t i = 0; i < count; ++i) vectors[i] = {const_cast<void*>(parts[i].data), parts[i].size};
    struct msghdr message {};
    message.msg_iov = vectors;
    message.msg_iovlen = count;
    for (;;) {
        ssize_t n = ::sendmsg(sock.fd(), &message, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n >= 0) return n;
        if (errno == EINTR) continue;
        return errno == EWOULDBLOCK ? -EAGAIN : -errno;
    }
}

ssize_t socket_recv(const Socket& sock, void* buffer, size_t size) {
    for (;;) {
        ssize_t n = ::recv(sock.fd(), buffer, size, 0);
        if (n >= 0) return n;
        if (errno != EINTR) return -errno;
    }
}

int socket_shutdown_write(const Socket& sock) { return ::shutdown(sock.fd(), SHUT_WR) == 0 ? 0 : -errno; }

// open returns -1 on failure, which is the "none" value.
int spare_descriptor() { return ::open("/dev/null", O_RDONLY | O_CLOEXEC); }

int socket_poll(std::vector<PollEntry>& entries, int timeout_ms) {
    std::vector<pollfd> fds(entries.size());
    for (size_t i = 0; i < entries.size(); ++i) {
        fds[i].fd = entries[i].fd;
        fds[i].events = static_cast<short>((entries[i].want_read ? POLLIN : 0) | (entries[i].want_write ? POLLOUT : 0));
        // Results are cleared first, so after an error or interruption every entry reads as not
        // ready.
        entries[i].readable = entries[i].writable = false;
    }
    // A negative timeout becomes 0, which means no wait, unlike poll's own meaning of waiting
    // without limit.
    int rc = ::poll(fds.data(), fds.size(), timeout_ms < 0 ? 0 : timeout_ms);
    if (rc < 0) return errno == EINTR ? 0 : -errno;
    for (size_t i = 0; i < entries.size(); ++i) {
        short got = fds[i].revents;
        entries[i].readable = (got & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) != 0;
        entries[i].writable = (got & POLLOUT) != 0;
    }
    return rc;
}

int socket_host_name(std::string& out) {
    char name[256] = "";
    // The buffer starts zeroed and one byte is held back, so a truncated name still ends with a
    // null byte.
    if (::gethostname(name, sizeof name - 1) != 0) return -errno;
    out = name;
    return 0;
}

std::string socket_error_text(int error) {
    if (error < 0) error = -error;
    char buffer[256];
    // This is the form of strerror_r that returns the text pointer, which need not point into
    // `buffer`.
    return std::string(::strerror_r(error, buffer, sizeof buffer));
}

}  // namespace platform
