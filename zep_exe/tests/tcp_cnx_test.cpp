// The framed connection layer over loopback: frames, queues, exchange
// between client and server, heartbeats and hostile peers.
#include "drumvelle_common/op_string.h"
#include "zep_exe/tests/zep_net_fixture.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <thread>

using namespace zep_test;

namespace {

using TcpFrames = NetTest;
using TcpExchange = NetTest;
using TcpHostilePeer = NetTest;
using TcpHeartbeat = NetTest;

// A connection that is never polled, to look at its queue.
class IdleCnx : public Tcp_cnx {
  public:
    void message_cb(const char*, size_t, void*) override {}
    int32_t check_fd_set(const PollSet&) override { return 0; }
};

// A server and one client connected to it (the server has accepted it).
struct Link {
    RecordingServer server;
    std::unique_ptr<RecordingClient> client;
    Link(int heartbeat = 0) {
        EXPECT_EQ(server.init_cnx(), 0);
        client = std::make_unique<RecordingClient>(server.bound_port());
        client->set_heartbeat_interval(heartbeat);
        EXPECT_EQ(client->init_cnx(), 0);
        EXPECT_TRUE(pump_until(
            [&] { return server.client_count() == 1 && server.client(0)->heartbeat_state() == kHbGotData; }));
    }
};

}  // namespace

TEST_F(TcpFrames, HeaderDecodingAcceptsOnlyDigitsFollowedByNuls) {
    struct Case {
        std::string length_field;  // bytes 0-13, NUL padded
        uint64_t max;
        int result;
        uint64_t length;
    } cases[] = {
        {"12", 1024, 0, 12},
        {"0", 1024, 0, 0},
        {"1024", 1024, 0, 1024},
        {"1025", 1024, -2, 0},
        {"12345678901", kFrameMaxLength, -2, 0},  // above 2^31-1
        {"99999999999999", kFrameMaxLength, -2, 0},
        {"", 1024, -1, 0},
        {"12a", 1024, -1, 0},
        {"1 2", 1024, -1, 0},
        {"-5", 1024, -1, 0},
        {std::string("12\0"
                     "3",
                     4),
         1024, -1, 0},  // a digit after the padding
        {"abcdefghijklmn", 1024, -1, 0},
    };
    for (const Case& c : cases) {
        char header[20] = {};
        std::memcpy(header, c.length_field.data(), c.length_field.size());
        header[14] = 77;  // version and trailing bytes are not checked
        header[16] = 9;
        uint64_t length = 0;
        EXPECT_EQ(tcp_parse_header(header, c.max, &length), c.result) << c.length_field;
        if (c.result == 0) {
            EXPECT_EQ(length, c.length);
        }
    }
}

TEST_F(TcpFrames, DataFrameHasTheDocumentedLayout) {
    Tcp_cnx_msg frame;
    std::string payload(23, 'p');
    ASSERT_EQ(frame.init_send(payload.data(), payload.size()), 0);
    ASSERT_EQ(frame.left_to_send(), 43u);
    std::string bytes(frame.next_to_send(), 43);
    EXPECT_EQ(bytes, wire_frame(kFrameData, payload));
    EXPECT_EQ(bytes.substr(0, 2), "23");
    EXPECT_EQ(bytes.substr(2, 12), std::string(12, '\0'));
    EXPECT_EQ(bytes[14], 2);
    EXPECT_EQ(bytes[15], 1);
}

TEST_F(TcpFrames, QueueTakesMaximumPlusOneAndHeartbeatsAlwaysFit) {
    IdleCnx cnx;
    for (int i = 0; i < 51; ++i) ASSERT_EQ(cnx.send("x", 1, nullptr), 0) << i;
    EXPECT_EQ(cnx.send("x", 1, nullptr), kTcpSendQueueFull);
    EXPECT_TRUE(logged("There are 51 messages in Q, max is 50, dont send more"));
    // Heartbeats and their acknowledgements keep a loaded connection alive.
    EXPECT_EQ(cnx.send_frame(kFrameHeartbeat, nullptr, 0, nullptr, true), 0);
    EXPECT_EQ(cnx.send_frame(kFrameHeartbeatAck, "a", 1, nullptr, false), 0);
    EXPECT_EQ(cnx.queue_length(), 53u);
}

TEST_F(TcpFrames, SendBatchBelowOneBecomesOne) {
    IdleCnx cnx;
    for (int batch : {0, -3}) {
        cnx.set_send_batch(batch);
        EXPECT_EQ(cnx.send_batch(), 1);
    }
    cnx.set_send_batch(7);
    EXPECT_EQ(cnx.send_batch(), 7);
}

TEST_F(TcpExchange, ClientAndServerExchangeFramesOfEverySize) {
    Link link;
    RecordingServer& server = link.server;
    // The client configuration arrived and the owner saw the acceptance.
    EXPECT_EQ(server.event_count(kCnxClientAccepted), 1);
    EXPECT_EQ(server.client(0)->peer_name(), "127.0.0.1");
    EXPECT_EQ(link.client->infos, std::vector<int>{1});

    std::vector<std::string> payloads = {"1;502;0;", "", std::string(100000, 'z'), std::string("a\0b", 3)};
    for (const std::string& p : payloads) ASSERT_EQ(link.client->send(p.data(), p.size(), nullptr), 0);
    ASSERT_TRUE(pump_until([&] { return server.message_count() == payloads.size(); }));
    EXPECT_EQ(server.messages, payloads);
    EXPECT_EQ(server.null_payloads, 1);  // the empty payload arrives as null, 0

    // Answers go back on the accepted connection; a broadcast reaches every client.
    ASSERT_EQ(server.client(0)->send("answer", 6, nullptr), 0);
    ASSERT_EQ(server.send("to all", 6, nullptr), 0);
    ASSERT_TRUE(pump_until([&] { return link.client->messages.size() == 2; }));
    EXPECT_EQ(link.client->messages, (std::vector<std::string>{"answer", "to all"}));
}

TEST_F(TcpExchange, FrameWrittenByteByByteIsReassembled) {
    RecordingServer server;
    ASSERT_EQ(server.init_cnx(), 0);
    RawPeer peer(server.bound_port());
    std::string bytes = wire_frame(kFrameData, "1;101;1;2;530;5;a;b;c;");
    for (char c : bytes) {
        peer.write(std::string(1, c));
        pump_for(2);
    }
    ASSERT_TRUE(pump_until([&] { return server.message_count() == 1; }));
    EXPECT_EQ(server.messages[0], "1;101;1;2;530;5;a;b;c;");
}

// Whatever one read brings is served in that pass: whole frames of every
// kind one after another, and the start of the next frame kept for later.
TEST_F(TcpExchange, OneReadServesEveryFrameItCompletes) {
    RecordingServer server;
    ASSERT_EQ(server.init_cnx(), 0);
    RawPeer peer(server.bound_port());
    peer.write(wire_frame(kFrameClientConfig, "0"));
    ASSERT_TRUE(pump_until([&] { return server.client_count() == 1; }));

    std::string bytes;
    std::vector<std::string> sent;
    for (int i = 0; i < 200; ++i) {
        sent.push_back("1;101;1;2;530;4;e" + std::to_string(1000 + i) + ";");
        bytes += wire_frame(kFrameData, sent.back());
        if (i == 100) bytes += wire_frame(kFrameHeartbeat, "hb");
        if (i == 150) {
            sent.push_back("");
            bytes += wire_frame(kFrameData, "");
        }
    }
    const std::string last = wire_frame(kFrameData, "1;101;1;2;530;4;tail;");
    for (size_t split : {size_t{7}, size_t{20}, size_t{25}}) {
        SCOPED_TRACE(split);
        const size_t before = server.message_count();
        peer.write(bytes + last.substr(0, split));
        tcp_poll(1000);  // one pass
        ASSERT_EQ(server.message_count(), before + sent.size());
        peer.write(last.substr(split));
        ASSERT_TRUE(pump_until([&] { return server.message_count() == before + sent.size() + 1; }));
        std::vector<std::string> got(server.messages.begin() + static_cast<std::ptrdiff_t>(before),
                                     server.messages.end());
        std::vector<std::string> want = sent;
        want.push_back("1;101;1;2;530;4;tail;");
        EXPECT_EQ(got, want);
    }
    // Each heartbeat in the stream was answered.
    ASSERT_TRUE(pump_until([&] {
        int acks = 0;
        for (const auto& frame : peer.frames()) acks += frame.first == kFrameHeartbeatAck;
        return acks == 3;
    }));
}

// A handler that closes the connection ends the frames of that read: the
// frames behind it are not served on a closed connection.
TEST_F(TcpExchange, HandlerClosingEndsTheFramesOfThatRead) {
    RecordingServer server;
    ASSERT_EQ(server.init_cnx(), 0);
    RawPeer peer(server.bound_port());
    peer.write(wire_frame(kFrameClientConfig, "0"));
    ASSERT_TRUE(pump_until([&] { return server.client_count() == 1; }));
    server.on_message = [](Tcp_cnx_client_srv* cnx, const std::string& text) {
        if (text == "stop") cnx->close_cnx();
    };
    peer.write(wire_frame(kFrameData, "one") + wire_frame(kFrameData, "stop") + wire_frame(kFrameData, "after"));
    ASSERT_TRUE(pump_until([&] { return server.client_count() == 0; }));
    EXPECT_EQ(server.messages, (std::vector<std::string>{"one", "stop"}));
    EXPECT_EQ(server.event_count(kCnxClientRemoved), 1);
}

// Queued frames go out in a pass that also read: an answer does not wait
// for a pass in which the peer happens to send nothing.
TEST_F(TcpExchange, APassThatReadsAlsoWrites) {
    RecordingServer server;
    ASSERT_EQ(server.init_cnx(), 0);
    RawPeer peer(server.bound_port());
    peer.write(wire_frame(kFrameClientConfig, "0"));
    ASSERT_TRUE(pump_until([&] { return server.client_count() == 1; }));
    ASSERT_EQ(server.client(0)->send("answer", 6, nullptr), 0);
    peer.write(wire_frame(kFrameData, "question"));
    tcp_poll(1000);  // one pass: readable and writable
    EXPECT_EQ(server.messages, std::vector<std::string>{"question"});
    EXPECT_FALSE(server.client(0)->queue_not_empty());
    std::vector<std::pair<int, std::string>> frames;
    for (int i = 0; i < 100 && frames.empty(); ++i) {
        frames = peer.frames();
        if (frames.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(frames, (std::vector<std::pair<int, std::string>>{{kFrameData, "answer"}}));
}

TEST_F(TcpExchange, CloseReportsRemovalWithTheOwnerWordOfTheAcceptance) {
    Link link;
    RecordingServer& server = link.server;
    void** word = server.events[0].owner_word;
    ASSERT_NE(word, nullptr);
    *word = &server;  // the owner's own use
    ASSERT_EQ(link.client->send("a", 1, nullptr), 0);
    ASSERT_EQ(link.client->send("b", 1, nullptr), 0);
    link.client->close_cnx();
    ASSERT_TRUE(pump_until([&] { return server.client_count() == 0; }));
    ASSERT_EQ(server.event_count(kCnxClientRemoved), 1);
    EXPECT_EQ(server.events.back().owner_word, word);
    EXPECT_EQ(link.client->infos, (std::vector<int>{1, 2}));
    OpString dump;
    server.dump(dump);
    EXPECT_STREQ(dump.CStr(), "Number of connections: 0\n");
}

TEST_F(TcpExchange, HandlerMayCloseTheConnectionWhoseFrameItServes) {
    Link link;
    RecordingServer& server = link.server;
    server.on_message = [](Tcp_cnx_client_srv* cnx, const std::string&) { cnx->close_cnx(); };
    ASSERT_EQ(link.client->send("bye", 3, nullptr), 0);
    ASSERT_TRUE(pump_until([&] { return server.client_count() == 0; }));
    EXPECT_EQ(server.messages, std::vector<std::string>{"bye"});
    ASSERT_TRUE(pump_until([&] { return !link.client->connected(); }));
}

TEST_F(TcpExchange, BroadcastsFromAnotherThreadWhileClientsComeAndGo) {
    RecordingServer server;
    ASSERT_EQ(server.init_cnx(), 0);
    std::atomic<bool> stop{false};
    std::thread sender([&] {
        while (!stop) {
            server.send("tick", 4, nullptr);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    for (int round = 0; round < 20; ++round) {
        RawPeer peer(server.bound_port());
        peer.write(wire_frame(kFrameClientConfig, "0"));
        ASSERT_TRUE(pump_until([&] { return server.client_count() == 1; }));
        pump_for(5);
        peer.close();
        ASSERT_TRUE(pump_until([&] { return server.client_count() == 0; }));
    }
    stop = true;
    sender.join();
    EXPECT_EQ(server.event_count(kCnxClientRemoved), 20);
}

TEST_F(TcpHostilePeer, BadHeadersCloseOnlyThatConnection) {
    tcp_set_max_payload(4096);
    struct Case {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"eleven digits", std::string("12345678901") + std::string(3, '\0') + std::string("\2\1\0\0\0\0", 6)},
        {"above the maximum", wire_frame(kFrameData, std::string(4097, 'x')).substr(0, 20)},
        {"letters", std::string("garbage header!!!!!!")},
        {"digit after padding", std::string("12\0\0\0\0\0\0\0\0\0\0\0"
                                            "9\2\1\0\0\0\0",
                                            20)},
        {"no digits", std::string(20, '\0')},
    };
    Link link;
    RecordingServer& server = link.server;
    for (const Case& c : cases) {
        RawPeer hostile(server.bound_port());
        ASSERT_TRUE(pump_until([&] { return server.client_count() == 2; })) << c.what;
        hostile.write(c.bytes);
        ASSERT_TRUE(pump_until([&] { return hostile.closed(); })) << c.what;
        ASSERT_TRUE(pump_until([&] { return server.client_count() == 1; })) << c.what;
        // The good client is still served.
        size_t before = server.message_count();
        ASSERT_EQ(link.client->send("still here", 10, nullptr), 0);
        ASSERT_TRUE(pump_until([&] { return server.message_count() == before + 1; })) << c.what;
    }
    EXPECT_TRUE(logged("announces a payload above 4096 bytes, connection closed"));
    EXPECT_TRUE(logged("Frame header from 127.0.0.1 is not a decimal length, connection closed"));
}

TEST_F(TcpHostilePeer, UnknownFrameTypeIsDroppedAndTheConnectionStays) {
    RecordingServer server;
    ASSERT_EQ(server.init_cnx(), 0);
    RawPeer peer(server.bound_port());
    peer.write(wire_frame(5, "odd") + wire_frame(kFrameData, "after"));
    ASSERT_TRUE(pump_until([&] { return server.message_count() == 1; }));
    EXPECT_EQ(server.messages[0], "after");
    EXPECT_TRUE(logged("Uknown message type recieved 5"));
    EXPECT_EQ(server.client_count(), 1u);
}

TEST_F(TcpHostilePeer, SilentPeerIsClosedAfterTheGreetingTime) {
    tcp_set_greeting_timeout(1);
    RecordingServer server;
    ASSERT_EQ(server.init_cnx(), 0);
    RawPeer silent(server.bound_port());
    RawPeer configured(server.bound_port());
    configured.write(wire_frame(kFrameClientConfig, "0"));
    RawPeer named(server.bound_port());
    named.write(wire_frame(kFrameData, "1;505;0;"));
    server.on_message = [](Tcp_cnx_client_srv* cnx, const std::string&) { cnx->mark_greeted(); };
    ASSERT_TRUE(pump_until([&] { return silent.closed(); }));
    pump_for(1500);
    EXPECT_FALSE(configured.closed());
    EXPECT_FALSE(named.closed());
    EXPECT_EQ(server.client_count(), 2u);
    EXPECT_TRUE(logged("Peer 127.0.0.1 sent neither its configuration nor its node name within 1 s"));
}

// A header announces far more than arrives: the connection holds the bytes
// that came, and is closed when no more come within the partial time.
TEST_F(TcpHostilePeer, StalledFrameHoldsWhatArrivedAndIsClosedInTime) {
    tcp_set_partial_timeout(1);
    RecordingServer server;
    ASSERT_EQ(server.init_cnx(), 0);
    RawPeer stalled(server.bound_port());
    stalled.write(wire_frame(kFrameClientConfig, "0") +
                  wire_frame(kFrameData, std::string(1024 * 1024, 'x')).substr(0, 30));
    ASSERT_TRUE(pump_until([&] { return tcp_partial_bytes() == 30; })) << tcp_partial_bytes();
    ASSERT_TRUE(pump_until([&] { return stalled.closed(); }, 6000));
    EXPECT_TRUE(logged("Frame from 127.0.0.1 got no byte for 1 s, connection closed"));
    ASSERT_TRUE(pump_until([&] { return server.client_count() == 0; }));
    EXPECT_EQ(tcp_partial_bytes(), 0u);
}

// Frames in progress of all connections together stay within the bound:
// the connection whose bytes would pass it is closed, the others go on.
TEST_F(TcpHostilePeer, FramesInProgressStayWithinTheBound) {
    tcp_set_max_payload(4096);
    tcp_set_partial_bound(6000);
    EXPECT_EQ(tcp_partial_limit(), 6000u);
    RecordingServer server;
    ASSERT_EQ(server.init_cnx(), 0);
    const std::string frame = wire_frame(kFrameData, std::string(4000, 'a'));
    RawPeer first(server.bound_port());
    first.write(frame.substr(0, 3520));
    ASSERT_TRUE(pump_until([&] { return tcp_partial_bytes() == 3520; })) << tcp_partial_bytes();
    RawPeer second(server.bound_port());
    second.write(frame.substr(0, 3520));
    ASSERT_TRUE(pump_until([&] { return second.closed(); }));
    EXPECT_TRUE(logged("Frames in progress would hold more than 6000 bytes"));
    first.write(frame.substr(3520));
    ASSERT_TRUE(pump_until([&] { return server.message_count() == 1; }));
    EXPECT_EQ(server.messages[0], std::string(4000, 'a'));
    EXPECT_FALSE(first.closed());
    EXPECT_EQ(tcp_partial_bytes(), 0u);
    // A bound below one largest frame is raised to it.
    tcp_set_partial_bound(100);
    EXPECT_EQ(tcp_partial_limit(), 4096u + kFrameHeaderSize);
}

// Frames in progress are bounded per peer address and for all peers, but
// a named peer is never closed for what other connections hold, and bytes
// that complete their frame are never refused.
TEST_F(TcpHostilePeer, OnePeersFramesInProgressNeverCutOffOthers) {
    tcp_set_max_payload(4096);
    tcp_set_partial_bound(6000);
    EXPECT_EQ(tcp_partial_share(), 4096u + kFrameHeaderSize);
    RecordingServer server;
    ASSERT_EQ(server.init_cnx(), 0);
    server.on_message = [](Tcp_cnx_client_srv* cnx, const std::string& text) {
        if (text == "name") cnx->mark_named();
    };
    RawPeer named(server.bound_port());
    named.write(wire_frame(kFrameData, "name"));
    ASSERT_TRUE(pump_until([&] { return server.message_count() == 1; }));
    const std::string big = wire_frame(kFrameData, std::string(4000, 'b'));
    RawPeer hoarder(server.bound_port(), "127.0.0.2");
    hoarder.write(big.substr(0, 3520));
    RawPeer other(server.bound_port(), "127.0.0.3");
    other.write(big.substr(0, 2400));
    ASSERT_TRUE(pump_until([&] { return tcp_partial_bytes() == 5920; })) << tcp_partial_bytes();
    EXPECT_EQ(tcp_partial_bytes_of("127.0.0.2"), 3520u);

    // A whole frame of any peer is taken although the bound is nearly reached.
    RawPeer stranger(server.bound_port(), "127.0.0.4");
    stranger.write(wire_frame(kFrameData, std::string(100, 's')));
    ASSERT_TRUE(pump_until([&] { return server.message_count() == 2; }));
    // The named peer's frame in progress is held beside them.
    named.write(big.substr(0, 3000));
    ASSERT_TRUE(pump_until([&] { return tcp_partial_bytes() == 8920; })) << tcp_partial_bytes();
    named.write(big.substr(3000));
    ASSERT_TRUE(pump_until([&] { return server.message_count() == 3; }));
    EXPECT_EQ(server.messages[2], std::string(4000, 'b'));

    // Below the bound for all, a second connection of the hoarder's address
    // passes that address's share.
    other.close();
    ASSERT_TRUE(pump_until([&] { return tcp_partial_bytes() == 3520; })) << tcp_partial_bytes();
    RawPeer second(server.bound_port(), "127.0.0.2");
    second.write(big.substr(0, 1000));
    ASSERT_TRUE(pump_until([&] { return second.closed(); }));
    EXPECT_TRUE(logged("Frames in progress from 127.0.0.2 would hold more than 4116 bytes, connection closed"));
    for (RawPeer* peer : {&named, &hoarder, &stranger}) EXPECT_FALSE(peer->closed());
    EXPECT_FALSE(logged("with the frame from 127.0.0.1"));
}

// A frame that gets a byte now and then, never within the partial time,
// is closed once it is not whole within the time a new peer has to greet.
TEST_F(TcpHostilePeer, TricklingFrameIsClosedLikeASilentPeer) {
    tcp_set_greeting_timeout(2);
    RecordingServer server;
    ASSERT_EQ(server.init_cnx(), 0);
    RawPeer trickler(server.bound_port());
    const std::string frame = wire_frame(kFrameData, std::string(1000, 't'));
    trickler.write(wire_frame(kFrameClientConfig, "0") + frame.substr(0, 30));
    size_t sent = 30;
    auto next = std::chrono::steady_clock::now();
    EXPECT_TRUE(pump_until(
        [&] {
            if (std::chrono::steady_clock::now() >= next && sent < frame.size()) {
                trickler.write(frame.substr(sent++, 1));
                next += std::chrono::milliseconds(500);
            }
            return trickler.closed();
        },
        20000));
    EXPECT_TRUE(logged("Frame from 127.0.0.1 was not whole within 2 s, connection closed"));
    EXPECT_EQ(server.message_count(), 0u);
}

// While the owner reads none of its connections, nothing of theirs is
// timed: a peer whose heartbeat acknowledgements wait unread is not closed,
// and it gets heartbeats that tell it the connection lives.
TEST_F(TcpHostilePeer, PeersAreNotTimedWhileTheOwnerDoesNotRead) {
    struct PausingServer : RecordingServer {
        bool reading_paused() const override { return paused; }
        bool paused = false;
    } server;
    ASSERT_EQ(server.init_cnx(), 0);
    RawPeer peer(server.bound_port());
    peer.write(wire_frame(kFrameClientConfig, "1") + wire_frame(kFrameData, "first"));
    ASSERT_TRUE(pump_until([&] { return server.message_count() == 1; }));
    server.paused = true;
    peer.write(wire_frame(kFrameData, "waits"));
    // Far longer than a heartbeat and its timeout (twice the interval each).
    ASSERT_TRUE(pump_until([&] { return peer.closed() || peer.frames().size() >= 6; }, 30000));
    EXPECT_FALSE(peer.closed());
    for (const auto& frame : peer.frames()) EXPECT_EQ(frame.first, kFrameHeartbeat);
    EXPECT_FALSE(logged("timed out"));
    server.paused = false;
    ASSERT_TRUE(pump_until([&] { return server.message_count() == 2; }));
    EXPECT_EQ(server.messages[1], "waits");
    EXPECT_FALSE(peer.closed());
}

TEST_F(TcpHeartbeat, ServerAcknowledgesWithTheHeartbeatPayload) {
    RecordingServer server;
    ASSERT_EQ(server.init_cnx(), 0);
    RawPeer peer(server.bound_port());
    peer.write(wire_frame(kFrameClientConfig, "10") + wire_frame(kFrameHeartbeat, "abc"));
    ASSERT_TRUE(pump_until([&] { return !peer.frames().empty(); }));
    auto frames = peer.frames();
    EXPECT_EQ(frames[0], (std::pair<int, std::string>{kFrameHeartbeatAck, "abc"}));
    EXPECT_EQ(peer.received.size(), 23u);
    EXPECT_EQ(server.event_count(kCnxHeartbeatReceived), 1);
    EXPECT_EQ(server.client(0)->heartbeat_interval(), 10);
}

TEST_F(TcpHeartbeat, ClientHeartbeatIsAcknowledgedAndKeepsTheLinkUp) {
    Link link(1);
    // Within a few seconds the client sends heartbeats and gets them acknowledged.
    ASSERT_TRUE(pump_until([&] { return link.server.event_count(kCnxHeartbeatReceived) >= 2; }));
    EXPECT_TRUE(link.client->connected());
    EXPECT_GE(std::count(link.client->events.begin(), link.client->events.end(), kCnxHeartbeatAckReceived), 1);
}

TEST_F(TcpHeartbeat, SilentClientGetsAHeartbeatAndIsClosedWithoutAnswer) {
    RecordingServer server;
    ASSERT_EQ(server.init_cnx(), 0);
    RawPeer peer(server.bound_port());
    peer.write(wire_frame(kFrameClientConfig, "1"));
    // More than twice the interval of silence: the server sends a heartbeat...
    ASSERT_TRUE(pump_until([&] { return !peer.frames().empty(); }));
    EXPECT_EQ(peer.frames()[0].first, kFrameHeartbeat);
    EXPECT_EQ(server.event_count(kCnxHeartbeatSent), 1);
    // ...and closes the connection when no answer comes in twice the interval.
    ASSERT_TRUE(pump_until([&] { return peer.closed(); }));
    EXPECT_TRUE(logged("Heartbeat (1) timed out socket"));
    ASSERT_TRUE(pump_until([&] { return server.client_count() == 0; }));
}

TEST_F(TcpHeartbeat, HeartbeatOvertakesAnUntouchedHeadFrame) {
    Link link;
    RecordingServer& server = link.server;
    // Nothing of the queued frames has been written: the heartbeat goes first.
    ASSERT_EQ(link.client->send("first", 5, nullptr), 0);
    ASSERT_EQ(link.client->send("second", 6, nullptr), 0);
    ASSERT_EQ(link.client->send_heartbeat(nullptr, 0, nullptr), 0);
    EXPECT_TRUE(logged("vip-sent"));
    ASSERT_TRUE(pump_until([&] { return server.message_count() == 2; }));
    std::vector<std::string> tail(server.order.end() - 3, server.order.end());
    EXPECT_EQ(tail, (std::vector<std::string>{"event 4", "message first", "message second"}));
    ASSERT_TRUE(pump_until([&] { return link.client->heartbeat_state() == kHbConnected; }));
}

TEST_F(TcpExchange, BindFailureOnABusyPortIsReported) {
    RecordingServer first;
    ASSERT_EQ(first.init_cnx(), 0);
    struct Second : public Tcp_cnx_server {
        Second(int port) : Tcp_cnx_server(port, nullptr) {}
        void message_handler(const char*, size_t, Tcp_cnx_client_srv*, void*) override {}
    } second(first.bound_port());
    EXPECT_EQ(second.init_cnx(), -EADDRINUSE);
    EXPECT_TRUE(logged("Error on bind"));
    // A server without a listening socket is simply not polled.
    pump_for(30);
}
