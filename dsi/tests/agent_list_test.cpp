// The agent list as the proxy answers it: which nodes count as listed.
#include <gtest/gtest.h>

#include <filesystem>

#include "dsi/dsi_node_manager.h"
#include "tests/support/temp_installation.h"

namespace {

TEST(AgentList, AnswersAndTheNodesTheyList) {
    corvane_test::TempInstallation install;
    struct Case {
        const char* answer;
        bool proxy_running;
        unsigned listed;
    } cases[] = {
        {"node1#Connected\n\n  node2 #Connected (brief)\nnode3#Disconnected\n", true, 2},
        {"node1#Connected\nnode1#Connected\n", true, 1},
        {"Error: Failed to interpret the -APPLICATION\n", false, 0},
        {"node1#Connected\n", true, 1},
        {"  \n", true, 0},
        {"bad/name#Connected\n.hidden#Connected\nok#Connected", true, 1},
    };
    DsiSettings settings;
    DsiParameters parameters;
    CDsiNodeManager manager(&settings, &parameters);
    const std::string answer_file = install.path("answer.txt");
    // A lister of its own, gone with the installation (the runtime may keep
    // the configured command for the rest of the process).
    const std::string lister = install.write("lister", "#!/bin/sh\ncat \"" + answer_file + "\"\n");
    std::filesystem::permissions(lister, std::filesystem::perms::owner_all);
    install.set_env("QEV_DSI_LIST_AGENT_CMD", lister);
    ASSERT_TRUE(manager.ReadConfiguration());
    for (const Case& c : cases) {
        corvane_test::write_file(answer_file, c.answer);
        ASSERT_TRUE(manager.RefreshAgentList()) << c.answer;
        EXPECT_EQ(manager.proxy_running(), c.proxy_running) << c.answer;
        EXPECT_EQ(manager.listed(), c.listed) << c.answer;
        EXPECT_EQ(manager.no_agents(), c.listed == 0) << c.answer;
    }
    // node1, node2 and ok; never the refused names.
    EXPECT_EQ(manager.node_count(), 3u);
}

TEST(AgentList, ACommandThatCannotRunFails) {
    corvane_test::TempInstallation install;
    install.set_env("QEV_DSI_LIST_AGENT_CMD", "/no/such/lister list agents");
    DsiSettings settings;
    DsiParameters parameters;
    CDsiNodeManager manager(&settings, &parameters);
    ASSERT_TRUE(manager.ReadConfiguration());
    EXPECT_FALSE(manager.RefreshAgentList());
    EXPECT_FALSE(manager.proxy_running());
}

}  // namespace
