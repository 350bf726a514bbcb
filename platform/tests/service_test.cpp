/*
 * Tests a service database and the test service program that runs under it. Each test installs a
 * service named after this process's pid, drives it through install, start, query, stop and
 * remove, and waits for the reported state to change. TearDown kills any process the record still
 * names, so a failed test leaves no service running. The last tests check that the program refuses
 * to run unless the database started it, and that built programs carry version texts.
 */
#include "platform/image_version.h"
#include "platform/process.h"
#include "platform/service.h"

#include "tests/support/test_support.h"

using corvane_test::TempInstallation;
using corvane_test::wait_until;

namespace {

const std::string kServiceProgram = std::string(CORVANE_BIN_DIR) + "/corvane_test_service";

class ServiceTest : public ::testing::Test {
  protected:
    TempInstallation inst;
    // The pid in the name keeps concurrent test runs from sharing a service record.
    std::string name = "TestSvc_" + std::to_string(::getpid());

    // Gives -1 when the query fails, which never matches a real state.
    int state() {
        platform::ServiceRecord record;
        return platform::service_query(name, record) == 0 ? record.state : -1;
    }
    // Installs the test service program under the test's name and starts it.
    void InstallAndStart() {
        platform::ServiceRecord record;
        record.name = name;
        record.image = kServiceProgram;
        ASSERT_EQ(platform::service_install(record), 0);
        ASSERT_EQ(platform::service_start(name), 0);
        ASSERT_TRUE(wait_until([&] { return state() == platform::kServiceRunning; }));
    }
    void TearDown() override {
        platform::ServiceRecord record;
        if (platform::service_query(name, record) == 0 && record.pid > 0) platform::kill_process(record.pid);
    }
};

TEST_F(ServiceTest, DatabaseInstallRenameRemove) {
    platform::ServiceRecord record;
    record.name = name;
    record.image = kServiceProgram;
    record.arguments = {"--stop-delay", "0", "line\nbreak \\ x"};
    ASSERT_EQ(platform::service_install(record), 0);
    record.display_name = "other";
    // A second install under the same name fails even with a different display name.
    EXPECT_EQ(platform::service_install(record), -EEXIST);
    platform::ServiceRecord upper = record;
    upper.name = "TESTSVC_" + std::to_string(::getpid());
    EXPECT_EQ(platform::service_install(upper), -EEXIST);  // names ignore case

    platform::ServiceRecord read;
    ASSERT_EQ(platform::service_query(name, read), 0);
    // With no display name given, it defaults to the service name.
    EXPECT_EQ(read.display_name, name);
    // Arguments containing a newline and a backslash must come back unchanged from the stored
    // record.
    EXPECT_EQ(read.arguments, record.arguments);
    EXPECT_EQ(read.state, platform::kServiceStopped);
    EXPECT_EQ(platform::service_rename(name, "Display Name"), 0);
    ASSERT_EQ(platform::service_query(name, read), 0);
    EXPECT_EQ(read.display_name, "Display Name");
    // Stopping a service that is already stopped gives -EBUSY.
    EXPECT_EQ(platform::service_stop(name), -EBUSY);
    EXPECT_EQ(platform::service_remove(name), 0);
    EXPECT_EQ(platform::service_remove(name), -ENOENT);
    EXPECT_EQ(platform::service_query(name, read), -ENOENT);
    EXPECT_EQ(platform::service_rename(name, "x"), -ENOENT);
    EXPECT_EQ(platform::service_start(name), -ENOENT);
}

TEST_F(ServiceTest, ServiceRunsReportsAndStops) {
    ASSERT_NO_FATAL_FAILURE(InstallAndStart());
    // Starting a service that is already running gives -EBUSY as well.
    EXPECT_EQ(platform::service_start(name), -EBUSY);
    platform::ServiceRecord running;
    ASSERT_EQ(platform::service_query(name, running), 0);
    EXPECT_TRUE(platform::process_alive(running.pid));
    ASSERT_EQ(platform::service_stop(name), 0);
    ASSERT_TRUE(wait_until([&] { return state() == platform::kServiceStopped; }));
    EXPECT_TRUE(wait_until([&] { return !platform::process_alive(running.pid); }));
}

TEST_F(ServiceTest, KilledServiceCountsAsStopped) {
    ASSERT_NO_FATAL_FAILURE(InstallAndStart());
    platform::ServiceRecord running;
    ASSERT_EQ(platform::service_query(name, running), 0);
    ASSERT_EQ(platform::kill_process(running.pid), 0);
    // A service whose process was killed reads as stopped, and a later start must succeed.
    EXPECT_TRUE(wait_until([&] { return state() == platform::kServiceStopped; }));
    EXPECT_EQ(platform::service_start(name), 0);  // and can start again
    EXPECT_TRUE(wait_until([&] { return state() == platform::kServiceRunning; }));
}

TEST_F(ServiceTest, ProgramRefusesToRunUnlessStartedAsService) {
    pid_t pid = 0;
    platform::SpawnOptions options;
    options.environment = {{"QEV_SERVICE_NAME", name}};  // named, but not started by the database
    ASSERT_EQ(platform::spawn_process({kServiceProgram}, options, &pid), 0);
    int status = -1;
    ASSERT_EQ(platform::wait_child(pid, 20000, &status), 0);
    // Started by hand with only the name set, the program exits with status 1.
    EXPECT_EQ(status, 1);
    // This test process was not started as a service, so reporting a state or running the
    // dispatcher gives -EPERM.
    EXPECT_EQ(platform::report_service_state(platform::kServiceRunning), -EPERM);
    EXPECT_EQ(platform::run_service_dispatcher(nullptr, nullptr), -EPERM);
}

TEST(ImageVersionTest, ProgramsCarryTheBuildsVersionTexts) {
    platform::ImageVersion version;
    ASSERT_EQ(platform::read_image_version(kServiceProgram, version), 0);
    EXPECT_EQ(version.file_version, CORVANE_TEST_FILE_VERSION);
    // rfind with position 0 can only match at the start, so this checks that the comments begin
    // with "Built: ".
    EXPECT_EQ(version.comments.rfind("Built: ", 0), 0u) << version.comments;
    EXPECT_EQ(platform::read_own_image_version(version), -ENOENT);  // this test program carries none
    // The failed read leaves file_version empty.
    EXPECT_EQ(version.file_version, "");
    EXPECT_EQ(platform::read_image_version("/nonexistent/program", version), -ENOENT);
    // A file that exists but is not a program, such as a CMake text file, gives -EINVAL rather
    // than -ENOENT.
    EXPECT_EQ(platform::read_image_version(std::string(CORVANE_SOURCE_DIR) + "/CMakeLists.txt", version), -EINVAL);
}

}  // namespace
