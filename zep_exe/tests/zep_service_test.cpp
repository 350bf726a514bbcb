// The service wrapper of zep against a private service database: installing,
// renaming and removing, and this test program run as a service by the
// database (the child test below), stopped through the control thread.
#include "platform/last_error.h"
#include "platform/process.h"
#include "platform/service.h"
#include "tests/support/service_process.h"
#include "tests/support/test_support.h"
#include "zep_exe/service/zep_service.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

using corvane_test::contains;
using corvane_test::read_file;
using corvane_test::TempInstallation;
using corvane_test::wait_until;

namespace {

// The wrapper's lines, as "<severity> <text>".
std::mutex g_lines_lock;
std::vector<std::string> g_lines;

// Log hook for the wrapper. The message is formatted into a 1024-byte buffer, so vsnprintf cuts
// off any longer text. The severity letter and a space go in front: for example 'W' with
// "OpenService failed, ..." becomes "W OpenService failed, ...".
void capture(char severity, const char* format, va_list args) {
    char text[1024];
    std::vsnprintf(text, sizeof text, format, args);
    std::lock_guard<std::mutex> hold(g_lines_lock);
    g_lines.push_back(std::string(1, severity) + " " + text);
}

// The swap happens under the lock, so this returns every line captured since the last call and
// leaves the store empty. SetUp and InstallAndStart call it only to throw lines away, so that each
// step's expected list covers its own action alone.
std::vector<std::string> take_lines() {
    std::lock_guard<std::mutex> hold(g_lines_lock);
    std::vector<std::string> out;
    out.swap(g_lines);
    return out;
}

// Appends one line to the file named by ZEP_SERVICE_TEST_OUT (the service
// child's report to its test).
void note(const std::string& line) {
    // Without ZEP_SERVICE_TEST_OUT no note is written, so the child's hook writes nowhere outside
    // a service run.
    const char* path = std::getenv("ZEP_SERVICE_TEST_OUT");
    if (!path) return;
    // The file is opened in append mode and closed again for every note. Notes from the body and
    // from the stop callback are appended in the order they are written, and the test can read the
    // file at any moment.
    int fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return;
    std::string text = line + "\n";
    ssize_t n = ::write(fd, text.data(), text.size());
    (void)n;
    ::close(fd);
}

// The child's log hook: the same "<severity> <text>" form as capture, but appended to the notes
// file. The wrapper's own lines, such as "D NTServiceControlCB: SERVICE_CONTROL_STOP", therefore
// land beside the child's notes.
void note_to_file(char severity, const char* format, va_list args) {
    char text[1024];
    std::vsnprintf(text, sizeof text, format, args);
    note(std::string(1, severity) + " " + text);
}

// Renders the wrapper's current status as one line of numbers, which the tests match literally.
// For example, the status read while starting must give "starting type=16 state=2 accepted=0
// check_point=1 wait_hint=1000".
std::string status_text(const char* what) {
    ZepServiceStatus s = zep_service_status();
    return std::string(what) + " type=" + std::to_string(s.service_type) + " state=" + std::to_string(s.current_state) +
           " accepted=" + std::to_string(s.controls_accepted) + " check_point=" + std::to_string(s.check_point) +
           " wait_hint=" + std::to_string(s.wait_hint);
}

// This test program run by the service database (the other tests install
// it with GTEST_FILTER naming this test). ZEP_SERVICE_TEST_MODE: "slow-start"
// stays Start pending for a while; "ignore-stop" does not stop on the stop
// control; "stop-while-starting" takes a stop of its own (as TERMINATE
// PROCESS) before it reports Running, and ends. Every step is noted in the
// test's file.
TEST(ZepServiceChild, RunsAsService) {
    // Both variables must be set, so in an ordinary run of the test program this test skips
    // itself. It runs only when the fixture's environment reaches the program started by the
    // service database.
    if (!std::getenv("ZEP_SERVICE_TEST_OUT") || !std::getenv("QEV_SERVICE_NAME"))
        GTEST_SKIP() << "runs only as the service of the other tests";
    const char* mode_env = std::getenv("ZEP_SERVICE_TEST_MODE");
    const std::string mode = mode_env ? mode_env : "";
    // Installed before the dispatcher starts, so every line the wrapper logs while dispatching is
    // noted.
    zep_service_set_log_hook(note_to_file);
    // Set by the stop callback and read by the body's wait, which is why it is atomic.
    std::atomic<bool> stop{false};
    bool ran = zep_service_start_dispatcher(
        "",
        [&](const std::vector<std::string>& args) {
            // The first argument is noted, or "-" when there is none.
            // ServiceRunsTheBodyAndStopsWhenRemoved expects "body " followed by the service name.
            note("body " + (args.empty() ? std::string("-") : args[0]));
            note(status_text("starting"));
            // 800 ms spent in Start pending, during which the test's first service_stop must get
            // -EAGAIN.
            if (mode == "slow-start") std::this_thread::sleep_for(std::chrono::milliseconds(800));
            // The body reports Stop pending itself and then Running. The test expects the "late
            // running" note to show state=3, i.e. the Running report did not replace the stop.
            if (mode == "stop-while-starting") {
                zep_service_report(platform::kServiceStopPending);
                zep_service_report(platform::kServiceRunning);
                note(status_text("late running"));
                return 0;
            }
            // Noted before Running is reported. A stop is only taken once the service runs, so in
            // the slow-start test this note comes before "stop called".
            note("running");
            zep_service_report(platform::kServiceRunning);
            note(status_text("running"));
            // Waits at most 30000 ms. In ignore-stop mode the flag is never set, so the body stays
            // here until the test kills the process.
            wait_until([&] { return stop.load(); }, 30000);
            note(status_text("stopping"));
            note("body ends");
            return 0;
        },
        [&] {
            note("stop called");
            if (mode != "ignore-stop") stop = true;
        });
    // The dispatcher's result, noted last. The other tests wait for "dispatcher ran" to know that
    // the child has finished.
    note(ran ? "dispatcher ran" : "dispatcher refused");
}

// Each test gets a temporary installation and a service name unique to this process. TearDown
// kills the service whatever state the test left it in.
class ZepServiceTest : public ::testing::Test {
  protected:
    // Captures the wrapper's lines and drops any left from an earlier test. GTEST_FILTER makes the
    // copy of this program that the database starts run only the child test. ZEP_SERVICE_TEST_OUT
    // tells that copy where to write its notes.
    void SetUp() override {
        zep_service_set_log_hook(capture);
        take_lines();
        inst.set_env("GTEST_FILTER", "ZepServiceChild.RunsAsService");
        inst.set_env("ZEP_SERVICE_TEST_OUT", out);
    }
    void TearDown() override {
        // The service is killed before the hook is cleared.
        corvane_test::kill_service(name);
        zep_service_set_log_hook(nullptr);
    }
    // -1 when the query fails, which is how the tests see that a removed service is gone from the
    // database.
    int state() {
        platform::ServiceRecord record;
        return platform::service_query(name, record) == 0 ? record.state : -1;
    }
    pid_t pid() {
        platform::ServiceRecord record;
        return platform::service_query(name, record) == 0 ? record.pid : 0;
    }
    // Installs this program as the service and starts it; its pid once it
    // reports Running.
    pid_t InstallAndStart() {
        // Installed with an empty display name. The install's lines are dropped once the service
        // runs, so callers see only what follows.
        zep_service_install(name, "");
        EXPECT_EQ(platform::service_start(name), 0);
        EXPECT_TRUE(wait_until([&] { return state() == platform::kServiceRunning; }));
        take_lines();
        return pid();
    }
    std::string notes() { return read_file(out); }

    // Declared before `out` on purpose: members are initialised in declaration order, and `out` is
    // built from inst.path.
    TempInstallation inst;
    std::string name = "ZepSvc_" + std::to_string(::getpid());
    std::string out = inst.path("service-notes.txt");
};

// Each step runs one action and must produce exactly the listed lines; an empty list means the
// action logs nothing.
TEST_F(ZepServiceTest, ManagerOperationsAndTheirLines) {
    struct Step {
        std::function<void()> action;
        std::vector<std::string> lines;
    };
    const std::string other = name + "_none";
    // A second install under a taken name gives the EEXIST line. Renaming or removing a name never
    // installed gives the ENOENT line. An empty name to remove is refused. An empty name to
    // install falls back to "_q7r Service". A 300-character suffix makes a name that the line cuts
    // to 256 characters.
    const std::vector<Step> steps = {
        {[&] { zep_service_install(name, "Zep Test Service"); }, {"I Zep Test Service installed"}},
        {[&] { zep_service_install(name, "Again"); }, {"W Create service failed, error: File exists (0x11)>."}},
        {[&] { zep_service_rename(name, "Renamed Service"); }, {}},
        {[&] { zep_service_rename(other, "x"); }, {"W OpenService failed, No such file or directory (0x2)"}},
        {[&] { zep_service_rename(name, ""); }, {}},
        // Not running: nothing to stop, deleted at once.
        {[&] { zep_service_remove(name); }, {"I " + name + " removed"}},
        {[&] { zep_service_remove(name); }, {"W OpenService failed, No such file or directory (0x2)"}},
        {[&] { zep_service_remove(""); }, {"W NTServiceRemove called with empty servicename"}},
        {[&] { zep_service_install("", ""); }, {"I _q7r Service installed"}},
        {[&] { zep_service_install(name + std::string(300, 'x'), ""); },
         {"I " + (name + std::string(300, 'x')).substr(0, 256) + " installed"}},
    };
    platform::ServiceRecord record;
    for (size_t i = 0; i < steps.size(); ++i) {
        steps[i].action();
        EXPECT_EQ(take_lines(), steps[i].lines) << "step " << i;
        // Only after the first install (step 0) and the first rename (step 2) is the record
        // checked: display name, this program as image, no arguments, auto start, and the current
        // user.
        if (i == 0 || i == 2) {
            ASSERT_EQ(platform::service_query(name, record), 0);
            EXPECT_EQ(record.display_name, i == 0 ? "Zep Test Service" : "Renamed Service");
            EXPECT_EQ(record.image, platform::executable_path());
            EXPECT_TRUE(record.arguments.empty());
            EXPECT_EQ(record.start_type, platform::kServiceAutoStart);
            EXPECT_EQ(record.account, platform::current_user_name());
            EXPECT_NE(record.account, "");
        }
    }
    // The service installed with an empty name is found under that fallback name, with the same
    // text as its display name.
    ASSERT_EQ(platform::service_query("_q7r Service", record), 0);
    EXPECT_EQ(record.display_name, "_q7r Service");
}

TEST_F(ZepServiceTest, DatabaseThatCannotBeOpenedIsReported) {
    // QEV_SERVICE_DIR names a regular file, so the database cannot be opened. Each of the three
    // operations must then log exactly one line beginning "W OpenSCManager failed, ".
    inst.set_env("QEV_SERVICE_DIR", inst.write("not-a-directory", "x"));
    zep_service_install(name, "");
    zep_service_remove(name);
    zep_service_rename(name, "x");
    std::vector<std::string> lines = take_lines();
    ASSERT_EQ(lines.size(), 3u);
    // rfind with position 0 is a starts-with test.
    for (const std::string& line : lines) EXPECT_EQ(line.rfind("W OpenSCManager failed, ", 0), 0u) << line;
}

TEST_F(ZepServiceTest, ServiceRunsTheBodyAndStopsWhenRemoved) {
    pid_t service_pid = InstallAndStart();
    ASSERT_GT(service_pid, 0);
    // Removing a running service stops it first: "Stopping", then "Stopped", then "removed". After
    // that the process must end and the query must fail (state -1).
    zep_service_remove(name);
    EXPECT_EQ(take_lines(),
              (std::vector<std::string>{"I Stopping " + name, "I Stopped " + name, "I " + name + " removed"}));
    EXPECT_TRUE(wait_until([&] { return !platform::process_alive(service_pid); }));
    EXPECT_EQ(state(), -1);
    const std::string text = notes();
    // Only the presence of each note is checked, not their order. check_point is 1 while starting,
    // 0 once running and 2 while stopping; accepted goes from 0 to 1 once the service runs.
    for (const char* part :
         {"starting type=16 state=2 accepted=0 check_point=1 wait_hint=1000",
          "running type=16 state=4 accepted=1 check_point=0 wait_hint=1000",
          "D NTServiceControlCB: SERVICE_CONTROL_STOP",
          "D Status set to SERVICE_STOP_PENDING; Setting service stop flag.", "stop called",
          "stopping type=16 state=3 accepted=1 check_point=2 wait_hint=1000", "body ends", "dispatcher ran"})
        EXPECT_TRUE(contains(text, part)) << part << "\n" << text;
    EXPECT_TRUE(contains(text, "body " + name)) << text;
}

TEST_F(ZepServiceTest, StopIsRefusedWhileStartingAndTakenOnceRunning) {
    inst.set_env("ZEP_SERVICE_TEST_MODE", "slow-start");
    zep_service_install(name, "");
    ASSERT_EQ(platform::service_start(name), 0);
    // Start pending for 800 ms: the stop is not taken yet and the process
    // is left alone.
    EXPECT_EQ(platform::service_stop(name), -EAGAIN);
    // The stop is retried on each poll until it is taken (returns 0), which happens once the child
    // has reported Running.
    ASSERT_TRUE(wait_until([&] { return platform::service_stop(name) == 0; }));
    ASSERT_TRUE(wait_until([&] { return state() == platform::kServiceStopped; }));
    ASSERT_TRUE(wait_until([&] { return contains(notes(), "dispatcher ran"); }));
    const std::string text = notes();
    // "running\n" matches only the plain note, since the status line reads "running type=...".
    size_t running = text.find("running\n"), stopped = text.find("stop called");
    ASSERT_NE(running, std::string::npos) << text;
    ASSERT_NE(stopped, std::string::npos) << text;
    EXPECT_LT(running, stopped) << text;
}

// A service that took a stop before it reported Running stays Stop pending
// until it stops; the late Running is not recorded.
TEST_F(ZepServiceTest, StopTakenWhileStartingIsNotUndoneByRunning) {
    inst.set_env("ZEP_SERVICE_TEST_MODE", "stop-while-starting");
    zep_service_install(name, "");
    ASSERT_EQ(platform::service_start(name), 0);
    ASSERT_TRUE(wait_until([&] { return contains(notes(), "dispatcher ran"); })) << notes();
    // state=3 after the late Running: Stop pending was kept.
    EXPECT_TRUE(contains(notes(), "late running type=16 state=3 accepted=1")) << notes();
    EXPECT_TRUE(wait_until([&] { return state() == platform::kServiceStopped; }));
}

TEST_F(ZepServiceTest, ServiceThatDoesNotStopIsDeletedAfterTheWait) {
    inst.set_env("ZEP_SERVICE_TEST_MODE", "ignore-stop");
    pid_t service_pid = InstallAndStart();
    ASSERT_GT(service_pid, 0);
    // With 2 as its second argument, remove gives up waiting on the service that ignores its stop.
    // It logs "W Failed to stop, <name>" and still deletes the record. The process lives on, so
    // the test kills it.
    zep_service_remove(name, 2);
    EXPECT_EQ(take_lines(),
              (std::vector<std::string>{"I Stopping " + name, "W Failed to stop, " + name, "I " + name + " removed"}));
    EXPECT_EQ(state(), -1);
    EXPECT_TRUE(platform::process_alive(service_pid));
    platform::kill_process(service_pid);
}

// Outside a database-started service, report_status returns false and report logs nothing.
// report_running returns false and logs one line. The dispatcher refuses a null body or a null
// stop callback.
TEST_F(ZepServiceTest, OutsideServiceModeNothingIsReported) {
    EXPECT_FALSE(zep_service_active());
    EXPECT_FALSE(zep_service_report_status(platform::kServiceRunning, 0, 1000));
    zep_service_report(platform::kServiceRunning);
    zep_service_report(platform::kServiceStopped);
    EXPECT_TRUE(take_lines().empty());
    EXPECT_FALSE(zep_service_report_running());
    ASSERT_EQ(take_lines().size(), 1u);
    auto body = [](const std::vector<std::string>&) { return 0; };
    EXPECT_FALSE(zep_service_start_dispatcher("", nullptr, [] {}));
    EXPECT_FALSE(zep_service_start_dispatcher("", body, nullptr));
    // Named in the environment but not started by the database.
    zep_service_install(name, "");
    inst.set_env("QEV_SERVICE_NAME", name);
    // QEV_SERVICE_NAME names an installed service, but this process was not started by the
    // database, so the dispatcher still refuses.
    EXPECT_FALSE(zep_service_start_dispatcher(name, body, [] {}));
}

TEST(ZepServiceErrorText, SystemTextWithTheNumberInHex) {
    struct Case {
        int error;
        size_t size;
        std::string expected;
    };
    // "No such file or directory (0x2)" is 31 characters, so a buffer of 32 holds it with its
    // terminator. At 31 the fallback text is returned instead, cut to 30 characters; at 8 it is
    // cut to 7.
    const Case cases[] = {
        {ENOENT, 256, "No such file or directory (0x2)"},
        {EEXIST, 256, "File exists (0x11)"},
        {EACCES, 256, "Permission denied (0xd)"},
        {ENOENT, 32, "No such file or directory (0x2)"},
        {ENOENT, 31, "GetLastErrorText: Input buffer too small (GetLastError() returned 2"},
        {ENOENT, 8, "GetLastErrorText: Input buffer too small (GetLastError() returned 2"},
    };
    for (const Case& c : cases) {
        platform::set_last_error(c.error);
        // Filled with '#', so a missing terminator would show in the compared string.
        std::vector<char> buffer(c.size, '#');
        EXPECT_EQ(std::string(GetLastErrorText(buffer.data(), buffer.size())), c.expected.substr(0, c.size - 1));
    }
}

// SIGTERM stands for the system's shutdown in a console: the stop callback
// runs on a waiting thread and the process goes on; SIGINT keeps its own
// handling.
TEST(ZepServiceConsole, ShutdownCallsTheStopCallbackAndOtherSignalsAreLeftAlone) {
    corvane_test::SyncPipe stopped;
    // The lambda runs in a child process and its return value is the exit code. 3, 4, 5 and 6 each
    // name the step that went wrong.
    corvane_test::Child child([&] {
        zep_service_set_log_hook(capture);
        // The waiting thread logs, then calls the callback: wait for both
        // before going on, or 'A' could overtake 'S'.
        std::atomic<bool> called{false};
        if (!zep_service_console_setup([&] {
                stopped.send('S');
                called = true;
            }))
            return 3;
        ::kill(::getpid(), SIGTERM);
        if (!wait_until([&] {
                // g_lines is read directly here, so the lock is taken just as capture takes it.
                std::lock_guard<std::mutex> hold(g_lines_lock);
                return !g_lines.empty() && called;
            }))
            return 4;
        // The shutdown must log exactly the one line "L Handle Shutdown event".
        if (take_lines() != std::vector<std::string>{"L Handle Shutdown event"}) return 5;
        stopped.send('A');  // still alive after the signal
        ::kill(::getpid(), SIGINT);
        // SIGINT's default action should end the process during this sleep, giving 128 + SIGINT;
        // returning 6 means it did not.
        std::this_thread::sleep_for(std::chrono::seconds(10));
        return 6;
    });
    EXPECT_EQ(stopped.receive(), 'S');
    EXPECT_EQ(stopped.receive(), 'A');
    EXPECT_EQ(child.wait_exit(), 128 + SIGINT);
}

TEST(ZepServiceConsole, RemovedHandlerLeavesSigtermItsDefault) {
    corvane_test::Child child([&] {
        if (!zep_service_console_setup([] {})) return 3;
        // With the handler removed, SIGTERM takes its default action and the child ends with 128 +
        // SIGTERM.
        zep_service_console_remove();
        ::kill(::getpid(), SIGTERM);
        std::this_thread::sleep_for(std::chrono::seconds(10));
        return 6;
    });
    EXPECT_EQ(child.wait_exit(), 128 + SIGTERM);
}

}  // namespace
