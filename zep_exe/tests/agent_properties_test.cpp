// Expected agents: reading the list, the published counters and the refresh
// operation with and without answers.
#include "zep_exe/proxy/agent_properties.h"

#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "drumvelle_common/oal_log.h"
#include "qe_api/src/base/status.h"
#include "tests/support/temp_installation.h"
#include "zep_exe/proxy/agent_table.h"

namespace {

using corvane_test::TempDir;

// g_mutex guards g_log, which both sinks append to and log() copies; the fixture clears it in
// SetUp and the refresh test clears it again before each case.
std::mutex g_mutex;
std::vector<std::string> g_log;

// Plain log sink: each line is kept as its severity letter, one blank and the text, so a read
// report arrives as "I Agent Configuration file ...".
void capture(char severity, const char* text) {
    std::lock_guard<std::mutex> hold(g_mutex);
    g_log.push_back(std::string(1, severity) + " " + text);
}
// Status log sink: the line also carries the status number, and a zero severity is written as the
// character '0', giving "0 <status> <text>" for the failed reads the refresh test expects.
void capture_status(char severity, int32_t status, const char* text) {
    std::lock_guard<std::mutex> hold(g_mutex);
    g_log.push_back(std::string(1, severity == 0 ? '0' : severity) + " " + std::to_string(status) + " " + text);
}

// The setting the refresh reads, per test.
std::string g_setting;
// When false, fake_lookup reports the setting as unset; SetUp clears it so no test inherits the
// value of the one before.
bool g_setting_present = false;

// Lookup handed to refresh_expected_agents: it answers only ZEP_PROXY_AGENT_CONFIGURATION_FILE and
// only while g_setting_present is set, copying g_setting into buffer (snprintf cuts it to size)
// and returning 0; any other name or an unset setting gives -1. The second argument is ignored.
int32_t fake_lookup(const char* name, const char*, char* buffer, int32_t size) {
    if (std::string(name) != "ZEP_PROXY_AGENT_CONFIGURATION_FILE" || !g_setting_present) return -1;
    std::snprintf(buffer, static_cast<size_t>(size), "%s", g_setting.c_str());
    return 0;
}

// Each test gets a fresh log, both sinks installed, no setting, a temporary folder and the proxy
// lock created with 4343; TearDown destroys the lock and removes the sinks in the reverse order of
// SetUp.
class ExpectedAgentsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        {
            std::lock_guard<std::mutex> hold(g_mutex);
            g_log.clear();
        }
        oal_set_log_sink(capture);
        oal_set_log_status_sink(capture_status);
        g_setting_present = false;
        // ASSERT stops the test here when proxy_lock_create does not return 0.
        ASSERT_EQ(proxy_lock_create(4343), 0);
    }
    void TearDown() override {
        proxy_lock_destroy();
        oal_set_log_status_sink(nullptr);
        oal_set_log_sink(nullptr);
    }
    // Returns a copy taken under the mutex, so a test compares it without holding the lock.
    static std::vector<std::string> log() {
        std::lock_guard<std::mutex> hold(g_mutex);
        return g_log;
    }
    // Records every publication; `last` holds each parameter's last value.
    ExpectedAgentCounters counters() {
        // The lambda captures this, so the counters must not outlive the fixture; each publication
        // is appended to published and overwrites last[name].
        return ExpectedAgentCounters([this](const char* name, int32_t value) {
            published.emplace_back(name, value);
            last[name] = value;
        });
    }
    // The four values in publication order.
    std::vector<int32_t> values() const {
        std::vector<int32_t> out;
        // last.at throws for a parameter never published, so values() is only meaningful after at
        // least one publication; reset() publishes all four.
        for (const char* name : kExpectedAgentParams) out.push_back(last.at(name));
        return out;
    }

    TempDir dir;
    std::vector<std::pair<std::string, int32_t>> published;
    std::map<std::string, int32_t> last;
};

// Lines starting with '!' or '#' and empty lines are skipped, names keep the case of the file, and
// matching ignores case but needs the whole name: NODE and NODE12 do not match NODE1, and the
// commented-out NODE9 is not listed. IsConfigured answers true for 1 only, and only once a list
// was read.
TEST_F(ExpectedAgentsTest, CommentsEmptyLinesAndCaseOfNames) {
    CAgentProperties list;
    EXPECT_FALSE(list.IsConfigured(1));
    EXPECT_TRUE(list.IsExpected("ANYTHING"));  // not configured: everyone expected

    std::string path = dir.write("agents.txt", "! the nodes of site A\n\nNODE1\n# retired: NODE9\nnode2\n");
    ASSERT_EQ(list.Init(path.c_str()), CAgentProperties::kRead);
    EXPECT_TRUE(list.IsConfigured(1));
    EXPECT_FALSE(list.IsConfigured(0));
    EXPECT_FALSE(list.IsConfigured(2));
    EXPECT_EQ(list.Names(), (std::vector<std::string>{"NODE1", "node2"}));
    const std::pair<const char*, bool> nodes[] = {{"NODE1", true},  {"node1", true}, {"NODE2", true},
                                                  {"NODE9", false}, {"NODE", false}, {"NODE12", false}};
    for (auto [node, expected] : nodes) EXPECT_EQ(list.IsExpected(node), expected) << node;

    OpList copies;
    int32_t count = 0;
    // CopyNames fills copies with newly allocated OpString objects and sets count; the loop below
    // takes each one off with RemoveHead, which returns null when the list is empty, and deletes
    // it.
    list.CopyNames(copies, &count);
    EXPECT_EQ(count, 2);
    ASSERT_EQ(copies.Count(), 2);
    std::vector<std::string> copied;
    while (auto* name = static_cast<OpString*>(copies.RemoveHead())) {
        copied.push_back(name->CStr());
        delete name;
    }
    EXPECT_EQ(copied, (std::vector<std::string>{"NODE1", "node2"}));
}

// Only the line end is stripped: leading and trailing blanks stay in the name and must be matched
// exactly, while "\r\n" reads like "\n" and a blank CRLF line is skipped like an empty one.
TEST_F(ExpectedAgentsTest, BlanksBelongToTheNameAndCrLfReadsTheSame) {
    CAgentProperties list;
    std::string path = dir.write("agents.txt", " NODE3\r\nNODE4 \r\n\r\nNODE5\r\n");
    ASSERT_EQ(list.Init(path.c_str()), CAgentProperties::kRead);
    EXPECT_EQ(list.Names(), (std::vector<std::string>{" NODE3", "NODE4 ", "NODE5"}));
    EXPECT_FALSE(list.IsExpected("NODE3"));
    EXPECT_FALSE(list.IsExpected("NODE4"));
    EXPECT_TRUE(list.IsExpected(" node3"));
    EXPECT_TRUE(list.IsExpected("node5"));
}

// Every case first reads the good file and then fails, so the checks show a failed Init empties
// the earlier list instead of keeping it: count 0, not configured, every name expected again.
TEST_F(ExpectedAgentsTest, FailedReadsLeaveAnEmptyUnconfiguredList) {
    std::string good = dir.write("agents.txt", "NODE1\n");
    std::string plain_file = dir.write("plain", "x\n");
    struct Case {
        std::string path;
        int32_t result;
    };
    const Case cases[] = {
        {"", CAgentProperties::kNoPath},
        {dir.path("missing.txt"), CAgentProperties::kNotFound},
        {plain_file + "/agents.txt", CAgentProperties::kUnreadable},  // a file used as a folder
    };
    for (const Case& c : cases) {
        CAgentProperties list;
        ASSERT_EQ(list.Init(good.c_str()), CAgentProperties::kRead);
        EXPECT_EQ(list.Init(c.path.c_str()), c.result) << c.path;
        EXPECT_EQ(list.Count(), 0);
        EXPECT_FALSE(list.IsConfigured(1));
        EXPECT_TRUE(list.IsExpected("NODE7"));
    }
    CAgentProperties list;
    // A null path is treated like an empty one.
    EXPECT_EQ(list.Init(nullptr), CAgentProperties::kNoPath);
}

// The four published values are connected, missing, expected, unexpected. For "three expected, one
// connected": missing is 3 - 1 = 2. Missing never goes below zero (1 listed, 3 connected gives 0),
// downs stop at zero, and with no list (0 expected) unexpected connections still count as
// connected but unexpected is published as 0.
TEST_F(ExpectedAgentsTest, PublishedValuesFollowTheCounts) {
    struct Case {
        const char* what;
        uint32_t expected;
        int expected_up, unexpected_up, expected_down, unexpected_down;
        std::vector<int32_t> values;  // connected, missing, expected, unexpected
    };
    const Case cases[] = {
        {"three expected, one connected", 3, 1, 0, 0, 0, {1, 2, 1, 0}},
        {"no file, two connected", 0, 2, 0, 0, 0, {2, 0, 2, 0}},
        {"one of each", 2, 1, 1, 0, 0, {2, 1, 1, 1}},
        {"no file hides unexpected", 0, 1, 1, 0, 0, {2, 0, 1, 0}},
        {"downs stop at zero", 2, 1, 0, 3, 2, {0, 2, 0, 0}},
        {"more connected than listed", 1, 3, 0, 0, 0, {3, 0, 3, 0}},
    };
    for (const Case& c : cases) {
        // Cleared per case so values() sees only this case's publications and not a value left
        // from the case before.
        last.clear();
        ExpectedAgentCounters n = counters();
        n.reset(c.expected);
        for (int i = 0; i < c.expected_up; ++i) n.expected_connected_up();
        for (int i = 0; i < c.unexpected_up; ++i) n.unexpected_connected_up();
        for (int i = 0; i < c.expected_down; ++i) n.expected_connected_down();
        for (int i = 0; i < c.unexpected_down; ++i) n.unexpected_connected_down();
        EXPECT_EQ(values(), c.values) << c.what;
    }
}

// Every reset and every up or down call publishes all four parameters in order, even when a count
// does not change: reset plus three calls is 4 x 4 = 16 publications, and constructing the
// counters publishes nothing.
TEST_F(ExpectedAgentsTest, EveryChangePublishesTheFourInOrder) {
    ExpectedAgentCounters n = counters();
    EXPECT_TRUE(published.empty());
    n.reset(2);
    n.expected_connected_up();
    n.expected_connected_down();
    n.expected_connected_down();  // already 0: still published
    ASSERT_EQ(published.size(), 16u);
    // i % 4 checks that each group of four repeats the same order.
    for (size_t i = 0; i < published.size(); ++i) EXPECT_EQ(published[i].first, kExpectedAgentParams[i % 4]) << i;
    EXPECT_EQ(std::string(kExpectedAgentParams[0]), "ZEP_PRX_AGENTS_CONNECTED");
    EXPECT_EQ(std::string(kExpectedAgentParams[1]), "ZEP_PRX_MISSING_AGENTS");
    EXPECT_EQ(std::string(kExpectedAgentParams[2]), "ZEP_PRX_EXPECTED_AGENTS");
    EXPECT_EQ(std::string(kExpectedAgentParams[3]), "ZEP_PRX_UNEXPECTED_AGENTS");

    CAgentProperties list;
    std::string path = dir.write("agents.txt", "NODE1\n");
    ASSERT_EQ(list.Init(path.c_str()), CAgentProperties::kRead);
    n.reset(1);
    // "node1" matches NODE1 regardless of case and counts as expected; NODE2 is not listed and
    // counts as unexpected, giving connected 2, missing 1 - 1 = 0, expected 1, unexpected 1.
    // Disconnecting NODE2 then lowers only the unexpected count.
    n.count_connected(list, "node1");
    n.count_connected(list, "NODE2");
    EXPECT_EQ(values(), (std::vector<int32_t>{2, 0, 1, 1}));
    n.count_disconnected(list, "NODE2");
    EXPECT_EQ(values(), (std::vector<int32_t>{1, 0, 1, 0}));
}

// Result 0 means read, 2 not found and 4 unreadable. A failure answers the error line before the
// closing "refreshed successfully" line, logs one status line instead of the "I" line, and leaves
// the expected count at 0; a success sets it to the number of names read (3).
TEST_F(ExpectedAgentsTest, RefreshAnswersAndLogsByOutcome) {
    std::string good = dir.write("agents.txt", "NODE1\nNODE2\nNODE3\n");
    std::string plain_file = dir.write("plain", "x\n");
    const std::string done = "Expected Agents configuration refreshed successfully.";
    struct Case {
        std::string path;
        int32_t result;
        std::vector<std::string> answers;
        std::string log;
        uint32_t expected;
    };
    const Case cases[] = {
        {good,
         0,
         {done},
         "I Agent Configuration file " + good + " (specified by ZEP_PROXY_AGENT_CONFIGURATION_FILE) successfully read.",
         3},
        {dir.path("gone.txt"),
         2,
         {"File " + dir.path("gone.txt") + " could not be found (check setting of ZEP_PROXY_AGENT_CONFIGURATION_FILE)",
          done},
         "0 " + std::to_string(kStatusLogFileNotFound) + " " + dir.path("gone.txt") +
             " (specified by ZEP_PROXY_AGENT_CONFIGURATION_FILE)",
         0},
        {plain_file + "/x",
         4,
         {"File " + plain_file + "/x could not be read", done},
         "0 " + std::to_string(kStatusFileUnreadable) + " " + plain_file +
             "/x (specified by ZEP_PROXY_AGENT_CONFIGURATION_FILE)",
         0},
    };
    for (const Case& c : cases) {
        {
            std::lock_guard<std::mutex> hold(g_mutex);
            g_log.clear();
        }
        CAgentProperties list;
        ExpectedAgentCounters n = counters();
        // The expected count 9 and one connected agent before the refresh show that it replaces
        // both, whatever the outcome.
        n.reset(9);
        n.expected_connected_up();
        g_setting = c.path;
        g_setting_present = true;
        std::vector<std::string> answers;
        EXPECT_EQ(refresh_expected_agents(
                      list, n, [&answers](const char* line) { answers.push_back(line); }, fake_lookup),
                  c.result);
        EXPECT_EQ(answers, c.answers) << c.path;
        EXPECT_EQ(log(), std::vector<std::string>{c.log}) << c.path;
        EXPECT_EQ(n.expected(), c.expected);
        EXPECT_EQ(n.expected_connected(), 0u);  // reset, also after a failed read
        // The list counts as configured only after a successful read.
        EXPECT_EQ(list.IsConfigured(1), c.result == 0);

        // Without an answer sink the same happens silently.
        CAgentProperties quiet;
        // A fresh list and fresh counters, so nothing from the call with answers carries over.
        ExpectedAgentCounters m = counters();
        EXPECT_EQ(refresh_expected_agents(quiet, m, AgentAnswerSink(), fake_lookup), c.result);
        EXPECT_EQ(m.expected(), c.expected);
    }
}

// An unset setting, absent or empty, returns -1, still answers the success line, keeps the list
// read before and the counters as they were, and logs nothing.
TEST_F(ExpectedAgentsTest, UnsetSettingKeepsTheList) {
    std::string good = dir.write("agents.txt", "NODE1\n");
    CAgentProperties list;
    ASSERT_EQ(list.Init(good.c_str()), CAgentProperties::kRead);
    ExpectedAgentCounters n = counters();
    n.reset(1);
    n.expected_connected_up();
    // false makes the lookup fail with -1; true makes it succeed with an empty value; both count
    // as unset.
    for (bool present : {false, true}) {
        g_setting_present = present;
        g_setting = "";  // present but empty counts as unset
        std::vector<std::string> answers;
        EXPECT_EQ(refresh_expected_agents(
                      list, n, [&answers](const char* line) { answers.push_back(line); }, fake_lookup),
                  -1);
        EXPECT_EQ(answers, std::vector<std::string>{"Expected Agents configuration refreshed successfully."});
        EXPECT_TRUE(list.IsConfigured(1));
        EXPECT_EQ(list.Count(), 1);
        EXPECT_EQ(n.expected_connected(), 1u);  // counters untouched
    }
    EXPECT_TRUE(log().empty());
}

// count_connected_agents counts only records whose status is Connected: NODE1 as expected and
// OTHER as unexpected, while Lost, Pending and Disconnecting records are skipped whether listed or
// not. That gives connected 2, missing 3 - 1 = 2, expected 1, unexpected 1.
TEST_F(ExpectedAgentsTest, RefreshConfigurationCountsOnlyConnectedRecords) {
    std::string path = dir.write("agents.txt", "NODE1\nNODE2\nNODE3\n");
    CAgentProperties list;
    ASSERT_EQ(list.Init(path.c_str()), CAgentProperties::kRead);
    NodeHashMap agents;
    const std::pair<const char*, AgentStatus> records[] = {
        {"NODE1", Connected}, {"NODE2", Lost}, {"NODE3", Pending}, {"OTHER", Connected}, {"STRAY", Disconnecting}};
    for (auto [name, status] : records) {
        // A record without a connection, inserted under key -1; Insert returns true only for a new
        // key.
        AgentNode r(name, nullptr);
        r.set_status(status);
        ASSERT_TRUE(agents.Insert(r, -1));
    }
    ExpectedAgentCounters n = counters();
    n.reset(static_cast<uint32_t>(list.Count()));
    count_connected_agents(agents, list, n);
    EXPECT_EQ(n.expected_connected(), 1u);
    EXPECT_EQ(n.unexpected_connected(), 1u);
    EXPECT_EQ(values(), (std::vector<int32_t>{2, 2, 1, 1}));
}

}  // namespace
