// TCP sockets over IPv4 for the agent-proxy connections of zep.
//
// Every call returns 0 (or a byte count) on success and -errno on failure;
// nothing throws. A Socket owns its descriptor and closes it when it goes.
// Readiness is asked with poll(), never select(), so there is no limit on
// descriptor numbers. Writes never block and never raise SIGPIPE
// (MSG_NOSIGNAL|MSG_DONTWAIT): a full send buffer gives -EAGAIN and the
// caller retries when poll reports the socket writable. Reads block, so
// callers read only what poll reported readable.
//
// A Socket belongs to one thread at a time; the free functions keep no
// state and may be called from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <sys/types.h>
#include <vector>

namespace platform {

// Owns one socket descriptor (move-only); -1 when it holds none.
class Socket {
  public:
    Socket() = default;
    explicit Socket(int fd) : fd_(fd) {}
    ~Socket();
    Socket(Socket&& other) noexcept;
    Socket& operator=(Socket&& other) noexcept;
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;

    int fd() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    // Closes the descriptor; 0, or -errno from close (the descriptor is gone either way).
    int close();

  private:
    int fd_ = -1;
};

// A new IPv4 stream socket (close-on-exec, blocking). 0 or -errno.
int socket_create_tcp(Socket& out);

// The first IPv4 address that getaddrinfo gives for `host` (a name or a
// dotted address), in network order. 0; -ENOENT when the name has no IPv4
// address; -EINVAL for an empty host.
int socket_resolve_ipv4(const std::string& host, uint32_t* address_be);

// Binds `sock` to the local IPv4 address `address` (dotted; "" for any)
// and port 0, so that a following connect leaves from that address. 0 or -errno.
int socket_bind_local(Socket& sock, const std::string& address);

// Connects `sock` (blocking) to address:port; the address in network order. 0 or -errno.
int socket_connect_ipv4(Socket& sock, uint32_t address_be, int port);

// As socket_connect_ipv4, waiting at most timeout_ms for the peer (0 or
// less: no bound); -ETIMEDOUT when the time passed. The socket is blocking
// again afterwards.
int socket_connect_ipv4_bounded(Socket& sock, uint32_t address_be, int port, int timeout_ms);

// The backlog that asks for the system's own largest queue of pending
// connections (net.core.somaxconn).
constexpr int kListenBacklogSystem = -1;

// A non-blocking listening socket on address:port ("" or "0.0.0.0": any
// address; port 0 picks a free port) with SO_REUSEADDR; a negative backlog is
// kListenBacklogSystem. 0 or -errno.
int socket_listen(Socket& out, const std::string& address, int port, int backlog);

// Holds address:port ("" or "0.0.0.0": any address; port 0 picks a free
// port) without listening: a socket bound with SO_REUSEADDR. While it is
// held no bind of port 0 and no outgoing connection gets the port, and
// connections to it are refused; a listener of socket_listen may still
// take it, so a port can be chosen first and handed to a program that
// listens on it later, again after a restart. 0 or -errno.
int socket_reserve_port(Socket& out, const std::string& address, int port);

// Accepts one pending connection from a listener: the new socket is
// blocking, close-on-exec, with TCP_NODELAY. `peer` gets the peer's dotted
// address, `peer_port` its port. 0; -EAGAIN when none is pending; -errno.
int socket_accept(const Socket& listener, Socket& out, std::string* peer, int* peer_port);

// A descriptor that costs nothing but its number (on /dev/null), kept by a
// server so that, when the process has no other descriptor free, it can
// close it and accept a waiting peer only to close that at once. -1 when
// none can be had.
int spare_descriptor();

// The local port a socket is bound to, or -errno.
int socket_local_port(const Socket& sock);

// Sets TCP_NODELAY. 0 or -errno.
int socket_set_nodelay(const Socket& sock);

// Writes at most `size` bytes without blocking: the count written (> 0 for
// size > 0), or -errno (-EAGAIN: the send buffer is full). EINTR is retried.
ssize_t socket_send(const Socket& sock, const void* data, size_t size);

// One piece of a gathered send.
struct SendPart {
    const void* data;
    size_t size;
};
// Writes the pieces in order with one call, without blocking: the count of
// bytes written (it may end inside a piece), or -errno as socket_send. At
// most 64 pieces are taken.
ssize_t socket_send_parts(const Socket& sock, const SendPart* parts, size_t count);

// Reads at most `size` bytes (blocking until some arrive): the count, 0 when
// the peer closed, or -errno. EINTR is retried.
ssize_t socket_recv(const Socket& sock, void* buffer, size_t size);

// Shuts the sending side: the peer reads what was sent and then the end of
// the stream, while this side can still read. 0 or -errno.
int socket_shutdown_write(const Socket& sock);

// One entry of a poll set: the caller fills fd and the wishes; poll sets
// the results. Error and hang-up conditions report as readable, so that
// the following read sees the failure.
struct PollEntry {
    int fd = -1;
    bool want_read = false;
    bool want_write = false;
    bool readable = false;
    bool writable = false;
};

// One poll() over `entries`, waiting at most `timeout_ms` (0: no wait).
// The number of entries with a result, 0 on time-out or interruption, or -errno.
int socket_poll(std::vector<PollEntry>& entries, int timeout_ms);

// The computer's host name. 0 or -errno.
int socket_host_name(std::string& out);

// The system's text for an error number (positive or negative).
std::string socket_error_text(int error);

}  // namespace platform
