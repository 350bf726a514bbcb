// The scripted test agent (tests/e2e/zep_test_peer.py, written from the
// wire format alone) against the server layer and the protocol messages.
#include "tests/support/run_program.h"
#include "tests/support/test_support.h"
#include "zep_exe/protocol/zep_message.h"
#include "zep_exe/tests/zep_net_fixture.h"

#include <csignal>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace zep_test;

namespace {

// The test agent as a child process, driven through its standard input
// and read line by line from its standard output. It ends itself after 30
// seconds and is killed at the end of the test.
class PeerProcess {
  public:
    // Connects the script's standard input to to_ and its standard output to from_. O_CLOEXEC
    // keeps these pipe ends from being inherited by other programs this process starts.
    PeerProcess(int port, const std::string& source = "") {
        int in[2], out[2];
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
        // Spawned, not forked: a forked child of this threaded process could
        // hang on a lock another thread held at the fork before it runs python.
        std::vector<std::string> args = {"python3",   CORVANE_SOURCE_DIR "/tests/e2e/zep_test_peer.py",
                                         "--port",    std::to_string(port),
                                         "--timeout", "300"};
        // A source address lets a peer connect from another loopback address, so log lines about
        // it name that address and not the good agent's.
        if (!source.empty()) args.insert(args.end(), {"--source", source});
        pid_ = corvane_test::detail::spawn(args, {}, in[0], out[1], -1, false);
        ::close(in[0]);
        ::close(out[1]);
        to_ = in[1];
        from_ = out[0];
        ::fcntl(from_, F_SETFL, O_NONBLOCK);
    }
    // to_ is closed first, so the script sees end of input before it is killed.
    ~PeerProcess() {
        ::close(to_);
        ::close(from_);
        if (pid_ > 0) corvane_test::kill_child(pid_);
    }
    void command(const std::string& line) {
        std::string text = line + "\n";
        // A partial write is not retried; it fails the assertion.
        ASSERT_EQ(::write(to_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    }
    // Pumps the poll routine until the peer printed `line` (exactly).
    bool wait_line(const std::string& line, int timeout_ms = corvane_test::kHangMs) {
        // The condition drains the child's output on every pump step, so the server side keeps
        // being polled while the test waits for the peer.
        return pump_until([&] { return has_line(line); }, timeout_ms);
    }
    // from_ is non-blocking, so the loop reads until nothing is left. Complete lines move into
    // lines_, and any unfinished tail stays in pending_ for the next call. Lines are never
    // removed, so a line once printed matches every later call.
    bool has_line(const std::string& line) {
        char buffer[4096];
        ssize_t n;
        while ((n = ::read(from_, buffer, sizeof buffer)) > 0) pending_.append(buffer, static_cast<size_t>(n));
        for (size_t end; (end = pending_.find('\n')) != std::string::npos; pending_.erase(0, end + 1))
            lines_.push_back(pending_.substr(0, end));
        return std::find(lines_.begin(), lines_.end(), line) != lines_.end();
    }

  private:
    pid_t pid_ = -1;
    int to_ = -1, from_ = -1;
    std::string pending_;
    std::vector<std::string> lines_;
};

// A server that reads protocol messages the way the proxy does: nodes from
// 505, events from 101, responses from 201, and 701 for every 700.
class ProtocolServer : public RecordingServer {
  public:
    void message_handler(const char* payload, size_t size, Tcp_cnx_client_srv* cnx, void* arg) override {
        // The raw payload is recorded before parsing, so texts that fail to parse are recorded
        // too.
        RecordingServer::message_handler(payload, size, cnx, arg);
        ZepMessage m;
        // A text that fails to parse is logged, counted once in protocol_errors and otherwise
        // dropped. version() still reports the number parse read, which gives the "(2)" in the
        // log.
        if (!m.parse(payload, size)) {
            if (m.error() == kZepErrorVersion)
                tcp_log('E', 0, "Recevied message of wrong protocol version (%d), message discared!", m.version());
            else
                tcp_log('E', 0, "Unable to parse recived message (%s). Message discared!",
                        zep_escape_payload(payload, size).c_str());
            ++protocol_errors;
            return;
        }
        std::string text;
        switch (m.service_id()) {
            case kZepUpdateNodeNameConnect:
                if (m.get_string(kFldNodeSource, text)) {
                    cnx->mark_greeted();
                    nodes.push_back(text + "@" + cnx->peer_name());
                }
                break;
            case kZepEvent:
                if (m.get_string(kFldEventStringRepr, text)) events_seen.push_back(text);
                break;
            case kZepCommandResponse:
                if (m.get_string(kFldCmdResponse, text)) responses.push_back(text);
                break;
            // The 701 is sent back on the connection the 700 came from, with no fields.
            case kZepAgentDisconnecting: {
                ZepMessage ack;
                ack.set_service(kZepDisconnect);
                cnx->send(ack.text(), ack.length(), nullptr);
                break;
            }
            default:
                break;
        }
    }
    std::vector<std::string> nodes, events_seen, responses;
    int protocol_errors = 0;
};

using ZepPeer = NetTest;

}  // namespace

// The peer prints a received frame as "frame <type> <payload length> <payload>". "config 10" sets
// the interval the server side then reports as heartbeat_interval().
TEST_F(ZepPeer, AgentConversationFromConnectToGoodbye) {
    ProtocolServer server;
    ASSERT_EQ(server.init_cnx(), 0);
    PeerProcess peer(server.bound_port());
    ASSERT_TRUE(peer.wait_line("connected"));
    peer.command("config 10");
    peer.command("hello NODE1");
    peer.command("event 3 mibStart text");
    // Waits for the last of the three commands; the node and the event are checked only after it
    // has arrived.
    ASSERT_TRUE(pump_until([&] { return server.events_seen.size() == 1; }));
    EXPECT_EQ(server.nodes, std::vector<std::string>{"NODE1@127.0.0.1"});
    EXPECT_EQ(server.events_seen[0], "3 mibStart text");
    // client(0) is the first accepted connection that has not been removed since.
    EXPECT_EQ(server.client(0)->heartbeat_interval(), 10);

    // A heartbeat "abc" is answered by a 23-byte acknowledge frame.
    peer.command("heartbeat abc");
    ASSERT_TRUE(peer.wait_line("frame 3 3 abc"));
    // A heartbeat of the server is acknowledged by itself, as an agent does.
    ASSERT_EQ(server.client(0)->send_heartbeat("xyz", 3, nullptr), 0);
    ASSERT_TRUE(peer.wait_line("frame 2 3 xyz"));
    // The peer's acknowledgement of "xyz" must raise kCnxHeartbeatAckReceived exactly once.
    ASSERT_TRUE(pump_until([&] { return server.event_count(kCnxHeartbeatAckReceived) == 1; }));

    ZepMessage command;
    command.set_service(kZepCommand);
    command.add_int(kFldConsumerId, 1001);
    command.add_string(kFldCommand, "SHOW VERSION");
    ASSERT_EQ(server.client(0)->send(command.text(), command.length(), nullptr), 0);
    // The length 41 is the payload alone: 8 bytes for "1;200;2;", 11 for "1;180;1001;", 9 for
    // "2;600;12;" and 13 for "SHOW VERSION;".
    ASSERT_TRUE(peer.wait_line("frame 1 41 1;200;2;1;180;1001;2;600;12;SHOW VERSION;"));
    // Two parts for consumer 1001, the second marked as the last. The server keeps both texts in
    // arrival order.
    peer.command("response 1001 0 part one");
    peer.command("response 1001 1 part two");
    ASSERT_TRUE(pump_until([&] { return server.responses.size() == 2; }));
    EXPECT_EQ(server.responses, (std::vector<std::string>{"part one", "part two"}));

    peer.command("bye");
    ASSERT_TRUE(peer.wait_line("frame 1 8 1;701;0;"));
    peer.command("close");
    // The count drops to 0 once the peer's close has been processed.
    ASSERT_TRUE(pump_until([&] { return server.client_count() == 0; }));
    EXPECT_EQ(server.protocol_errors, 0);
}

TEST_F(ZepPeer, HostileInputClosesOrDropsWithoutHarmingAnotherAgent) {
    // The maximum is set before the server starts, so the 1024 in the expected log line applies to
    // every hostile peer.
    tcp_set_max_payload(1024);
    ProtocolServer server;
    ASSERT_EQ(server.init_cnx(), 0);
    PeerProcess good(server.bound_port());
    ASSERT_TRUE(good.wait_line("connected"));
    good.command("config 10");
    good.command("hello NODE1");
    ASSERT_TRUE(pump_until([&] { return server.nodes.size() == 1; }));

    struct Case {
        const char* what;
        std::string command;
        bool closes;
    } cases[] = {
        {"eleven-digit header",
         "raw 3132333435363738393031000000"
         "020100000000",
         true},
        {"over the maximum",
         "raw 31303235000000000000000000000201"
         "00000000",
         true},
        {"wrong version", "message 2;502;0;", false},
        {"negative field length", "message 1;101;1;2;530;-1;\x01\x02", false},
        {"unknown frame type", "frame 5 odd", false},
    };
    for (const Case& c : cases) {
        PeerProcess hostile(server.bound_port(), "127.0.0.2");
        ASSERT_TRUE(hostile.wait_line("connected")) << c.what;
        hostile.command("config 0");
        hostile.command(c.command);
        if (c.closes) {
            ASSERT_TRUE(hostile.wait_line("closed")) << c.what;
        } else {
            // For a connection that should stay open, the test waits for the script's "sent <first
            // word>" line and then polls 100 ms more. No close may appear in that time.
            ASSERT_TRUE(hostile.wait_line("sent " + c.command.substr(0, c.command.find(' ')))) << c.what;
            pump_for(100);
            EXPECT_FALSE(hostile.has_line("closed")) << c.what;
        }
        // NODE1 is still served.
        size_t before = server.events_seen.size();
        // After every case, an event from NODE1 must still reach the server.
        good.command("event still here");
        ASSERT_TRUE(pump_until([&] { return server.events_seen.size() == before + 1; })) << c.what;
    }
    // Only the wrong version and the negative length reach the handler and fail to parse. The
    // unknown frame type is logged by the connection layer instead.
    EXPECT_EQ(server.protocol_errors, 2);
    EXPECT_TRUE(logged("Recevied message of wrong protocol version (2), message discared!"));
    // The log shows the escaped payload, so the bytes 0x01 and 0x02 appear as \x01 and \x02.
    EXPECT_TRUE(logged("Unable to parse recived message (1;101;1;2;530;-1;\\x01\\x02). Message discared!"));
    EXPECT_TRUE(logged("Uknown message type recieved 5"));
    EXPECT_TRUE(logged("Frame from 127.0.0.2 announces a payload above 1024 bytes"));
}
