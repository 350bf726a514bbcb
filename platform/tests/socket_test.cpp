// The socket service over loopback: listen, accept, connect, poll, the
// non-blocking and signal-free writes, name resolution.
#include "platform/socket.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <vector>

using namespace platform;

namespace {

// Resolves the loopback text through the service itself, so the address comes in the form
// socket_connect_ipv4 takes; if resolution fails, the EXPECT records it and 0 comes back.
uint32_t loopback() {
    uint32_t address = 0;
    EXPECT_EQ(socket_resolve_ipv4("127.0.0.1", &address), 0);
    return address;
}

// A listener on a free loopback port with one connected pair.
struct Pair {
    Socket listener, client, server;
    std::string peer;
    int peer_port = -1;
    // Port 0 lets the system pick a free port, read back with socket_local_port. The poll waits up
    // to 5 s for the listener to turn readable, so the accept that follows finds the pending
    // connection instead of getting -EAGAIN.
    Pair() {
        EXPECT_EQ(socket_listen(listener, "127.0.0.1", 0, 10), 0);
        int port = socket_local_port(listener);
        EXPECT_GT(port, 0);
        EXPECT_EQ(socket_create_tcp(client), 0);
        EXPECT_EQ(socket_connect_ipv4(client, loopback(), port), 0);
        std::vector<PollEntry> set(1);
        set[0].fd = listener.fd();
        set[0].want_read = true;
        EXPECT_EQ(socket_poll(set, 5000), 1);
        EXPECT_EQ(socket_accept(listener, server, &peer, &peer_port), 0);
    }
};

}  // namespace

TEST(Socket, AcceptedConnectionCarriesBytesBothWaysWithNoDelay) {
    Pair pair;
    EXPECT_EQ(pair.peer, "127.0.0.1");
    EXPECT_GT(pair.peer_port, 0);
    int nodelay = 0;
    socklen_t length = sizeof nodelay;
    // Reads TCP_NODELAY from the kernel on the accepted descriptor; a nonzero value shows that
    // accept switched off the delaying of small writes.
    ASSERT_EQ(::getsockopt(pair.server.fd(), IPPROTO_TCP, TCP_NODELAY, &nodelay, &length), 0);
    EXPECT_NE(nodelay, 0);

    EXPECT_EQ(socket_send(pair.client, "ping", 4), 4);
    char buffer[8] = {};
    // The 8-byte buffer is larger than the 4 bytes sent, so a result of 4 shows recv returns what
    // has arrived instead of waiting to fill the buffer.
    EXPECT_EQ(socket_recv(pair.server, buffer, sizeof buffer), 4);
    EXPECT_EQ(std::string(buffer, 4), "ping");
    EXPECT_EQ(socket_send(pair.server, "pong", 4), 4);
    EXPECT_EQ(socket_recv(pair.client, buffer, sizeof buffer), 4);
    EXPECT_EQ(std::string(buffer, 4), "pong");
}

TEST(Socket, ListenerIsNonBlockingAndRefusesABusyPort) {
    Socket listener;
    ASSERT_EQ(socket_listen(listener, "127.0.0.1", 0, 10), 0);
    Socket none;
    // No client is pending, so accept must return -EAGAIN at once rather than block, which shows
    // the listener is non-blocking; the target Socket is left without a descriptor.
    EXPECT_EQ(socket_accept(listener, none, nullptr, nullptr), -EAGAIN);
    EXPECT_FALSE(none.valid());

    Socket second;
    EXPECT_EQ(socket_listen(second, "127.0.0.1", socket_local_port(listener), 10), -EADDRINUSE);
    EXPECT_FALSE(second.valid());
    // 70000 is above 65535, the largest TCP port, so it is refused as -EINVAL.
    EXPECT_EQ(socket_listen(second, "127.0.0.1", 70000, 10), -EINVAL);
}

// A reserved port refuses connections and is never picked for port 0, yet
// a listener takes it, again after the first listener has gone.
TEST(Socket, ReservedPortIsKeptForTheListenerItIsHandedTo) {
    Socket held;
    ASSERT_EQ(socket_reserve_port(held, "", 0), 0);
    const int port = socket_local_port(held);
    ASSERT_GT(port, 0);
    Socket refused;
    ASSERT_EQ(socket_create_tcp(refused), 0);
    // The held socket has the port bound but does not listen, so connecting to it is refused.
    EXPECT_EQ(socket_connect_ipv4(refused, loopback(), port), -ECONNREFUSED);
    // Each listener is destroyed at the end of its round, so the second round shows the port can
    // be taken again after the first listener closed, while `held` still keeps it.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        Socket listener;
        ASSERT_EQ(socket_listen(listener, "", port, 10), 0);
        Socket second;
        EXPECT_EQ(socket_listen(second, "", port, 10), -EADDRINUSE);
        Socket client;
        ASSERT_EQ(socket_create_tcp(client), 0);
        EXPECT_EQ(socket_connect_ipv4(client, loopback(), port), 0);
    }
    // No free port a bind of port 0 picks is the held one.
    std::vector<Socket> picked(64);
    // 64 listeners stay open together, so each takes a different system-chosen port, and none of
    // them may be the held one.
    for (Socket& s : picked) {
        ASSERT_EQ(socket_listen(s, "", 0, 1), 0);
        EXPECT_NE(socket_local_port(s), port);
    }
}

TEST(Socket, PeerCloseReportsReadableAndWritesFailWithoutSignal) {
    Pair pair;
    // Closing the client ends its stream; the server sees this as readable, and recv then returns
    // 0.
    pair.client.close();
    std::vector<PollEntry> set(1);
    set[0].fd = pair.server.fd();
    set[0].want_read = true;
    ASSERT_EQ(socket_poll(set, 5000), 1);
    EXPECT_TRUE(set[0].readable);
    char buffer[4];
    EXPECT_EQ(socket_recv(pair.server, buffer, sizeof buffer), 0);
    // Writing to a closed peer ends in an error, never in SIGPIPE.
    ssize_t rc = 0;
    // The first sends after the peer closed can still succeed, so up to 100 tries are made,
    // stopping at the first negative result. A SIGPIPE here would kill the test process instead.
    for (int i = 0; i < 100 && rc >= 0; ++i) rc = socket_send(pair.server, "x", 1);
    EXPECT_TRUE(rc == -EPIPE || rc == -ECONNRESET) << rc;
}

TEST(Socket, FullSendBufferGivesEagainInsteadOfBlocking) {
    Pair pair;
    // 64 KiB blocks, up to 10000 of them (about 655 MB), are far more than the socket buffers
    // hold, so the loop ends on an error; total > 0 shows data went in before it.
    std::vector<char> block(1 << 16, 'x');
    ssize_t rc = 0;
    size_t total = 0;
    for (int i = 0; i < 10000 && rc >= 0; ++i) {
        rc = socket_send(pair.client, block.data(), block.size());
        if (rc > 0) total += static_cast<size_t>(rc);
    }
    EXPECT_EQ(rc, -EAGAIN);
    EXPECT_GT(total, 0u);
    std::vector<PollEntry> set(1);
    set[0].fd = pair.client.fd();
    set[0].want_write = true;
    // A timeout of 0 polls without waiting; 0 ready entries and writable false confirm the buffer
    // is still full.
    EXPECT_EQ(socket_poll(set, 0), 0);
    EXPECT_FALSE(set[0].writable);
}

TEST(Socket, ResolvesNamesAndDottedAddresses) {
    struct Case {
        const char* host;
        int result;
        const char* address;
    } cases[] = {
        {"127.0.0.1", 0, "127.0.0.1"},
        {"127.0.0.2", 0, "127.0.0.2"},
        {"localhost", 0, nullptr},
        {"", -EINVAL, nullptr},
        {"no-such-host.invalid", -ENOENT, nullptr},
    };
    for (const Case& c : cases) {
        uint32_t address = 0;
        EXPECT_EQ(socket_resolve_ipv4(c.host, &address), c.result) << c.host;
        if (c.address) {
            char text[INET_ADDRSTRLEN];
            ::inet_ntop(AF_INET, &address, text, sizeof text);
            EXPECT_STREQ(text, c.address);
        }
    }
}

TEST(Socket, BindsTheLocalAddressBeforeConnecting) {
    Socket listener;
    ASSERT_EQ(socket_listen(listener, "", 0, 10), 0);
    Socket client;
    ASSERT_EQ(socket_create_tcp(client), 0);
    ASSERT_EQ(socket_bind_local(client, "127.0.0.2"), 0);
    ASSERT_EQ(socket_connect_ipv4(client, loopback(), socket_local_port(listener)), 0);
    std::vector<PollEntry> set(1);
    set[0].fd = listener.fd();
    set[0].want_read = true;
    ASSERT_EQ(socket_poll(set, 5000), 1);
    Socket accepted;
    std::string peer;
    ASSERT_EQ(socket_accept(listener, accepted, &peer, nullptr), 0);
    EXPECT_EQ(peer, "127.0.0.2");
}

TEST(Socket, ConnectToAClosedPortFails) {
    Socket listener;
    ASSERT_EQ(socket_listen(listener, "127.0.0.1", 0, 10), 0);
    int port = socket_local_port(listener);
    // Once the listener has closed, nothing listens on the port, so the connect is refused.
    listener.close();
    Socket client;
    ASSERT_EQ(socket_create_tcp(client), 0);
    EXPECT_EQ(socket_connect_ipv4(client, loopback(), port), -ECONNREFUSED);
}
