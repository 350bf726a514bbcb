/*
 * Tests the OAL process, service, error-text and image-version calls against real processes:
 * forked or spawned children, a service installed through the platform layer, and a copy of this
 * test binary. Each test gets a temporary installation and captures OAL log lines, so it can check
 * both return codes and exactly what was logged. The image-version tests work in pairs. The parent
 * strips the version section from a copy of this executable and re-runs it filtered to
 * ImageVersionChild.Role, which prints its result to a file the parent reads back.
 */
#include "oal/oal.h"

#include "platform/command_runner.h"
#include "platform/process.h"
#include "platform/service.h"
#include "drumvelle_common/tests/oal_log_capture.h"
#include "tests/support/test_support.h"

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <vector>

using corvane_test::TempInstallation;
using corvane_test::unused_pid;
using corvane_test::wait_until;

namespace {

class OalProcessTest : public ::testing::Test {
  protected:
    TempInstallation inst;
    corvane_test::OalLogCapture oal_log_;
};

TEST_F(OalProcessTest, AliveAndKill) {
    EXPECT_EQ(oal_process_alive(::getpid()), 1);
    EXPECT_EQ(oal_process_alive(unused_pid()), 0);
    // A child that exits at once stays a zombie until it is reaped, yet oal_process_alive is
    // expected to report it as gone (0) before waitpid collects it.
    pid_t zombie = ::fork();
    if (zombie == 0) ::_exit(0);
    EXPECT_TRUE(wait_until([&] { return oal_process_alive(zombie) == 0; }));
    ::waitpid(zombie, nullptr, 0);

    // Unused, zero and negative pids all get 87, and none of these rejections writes a log line,
    // as the check after them confirms.
    EXPECT_EQ(oal_kill_process(unused_pid()), 87);
    EXPECT_EQ(oal_kill_process(0), 87);
    EXPECT_EQ(oal_kill_process(-1), 87);
    EXPECT_TRUE(oal_log_.lines().empty());

    // The child never returns on its own, so only the kill ends it, and wait_exit reports a signal
    // death as 128 plus the signal number.
    corvane_test::Child child([]() -> int {
        for (;;) ::pause();
    });
    EXPECT_EQ(oal_kill_process(child.pid()), 0);
    EXPECT_EQ(child.wait_exit(), 128 + SIGKILL);
    // Only a non-root run is refused pid 1; the refusal returns -2 and writes exactly one log
    // line.
    if (::geteuid() != 0) {
        EXPECT_EQ(oal_kill_process(1), -2);
        const std::vector<std::string> lines = oal_log_.lines();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0], "LAttempt to open process 1 failed. Error code: Access is denied (5)\n");
    }
}

TEST_F(OalProcessTest, TestServiceLifecycle) {
    // The pid in the name keeps concurrent runs from sharing one service record.
    std::string name = "OalSvc_" + std::to_string(::getpid());
    platform::ServiceRecord record;
    record.name = name;
    record.display_name = "Oal Test Service";
    record.image = std::string(CORVANE_BIN_DIR) + "/corvane_test_service";
    // The stop delay makes the service slow to stop, which gives the stop-pending branch below a
    // window to observe.
    record.arguments = {"--stop-delay", "300"};
    EXPECT_EQ(oal_start_service(name.c_str()), -2);  // no database yet
    ASSERT_EQ(platform::service_install(record), 0);
    // Yields the service state, or -1 when the query fails, so a missing service never matches a
    // real state.
    auto state = [&] {
        platform::ServiceRecord r;
        return platform::service_query(name, r) == 0 ? r.state : -1;
    };

    // Codes seen here: 1 when the service is already in the asked state, 0 when the request is
    // accepted, -5 while a stop is pending, and -2 when no such service exists.
    EXPECT_EQ(oal_stop_service(name.c_str()), 1);  // stopped already
    ASSERT_EQ(oal_start_service(name.c_str()), 0);
    ASSERT_TRUE(wait_until([&] { return state() == platform::kServiceRunning; }));
    EXPECT_EQ(oal_start_service(name.c_str()), 1);
    platform::ServiceRecord running;
    ASSERT_EQ(platform::service_query(name, running), 0);
    // running.pid is kept so that after the stop it can be polled until the process is gone.
    EXPECT_EQ(oal_process_alive(running.pid), 1);

    ASSERT_EQ(oal_stop_service(name.c_str()), 0);
    // It takes its time to stop: meanwhile both requests find it pending.
    if (state() == platform::kServiceStopPending) {
        EXPECT_EQ(oal_stop_service(name.c_str()), -5);
        EXPECT_EQ(oal_start_service(name.c_str()), -5);
    }
    ASSERT_TRUE(wait_until([&] { return state() == platform::kServiceStopped; }));
    EXPECT_EQ(oal_stop_service(name.c_str()), 1);
    EXPECT_TRUE(wait_until([&] { return oal_process_alive(running.pid) == 0; }));

    EXPECT_EQ(platform::service_remove(name), 0);
    EXPECT_EQ(oal_start_service(name.c_str()), -2);
    EXPECT_EQ(oal_stop_service(name.c_str()), -2);
    EXPECT_EQ(oal_start_service(nullptr), -2);
}

TEST_F(OalProcessTest, ErrorTexts) {
    char buffer[256];
    // The text is cut to fit the buffer together with its terminator, so 8 bytes hold the 7
    // characters "No such", and the call still returns 1.
    EXPECT_EQ(oal_get_error_text(ENOENT, buffer, sizeof buffer), 1);
    EXPECT_STREQ(buffer, "No such file or directory");
    char small[8];
    EXPECT_EQ(oal_get_error_text(ENOENT, small, sizeof small), 1);
    EXPECT_STREQ(small, "No such");
    // An unknown code or a null buffer returns 0.
    EXPECT_EQ(oal_get_error_text(99999, buffer, sizeof buffer), 0);
    EXPECT_EQ(oal_get_error_text(ENOENT, nullptr, 10), 0);
}

TEST_F(OalProcessTest, ImageVersionOfThisProgram) {
    char buffer[128];
    ASSERT_EQ(oal_get_image_version(buffer), 0);
    // The text is the file version, then " - ", then the comments field, whose start must be
    // "Built: ".
    EXPECT_EQ(std::string(buffer), std::string(CORVANE_TEST_FILE_VERSION) + " - " + CORVANE_TEST_COMMENTS);
    EXPECT_EQ(std::string(buffer).rfind(CORVANE_TEST_FILE_VERSION " - Built: ", 0), 0u);
}

TEST_F(OalProcessTest, ImageVersionOfAProgramWithoutOne) {
    std::string out = inst.path("version.txt");
    platform::SpawnOptions options;
    options.output_file = out;
    options.environment = {{"CORVANE_IMAGE_VERSION_CHILD", "1"}};
    pid_t pid = 0;
    // The test program itself, re-run on a copy stripped of its version section.
    std::string copy = inst.path("noversion");
    platform::RunResult run;
    ASSERT_EQ(platform::run_command(
                  {{"objcopy", "--remove-section=.corvane_version", platform::executable_path(), copy}}, {}, run),
              0);
    ASSERT_EQ(run.exit_status, 0);
    ASSERT_EQ(platform::spawn_process({copy, "--gtest_filter=ImageVersionChild.Role"}, options, &pid), 0);
    int status = -1;
    ASSERT_EQ(platform::wait_child(pid, 60000, &status), 0);
    std::ifstream in(out);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("image version: -3123 v0.0-000\n"), std::string::npos) << text;
}

// The child of the test above, run in a program copy: prints what it finds.
TEST(ImageVersionChild, Role) {
    // Without the variable the parent sets, this test skips, so an ordinary suite run never acts
    // as the child.
    if (std::getenv("CORVANE_IMAGE_VERSION_CHILD") == nullptr)
        GTEST_SKIP() << "runs only as a child of the image version tests";
    char buffer[128] = "untouched";
    int32_t rc = oal_get_image_version(buffer);
    std::printf("image version: %d %s\n", rc, buffer);
    // Flushing makes the line reach the output file before the child process ends.
    std::fflush(stdout);
}

}  // namespace
