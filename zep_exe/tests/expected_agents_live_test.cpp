// Expected-agent counters published as real parameters: this test attaches
// to a MIB of its own temporary installation as the proxy process would,
// reads the expected-agents file through the runtime's configuration lookup,
// and reads the parameters back with the command tool.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "qe_api.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_installation.h"
#include "zep_exe/proxy/agent_properties.h"
#include "zep_exe/proxy/agent_table.h"

namespace {

class ExpectedAgentsLiveTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The installation gets a registry file holding only the editor header line before the
        // runtime attaches.
        install_.write("registry.reg", "Windows Registry Editor Version 5.00\n");
        // The application name comes from the process id, so concurrent runs use different
        // applications. For example, pid 12345678 gives XPA345678, since 12345678 % 1000000 =
        // 345678.
        app_ = "XPA" + std::to_string(getpid() % 1000000);
        install_.set_env("QEV_APPL_NAME", app_);
        install_.set_env("QEV_LOG_TO_STDOUT", "NO");
        install_.set_env("QEV_LOG_DIR", install_.path("log"));
        unsetenv("QEV_APPL_INSTANCE");
        // The proxy lock is taken with this pid before qe_init. TearDown undoes the two steps in
        // reverse order: qe_exit, then proxy_lock_destroy.
        ASSERT_EQ(proxy_lock_create(static_cast<uint32_t>(getpid())), 0);
        ASSERT_EQ(qe_init(nullptr, "ZEP_PROXY", -2, nullptr), 0);
        // qe_getprmid must return a positive id for each of the four parameters. A failure names
        // the parameter and ends SetUp.
        for (qe_prmdef_t& def : defs_) ASSERT_GT(qe_getprmid(&def), 0) << def.name;
    }
    void TearDown() override {
        qe_exit(0);
        proxy_lock_destroy();
    }

    // Hands each value to qe_updateprm of the parameter of that name.
    AgentParamPublisher publisher() {
        // The lambda captures this, so the publisher is only usable while the fixture lives. A
        // name that matches none of the four defs is ignored.
        return [this](const char* name, int32_t value) {
            for (qe_prmdef_t& def : defs_)
                if (std::string(def.name) == name) qe_updateprm(&def, value);
        };
    }

    // The parameters of this process as NAME -> value, read by the command tool.
    std::map<std::string, int32_t> read_parameters() {
        // Runs the qe command tool against the ZEP_PROXY process with verbose output and the
        // header turned off. Each output line then reads as a name followed by a value.
        corvane_test::ProgramResult r =
            corvane_test::run_program({std::string(CORVANE_BIN_DIR) + "/qe", ".ZEP_PROXY", "SHOW", "PARAMETERS",
                                       "VERBOSE", "NO", "HEADER", "NO"});
        EXPECT_EQ(r.exit_code, 0) << r.output;
        std::map<std::string, int32_t> values;
        std::istringstream lines(r.output);
        std::string name;
        // Reading stops at the first token that does not parse as a number. A name that appears
        // twice keeps its last value.
        int32_t value = 0;
        while (lines >> name >> value) values[name] = value;
        return values;
    }

    corvane_test::TempInstallation install_;
    std::string app_;
    // Four qe_quantity parameters named by kExpectedAgentParams. qe_getprmid fills in their ids in
    // SetUp.
    qe_prmdef_t defs_[4] = {{kExpectedAgentParams[0], qe_quantity, 0, -1},
                            {kExpectedAgentParams[1], qe_quantity, 0, -1},
                            {kExpectedAgentParams[2], qe_quantity, 0, -1},
                            {kExpectedAgentParams[3], qe_quantity, 0, -1}};
};

TEST_F(ExpectedAgentsLiveTest, CountsReachTheParametersOfTheProcess) {
    // The file names three nodes among a '!' line, a blank line and a '#' line. The later totals
    // of three expected agents show those other lines are not counted.
    install_.set_env("ZEP_PROXY_AGENT_CONFIGURATION_FILE",
                     install_.write("agents.txt", "! site A\nNODE1\nNODE2\n\n# spare\nNODE3\n"));
    CAgentProperties list;
    ExpectedAgentCounters counters(publisher());
    std::vector<std::string> answers;
    ASSERT_EQ(refresh_expected_agents(
                  list, counters, [&answers](const char* line) { answers.push_back(line); }, qe_getconfig),
              0);
    EXPECT_EQ(answers, std::vector<std::string>{"Expected Agents configuration refreshed successfully."});
    // The lowercase name matches NODE1. That gives connected 1 and expected 1, with missing 3 - 1
    // = 2 and unexpected 0.
    counters.count_connected(list, "node1");
    std::map<std::string, int32_t> values = read_parameters();
    const std::map<std::string, int32_t> one_of_three = {{"ZEP_PRX_AGENTS_CONNECTED", 1},
                                                         {"ZEP_PRX_MISSING_AGENTS", 2},
                                                         {"ZEP_PRX_EXPECTED_AGENTS", 1},
                                                         {"ZEP_PRX_UNEXPECTED_AGENTS", 0}};
    EXPECT_EQ(values, one_of_three);

    // A name absent from the file raises connected to 2 and unexpected to 1.
    counters.count_connected(list, "STRANGER");
    values = read_parameters();
    EXPECT_EQ(values["ZEP_PRX_AGENTS_CONNECTED"], 2);
    EXPECT_EQ(values["ZEP_PRX_UNEXPECTED_AGENTS"], 1);

    // The file goes away: the list is unconfigured and every agent counts as
    // expected. (One attach per test process, so this runs here.)
    std::filesystem::remove(install_.path("agents.txt"));
    answers.clear();
    // With the file removed, the refresh returns kNotFound and answers with two lines. The first
    // names the full path and the setting to check.
    EXPECT_EQ(refresh_expected_agents(
                  list, counters, [&answers](const char* line) { answers.push_back(line); }, qe_getconfig),
              CAgentProperties::kNotFound);
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[0], "File " + install_.path("agents.txt") +
                              " could not be found (check setting of ZEP_PROXY_AGENT_CONFIGURATION_FILE)");
    // The failed refresh also restarts the counts. The two connections that follow bring connected
    // to 2, not 4, and both count as expected.
    EXPECT_FALSE(list.IsConfigured(1));
    counters.count_connected(list, "NODE1");
    counters.count_connected(list, "STRANGER");
    const std::map<std::string, int32_t> two_connected = {{"ZEP_PRX_AGENTS_CONNECTED", 2},
                                                          {"ZEP_PRX_MISSING_AGENTS", 0},
                                                          {"ZEP_PRX_EXPECTED_AGENTS", 2},
                                                          {"ZEP_PRX_UNEXPECTED_AGENTS", 0}};
    EXPECT_EQ(read_parameters(), two_connected);
}

}  // namespace
