// Starting and stopping processes with the real programs: qev_startup
// brings up the dispatcher, qe starts and stops demo_app and other programs
// through it or by itself, in an installation of the test's own. Every
// process a test started is ended at its end.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/exit_code.h"
#include "base/status.h"
#include "mib/mib_manager.h"
#include "mib/mib_parameter.h"
#include "mib/mib_records.h"
#include "oal/oal.h"
#include "platform/process.h"
#include "tests/support/test_application.h"
#include "tests/support/run_program.h"
#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;

using RunResult = corvane_test::ProgramResult;
using corvane_test::contains;

// Runs a program (at most `seconds`), output and error collected together.
// Its descendants may keep running, so the output is read only until the
// program itself has ended.
RunResult run_to_exit(const std::vector<std::string>& args, int seconds = 60) {
    return corvane_test::run_program(args, {.timeout_ms = seconds * 1000, .read_until_exit = true});
}

bool alive(pid_t pid) { return pid > 0 && kill(pid, 0) == 0; }

class StartStopTest : public ::testing::Test {
  protected:
    void SetUp() override {
        app_ = corvane_test::prepare_test_application(install_, "S", install_.path("log"));
        // The programs are found through PATH, as on an installed node.
        for (const char* program : {"qe", "qev_startup", "demo_app"}) {
            fs::create_symlink(Bin(program), install_.path("bin/") + program);
        }
        const char* path = getenv("PATH");
        install_.set_env("PATH", install_.path("bin") + ":" + (path ? path : "/usr/bin:/bin"));
    }

    void TearDown() override {
        // Every process that holds a record of the test's MIBs is ended, and
        // so is every process the test kept to end itself.
        if (CMibDescriptor* d = Mib()) {
            corvane_test::kill_record_processes(d);
            ResetMibDescriptor(d);
        }
        for (auto& [app, index] : other_apps_) {
            if (CMibDescriptor* d = corvane_test::connect_test_mib(app, index)) {
                corvane_test::kill_record_processes(d);
                ResetMibDescriptor(d);
            }
        }
        for (const auto& [pid, stamp] : kept_processes_) {
            if (oal_process_alive_since(pid, stamp) != 0) ::kill(pid, SIGKILL);
        }
    }

    static std::string Bin(const char* name) { return std::string(CORVANE_BIN_DIR) + "/" + name; }

    RunResult Qe(const std::string& command) { return run_to_exit({Bin("qe"), command}); }

    CMibDescriptor* Mib() { return corvane_test::connect_test_mib(app_, mib_); }

    int32_t SlotOf(const std::string& name) { return SlotIn(Mib(), name); }

    static int32_t SlotIn(CMibDescriptor* d, const std::string& name) {
        if (d == nullptr) return 0;
        for (int32_t slot = 1; slot <= d->view_.counts().processes; ++slot) {
            CMibProcess* p = d->view_.process(slot);
            std::string n = p->GetName();
            n.erase(n.find_last_not_of(' ') + 1);
            if (!p->IsFree() && n == name) return slot;
        }
        return 0;
    }

    CMibProcess* Record(int32_t slot) { return Mib()->view_.process(slot); }

    // The log of a program of the test's application, by its process name.
    std::string LogOf(const std::string& process) {
        return corvane_test::read_log_joined(install_.path("log/" + corvane_test::lower_case(app_) + "_" +
                                                           corvane_test::lower_case(process) + "_" +
                                                           corvane_test::log_node_name() + ".log"));
    }

    // Brings the node up with qev_startup; the dispatcher's pid.
    pid_t StartNode() {
        const RunResult r = run_to_exit({Bin("qev_startup"), app_});
        EXPECT_TRUE(contains(r.output, "Process QEV_DISPATCHER successfully created, pid = ")) << r.output;
        EXPECT_EQ(r.exit_code, 0) << r.output;
        int32_t slot = 0;
        EXPECT_TRUE(corvane_test::wait_until([&] {
            slot = SlotOf("QEV_DISPATCHER");
            return slot > 0 && Record(slot)->GetMode() == QE_MODE_SERVER;
        })) << "the dispatcher did not reach mode Server";
        return slot > 0 ? Record(slot)->GetPid() : 0;
    }

    // "slot name pid" of each record in use of the test's MIB but the
    // starter's own.
    std::vector<std::string> Records() {
        std::vector<std::string> records;
        CMibDescriptor* d = Mib();
        for (int32_t slot = 1; d != nullptr && slot <= d->view_.counts().processes; ++slot) {
            const CMibProcess* p = d->view_.process(slot);
            std::string name = p->GetName();
            name.erase(name.find_last_not_of(' ') + 1);
            if (p->IsFree() || name == "QEV_STARTUP") continue;
            records.push_back(std::to_string(slot) + " " + name + " " + std::to_string(p->GetPid()));
        }
        return records;
    }

    // The MIB of another application of the test (its processes are ended
    // at the test's end); null while it does not exist.
    CMibDescriptor* OtherMib(const std::string& app) {
        for (auto& [name, index] : other_apps_) {
            if (name == app) return corvane_test::connect_test_mib(name, index);
        }
        other_apps_.emplace_back(app, -1);
        return corvane_test::connect_test_mib(app, other_apps_.back().second);
    }

    // A process of a record that is ended at the test's end even when the
    // record no longer names it.
    void KeepToEnd(const CMibProcess* record) {
        kept_processes_.emplace_back(record->GetPid(), record->GetStartStamp());
    }

    corvane_test::TempInstallation install_{{"dat", "bin", "tmp", "log", "ipc", "services"}};
    std::string app_;
    int32_t mib_ = -1;
    std::vector<std::pair<std::string, int32_t>> other_apps_;
    std::vector<std::pair<pid_t, uint32_t>> kept_processes_;
};

bool monitor_up(const CMibProcess* record) {
    const int32_t mode = record != nullptr ? record->GetMode() : 0;
    return mode == QE_MODE_SERVER || mode == QE_MODE_CLIENT || mode == QE_MODE_RUNNING;
}

// The pid of "Process NAME successfully created, pid = P".
pid_t created_pid(const std::string& output) {
    std::smatch m;
    static const std::regex pattern("successfully created, pid = ([0-9]+)");
    return std::regex_search(output, m, pattern) ? static_cast<pid_t>(std::stoi(m[1])) : 0;
}

TEST_F(StartStopTest, StartupDispatcherStartsAndStopsAProcess) {
    const pid_t dispatcher = StartNode();
    ASSERT_TRUE(alive(dispatcher));

    RunResult r = Qe("QEV_DISPATCHER HELP");
    EXPECT_TRUE(contains(r.output, "CREATE PROCESS    -- spawns new process")) << r.output;

    r = Qe(".DEMO_APP START PROCESS");
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_FALSE(contains(r.output, "No Dispatcher found")) << r.output;
    const pid_t demo = created_pid(r.output);
    ASSERT_GT(demo, 0) << r.output;
    const int32_t slot = SlotOf("DEMO_APP");
    ASSERT_GT(slot, 0);
    EXPECT_EQ(Record(slot)->GetPid(), demo);
    // The child takes the record defined for it and runs.
    EXPECT_TRUE(corvane_test::wait_until([&] { return Record(slot)->GetMode() == QE_MODE_RUNNING; }));

    r = Qe(".DEMO_APP START PROCESS");
    EXPECT_TRUE(contains(r.output, "already executing in mode Running")) << r.output;
    EXPECT_NE(r.exit_code, 0);

    r = Qe(".DEMO_APP STOP PROCESS");
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_TRUE(corvane_test::wait_until([&] { return !alive(demo); }));

    // A second start reuses the record's slot.
    r = Qe(".DEMO_APP START PROCESS");
    const pid_t again = created_pid(r.output);
    ASSERT_GT(again, 0) << r.output;
    EXPECT_EQ(SlotOf("DEMO_APP"), slot);
    EXPECT_TRUE(corvane_test::wait_until([&] { return Record(slot)->GetMode() == QE_MODE_RUNNING; }));
    Qe(".DEMO_APP STOP PROCESS");
    EXPECT_TRUE(corvane_test::wait_until([&] { return !alive(again); }));

    // The dispatcher is a framework process: a plain STOP PROCESS is refused,
    // OPTION KILL sends it TERMINATE PROCESS and it ends.
    r = Qe(".QEV_DISPATCHER STOP PROCESS");
    EXPECT_TRUE(contains(r.output, "Error: QEV_DISPATCHER terminates only with TERMINATE PROCESS")) << r.output;
    EXPECT_TRUE(alive(dispatcher));
    r = Qe(".QEV_DISPATCHER STOP PROCESS OPTION KILL");
    EXPECT_TRUE(contains(r.output, "QEV_DISPATCHER instance 0 terminating as requested")) << r.output;
    EXPECT_TRUE(corvane_test::wait_until([&] { return !alive(dispatcher); }));
}

TEST_F(StartStopTest, WithoutADispatcherTheToolStartsTheProcessItself) {
    // qe attaches once to create the MIB; no dispatcher runs.
    RunResult r = Qe(".DEMO_APP START PROCESS");
    EXPECT_TRUE(contains(r.output, "No Dispatcher found, process started by current process!")) << r.output;
    const pid_t demo = created_pid(r.output);
    ASSERT_GT(demo, 0) << r.output;
    const int32_t slot = SlotOf("DEMO_APP");
    ASSERT_GT(slot, 0);
    EXPECT_TRUE(corvane_test::wait_until([&] { return Record(slot)->GetMode() == QE_MODE_RUNNING; }));
    // The tool has not become the child's parent-in-waiting: the child runs
    // on after the tool has ended and is ended by STOP PROCESS.
    r = Qe(".DEMO_APP STOP PROCESS");
    EXPECT_TRUE(corvane_test::wait_until([&] { return !alive(demo); }));
}

// A process that never answers STOP PROCESS (it never attached) is killed
// after the time-out; KEEP leaves its record Stopped, else Alarm.
TEST_F(StartStopTest, KillEndsAProcessThatIgnoresStop) {
    struct Case {
        const char* options;
        int32_t mode;
    };
    // The dispatcher keeps the MIB while the test looks into it.
    StartNode();
    for (const Case& c : {Case{"KILL", QE_MODE_ALARM}, Case{"(KILL,KEEP)", QE_MODE_STOPPED}}) {
        SCOPED_TRACE(c.options);
        RunResult r = Qe(".SLEEPER START PROCESS IMAGE '/bin/sleep' COMMAND 60 OPTION ENFORCE");
        const pid_t sleeper = created_pid(r.output);
        ASSERT_GT(sleeper, 0) << r.output;
        const int32_t slot = SlotOf("SLEEPER");
        ASSERT_GT(slot, 0);
        r = Qe(std::string(".SLEEPER STOP PROCESS TIMEOUT 1 OPTION ") + c.options);
        EXPECT_TRUE(contains(r.output, "has been successfully killed")) << r.output;
        EXPECT_TRUE(corvane_test::wait_until([&] { return !alive(sleeper); }));
        EXPECT_EQ(Record(slot)->GetMode(), c.mode);
        EXPECT_EQ(Record(slot)->GetCommandStatus(), -999072);
    }
}

// A record whose pid now names a process started at another time (its own
// process ended and the pid was reused) gets no kill: the process that has
// the pid is not the record's.
TEST_F(StartStopTest, KillSparesAProcessThatTookTheRecordsPid) {
    StartNode();
    RunResult r = Qe(".SLEEPER START PROCESS IMAGE '/bin/sleep' COMMAND 60 OPTION ENFORCE");
    const pid_t sleeper = created_pid(r.output);
    ASSERT_GT(sleeper, 0) << r.output;
    const int32_t slot = SlotOf("SLEEPER");
    ASSERT_GT(slot, 0);
    {
        CQEVMIBLock lock(mib_, __FILE__, __LINE__);
        ASSERT_EQ(Record(slot)->GetPid(), sleeper);
        Record(slot)->start_stamp_ += 1;
    }
    r = Qe(".SLEEPER STOP PROCESS TIMEOUT 1 OPTION KILL");
    EXPECT_FALSE(contains(r.output, "has been successfully killed")) << r.output;
    EXPECT_TRUE(alive(sleeper));
    kill(sleeper, SIGKILL);
}

// A restart of the monitor (what the agent asks for at REFRESH VIEW) starts
// it again through the dispatcher with the image and options the startup
// gave it: the node is not left without its monitor.
TEST_F(StartStopTest, TheDispatcherRestartsTheMonitorAsTheStartupStartedIt) {
    StartNode();
    int32_t slot = 0;
    const auto monitor_up = [&] {
        slot = SlotOf("QEV_MONITOR");
        const int32_t mode = slot > 0 ? Record(slot)->GetMode() : 0;
        return mode == 3 || mode == 4 || mode == 8;
    };
    ASSERT_TRUE(corvane_test::wait_until(monitor_up)) << "the startup's monitor did not come up";
    const pid_t first = Record(slot)->GetPid();

    const RunResult r = Qe(".QEV_MONITOR START PROCESS OPTION RESTART");
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_FALSE(contains(r.output, "not found")) << r.output;
    EXPECT_TRUE(corvane_test::wait_until([&] { return monitor_up() && Record(slot)->GetPid() != first; }))
        << r.output;
    EXPECT_TRUE(alive(Record(slot)->GetPid()));
}

// A process's dynamic parameter stays its own: the monitor sends no command
// to its class instance (nor to the class of the object it registered),
// SHOW PARAMETERS names the process's slot as the owner, and parameter and
// instance are gone once the process stops, whether it released the
// parameter itself or left it to the monitor. Each start has the one copy.
TEST_F(StartStopTest, DynamicParametersStayWithTheirProcessAndGoWithIt) {
    install_.set_env("QEV_LOG_FLUSH_INT", "0");  // every line reaches the logs at once
    install_.set_env("QEV_REGISTER", "16");       // each start registers an object that stays
    StartNode();
    const auto records_named = [&](const std::string& name) {
        int32_t n = 0;
        for (int32_t slot = 1; slot <= Mib()->view_.counts().processes; ++slot) {
            std::string record = Record(slot)->GetName();
            record.erase(record.find_last_not_of(' ') + 1);
            if (!Record(slot)->IsFree() && record == name) ++n;
        }
        return n;
    };
    const auto copies = [&] {
        int32_t n = 0;
        for (int32_t i = 1; i <= Mib()->view_.counts().parameters; ++i) {
            const auto* p = static_cast<const CMibParameter*>(Mib()->view_.parameter(i));
            if (p->GetType() != kParamTypeFree && p->NameEquals("STOCK_LEVEL")) ++n;
        }
        return n;
    };
    static const std::regex dynamic_owner("Dynamic par: NORTH \\(STORE\\) - ([0-9]+)");
    for (const bool release : {true, false}) {
        for (int start = 1; start <= 3; ++start) {
            SCOPED_TRACE(std::string(release ? "released" : "left to the monitor") + ", start " +
                         std::to_string(start));
            RunResult r = Qe(".STOR_APP START PROCESS IMAGE '" + Bin("dynprm_app") + "'" +
                             (release ? " COMMAND release" : ""));
            const pid_t app = created_pid(r.output);
            ASSERT_GT(app, 0) << r.output;
            const int32_t slot = SlotOf("STOR_APP");
            ASSERT_GT(slot, 0);
            // Once the monitor reported the class instance and the class,
            // its pass has been over them.
            int32_t instance = 0;
            int32_t shelf = 0;
            ASSERT_TRUE(corvane_test::wait_until([&] {
                instance = SlotOf("STOR_NORTH");
                shelf = SlotOf("STOR_SHELF");
                return Record(slot)->GetMode() == QE_MODE_RUNNING && instance > 0 && shelf > 0 &&
                       Record(instance)->GetPreviousMode() == QE_MODE_REGISTERED &&
                       Record(shelf)->GetPreviousMode() == QE_MODE_REGISTERED;
            })) << LogOf("STOR_APP");
            EXPECT_EQ(Record(instance)->GetOwnerSlot(), slot);
            EXPECT_TRUE(Record(instance)->IsCommandSlotFree());
            EXPECT_TRUE(Record(shelf)->IsCommandSlotFree());
            EXPECT_EQ(records_named("STOR_NORTH"), 1);
            EXPECT_EQ(copies(), 1);
            r = Qe("SHOW PARAMETERS");
            std::smatch owner;
            ASSERT_TRUE(std::regex_search(r.output, owner, dynamic_owner)) << r.output;
            EXPECT_EQ(owner[1].str(), std::to_string(slot)) << r.output;
            EXPECT_EQ(corvane_test::count_of(r.output, "Dynamic par: "), 1u) << r.output;

            r = Qe(".STOR_APP STOP PROCESS");
            EXPECT_EQ(r.exit_code, 0) << r.output;
            if (release) {
                EXPECT_TRUE(contains(r.output, "STOCK_LEVEL released, status 0")) << r.output;
            }
            ASSERT_TRUE(corvane_test::wait_until([&] { return !alive(app); }));
            const std::string app_log = LogOf("STOR_APP");
            EXPECT_TRUE(contains(app_log, "STOR_APP instance 0 terminating as requested")) << app_log;
            EXPECT_FALSE(contains(app_log, "Attempt to release dynamic parameter")) << app_log;
            const std::string monitor_log = LogOf("QEV_MONITOR");
            EXPECT_FALSE(contains(monitor_log, "NO OPERATION")) << monitor_log;
            ASSERT_TRUE(corvane_test::wait_until([&] { return copies() == 0 && records_named("STOR_NORTH") == 0; }))
                << copies() << " copies of the parameter, " << records_named("STOR_NORTH") << " instances";
        }
    }
}

// Bad input to START PROCESS through the dispatcher: an error text, nothing
// runs, the dispatcher stays up.
TEST_F(StartStopTest, BadStartRequestsRunNothing) {
    const pid_t dispatcher = StartNode();
    const std::string marker = install_.path("tmp/marker");
    const std::string long_command = marker + " " + std::string(244 - marker.size(), 'x');
    install_.set_env("QEV_START_OPTIONS_TOUCHERTOUCHERS", "COMMAND '" + long_command + "'");
    struct Case {
        std::string command;
        std::string text;
    };
    const std::vector<Case> cases = {
        {".BADIMG START PROCESS IMAGE '/no/such/program'", "Error: image </no/such/program> not found"},
        {".TOUCHER START PROCESS IMAGE '/usr/bin/touch' COMMAND \"" + marker + "'; x SLOT 1\"",
         "Error: quote not allowed"},
        // The start options of the process give a COMMAND that makes a line
        // of 261 characters with the process name.
        {".TOUCHERTOUCHERS START PROCESS IMAGE '/usr/bin/touch'", "longer than 255 characters, not started"},
        // Requests to the dispatcher itself with a bad or missing attribute.
        {"QEV_DISPATCHER CREATE PROCESS SUBSYSTEM X IMAGE '/usr/bin/touch' COMMAND 'X " + marker +
             "' DIRECTORY '/' CAPTURE_STDOUT FALSE SLOT 0",
         "Error:(-999013) when creating process in slot 0"},
        {"QEV_DISPATCHER CREATE PROCESS SUBSYSTEM X IMAGE '/usr/bin/touch' COMMAND 'X " + marker +
             "' DIRECTORY '/' SLOT 1",
         "Error:(-999002) when creating process in slot 0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        const RunResult r = Qe(c.command);
        EXPECT_NE(r.exit_code, 0);
        EXPECT_TRUE(contains(r.output, c.text)) << r.output;
        EXPECT_FALSE(contains(r.output, "successfully created")) << r.output;
    }
    for (const char* name : {"BADIMG", "TOUCHER", "TOUCHERTOUCHERS"}) EXPECT_EQ(SlotOf(name), 0) << name;
    // A sound request after them: once its program has run, the dispatcher
    // has dealt with every request before it.
    const std::string done = install_.path("tmp/done");
    const RunResult good = Qe(".TOUCHED START PROCESS IMAGE '/usr/bin/touch' COMMAND '" + done + "'");
    EXPECT_TRUE(contains(good.output, "successfully created")) << good.output;
    EXPECT_TRUE(corvane_test::wait_until([&] { return fs::exists(done); }));
    EXPECT_FALSE(fs::exists(marker));
    EXPECT_TRUE(alive(dispatcher));
    const int32_t slot = SlotOf("QEV_DISPATCHER");
    ASSERT_GT(slot, 0);
    EXPECT_EQ(Record(slot)->GetMode(), QE_MODE_SERVER);
    Qe(".QEV_DISPATCHER STOP PROCESS OPTION KILL");
    EXPECT_TRUE(corvane_test::wait_until([&] { return !alive(dispatcher); }));
}

}  // namespace

namespace {

// Without an application qev_startup takes the list of QEV_STARTUP_APPL;
// QEV_STARTUP_AUTOSTART "dispatcher" starts the dispatcher alone.
TEST_F(StartStopTest, StartupTakesTheApplicationListAndAutostartSetting) {
    install_.set_env("QEV_STARTUP_APPL", app_);
    install_.set_env("QEV_STARTUP_AUTOSTART", "dispatcher");
    install_.set_env("QEV_APPL_NAME", app_ + "X");  // the starter's own MIB
    const RunResult r = run_to_exit({Bin("qev_startup")});
    EXPECT_TRUE(contains(r.output, "Process QEV_DISPATCHER successfully created")) << r.output;
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_FALSE(contains(r.output, "QEV_MONITOR successfully created")) << r.output;
    int32_t slot = 0;
    ASSERT_TRUE(corvane_test::wait_until([&] {
        slot = SlotOf("QEV_DISPATCHER");
        return slot > 0 && Record(slot)->GetMode() == QE_MODE_SERVER;
    }));
    EXPECT_EQ(SlotOf("QEV_MONITOR"), 0);
    const pid_t dispatcher = Record(slot)->GetPid();
    install_.set_env("QEV_APPL_NAME", app_);
    Qe(".QEV_DISPATCHER STOP PROCESS OPTION KILL");
    EXPECT_TRUE(corvane_test::wait_until([&] { return !alive(dispatcher); }));
}

// qev_startup attached to a running application starts the applications of
// its list, from the variable or from qev_startup.ini, in their own MIBs:
// the running application's dispatcher and monitor keep their records and
// run on.
TEST_F(StartStopTest, StartupFromAListLeavesTheRunningApplicationAlone) {
    const pid_t dispatcher = StartNode();
    const int32_t dispatcher_slot = SlotOf("QEV_DISPATCHER");
    int32_t monitor_slot = 0;
    ASSERT_TRUE(corvane_test::wait_until([&] {
        monitor_slot = SlotOf("QEV_MONITOR");
        return monitor_slot > 0 && monitor_up(Record(monitor_slot));
    })) << "the monitor did not come up";
    const pid_t monitor = Record(monitor_slot)->GetPid();
    KeepToEnd(Record(dispatcher_slot));
    KeepToEnd(Record(monitor_slot));
    // Each monitor pass samples the monitor's counter QEV_MONITOR_STS, which
    // moves its update word on by two.
    const auto monitor_samples = [&] {
        CMibDescriptor* d = Mib();
        for (int32_t slot = 1; slot <= d->view_.counts().parameters; ++slot) {
            auto* p = static_cast<CMibParameter*>(d->view_.parameter(slot));
            if (p != nullptr && p->GetType() == kParamNumberOf && p->GetName() == "QEV_MONITOR_STS") {
                return std::atomic_ref<int32_t>(p->update_seq).load();
            }
        }
        return -1;
    };

    struct Case {
        const char* form;
        std::string app;
        bool from_file;
    };
    for (const Case& c : {Case{"variable", app_ + "Z", false}, Case{"qev_startup.ini", app_ + "Y", true}}) {
        SCOPED_TRACE(c.form);
        corvane_test::EnvChanges env;
        if (c.from_file) {
            install_.write("dat/qev_startup.ini", "QEV_STARTUP_APPL=" + c.app + "\n");
        } else {
            env.emplace_back("QEV_STARTUP_APPL", c.app);
        }
        OtherMib(c.app);
        const std::vector<std::string> before_start = Records();
        const RunResult r =
            corvane_test::run_program({Bin("qev_startup")}, {.env = env, .timeout_ms = 60000, .read_until_exit = true});
        EXPECT_EQ(r.exit_code, 0) << r.output;
        EXPECT_EQ(corvane_test::count_of(r.output, "successfully created"), 2u) << r.output;

        // The running application's records are as they were, but for the
        // starter's own.
        EXPECT_EQ(Records(), before_start);
        EXPECT_EQ(Record(dispatcher_slot)->GetPid(), dispatcher);
        EXPECT_EQ(Record(dispatcher_slot)->GetMode(), QE_MODE_SERVER);
        EXPECT_EQ(Record(monitor_slot)->GetPid(), monitor);
        EXPECT_TRUE(monitor_up(Record(monitor_slot))) << Record(monitor_slot)->GetMode();

        // The listed application comes up in its own MIB.
        int32_t other_dispatcher = 0, other_monitor = 0;
        EXPECT_TRUE(corvane_test::wait_until([&] {
            CMibDescriptor* d = OtherMib(c.app);
            other_dispatcher = SlotIn(d, "QEV_DISPATCHER");
            other_monitor = SlotIn(d, "QEV_MONITOR");
            return other_dispatcher > 0 && d->view_.process(other_dispatcher)->GetMode() == QE_MODE_SERVER &&
                   other_monitor > 0 && monitor_up(d->view_.process(other_monitor));
        })) << "the listed application did not come up";

        // The running monitor makes two more passes, past the check of its
        // record, and runs on.
        const int32_t before = monitor_samples();
        ASSERT_GE(before, 0);
        EXPECT_TRUE(corvane_test::wait_until([&] { return !alive(monitor) || monitor_samples() - before >= 4; }));
        EXPECT_TRUE(alive(monitor));
        EXPECT_TRUE(alive(dispatcher));
    }
}

// A start that fails makes qev_startup exit with a failure; the other
// starts are still made.
TEST_F(StartStopTest, StartupWhoseStartsFailExitsWithAFailure) {
    install_.set_env("QEV_START_IMAGE_QEV_DISPATCHER", "no_such_image_of_the_test");
    install_.set_env("QEV_START_IMAGE_QEV_MONITOR", "no_such_image_of_the_test");
    const RunResult r = run_to_exit({Bin("qev_startup"), app_});
    EXPECT_FALSE(r.timed_out) << r.output;
    EXPECT_EQ(corvane_test::count_of(r.output, "Error: image <no_such_image_of_the_test> not found"), 2u) << r.output;
    EXPECT_FALSE(contains(r.output, "successfully created")) << r.output;
    EXPECT_NE(r.exit_code, 0) << r.output;
}

}  // namespace

namespace {

// The running programs of the file `image` whose environment names the
// application `app`: the copies a test's node runs, whatever the records
// say of them.
std::vector<pid_t> programs_of(const std::string& image, const std::string& app) {
    std::vector<pid_t> found;
    std::error_code ec;
    const fs::path wanted = fs::canonical(image, ec);
    const std::string entry = "QEV_APPL_NAME=" + app;
    for (const fs::directory_entry& dir : fs::directory_iterator("/proc", ec)) {
        const std::string name = dir.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::error_code link_ec;
        if (fs::read_symlink(dir.path() / "exe", link_ec) != wanted || link_ec) continue;
        const std::string environment = corvane_test::read_file((dir.path() / "environ").string());
        for (size_t at = 0; at < environment.size();) {
            const size_t end = std::min(environment.find('\0', at), environment.size());
            if (environment.compare(at, end - at, entry) == 0) {
                found.push_back(static_cast<pid_t>(std::stoi(name)));
                break;
            }
            at = end + 1;
        }
    }
    return found;
}

// Where in a start through the dispatcher the dispatcher is killed.
enum class KillPoint {
    kRequestStored,  // held still before the start, the request stored for it: nothing was created
    kPidRecorded,    // the record of the process to start names a process
    kUnattached,     // the record names the started program, which waits before its attach
    kRunning,        // the started process runs, attached to its record
};

struct DispatcherEnd {
    const char* name;
    bool restart;  // the process runs already and is started with OPTION RESTART
    KillPoint at;
};

void PrintTo(const DispatcherEnd& c, std::ostream* out) { *out << c.name; }

class DispatcherEndTest : public StartStopTest, public ::testing::WithParamInterface<DispatcherEnd> {};

// The dispatcher is killed at a point of a start it was asked for. The
// process it created (if it got that far) runs on under its record: Running,
// it answers commands, a second start finds it and starts no copy beside
// it, and STOP PROCESS ends it. The tool says that the dispatcher ended
// before its command completed, with the status of any process that ends
// during a command.
TEST_P(DispatcherEndTest, AStartedProcessOutlivesItsDispatcher) {
    const DispatcherEnd& c = GetParam();
    install_.set_env("QEV_LOG_FLUSH_INT", "0");  // the monitor's events reach its log at once
    // The started program waits for this file before it attaches; the
    // dispatcher hands the setting on to it.
    const std::string attach_file = install_.path("tmp/attach");
    const bool hold_attach = c.at == KillPoint::kUnattached;
    if (hold_attach) install_.set_env("SLOW_APP_ATTACH_AFTER", attach_file);
    const pid_t dispatcher = StartNode();
    ASSERT_GT(dispatcher, 0);
    const int32_t dispatcher_slot = SlotOf("QEV_DISPATCHER");
    const std::string image = Bin("slow_command_app");
    const std::string start = ".SLOW_APP START PROCESS IMAGE '" + image + "' WAIT RUNNING TIMEOUT 10";
    pid_t earlier = 0;
    if (c.restart) {
        const RunResult r = Qe(start);
        ASSERT_EQ(r.exit_code, 0) << r.output;
        earlier = created_pid(r.output);
        ASSERT_GT(earlier, 0) << r.output;
    }

    const auto point_reached = [&] {
        if (c.at == KillPoint::kRequestStored) return !Record(dispatcher_slot)->IsCommandSlotFree();
        // One look at the record: the process of the test's start is the one
        // it names, not the earlier one.
        const int32_t slot = SlotOf("SLOW_APP");
        const CMibProcess* record = slot > 0 ? Record(slot) : nullptr;
        if (record == nullptr || record->GetPid() <= 0 || record->GetPid() == earlier) return false;
        switch (c.at) {
            case KillPoint::kPidRecorded:
                return true;
            case KillPoint::kUnattached:
                return record->GetMode() == QE_MODE_STARTING;
            case KillPoint::kRunning:
                return record->GetMode() == QE_MODE_RUNNING;
            case KillPoint::kRequestStored:
                break;
        }
        return false;
    };
    // The dispatcher is held still at the point, outside the MIB's lock, so
    // that whether it was still serving the request can be read; then killed.
    const bool held_before = c.at == KillPoint::kRequestStored;
    if (held_before) {
        ASSERT_TRUE(corvane_test::stop_outside_mib_lock(dispatcher, mib_));
    }
    std::atomic<bool> tool_ended{false};
    bool killed = false;
    bool serving = false;
    std::thread killer([&] {
        corvane_test::wait_until([&] { return tool_ended || point_reached(); });
        if (tool_ended || (!held_before && !corvane_test::stop_outside_mib_lock(dispatcher, mib_))) return;
        serving = !Record(dispatcher_slot)->IsCommandSlotFree();
        killed = ::kill(dispatcher, SIGKILL) == 0;
    });
    const RunResult r = Qe(start + (c.restart ? " OPTION RESTART" : ""));
    tool_ended = true;
    killer.join();
    ASSERT_TRUE(killed) << r.output;
    ASSERT_TRUE(corvane_test::wait_until([&] { return !platform::process_alive(dispatcher); }));
    if (hold_attach) {
        // The record names the program as soon as it was created, while the
        // dispatcher still serves the request (it pauses a second after it).
        EXPECT_TRUE(serving) << r.output;
        corvane_test::write_file(attach_file, "");
    }
    if (serving) {
        EXPECT_TRUE(contains(r.output, "Error: process QEV_DISPATCHER ended before the command completed"))
            << r.output;
        EXPECT_EQ(r.exit_code, 253) << r.output;
    } else {
        EXPECT_EQ(r.exit_code, 0) << r.output;
    }
    if (earlier > 0) {
        EXPECT_TRUE(corvane_test::wait_until([&] { return !alive(earlier); }));
    }

    const int32_t slot = SlotOf("SLOW_APP");
    ASSERT_GT(slot, 0);
    std::vector<pid_t> running = programs_of(image, app_);
    ASSERT_LE(running.size(), 1u) << r.output;
    if (held_before) {
        EXPECT_TRUE(running.empty());
        EXPECT_EQ(Record(slot)->GetPid(), 0);
        EXPECT_EQ(Record(slot)->GetMode(), QE_MODE_ALARM);
    }
    if (!running.empty()) {
        // The process created runs on: once it has settled (past the modes
        // its attach passes through), its record is Running with its pid,
        // and it answers.
        const pid_t pid = running.front();
        KeepToEnd(Record(slot));
        EXPECT_TRUE(corvane_test::wait_until([&] {
            const int32_t mode = Record(slot)->GetMode();
            return mode != QE_MODE_NOMODE && mode != QE_MODE_STARTING && mode != QE_MODE_STARTUP;
        }));
        EXPECT_EQ(Record(slot)->GetMode(), QE_MODE_RUNNING) << r.output;
        EXPECT_EQ(Record(slot)->GetPid(), pid) << r.output;
        const RunResult answer = Qe("SLOW_APP SHOW VERSION");
        EXPECT_EQ(answer.exit_code, 0) << answer.output;
        EXPECT_TRUE(contains(answer.output, "SLOW_APP image version")) << answer.output;
    }

    // A new dispatcher: starting the name again starts a process only where
    // none runs.
    RunResult again = Qe(".QEV_DISPATCHER START PROCESS");
    EXPECT_TRUE(corvane_test::wait_until([&] {
        const CMibProcess* record = Record(dispatcher_slot);
        return record->GetMode() == QE_MODE_SERVER && record->GetPid() != dispatcher && alive(record->GetPid());
    })) << again.output;
    again = Qe(start);
    if (!running.empty()) {
        EXPECT_TRUE(contains(again.output, "already executing in mode Running")) << again.output;
        EXPECT_EQ(programs_of(image, app_), running) << again.output;
    } else {
        EXPECT_EQ(again.exit_code, 0) << again.output;
        running = programs_of(image, app_);
        EXPECT_EQ(running.size(), 1u) << again.output;
    }
    EXPECT_EQ(SlotOf("SLOW_APP"), slot);

    // The monitor's reports of the process's end: the stop's comes after
    // any it made while the process ran.
    static const std::regex ended("origin [^,]*\\.SLOW_APP, node [^,]*, text: Process terminated in mode ([A-Za-z]+)");
    const auto ends_reported = [&] {
        const std::string log = LogOf("QEV_MONITOR");
        std::vector<std::string> modes;
        for (std::sregex_iterator m(log.begin(), log.end(), ended), end; m != end; ++m) modes.push_back((*m)[1]);
        return modes;
    };
    const size_t ends_before_stop = ends_reported().size();
    const RunResult stop = Qe(".SLOW_APP STOP PROCESS WAIT -RUNNING TIMEOUT 10");
    EXPECT_EQ(stop.exit_code, 0) << stop.output;
    EXPECT_TRUE(corvane_test::wait_until([&] { return programs_of(image, app_).empty(); })) << stop.output;
    ASSERT_TRUE(corvane_test::wait_until([&] { return ends_reported().size() > ends_before_stop; }))
        << LogOf("QEV_MONITOR");
    if (!held_before) {
        // A process ran all along: no end was reported but its stops'.
        for (const std::string& mode : ends_reported()) EXPECT_NE(mode, "Alarm") << LogOf("QEV_MONITOR");
    }
}

INSTANTIATE_TEST_SUITE_P(
    KillPoints, DispatcherEndTest,
    ::testing::Values(DispatcherEnd{"RequestStored", false, KillPoint::kRequestStored},
                      DispatcherEnd{"PidRecorded", false, KillPoint::kPidRecorded},
                      DispatcherEnd{"Unattached", false, KillPoint::kUnattached},
                      DispatcherEnd{"Running", false, KillPoint::kRunning},
                      DispatcherEnd{"RestartPidRecorded", true, KillPoint::kPidRecorded},
                      DispatcherEnd{"RestartRunning", true, KillPoint::kRunning}),
    [](const ::testing::TestParamInfo<DispatcherEnd>& info) { return std::string(info.param.name); });

}  // namespace

// Paths in START PROCESS are used as typed: an image that is not there is
// named as written, and an unquoted working directory with lower-case
// letters is the directory it names.
TEST_F(StartStopTest, PathsAreUsedAsTyped) {
    RunResult r = Qe(".R_A START PROCESS IMAGE /nonexist/Nope");
    EXPECT_NE(r.exit_code, 0);
    EXPECT_TRUE(contains(r.output, "Error: image </nonexist/Nope> not found")) << r.output;

    const std::string dir = install_.path("tmp");
    r = Qe(".R_D START PROCESS IMAGE /bin/sleep COMMAND 60 DIRECTORY " + dir + " OPTION ENFORCE");
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_TRUE(contains(r.output, "Process R_D successfully created")) << r.output;
    const pid_t pid = created_pid(r.output);
    ASSERT_GT(pid, 0) << r.output;
    std::error_code ec;
    EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(pid) + "/cwd", ec).string(), fs::canonical(dir).string());
}

// Instances end at 999: the highest starts alone, a range beyond it is
// refused whole, and so is a single instance above it.
TEST_F(StartStopTest, HighestInstanceIsBounded) {
    RunResult r = Qe(".R_A 999 START PROCESS IMAGE /bin/sleep COMMAND 60 OPTION ENFORCE");
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_TRUE(contains(r.output, "Process R_A 999 successfully created")) << r.output;

    const struct {
        const char* command;
        const char* error;
    } refused[] = {
        {".R_B 998 START PROCESS IMAGE /bin/sleep INSTANCES 4 OPTION ENFORCE",
         "Error: the last of <4> instances from <998> on would exceed 999"},
        {".R_C 1000 START PROCESS IMAGE /bin/sleep COMMAND 60 OPTION ENFORCE", "Error: instance <1000> would exceed 999"},
        {".R_D 2147483647 START PROCESS IMAGE /bin/sleep COMMAND 60 OPTION ENFORCE",
         "Error: instance <2147483647> would exceed 999"},
    };
    for (const auto& c : refused) {
        r = Qe(c.command);
        EXPECT_NE(r.exit_code, 0) << c.command << "\n" << r.output;
        EXPECT_TRUE(contains(r.output, c.error)) << c.command << "\n" << r.output;
        EXPECT_FALSE(contains(r.output, "successfully created")) << c.command << "\n" << r.output;
    }
}

// A wait for mode Running ends when the process has ended instead, and says
// so: the time-out is not waited out.
TEST_F(StartStopTest, WaitForRunningNoticesTheProcessEnded) {
    const auto begin = std::chrono::steady_clock::now();
    const RunResult r = Qe(".R_W START PROCESS IMAGE /bin/true WAIT RUNNING TIMEOUT 40 OPTION ENFORCE");
    EXPECT_NE(r.exit_code, 0) << r.output;
    EXPECT_TRUE(contains(r.output, "Error: process R_W ended before entering mode Running, in mode Starting"))
        << r.output;
    EXPECT_FALSE(contains(r.output, "Error: timeout")) << r.output;
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(35));
}

// A process's captured output never follows a symbolic link at its log
// path: the link's target stays untouched and the start says why no log
// file is used.
TEST_F(StartStopTest, CapturedOutputDoesNotFollowALink) {
    const std::string victim = install_.path("victim.txt");
    corvane_test::write_file(victim, "");
    const std::string log =
        install_.path("log/" + corvane_test::lower_case(app_) + "_r_cap_" + corvane_test::log_node_name() + ".log");
    fs::create_symlink(victim, log);
    const RunResult r = corvane_test::run_program(
        {Bin("qe"), ".R_CAP START PROCESS IMAGE /bin/echo COMMAND captured-line OPTION ENFORCE"},
        {.env = {{"QEV_LOG_CAPTURE_STDOUT", "TRUE"}}, .timeout_ms = 60000, .read_until_exit = true});
    EXPECT_TRUE(contains(r.output, "when opening log file " + log + ". No log file will be used.")) << r.output;
    // What echo writes is written once it has ended.
    const pid_t echo = created_pid(r.output);
    ASSERT_GT(echo, 0) << r.output;
    EXPECT_TRUE(corvane_test::wait_until([&] { return !platform::process_alive(echo); }));
    EXPECT_EQ(corvane_test::read_file(victim), "");
    EXPECT_TRUE(fs::is_symlink(log));
}

namespace {

// How the process that holds DEMO_APP's record goes and the next one comes.
enum class Handover {
    kStopThenStart,         // qe DEMO_APP STOP PROCESS, then at once qe .DEMO_APP START PROCESS
    kStopThenStartWaiting,  // the same, the start waiting for mode Running
    kKillThenStartByHand,   // SIGKILL, then at once the program run by hand, as a supervising script would
    kStopThenStartUnseen,   // STOP, then START, while the monitor is held still: no pass can see the end
};

struct HandoverCase {
    const char* name;
    Handover how;
};

void PrintTo(const HandoverCase& c, std::ostream* out) { *out << c.name; }

class HandoverTest : public StartStopTest, public ::testing::WithParamInterface<HandoverCase> {
  protected:
    // The procInit and procExit events of DEMO_APP that the monitor passed
    // on, in order: "init PID" or "exit PID", the pid the event carries.
    std::vector<std::string> DemoEvents() {
        static const std::regex fetched(
            "Calling SendEventToEMS\\( EvD1; [^)]*?proc_name-DEMO_APP; pid-([0-9]+); [^)]*?"
            "event_class-(procInit|procExit);");
        std::vector<std::string> events;
        const std::string log = LogOf("QEV_MONITOR");
        for (std::sregex_iterator it(log.begin(), log.end(), fetched), end; it != end; ++it) {
            events.push_back(std::string((*it)[2] == "procInit" ? "init " : "exit ") + (*it)[1].str());
        }
        return events;
    }
};

// Every process that held the record gets exactly one end event, carrying
// its own pid, before the start event of the process that takes the record
// next, however soon that one comes; the process still running gets none.
TEST_P(HandoverTest, EveryEndIsToldOnceBeforeTheNextStart) {
    install_.set_env("QEV_LOG_FLUSH_INT", "0");  // the monitor's lines reach its log at once
    install_.set_env("QEV_DEBUG", "EVENTS");     // it logs every event it passes on, with the sender's pid
    StartNode();
    ASSERT_TRUE(corvane_test::wait_until([&] { return monitor_up(Record(SlotOf("QEV_MONITOR"))); }));
    const pid_t monitor = Record(SlotOf("QEV_MONITOR"))->GetPid();
    const bool unseen = GetParam().how == Handover::kStopThenStartUnseen;
    RunResult r = Qe(".DEMO_APP START PROCESS WAIT RUNNING TIMEOUT 10");
    std::vector<pid_t> pids{created_pid(r.output)};
    ASSERT_GT(pids.back(), 0) << r.output;
    const int32_t slot = SlotOf("DEMO_APP");
    ASSERT_GT(slot, 0);
    pid_t by_hand = 0;  // the test's own child, reaped once killed
    for (int round = 1; round <= 3; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const pid_t current = pids.back();
        pid_t next = 0;
        if (GetParam().how == Handover::kKillThenStartByHand) {
            ::kill(current, SIGKILL);
            if (current == by_hand) corvane_test::wait_child(by_hand);
            ASSERT_TRUE(corvane_test::wait_until([&] { return !alive(current); }));
            next = by_hand = corvane_test::spawn_program({Bin("demo_app")}, {}, true);
        } else {
            if (unseen) {
                ASSERT_TRUE(corvane_test::stop_outside_mib_lock(monitor, mib_));
            }
            r = Qe("DEMO_APP STOP PROCESS");
            EXPECT_EQ(r.exit_code, 0) << r.output;
            const bool wait = GetParam().how == Handover::kStopThenStartWaiting;
            r = Qe(std::string(".DEMO_APP START PROCESS") + (wait ? " WAIT RUNNING TIMEOUT 10" : ""));
            EXPECT_EQ(r.exit_code, 0) << r.output;
            next = created_pid(r.output);
        }
        ASSERT_GT(next, 0) << r.output;
        ASSERT_TRUE(corvane_test::wait_until([&] {
            return Record(slot)->GetPid() == next && Record(slot)->GetMode() == QE_MODE_RUNNING;
        }));
        if (unseen) ::kill(monitor, SIGCONT);
        pids.push_back(next);
    }
    // Once the last start is told, every earlier event is.
    const std::string last_start = "init " + std::to_string(pids.back());
    ASSERT_TRUE(corvane_test::wait_until([&] {
        const std::vector<std::string> events = DemoEvents();
        return std::find(events.begin(), events.end(), last_start) != events.end();
    })) << LogOf("QEV_MONITOR");
    const std::vector<std::string> events = DemoEvents();
    std::vector<std::string> expected;
    for (size_t i = 0; i < pids.size(); ++i) {
        if (i > 0) expected.push_back("exit " + std::to_string(pids[i - 1]));
        expected.push_back("init " + std::to_string(pids[i]));
    }
    EXPECT_EQ(events, expected) << LogOf("QEV_MONITOR");
    if (by_hand > 0) {
        ::kill(by_hand, SIGKILL);
        corvane_test::wait_child(by_hand);
    }
}

INSTANTIATE_TEST_SUITE_P(Restarts, HandoverTest,
                         ::testing::Values(HandoverCase{"StopThenStart", Handover::kStopThenStart},
                                           HandoverCase{"StopThenStartWaiting", Handover::kStopThenStartWaiting},
                                           HandoverCase{"KillThenStartByHand", Handover::kKillThenStartByHand},
                                           HandoverCase{"StopThenStartUnseen", Handover::kStopThenStartUnseen}),
                         [](const ::testing::TestParamInfo<HandoverCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace

namespace {

// A STOP PROCESS stored at the record of a process that was created but has
// not attached yet (slow to start, its record Lost) is not told done when
// the process attaches and takes its record afresh: no process took the
// command, so the tool says it did not complete and fails, and the process
// runs on, answering.
TEST_F(StartStopTest, AStopNoProcessTookIsNotToldDone) {
    install_.install_framework_messages();  // the status texts, as on a node laid out by hand
    install_.set_env("QEV_PROC_MAX_IACT", "2");  // a slow start is Lost after 2 s
    const std::string attach_file = install_.path("tmp/attach");
    install_.set_env("SLOW_APP_ATTACH_AFTER", attach_file);
    StartNode();
    const RunResult start = Qe(".SLOW_APP START PROCESS IMAGE '" + Bin("slow_command_app") + "'");
    const pid_t app = created_pid(start.output);
    ASSERT_GT(app, 0) << start.output;
    const int32_t slot = SlotOf("SLOW_APP");
    ASSERT_GT(slot, 0);
    ASSERT_TRUE(corvane_test::wait_until([&] { return Record(slot)->GetMode() == QE_MODE_LOST; }));

    RunResult stop;
    std::thread stopper([&] { stop = Qe(".SLOW_APP STOP PROCESS"); });
    // Once the stop is stored at the record, the program attaches.
    const bool stored = corvane_test::wait_until([&] { return !Record(slot)->IsCommandSlotFree(); });
    corvane_test::write_file(attach_file, "");
    stopper.join();
    ASSERT_TRUE(stored) << stop.output;
    ASSERT_TRUE(corvane_test::wait_until([&] { return Record(slot)->GetMode() == QE_MODE_RUNNING; }));
    EXPECT_TRUE(alive(app));
    EXPECT_EQ(Record(slot)->GetPid(), app);
    EXPECT_NE(stop.exit_code, 0) << stop.output;
    EXPECT_FALSE(contains(stop.output, "Command execution successfully completed")) << stop.output;
    EXPECT_TRUE(contains(stop.output, "The command was withdrawn before it completed")) << stop.output;
    const RunResult answer = Qe("SLOW_APP SHOW VERSION");
    EXPECT_EQ(answer.exit_code, 0) << answer.output;
}

// A start whose wait for the dispatcher runs out (-ti 1; the dispatcher is
// held once it has created the process, before it ends the request) is
// told as a time-out, as any wait that runs out, not as a failed creation:
// the process was created and runs.
TEST_F(StartStopTest, AStartWhoseWaitRunsOutIsATimeOut) {
    const pid_t dispatcher = StartNode();
    ASSERT_GT(dispatcher, 0);
    const int32_t dispatcher_slot = SlotOf("QEV_DISPATCHER");
    RunResult r;
    bool held = false;
    // The hold must come within the second the dispatcher pauses after a
    // creation; a try that came too late started the process normally and
    // is stopped before the next try.
    for (int attempt = 1; attempt <= 3 && !held; ++attempt) {
        std::atomic<bool> tool_ended{false};
        std::thread holder([&] {
            corvane_test::wait_until([&] {
                const int32_t slot = SlotOf("SLOW_APP");
                return tool_ended || (slot > 0 && Record(slot)->GetPid() > 0);
            });
            if (tool_ended || !corvane_test::stop_outside_mib_lock(dispatcher, mib_)) return;
            held = !Record(dispatcher_slot)->IsCommandSlotFree();
        });
        r = run_to_exit({Bin("qe"), "-ti", "1", ".SLOW_APP START PROCESS IMAGE '" + Bin("slow_command_app") + "'"});
        tool_ended = true;
        holder.join();
        ::kill(dispatcher, SIGCONT);
        if (!held) Qe(".SLOW_APP STOP PROCESS WAIT -RUNNING TIMEOUT 10 OPTION KILL");
    }
    ASSERT_TRUE(held) << r.output;
    EXPECT_TRUE(
        contains(r.output, "Error: timeout after 1 seconds while waiting for QEV_DISPATCHER to complete a command"))
        << r.output;
    EXPECT_EQ(r.exit_code, tool_exit_code(kStatusWaitTimeout)) << r.output;
    const int32_t slot = SlotOf("SLOW_APP");
    ASSERT_GT(slot, 0);
    EXPECT_TRUE(corvane_test::wait_until([&] { return Record(slot)->GetMode() == QE_MODE_RUNNING; })) << r.output;
}

}  // namespace
