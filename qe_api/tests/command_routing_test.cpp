/*
 * Exercises route_command_text without a MIB: the fixture's hooks record responses, run the
 * process callback with a status chosen by each test, report whether the process is still
 * attached, play the default command table (always status 5) and ignore tracing. Modules are
 * installed through qe_installcb into the shared module_callbacks table, which SetUp and TearDown
 * empty. The continue flag in command_flags is set by qe_continue and would otherwise carry over,
 * so it is cleared before every route.
 */
#include "commands/command_routing.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "process/module_callbacks.h"

namespace {

// Texts received by modules and hooks, each prefixed by the receiver, so the order of calls can be
// compared.
std::vector<std::string> g_seen;

int32_t echo_module(char* text) {
    g_seen.push_back(std::string("ECHO:") + text);
    return 0;
}
int32_t other_module(char* text) {
    g_seen.push_back(std::string("OTHER:") + text);
    return 0;
}
int32_t passing_module(char* text) {
    g_seen.push_back(std::string("PASS:") + text);
    // 999077 tells the router the module did not handle the text, so the text then goes to the
    // default handler.
    return 999077;
}
// Calling qe_continue inside a module turns the route status into 100023.
int32_t continuing_module(char* text) {
    qe_continue();
    return 0;
}

class CommandRoutingTest : public ::testing::Test {
  protected:
    void SetUp() override {
        g_seen.clear();
        module_callbacks().Clear();
        command_flags().continue_requested = false;
        hooks_.respond = [this](const char* t) { responses_.push_back(t); };
        // Returns process_status_, so a test decides whether the default table runs after the
        // process callback.
        hooks_.run_process_callback = [this](const std::string& t) {
            g_seen.push_back("PROCESS:" + t);
            return process_status_;
        };
        hooks_.still_attached = [this] { return attached_; };
        hooks_.default_handler = [this](const char* t) {
            g_seen.push_back(std::string("DEFAULT:") + t);
            // The fixed 5 makes a status of 5 show that the default table answered.
            return 5;
        };
        hooks_.trace = [](const std::string&) {};
    }
    void TearDown() override { module_callbacks().Clear(); }

    CommandRouteResult Route(const std::string& text) {
        command_flags().continue_requested = false;
        return route_command_text(text, hooks_);
    }

    CommandRouteHooks hooks_;
    std::vector<std::string> responses_;
    int32_t process_status_ = 0;
    bool attached_ = true;
};

TEST_F(CommandRoutingTest, InstallAndRemoveRules) {
    EXPECT_EQ(qe_installcb(0, "ECHO", echo_module), 0);
    // The same type and name twice gives 999119; the same name under another type is a separate
    // entry.
    EXPECT_EQ(qe_installcb(0, "ECHO", other_module), 999119);
    EXPECT_EQ(qe_installcb(2, "ECHO", echo_module), 0);  // another type: a second entry
    EXPECT_EQ(module_callbacks().Size(), 2u);
    // Names starting with the reserved prefix, matched regardless of case, are refused with
    // -999124; type 1 gives -999110 and a null name -999013.
    EXPECT_EQ(qe_installcb(0, "qevX", echo_module), -999124);
    EXPECT_EQ(qe_installcb(1, "MINE", echo_module), -999110);
    EXPECT_EQ(qe_installcb(0, nullptr, echo_module), -999013);
    EXPECT_EQ(qe_removecb(0, "echo"), -999120);  // removal compares exactly
    EXPECT_EQ(qe_removecb(2, "ECHO"), 0);
    EXPECT_EQ(qe_removecb(2, "ECHO"), -999120);
    // Framework modules are installed by the library itself, past the prefix check.
    EXPECT_EQ(module_callbacks().Add("QEV_CONFIG", 0, echo_module), 0);
    EXPECT_EQ(qe_removecb(0, "QEV_CONFIG"), 0);
}

TEST_F(CommandRoutingTest, ModuleCommandsRouteByNameIgnoringCase) {
    qe_installcb(0, "ECHO", echo_module);
    // A type 3 entry exists, yet routing to OTHER finds nothing, returns 999121 and answers with
    // an error.
    qe_installcb(3, "OTHER", other_module);  // type 3 never receives commands
    // Blanks and tabs before "-module" and extra blanks after the name are skipped; the module
    // gets the rest of the text, or an empty text when nothing follows.
    EXPECT_EQ(Route(" \t-module echo  set all").status, 0);
    EXPECT_EQ(Route("-MODULE ECHO").status, 0);
    EXPECT_EQ(Route("-module OTHER x").status, 999121);
    std::vector<std::string> seen = {"ECHO:set all", "ECHO:"};
    EXPECT_EQ(g_seen, seen);
    std::vector<std::string> responses = {"Error: callback module (OTHER) not found"};
    EXPECT_EQ(responses_, responses);
}

TEST_F(CommandRoutingTest, MissingModuleName) {
    // A trailing blank, tab or CR is not a name: each gives 999123 and one error response.
    for (const char* text : {"-module", "-module   ", "-module\t\r"}) {
        responses_.clear();
        EXPECT_EQ(Route(text).status, 999123) << text;
        std::vector<std::string> responses = {"Error: missing name of callback module!"};
        EXPECT_EQ(responses_, responses);
    }
    EXPECT_TRUE(g_seen.empty());
}

TEST_F(CommandRoutingTest, NotHandledFallsThroughToDefaultTable) {
    qe_installcb(0, "PASS", passing_module);
    // The module's 999077 sends its own text, "show commands", on to the default handler.
    EXPECT_EQ(Route("-module pass show commands").status, 5);
    process_status_ = 999077;
    // Without "-module" the process callback runs first; its 999077 passes the whole trimmed text
    // to the default table.
    EXPECT_EQ(Route("  show version").status, 5);
    std::vector<std::string> seen = {"PASS:show commands", "DEFAULT:show commands", "PROCESS:show version",
                                     "DEFAULT:show version"};
    EXPECT_EQ(g_seen, seen);
    // One response from each default-table pass.
    EXPECT_EQ(responses_.size(), 2u);
    EXPECT_EQ(responses_[0], "Command parsed by QE default command parser");
}

TEST_F(CommandRoutingTest, ContinueAndDetach) {
    qe_installcb(0, "CONT", continuing_module);
    EXPECT_EQ(Route("-module cont").status, 100023);
    process_status_ = 3;
    // With still_attached false the route reports detached and gives no response, whatever status
    // the callback returned.
    attached_ = false;
    CommandRouteResult r = Route("anything");
    EXPECT_TRUE(r.detached);
    EXPECT_TRUE(responses_.empty());
}

}  // namespace
