// zep's service switches and its service entry, run as the real program
// against a private service database.
#include "platform/process.h"
#include "platform/service.h"
#include "tests/support/run_program.h"
#include "tests/support/service_process.h"
#include "tests/support/test_support.h"

#include <filesystem>

using corvane_test::contains;
using corvane_test::run_program;
using corvane_test::TempInstallation;
using corvane_test::wait_until;

namespace {

const std::string kZep = std::string(CORVANE_BIN_DIR) + "/zep";
// kConsole is the service-control program the tests use to start and query services from the
// command line.
const std::string kConsole = std::string(CORVANE_BIN_DIR) + "/../standins/corvane_service";

// Runs the built zep binary with the given switches and environment changes, allowing up to 90
// seconds.
corvane_test::ProgramResult zep(const std::vector<std::string>& args, const corvane_test::EnvChanges& env = {}) {
    std::vector<std::string> argv = {kZep};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_program(argv, {.env = env, .timeout_ms = 90000});
}

class ZepServiceProgramTest : public ::testing::Test {
  protected:
    // Kills both service names after every test so that a running service does not carry over into
    // the next test.
    void TearDown() override {
        for (const char* name : {"ZEP_AGENT", "ZEP_PROXY"}) corvane_test::kill_service(name);
    }
    std::string display_name(const std::string& name) {
        platform::ServiceRecord record;
        return platform::service_query(name, record) == 0 ? record.display_name : "<none>";
    }

    TempInstallation inst;
};

// The cases run in order and share the database, so each one sees what the earlier ones did. The
// second agent install fails because the first already created the entry, yet zep still exits 0.
// Switches and specifiers match regardless of case. Argument errors of -service and -unregservice
// exit 0, while those of -rename do not. After -unregserver removes the proxy, renaming it fails
// with the OpenService error.
TEST_F(ZepServiceProgramTest, InstallRenameRemoveAndTheirArgumentErrors) {
    struct Case {
        std::vector<std::string> args;
        bool exit_zero;
        std::string output;  // a part of the output; empty: no output at all
    };
    const Case cases[] = {
        {{"-service", "agent"}, true, "ZEP Agent installed"},
        {{"-SERVICE", "Agent"}, true, "Create service failed, error: File exists (0x11)>."},
        {{"-service", "PROXY"}, true, "ZEP Proxy installed"},
        {{"-rename", "agent", "My Agent"}, true, ""},
        {{"-service"}, true, "Expected 'Agent' or 'Proxy' specifier for switch -Service"},
        {{"-service", "both"}, true, "Expected 'Proxy' or 'Agent' specifier for switch -Service"},
        {{"-unregservice"}, true, "Expected 'Agent' or 'Proxy' specifier for switch -UnregService"},
        {{"-rename"},
         false,
         "Expected 'Agent' or 'Proxy' specifier and DisplayName for switch -rename, e.g. -rename agent MyDisplayName"},
        {{"-rename", "both", "x"},
         false,
         "Expected 'Proxy' or 'Agent' specifier and DisplayName for switch -rename, e.g. -rename agent MyDisplayName"},
        {{"-rename", "proxy"},
         false,
         "Expected service DisplayName in addition to Proxy/Agent for switch -rename, e.g. -rename agent "
         "MyDisplayName"},
        {{"-unregserver", "proxy"}, true, "ZEP_PROXY removed"},
        {{"-rename", "proxy", "Gone"}, true, "OpenService failed, No such file or directory (0x2)"},
    };
    for (const Case& c : cases) {
        auto result = zep(c.args);
        // The failure label shows the switch and its first argument only.
        std::string shown = c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : "");
        EXPECT_EQ(result.exit_code == 0, c.exit_zero) << shown << "\n" << result.output;
        // An empty expectation requires no output at all, as for the successful -rename.
        if (c.output.empty())
            EXPECT_EQ(result.output, "") << shown;
        else
            EXPECT_TRUE(contains(result.output, c.output)) << shown << "\n" << result.output;
    }
    // The final state left by the cases: the agent is renamed and keeps the canonical zep path, no
    // arguments, auto start and the current user's account. The proxy is gone.
    platform::ServiceRecord record;
    ASSERT_EQ(platform::service_query("ZEP_AGENT", record), 0);
    EXPECT_EQ(record.display_name, "My Agent");
    EXPECT_EQ(record.image, std::filesystem::canonical(kZep).string());
    EXPECT_TRUE(record.arguments.empty());
    EXPECT_EQ(record.start_type, platform::kServiceAutoStart);
    EXPECT_EQ(record.account, platform::current_user_name());
    EXPECT_EQ(display_name("ZEP_PROXY"), "<none>");
}

// Without arguments zep runs only as a service that the database started.
TEST_F(ZepServiceProgramTest, NoArgumentsOutsideTheDatabaseFails) {
    // The agent is installed first, so even with a database entry present, a run that was not
    // started by the database must fail.
    ASSERT_EQ(zep({"-service", "agent"}).exit_code, 0);
    // The runs use no change at all, and QEV_SERVICE_NAME set to each of the two service names.
    // None of them lets a plain run pass as a service start.
    for (const corvane_test::EnvChanges& env :
         {corvane_test::EnvChanges{}, corvane_test::EnvChanges{{"QEV_SERVICE_NAME", "ZEP_AGENT"}},
          corvane_test::EnvChanges{{"QEV_SERVICE_NAME", "ZEP_PROXY"}}}) {
        auto result = zep({}, env);
        EXPECT_NE(result.exit_code, 0) << result.output;
        EXPECT_TRUE(contains(result.output, "Failed to start service")) << result.output;
    }
    platform::ServiceRecord record;
    ASSERT_EQ(platform::service_query("ZEP_AGENT", record), 0);
    // The failed runs must leave the installed agent stopped.
    EXPECT_EQ(record.state, platform::kServiceStopped);
}

// Removal of a running service: the test service stands in for the
// program under the agent's service name.
TEST_F(ZepServiceProgramTest, UnregserviceStopsTheRunningServiceAndDeletesIt) {
    platform::ServiceRecord record;
    record.name = "ZEP_AGENT";
    record.display_name = "ZEP Agent";
    record.image = std::string(CORVANE_BIN_DIR) + "/corvane_test_service";
    record.arguments = {"--stop-delay", "1500"};
    // The test service runs under the agent's name so that zep finds a running service to remove.
    ASSERT_EQ(platform::service_install(record), 0);
    ASSERT_EQ(run_program({kConsole, "start", "ZEP_AGENT"}).exit_code, 0);
    // Waits for RUNNING before reading the record, so that the pid belongs to the started process.
    ASSERT_TRUE(wait_until([&] { return contains(run_program({kConsole, "query", "ZEP_AGENT"}).output, "RUNNING"); }));
    ASSERT_EQ(platform::service_query("ZEP_AGENT", record), 0);
    // The pid is kept so the process can still be checked after the record is deleted.
    pid_t pid = record.pid;

    auto result = zep({"-unregservice", "agent"});
    EXPECT_EQ(result.exit_code, 0);
    // All three messages must appear, in the order: stop begun, stop finished, entry removed.
    size_t stopping = result.output.find("Stopping ZEP_AGENT"), stopped = result.output.find("Stopped ZEP_AGENT"),
           removed = result.output.find("ZEP_AGENT removed");
    ASSERT_NE(stopping, std::string::npos) << result.output;
    ASSERT_NE(stopped, std::string::npos) << result.output;
    ASSERT_NE(removed, std::string::npos) << result.output;
    EXPECT_LT(stopping, stopped);
    EXPECT_LT(stopped, removed);
    // The service's process must end, and a later query must report -ENOENT for the deleted entry.
    EXPECT_TRUE(wait_until([&] { return !platform::process_alive(pid); }));
    EXPECT_EQ(platform::service_query("ZEP_AGENT", record), -ENOENT);
}

}  // namespace
