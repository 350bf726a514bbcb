// The proxy's agent table, command-id map, broadcast ids, record text forms
// and lock.
#include "zep_exe/proxy/agent_table.h"

#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "drumvelle_common/oal_log.h"
#include "zep_exe/tests/zep_net_fixture.h"

namespace {

// g_lines_mutex guards g_lines, which capture appends "<severity> <text>" to and lines() copies.
std::mutex g_lines_mutex;
std::vector<std::string> g_lines;

void capture(char severity, const char* text) {
    std::lock_guard<std::mutex> hold(g_lines_mutex);
    g_lines.push_back(std::string(1, severity) + " " + text);
}

class AgentTableTest : public ::testing::Test {
  protected:
    void SetUp() override {
        {
            std::lock_guard<std::mutex> hold(g_lines_mutex);
            g_lines.clear();
        }
        oal_set_log_sink(capture);
        // Each test runs with the proxy lock created with 4242; TearDown also expects
        // proxy_lock_destroy to return 0.
        ASSERT_EQ(proxy_lock_create(4242), 0);
    }
    void TearDown() override {
        EXPECT_EQ(proxy_lock_destroy(), 0);
        oal_set_log_sink(nullptr);
    }
    static std::vector<std::string> lines() {
        std::lock_guard<std::mutex> hold(g_lines_mutex);
        return g_lines;
    }
};

// Builds a record without a connection in the given status (Pending unless told otherwise).
AgentNode record(const char* name, AgentStatus status = Pending) {
    AgentNode node(name, nullptr);
    node.set_status(status);
    return node;
}

// hash_prime_at_least returns n itself when it is prime and the next prime otherwise, with 2 for 0
// and 1. The values 46, 94 and 202 are double 23, 47 and 101 and give 47, 97 and 211, the sizes
// the growth test below reaches.
TEST(HashPrimes, PrimeTestAndSmallestPrimeNotBelow) {
    struct Case {
        uint32_t n;
        bool prime;
        uint32_t at_least;
    };
    const Case cases[] = {{0, false, 2},   {1, false, 2},   {2, true, 2},      {4, false, 5},       {9, false, 11},
                          {23, true, 23},  {46, false, 47}, {94, false, 97},   {101, true, 101},    {202, false, 211},
                          {25, false, 29}, {49, false, 53}, {121, false, 127}, {65521, true, 65521}};
    for (const Case& c : cases) {
        EXPECT_EQ(hash_is_prime(c.n), c.prime) << c.n;
        EXPECT_EQ(hash_prime_at_least(c.n), c.at_least) << c.n;
    }
}

// The hash works on the key text: capitals A-Z fold to lower case, and a socket other than -1 is
// appended in decimal, minus sign included, so ("NODE1", 148) hashes like "node1148". For "AB" the
// value is 97 * 32 + 98 = 3202. Bytes count as signed chars: 0xE9 adds -23, which wraps to 2^32 -
// 23.
TEST(AgentKeyHash, LowersCapitalsAppendsSocketAndTakesSignedBytes) {
    EXPECT_EQ(agent_key_hash("AB", -1), 97u * 32u + 98u);
    EXPECT_EQ(agent_key_hash("ab", -1), agent_key_hash("AB", -1));
    EXPECT_EQ(agent_key_hash("NODE1", 148), agent_key_hash("node1148", -1));
    EXPECT_EQ(agent_key_hash("N", -7), agent_key_hash("n-7", -1));
    EXPECT_EQ(agent_key_hash("\xE9", -1), static_cast<uint32_t>(-23));
    // Only A-Z fold: the signed value of a high byte is kept as it is.
    EXPECT_NE(agent_key_hash("\xC9", -1), agent_key_hash("\xE9", -1));
}

// Ids count up from 1001. After 2147483646, one below the largest int32_t, the next id is 1000
// rather than 2147483647, and counting goes on from there.
TEST_F(AgentTableTest, CommandIdsStartAt1001AndWrapTo1000) {
    CommandMap map;
    EXPECT_EQ(map.next_command_id(), 1001);
    EXPECT_EQ(map.next_command_id(), 1002);
    map.set_last_command_id(2147483645);
    EXPECT_EQ(map.next_command_id(), 2147483646);
    EXPECT_EQ(map.next_command_id(), 1000);
    EXPECT_EQ(map.next_command_id(), 1001);
}

// A table grows when the count exceeds half its size, to the smallest prime not below twice the
// size: 11 of 23 stays (22 < 23), 12 gives 47, 24 gives 97 and 49 gives 197; for ids 51 of 101
// gives 211 and 106 gives 431.
TEST_F(AgentTableTest, TablesGrowPastPrimeSizesAndKeepEveryEntry) {
    // (inserted, size after) for the agent table from 23 and the map from 101.
    NodeHashMap agents;
    EXPECT_EQ(agents.Size(), 23u);
    const std::pair<int, uint32_t> agent_steps[] = {{11, 23}, {12, 47}, {23, 47}, {24, 97}, {49, 197}};
    int inserted = 0;
    for (auto [count, size] : agent_steps) {
        for (; inserted < count; ++inserted) {
            std::string name = "NODE" + std::to_string(inserted);
            ASSERT_TRUE(agents.Insert(record(name.c_str()), -1));
        }
        EXPECT_EQ(agents.Size(), size) << count;
        EXPECT_EQ(agents.Count(), static_cast<uint32_t>(count));
    }
    // After every rebuild each record is still found, here by its lower-case name.
    for (int i = 0; i < inserted; ++i) EXPECT_TRUE(agents.Find(("node" + std::to_string(i)).c_str(), -1)) << i;

    IntHashMap ids;
    EXPECT_EQ(ids.Size(), 101u);
    const std::pair<int, uint32_t> id_steps[] = {{50, 101}, {51, 211}, {106, 431}};
    int key = 0;
    for (auto [count, size] : id_steps) {
        // Keys spaced by 7 from 1000, each stored with its index as value, which the loop below
        // reads back.
        for (; key < count; ++key) ASSERT_TRUE(ids.Insert(key * 7 + 1000, key));
        EXPECT_EQ(ids.Size(), size) << count;
        EXPECT_EQ(ids.Count(), static_cast<uint32_t>(count));
    }
    for (int k = 0; k < key; ++k) {
        ASSERT_TRUE(ids.Find(k * 7 + 1000)) << k;
        EXPECT_EQ(ids.Current().value, k);
    }
}

TEST_F(AgentTableTest, QuadraticProbingSurvivesDeletes) {
    // Keys 5, 106, 207, 308 share bucket 5 of 101: they lie at 5, +1, +4, +9.
    IntHashMap ids;
    const int32_t keys[] = {5, 106, 207, 308};
    // Each key is stored with ten times its value, so the checks after the removal can tell every
    // entry apart.
    for (int32_t k : keys) ASSERT_TRUE(ids.Insert(k, k * 10));
    const uint32_t positions[] = {5, 6, 9, 14};
    for (size_t i = 0; i < 4; ++i) {
        ASSERT_TRUE(ids.Find(keys[i]));
        EXPECT_EQ(ids.CurrentPosition(), positions[i]);
    }
    EXPECT_FALSE(ids.Insert(207, 1));  // present: unchanged
    ASSERT_TRUE(ids.Find(207));
    EXPECT_EQ(ids.Current().value, 2070);

    // Removing the second leaves the others where they are: the path still
    // leads past the removed entry.
    EXPECT_TRUE(ids.Remove(106));
    // A second removal of the same key finds nothing.
    EXPECT_FALSE(ids.Remove(106));
    EXPECT_EQ(ids.Count(), 3u);
    EXPECT_FALSE(ids.Find(106));
    const std::pair<int32_t, uint32_t> after[] = {{5, 5}, {207, 9}, {308, 14}};
    for (auto [k, pos] : after) {
        ASSERT_TRUE(ids.Find(k)) << k;
        EXPECT_EQ(ids.CurrentPosition(), pos) << k;
        EXPECT_EQ(ids.Current().value, k * 10);
    }
    // A removed key can be stored again, in the entry it left.
    EXPECT_TRUE(ids.Insert(106, 7));
    ASSERT_TRUE(ids.Find(106));
    EXPECT_EQ(ids.CurrentPosition(), 6u);
    EXPECT_EQ(ids.Current().value, 7);
    // After MakeEmpty the count is 0 and no earlier key is found.
    ids.MakeEmpty();
    EXPECT_EQ(ids.Count(), 0u);
    EXPECT_FALSE(ids.Find(5));
}

TEST_F(AgentTableTest, ManyInsertionsAndRemovalsKeepTheSizeAndEveryLiveRecord) {
    // Ten records stay while thousands come and go: the removed entries are
    // reused or cleared out, the table does not grow, every live key is found.
    NodeHashMap agents;
    for (int i = 0; i < 10; ++i) ASSERT_TRUE(agents.Insert(record(("STAY" + std::to_string(i)).c_str()), -1));
    for (int i = 0; i < 5000; ++i) {
        const std::string name = "GONE" + std::to_string(i);
        // Each GONE record goes in under its own socket key i, and every odd i removes the pair
        // just inserted, so at most 12 records live at once (10 STAY plus one pair).
        ASSERT_TRUE(agents.Insert(record(name.c_str()), i));
        if (i % 2 == 1) {
            ASSERT_TRUE(agents.Remove(("GONE" + std::to_string(i - 1)).c_str(), i - 1));
            ASSERT_TRUE(agents.Remove(name.c_str(), i));
        }
    }
    EXPECT_EQ(agents.Count(), 10u);
    // 12 live records exceed half of 23 once and grow the table to 47; it stays there because 12
    // is below half of 47 and the 5000 removed entries do not push it further.
    EXPECT_EQ(agents.Size(), 47u);
    for (int i = 0; i < 10; ++i) EXPECT_NE(agents.get_node_element(("stay" + std::to_string(i)).c_str(), -1), nullptr);
    // GONE4998 was removed together with GONE4999.
    EXPECT_EQ(agents.get_node_element("GONE4998", 4998), nullptr);
    size_t visited = 0;
    // for_each visits only the ten live records.
    agents.for_each([&visited](const AgentNode&, int32_t) { ++visited; });
    EXPECT_EQ(visited, 10u);
}

// The first record of a name wins: inserting it again in other letters fails and leaves the stored
// record as it was, with the case it was inserted in and its Connected status.
TEST_F(AgentTableTest, LookupsIgnoreCaseAndKeepTheFirstRecord) {
    NodeHashMap agents;
    ASSERT_TRUE(agents.Insert(record("Node1", Connected), -1));
    EXPECT_FALSE(agents.Insert(record("NODE1", Lost), -1));
    EXPECT_EQ(agents.Count(), 1u);
    AgentNode* found = agents.get_node_element("nOdE1", -1);
    ASSERT_NE(found, nullptr);
    EXPECT_STREQ(found->name.CStr(), "Node1");
    EXPECT_EQ(found->status, Connected);
    EXPECT_EQ(agents.get_node_element("NODE", -1), nullptr);
    EXPECT_EQ(agents.get_node_element("NODE12", -1), nullptr);
    EXPECT_FALSE(agents.Remove("NODE2", -1));
    EXPECT_EQ(agents.Count(), 1u);

    // A successful lookup marks when the proxy last dealt with the agent.
    found->last_message_time = 0;
    ASSERT_TRUE(agents.Find("node1", -1));
    EXPECT_GT(agents.get_node_element("node1", -1)->last_message_time, 0);
}

// Under a socket key the same name holds one record per socket: 148 and 152 are separate, 150
// finds nothing, and removing one leaves the other.
TEST_F(AgentTableTest, MultiNodeKeysKeepOneRecordPerSocket) {
    NodeHashMap agents;
    AgentNode a = record("NODE1");
    a.socket = 148;
    AgentNode b = record("NODE1");
    b.socket = 152;
    ASSERT_TRUE(agents.Insert(a, 148));
    ASSERT_TRUE(agents.Insert(b, 152));
    EXPECT_EQ(agents.Count(), 2u);
    const std::pair<int32_t, int32_t> finds[] = {{148, 148}, {152, 152}};
    for (auto [key, socket] : finds) {
        AgentNode* r = agents.get_node_element("node1", key);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->socket, socket);
    }
    EXPECT_EQ(agents.get_node_element("NODE1", 150), nullptr);
    EXPECT_TRUE(agents.Remove("NODE1", 148));
    EXPECT_EQ(agents.get_node_element("NODE1", 148), nullptr);
    ASSERT_NE(agents.get_node_element("NODE1", 152), nullptr);
    EXPECT_EQ(agents.Count(), 1u);
    // Rebuilds reinsert each record under the key it was stored with.
    ASSERT_TRUE(agents.Rename("NODE1", 152, "NODE9"));
    ASSERT_NE(agents.get_node_element("NODE9", 152), nullptr);
    EXPECT_EQ(agents.get_node_element("NODE9", 148), nullptr);
}

TEST_F(AgentTableTest, RenameMovesTheRecordAndKeepsItsTrueName) {
    NodeHashMap agents;
    AgentNode r = record("10.1.2.3");
    r.agent_version = 1;
    ASSERT_TRUE(agents.Insert(r, -1));
    ASSERT_TRUE(agents.Insert(record("NODE2", Lost), -1));
    // Eight more records so the table holds ten and the check at the end shows a rename leaves the
    // others findable.
    for (int i = 0; i < 8; ++i) ASSERT_TRUE(agents.Insert(record(("X" + std::to_string(i)).c_str()), -1));

    EXPECT_FALSE(agents.Rename("10.1.2.3", -1, "node2"));  // held by another record
    EXPECT_FALSE(agents.Rename("10.9.9.9", -1, "NODE3"));  // unknown
    ASSERT_TRUE(agents.Rename("10.1.2.3", -1, "NODE1"));
    EXPECT_EQ(agents.get_node_element("10.1.2.3", -1), nullptr);
    AgentNode* moved = agents.get_node_element("node1", -1);
    ASSERT_NE(moved, nullptr);
    EXPECT_STREQ(moved->true_name.CStr(), "10.1.2.3");
    EXPECT_EQ(moved->agent_version, 1);
    EXPECT_EQ(agents.Count(), 10u);
    // Renaming to the same name in other letters is allowed.
    EXPECT_TRUE(agents.Rename("NODE1", -1, "Node1"));
    EXPECT_STREQ(agents.get_node_element("NODE1", -1)->name.CStr(), "Node1");
    for (int i = 0; i < 8; ++i) EXPECT_TRUE(agents.Find(("X" + std::to_string(i)).c_str(), -1));
}

// Connections of one address keep a record each under their socket until
// their node name is known; the rename then moves the record to the key of
// the name.
TEST_F(AgentTableTest, RenameToAnotherKeyLeavesTheOtherConnectionsRecord) {
    NodeHashMap agents;
    ASSERT_TRUE(agents.Insert(record("10.1.2.3"), 5));
    ASSERT_TRUE(agents.Insert(record("10.1.2.3"), 6));
    EXPECT_EQ(agents.Count(), 2u);
    // The fourth argument is the key the record moves to: here from socket key 5 to -1.
    ASSERT_TRUE(agents.Rename("10.1.2.3", 5, "NODE1", -1));
    EXPECT_NE(agents.get_node_element("NODE1", -1), nullptr);
    EXPECT_NE(agents.get_node_element("10.1.2.3", 6), nullptr);
    EXPECT_EQ(agents.get_node_element("10.1.2.3", 5), nullptr);
    // A name already held under the target key is not taken.
    EXPECT_FALSE(agents.Rename("10.1.2.3", 6, "node1", -1));
    ASSERT_TRUE(agents.Rename("10.1.2.3", 6, "NODE2", -1));
    EXPECT_NE(agents.get_node_element("NODE2", -1), nullptr);
    EXPECT_EQ(agents.Count(), 2u);
}

// A name must have between 1 and kAgentNameMax characters; Insert and Rename both refuse anything
// else and leave the table as it was.
TEST_F(AgentTableTest, NamesAreBounded) {
    NodeHashMap agents;
    const std::string longest(kAgentNameMax, 'N');
    const std::string too_long(kAgentNameMax + 1, 'N');
    EXPECT_TRUE(agents.Insert(record(longest.c_str()), -1));
    EXPECT_FALSE(agents.Insert(record(too_long.c_str()), -1));
    EXPECT_FALSE(agents.Insert(record(""), -1));
    EXPECT_FALSE(agents.Rename(longest.c_str(), -1, too_long.c_str()));
    EXPECT_FALSE(agents.Rename(longest.c_str(), -1, ""));
    EXPECT_EQ(agents.Count(), 1u);
    EXPECT_NE(agents.get_node_element(longest.c_str(), -1), nullptr);
}

// Status texts cover 0 to 5; any other value, negative ones too, reads "Unknown". A default record
// has no status, socket -1, version 2 and no connection. set_status clears ready_announced when
// the record becomes Disconnected or Lost and keeps it otherwise.
TEST(AgentNodeStatus, TextsAndReadyFlag) {
    const std::pair<int32_t, const char*> texts[] = {{0, "Nostatus"},     {1, "Pending"}, {2, "Connected"},
                                                     {3, "Disconnected"}, {4, "Lost"},    {5, "Disconnecting"},
                                                     {6, "Unknown"},      {-1, "Unknown"}};
    for (auto [value, text] : texts) EXPECT_STREQ(agent_status_text(value), text);

    AgentNode empty;
    EXPECT_EQ(empty.status, Nostatus);
    EXPECT_EQ(empty.socket, -1);
    EXPECT_EQ(empty.agent_version, 2);
    EXPECT_EQ(empty.connection, nullptr);

    const std::pair<AgentStatus, bool> keeps[] = {
        {Connected, true}, {Disconnecting, true}, {Pending, true}, {Disconnected, false}, {Lost, false}};
    for (auto [status, kept] : keeps) {
        AgentNode r = record("N", Connected);
        r.ready_announced = true;
        r.set_status(status);
        EXPECT_EQ(r.ready_announced, kept) << agent_status_text(status);
    }
}

// TZ is set to UTC0 so the fixed epoch seconds below format the same way on every machine; tzset
// makes the C library read the changed TZ, and TearDown restores the old value or removes the
// variable.
class AgentLineTest : public ::testing::Test {
  protected:
    void SetUp() override {
        const char* tz = std::getenv("TZ");
        had_tz_ = tz != nullptr;
        if (had_tz_) old_tz_ = tz;
        setenv("TZ", "UTC0", 1);
        tzset();
    }
    void TearDown() override {
        if (had_tz_)
            setenv("TZ", old_tz_.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }
    static AgentNode node7(const char* name = "NODE7") {
        AgentNode r(name, nullptr);
        r.true_name = "10.1.2.3";
        r.set_status(Connected);
        r.connect_time = 1074017554;       // 2004-01-13 18:12:34 UTC
        r.last_message_time = 1074017702;  // 18:15:02
        return r;
    }

  private:
    bool had_tz_ = false;
    std::string old_tz_;
};

// Full mode pads the name to 20 columns, then writes a blank, the status left-justified in 12
// columns, a blank and the two times as yy-mm-dd hh:mm:ss. A 19-character name still fits its
// field, while a 20-character one, and here the name with its true name, puts the rest on the next
// line after 20 blanks. Brief mode gives the name alone or name-true_name, and hash mode joins the
// fields with '#', with times without the year. The "prefix:" start shows agent_line appends to
// out.
TEST_F(AgentLineTest, EveryModeWithAndWithoutTrueNames) {
    const std::string times = "04-01-13 18:12:34 04-01-13 18:15:02";
    const std::string blanks20(20, ' ');
    const std::string name19 = "ABCDEFGHIJKLMNOPQRS";
    const std::string name20 = name19 + "T";
    struct Case {
        std::string name;
        int32_t mode;
        bool true_names;
        std::string line;
    };
    const Case cases[] = {
        {"NODE7", kAgentLineFull, false, "NODE7" + std::string(15, ' ') + " Connected    " + times},
        {"NODE7", kAgentLineFull, true, "NODE7 - 10.1.2.3\n" + blanks20 + " Connected    " + times},
        {name19, kAgentLineFull, false, name19 + " " + " Connected    " + times},
        {name20, kAgentLineFull, false, name20 + "\n" + blanks20 + " Connected    " + times},
        {"NODE7", kAgentLineBrief, false, "NODE7"},
        {"NODE7", kAgentLineBrief, true, "NODE7-10.1.2.3"},
        {"NODE7", kAgentLineHash, false, "NODE7#Connected#Tue Jan 13 18:12:34#Tue Jan 13 18:15:02"},
        {"NODE7", kAgentLineHash, true, "NODE7#10.1.2.3#Connected#Tue Jan 13 18:12:34#Tue Jan 13 18:15:02"},
    };
    for (const Case& c : cases) {
        OpString out("prefix:");
        node7(c.name.c_str()).agent_line(out, c.mode, c.true_names);
        EXPECT_EQ(std::string(out.CStr()), "prefix:" + c.line) << c.name << " mode " << c.mode;
    }
}

// A time that cannot be converted (LLONG_MAX seconds) is written as "(no time entry)" in both full
// and hash modes.
TEST_F(AgentLineTest, StatusColumnAndUnconvertibleTimes) {
    AgentNode r = node7();
    r.set_status(Disconnecting);  // 13 characters: wider than its column, never cut
    r.last_message_time = static_cast<time_t>(LLONG_MAX);
    OpString full;
    r.agent_line(full, kAgentLineFull, false);
    EXPECT_EQ(std::string(full.CStr()),
              "NODE7" + std::string(15, ' ') + " Disconnecting 04-01-13 18:12:34 (no time entry)");
    OpString hashed;
    r.agent_line(hashed, kAgentLineHash, false);
    EXPECT_EQ(std::string(hashed.CStr()), "NODE7#Disconnecting#Tue Jan 13 18:12:34#(no time entry)");
}

TEST_F(AgentTableTest, DumpListsEveryActiveEntry) {
    NodeHashMap agents;
    AgentNode r = record("NODE1", Connected);
    r.true_name = "10.0.0.1";
    r.socket = 7;
    ASSERT_TRUE(agents.Insert(r, -1));
    OpString out;
    agents.Dump(out);
    // With one record in a 23-entry table it sits in its home bucket, the hash of its key modulo
    // 23, which the dump prints both as its index and as the hash for key -1.
    const uint32_t bucket = agent_key_hash("NODE1", -1) % 23;
    const std::string expected = "Number of elements: 1\nSize of hash table: 23\nIndex [" + std::to_string(bucket) +
                                 "] Name [NODE1] TrueName [10.0.0.1] Sock [7] Version [2] \n   Hash (for -1) [" +
                                 std::to_string(bucket) + "] status [Connected]\n";
    EXPECT_EQ(std::string(out.CStr()), expected);
}

// sorted_records compares names byte by byte with case, so capitals come first: "Beta" and "Zeta"
// before "alpha" and "beta2".
TEST_F(AgentTableTest, IterationAndSortedRecords) {
    NodeHashMap agents;
    for (const char* name : {"alpha", "Zeta", "Beta", "beta2"}) ASSERT_TRUE(agents.Insert(record(name), -1));
    std::vector<std::string> sorted;
    for (const AgentNode& r : agents.sorted_records()) sorted.push_back(r.name.CStr());
    EXPECT_EQ(sorted, (std::vector<std::string>{"Beta", "Zeta", "alpha", "beta2"}));

    int walked = 0;
    // Iteration starts at the first entry, which may be empty, so advance once when it is not
    // active; after that advance moves from active entry to active entry until at_end.
    agents.reset_iteration();
    if (!agents.current_active()) agents.advance();
    for (; !agents.at_end(); agents.advance()) {
        ASSERT_NE(agents.current_record(), nullptr);
        ++walked;
    }
    EXPECT_EQ(walked, 4);
    int counted = 0;
    // for_each hands each record out for change together with its key, and the changes stay in the
    // table.
    agents.for_each([&counted](AgentNode& r, int32_t key) {
        EXPECT_EQ(key, -1);
        r.set_status(Lost);
        ++counted;
    });
    EXPECT_EQ(counted, 4);
    EXPECT_EQ(agents.get_node_element("ZETA", -1)->status, Lost);
}

// Mapping an id again replaces its entry (the count stays 1) and logs the removal of the old key.
// look_up without a connection matches any connection; with one it also needs the connection the
// id was mapped to, and on any miss it returns -1 and sets the consumer to 0. forget returns true
// only once.
TEST_F(AgentTableTest, MappingAnIdAgainReplacesItsConsumer) {
    CommandMap map;
    // Only the addresses of conn_a and conn_b matter: they identify two different connections.
    const int conn_a = 0, conn_b = 0;
    map.map(1001, -4711, &conn_a);  // stored as the absolute value
    int32_t consumer = -1;
    EXPECT_EQ(map.look_up(1001, &consumer), 0);
    EXPECT_EQ(consumer, 4711);
    map.map(1001, 99, &conn_b);
    EXPECT_EQ(map.Count(), 1u);
    EXPECT_EQ(map.look_up(1001, &consumer, &conn_b), 0);
    EXPECT_EQ(consumer, 99);
    bool logged = false;
    for (const std::string& line : lines()) logged |= line == "D Removed key 1001 from hash table";
    EXPECT_TRUE(logged);

    // A response from another connection than the one the id went to, or for
    // an id never handed out, maps to nothing.
    consumer = -1;
    EXPECT_EQ(map.look_up(1001, &consumer, &conn_a), -1);
    EXPECT_EQ(consumer, 0);
    EXPECT_EQ(map.look_up(1002, &consumer), -1);
    EXPECT_EQ(consumer, 0);
    EXPECT_TRUE(map.forget(1001));
    EXPECT_FALSE(map.forget(1001));
    EXPECT_EQ(map.look_up(1001, &consumer), -1);
}

TEST_F(AgentTableTest, IdsDieWithTheirConnection) {
    const int conn_a = 0, conn_b = 0;
    CommandMap map;
    map.map(1001, 10, &conn_a);
    map.map(1002, 11, &conn_b);
    map.map(1003, 12, &conn_a);
    // forget_connection returns how many ids it removed: 1001 and 1003.
    EXPECT_EQ(map.forget_connection(&conn_a), 2);
    EXPECT_EQ(map.Count(), 1u);
    int32_t consumer = 0;
    EXPECT_EQ(map.look_up(1002, &consumer, &conn_b), 0);
    EXPECT_EQ(map.look_up(1003, &consumer), -1);

    BroadcastIds broadcast;
    broadcast.add(2001, &conn_a);
    broadcast.add(2002, &conn_b);
    broadcast.add(2003, &conn_a);
    // take with a connection also needs the connection the id went to; with false the id stays for
    // later parts, with true it is removed. drop_connection returns how many ids it removed: 2001
    // and 2003, which leaves none since 2002 was already taken.
    EXPECT_FALSE(broadcast.take(2002, false, &conn_a));  // went to another connection
    EXPECT_TRUE(broadcast.take(2002, false, &conn_b));   // more parts follow: kept
    EXPECT_TRUE(broadcast.take(2002, true));             // last part: removed
    EXPECT_FALSE(broadcast.take(2002, true));
    EXPECT_EQ(broadcast.drop_connection(&conn_a), 2);
    EXPECT_EQ(broadcast.count(), 0u);
}

// ProxyLock holds the lock for its scope and lets the holder take it again. The 50 ms sleep gives
// the other thread time to try; it cannot enter until outer is released at the end of the block,
// and join waits for it. Normal locking logs no line mentioning the proxy thread lock.
TEST_F(AgentTableTest, ProxyLockIsRecursiveAndExcludesOtherThreads) {
    std::atomic<bool> entered{false};
    std::thread other;
    {
        ProxyLock outer;
        {
            ProxyLock inner;  // the holder may take it again
        }
        other = std::thread([&entered] {
            ProxyLock lock;
            entered = true;
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_FALSE(entered.load());
    }
    other.join();
    EXPECT_TRUE(entered.load());
    for (const std::string& line : lines()) EXPECT_EQ(line.find("proxy thread lock"), std::string::npos) << line;
}

// A Lost record that a new connection of the same key reuses takes that
// connection's socket, so later lookups by socket and the dump agree.
class AgentConnectionTest : public zep_test::NetTest {};

TEST_F(AgentConnectionTest, ReusedLostRecordTakesTheNewSocket) {
    platform::Socket first_socket, second_socket;
    ASSERT_EQ(platform::socket_create_tcp(first_socket), 0);
    ASSERT_EQ(platform::socket_create_tcp(second_socket), 0);
    Tcp_cnx_client_srv first(std::move(first_socket), "127.0.0.1", nullptr);
    Tcp_cnx_client_srv second(std::move(second_socket), "127.0.0.1", nullptr);
    // The two TCP sockets are moved into the connection objects, and their descriptors must differ
    // so the later check shows the record really changed sockets.
    ASSERT_NE(first.socket(), second.socket());

    NodeHashMap agents;
    ASSERT_TRUE(agents.Insert(AgentNode("127.0.0.1", &first), -1));
    AgentNode* r = agents.get_node_element("127.0.0.1", -1);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->socket, first.socket());
    EXPECT_EQ(r->connection, &first);
    EXPECT_EQ(r->status, Pending);
    r->set_status(Connected);
    r->ready_announced = true;
    // mark_lost drops the connection and clears ready_announced.
    r->mark_lost();
    EXPECT_EQ(r->connection, nullptr);
    EXPECT_FALSE(r->ready_announced);

    // Attaching the new connection puts the record back to Pending with that connection and its
    // socket.
    r->attach_connection(&second);
    EXPECT_EQ(r->status, Pending);
    EXPECT_EQ(r->connection, &second);
    EXPECT_EQ(r->socket, second.socket());
}

}  // namespace
