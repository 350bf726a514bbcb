// The reconnecting client against loopback servers: attempt spacing,
// switching between main and standby server, sockets closed after every
// failed attempt, and a connect bounded in time.
#include "zep_exe/net/tcp_cnx_reconnect.h"
#include "tests/support/reserved_port.h"
#include "zep_exe/tests/zep_net_fixture.h"

#include <dirent.h>

#include <chrono>
#include <thread>

namespace {

using namespace zep_test;

// A client on a stepped clock that records which server each attempt used.
class SteppedClient : public Tcp_cnx_client_reconnect {
  public:
    SteppedClient(int main_port, int32_t reconnect_time, int32_t retries, const char* standby, int standby_port)
        : Tcp_cnx_client_reconnect("127.0.0.1", main_port, reconnect_time, retries, standby, standby_port) {}
    void message_cb(const char*, size_t, void*) override {}
    int32_t init_cnx() override {
        std::string name;
        int32_t port = 0;
        current_server(name, port);
        attempts.push_back(port);
        return Tcp_cnx_client_reconnect::init_cnx();
    }
    double clock_now() override { return now; }
    double now = 1000.0;
    std::vector<int32_t> attempts;
};

// A port with no listener, held for the whole test so that nobody else
// starts listening on it.
using ClosedPort = corvane_test::ReservedPort;

int open_descriptors() {
    int n = 0;
    if (DIR* d = opendir("/proc/self/fd")) {
        while (readdir(d)) ++n;
        closedir(d);
    }
    return n;
}

class ReconnectTest : public NetTest {};

TEST_F(ReconnectTest, SwitchesBetweenMainAndStandbyAfterRetries) {
    const ClosedPort main_closed, standby_closed;
    const int main_port = main_closed.number();
    const int standby_port = standby_closed.number();
    struct Case {
        int32_t retries;
        bool standby;
        std::vector<int> expected;  // 0 main, 1 standby, per attempt
    } cases[] = {
        {3, true, {0, 0, 0, 1, 1, 1, 0}},
        {0, true, {1, 0, 1, 0}},
        {1, true, {0, 1, 0, 1}},
        {2, false, {0, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "retries " << c.retries << " standby " << c.standby);
        SteppedClient client(main_port, 5, c.retries, c.standby ? "127.0.0.1" : nullptr, standby_port);
        for (size_t i = 0; i < c.expected.size(); ++i) {
            EXPECT_EQ(client.reconnect(), 0);  // sets the reference time, no attempt
            client.now += 5.0;
            client.reconnect();
        }
        std::vector<int32_t> expected;
        for (int which : c.expected) expected.push_back(which ? standby_port : main_port);
        EXPECT_EQ(client.attempts, expected);
        EXPECT_FALSE(client.connected());
        EXPECT_EQ(client.socket(), -1);
    }
    EXPECT_TRUE(logged("Trying server (127.0.0.1), port (" + std::to_string(standby_port) +
                       ") instead of server (127.0.0.1) on port (" + std::to_string(main_port) + ")"));
}

TEST_F(ReconnectTest, AttemptsAreSpacedByAtLeastTwoSecondsAndTheReconnectTime) {
    const ClosedPort closed;
    const int port = closed.number();
    struct Case {
        int32_t reconnect_time;
        double first_due;  // seconds after the first call
    } cases[] = {{0, 2.0}, {1, 2.0}, {10, 10.0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reconnect_time);
        SteppedClient client(port, c.reconnect_time, 3, nullptr, -1);
        client.reconnect();
        client.now += c.first_due - 0.1;
        client.reconnect();
        EXPECT_TRUE(client.attempts.empty());
        client.now += 0.1;
        client.reconnect();
        EXPECT_EQ(client.attempts.size(), 1u);
        client.reconnect();  // the wait starts again at this call
        EXPECT_EQ(client.attempts.size(), 1u);
    }
}

TEST_F(ReconnectTest, ForcedSwitchMovesAConnectedClientToTheStandby) {
    RecordingServer main_server, standby_server;
    ASSERT_EQ(main_server.init_cnx(), 0);
    ASSERT_EQ(standby_server.init_cnx(), 0);
    SteppedClient client(main_server.bound_port(), 2, 3, "127.0.0.1", standby_server.bound_port());
    ASSERT_EQ(client.init_cnx(), 0);
    ASSERT_TRUE(pump_until([&] { return main_server.event_count(kCnxClientAccepted) == 1; }));
    client.force_switch();
    client.close_cnx();
    client.reconnect();
    client.now += 2.0;
    client.reconnect();
    EXPECT_TRUE(client.connected());
    EXPECT_TRUE(client.using_standby());
    ASSERT_TRUE(pump_until([&] { return standby_server.event_count(kCnxClientAccepted) == 1; }));
    client.close_cnx();
}

// Failed attempts, through reconnect or a direct init_cnx, leave no socket open.
TEST_F(ReconnectTest, FailedAttemptsLeaveNoSocketOpen) {
    const ClosedPort closed;
    const int port = closed.number();
    SteppedClient client(port, 0, 3, nullptr, -1);
    const int before = open_descriptors();
    for (int i = 0; i < 20; ++i) {
        EXPECT_EQ(client.init_cnx(), -1);
        EXPECT_EQ(client.socket(), -1);
        client.reconnect();
        client.now += 2.0;
        client.reconnect();
    }
    EXPECT_EQ(open_descriptors(), before);
}

// A peer that never answers the handshake: the connect gives up after the
// reconnect time (at least 2 s) instead of the system's minutes.
TEST_F(ReconnectTest, ConnectWaitsAtMostTheReconnectTime) {
    // A listener with a full backlog: SYNs beyond it are dropped.
    platform::Socket listener;
    ASSERT_EQ(platform::socket_listen(listener, "127.0.0.1", 0, 0), 0);
    const int port = platform::socket_local_port(listener);
    std::vector<std::unique_ptr<platform::Socket>> fillers;
    for (int i = 0; i < 8; ++i) {
        auto s = std::make_unique<platform::Socket>();
        ASSERT_EQ(platform::socket_create_tcp(*s), 0);
        uint32_t address = 0;
        platform::socket_resolve_ipv4("127.0.0.1", &address);
        if (platform::socket_connect_ipv4_bounded(*s, address, port, 300) != 0) break;
        fillers.push_back(std::move(s));
    }
    SteppedClient client(port, 3, 3, nullptr, -1);
    EXPECT_EQ(client.connect_timeout(), 3);
    const auto start = std::chrono::steady_clock::now();
    const int32_t rc = client.init_cnx();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (rc == 0) GTEST_SKIP() << "the system accepted beyond the backlog";
    EXPECT_EQ(rc, -1);
    EXPECT_LT(seconds, 6.0);
    EXPECT_EQ(client.socket(), -1);
}

}  // namespace
