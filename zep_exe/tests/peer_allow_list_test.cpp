// The allow-list of peer addresses, and a server that uses it at accept.
#include "zep_exe/net/peer_allow_list.h"
#include "zep_exe/tests/zep_net_fixture.h"

using namespace zep_test;

TEST(PeerAllowList, AddressesAndBlocks) {
    PeerAllowList list;
    ASSERT_TRUE(list.parse("127.0.0.1, 10.1.0.0/16;192.168.7.9/32 0.0.0.0/32", nullptr));
    struct Case {
        const char* address;
        bool allowed;
    } cases[] = {
        {"127.0.0.1", true},   {"127.0.0.2", false},    {"10.1.200.3", true}, {"10.2.0.1", false},
        {"192.168.7.9", true}, {"192.168.7.10", false}, {"", false},          {"not an address", false},
    };
    for (const Case& c : cases) EXPECT_EQ(list.allows(c.address), c.allowed) << c.address;

    PeerAllowList none;
    // An empty list allows any address, and a text of separators alone parses to an empty list.
    EXPECT_TRUE(none.allows("203.0.113.5"));
    ASSERT_TRUE(none.parse(" , ", nullptr));
    EXPECT_TRUE(none.empty());

    for (const char* bad : {"127.0.0", "127.0.0.256", "10.0.0.0/33", "10.0.0.0/", "10.0.0.0/x", "1.2.3.4.5", "::1"}) {
        std::string named;
        PeerAllowList l;
        EXPECT_FALSE(l.parse(std::string("127.0.0.1,") + bad, &named)) << bad;
        EXPECT_EQ(named, bad);
        EXPECT_TRUE(l.empty());
    }
    PeerAllowList all;
    // A /0 block compares no bits, so it allows every address.
    ASSERT_TRUE(all.parse("0.0.0.0/0", nullptr));
    EXPECT_TRUE(all.allows("8.8.8.8"));
}

namespace {
class AllowListServer : public RecordingServer {
  public:
    // Returning false refuses the peer when the server accepts it.
    bool accept_peer(const std::string& address) override { return list.allows(address); }
    PeerAllowList list;
};
using AllowListAtAccept = NetTest;
}  // namespace

TEST_F(AllowListAtAccept, PeerOutsideTheListIsClosedAndNeverListed) {
    AllowListServer server;
    ASSERT_TRUE(server.list.parse("127.0.0.1", nullptr));
    ASSERT_EQ(server.init_cnx(), 0);
    // The server closes the outsider and logs the refusal. Only the insider becomes a client, so
    // the count and the accepted events are both 1.
    RawPeer outsider(server.bound_port(), "127.0.0.2");
    ASSERT_TRUE(pump_until([&] { return outsider.closed(); }));
    RawPeer insider(server.bound_port(), "127.0.0.1");
    ASSERT_TRUE(pump_until([&] { return server.client_count() == 1; }));
    EXPECT_EQ(server.event_count(kCnxClientAccepted), 1);
    EXPECT_EQ(server.client(0)->peer_name(), "127.0.0.1");
    EXPECT_TRUE(logged("Connection from 127.0.0.2::"));
    EXPECT_TRUE(logged("refused: address not allowed"));
}
