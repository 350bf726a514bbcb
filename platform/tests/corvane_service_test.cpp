// The service console stand-in against a private service database, with
// the test service as the service it drives.
#include "platform/process.h"
#include "platform/service.h"
#include "tests/support/run_program.h"
#include "tests/support/test_support.h"

using corvane_test::contains;
using corvane_test::run_program;
using corvane_test::TempInstallation;
using corvane_test::wait_until;

namespace {

// Path of the console program under test, built from the binary directory the build defines.
const std::string kConsole = std::string(CORVANE_BIN_DIR) + "/../standins/corvane_service";

// inst is constructed before SetUp runs, so each test's service is installed into its own private
// installation.
class CorvaneServiceTest : public ::testing::Test {
  protected:
    void SetUp() override {
        platform::ServiceRecord record;
        record.name = name;
        record.display_name = "Console Test";
        record.image = std::string(CORVANE_BIN_DIR) + "/corvane_test_service";
        ASSERT_EQ(platform::service_install(record), 0);
    }
    // Kills the service's process when one is still recorded, so a failing test leaves no process
    // running.
    void TearDown() override {
        platform::ServiceRecord record;
        if (platform::service_query(name, record) == 0 && record.pid > 0) platform::kill_process(record.pid);
    }
    corvane_test::ProgramResult console(const std::string& command, const std::string& service) {
        // A 20-second limit on each console run turns a hung console into a failure instead of a
        // blocked test.
        return run_program({kConsole, command, service}, {.timeout_ms = 20000});
    }

    TempInstallation inst;
    // The process id in the name keeps test runs side by side from sharing a service.
    std::string name = "ConsoleSvc_" + std::to_string(::getpid());
};

TEST_F(CorvaneServiceTest, StartsQueriesAndStopsAService) {
    auto started = console("start", name);
    EXPECT_EQ(started.exit_code, 0);
    EXPECT_EQ(started.output, name + ": START_PENDING\n");
    // start only reports START_PENDING, so the test polls query until the state reads RUNNING.
    ASSERT_TRUE(wait_until([&] { return contains(console("query", name).output, "STATE: 4 RUNNING\n"); }));
    auto query = console("query", name);
    EXPECT_EQ(query.exit_code, 0);
    for (const std::string& line :
         {"SERVICE_NAME: " + name + "\n", std::string("DISPLAY_NAME: Console Test\n"),
          std::string("START_TYPE: 2 AUTO_START\n"), "ACCOUNT: " + platform::current_user_name() + "\n"})
        EXPECT_TRUE(contains(query.output, line)) << line << query.output;
    platform::ServiceRecord record;
    ASSERT_EQ(platform::service_query(name, record), 0);
    // The pid recorded in the service database must belong to a live process; it is checked again
    // after stop.
    EXPECT_TRUE(platform::process_alive(record.pid));

    auto stopped = console("stop", name);
    EXPECT_EQ(stopped.exit_code, 0);
    EXPECT_EQ(stopped.output, name + ": STOP_PENDING\n");
    EXPECT_TRUE(wait_until([&] { return contains(console("query", name).output, "STATE: 1 STOPPED\n"); }));
    EXPECT_TRUE(wait_until([&] { return !platform::process_alive(record.pid); }));
}

TEST_F(CorvaneServiceTest, RefusalsAndWrongCommandLines) {
    struct Case {
        std::vector<std::string> args;
        int exit_code;
        std::string output;
    };
    // Here the service is installed but not started, so stop is refused with the text of EBUSY.
    const Case cases[] = {
        {{"stop", name}, 1, "corvane_service: stop " + name + " failed: Device or resource busy\n"},
        {{"start", "NoSuchService"}, 1, "corvane_service: start NoSuchService failed: No such file or directory\n"},
        {{"query", "NoSuchService"}, 1, "corvane_service: query NoSuchService failed: No such file or directory\n"},
        {{"pause", name}, 2, "usage: corvane_service start|stop|query NAME\n"},
        {{"start"}, 2, "usage: corvane_service start|stop|query NAME\n"},
        {{"start", ""}, 2, "usage: corvane_service start|stop|query NAME\n"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> argv = {kConsole};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        auto result = run_program(argv, {.timeout_ms = 20000});
        EXPECT_EQ(result.exit_code, c.exit_code) << c.args[0];
        // Only the start of the output is compared, so text after the expected line is allowed.
        EXPECT_EQ(result.output.substr(0, c.output.size()), c.output) << c.args[0];
    }
}

}  // namespace
