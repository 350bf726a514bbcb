// The monitor with real processes: qe -monitor (and the stand-in EMS monitor
// program) beside demo_app and processes that send events, each test in an
// installation of its own. The test looks into the shared MIB for modes and
// gates and reads the monitor's log, the central event file and the record
// of the EMS hooks.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "drumvelle_common/message_types.h"
#include "events/event_send.h"
#include "mib/mib_manager.h"
#include "mib/mib_message_table.h"
#include "mib/mib_parameter.h"
#include "mib/mib_records.h"
#include "platform/process.h"
#include "process/process_slots.h"
#include "qe_api.h"
#include "tests/support/run_program.h"
#include "tests/support/test_application.h"
#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;
using corvane_test::read_file;
using corvane_test::TempInstallation;

std::string Bin(const std::string& name) { return std::string(CORVANE_BIN_DIR) + "/" + name; }
std::string Standin(const std::string& name) { return std::string(CORVANE_BIN_DIR) + "/../standins/" + name; }

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

size_t count_of(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
    return n;
}

// Polls `done` every 50 ms for at most `ms`; its last result.
bool eventually(const std::function<bool()>& done, int ms = corvane_test::kHangMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < deadline) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return done();
}

// A program run as a child with standard output and error appended to a
// file and no input; killed and reaped at the end when still running.
class Program {
  public:
    Program(const std::vector<std::string>& args, const std::string& output) {
        platform::SpawnOptions options;
        options.output_file = output;
        const int rc = platform::spawn_process(args, options, &pid_);
        EXPECT_EQ(rc, 0) << args[0];
        if (rc != 0) pid_ = -1;
    }
    ~Program() {
        if (pid_ > 0) corvane_test::kill_child(pid_);
    }
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;
    pid_t pid() const { return pid_; }
    void signal(int sig) const { kill(pid_, sig); }
    // Its exit code (128 + signal), or -1 when it did not end in time.
    int wait_exit(int ms = corvane_test::kHangMs) {
        const int status = corvane_test::wait_child(pid_, ms);
        if (status == -1) return -1;
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    // Looking reaps a child that has ended; its pid is then forgotten, as
    // another process may take it.
    bool running() {
        if (pid_ <= 0) return false;
        if (corvane_test::wait_child(pid_, 0) == -1) return true;
        pid_ = -1;
        return false;
    }

  private:
    pid_t pid_ = -1;
};

class MonitorTest : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::create_directories(install_.path("log"));
        app_ = corvane_test::prepare_test_application(install_, "M", install_.path("log"));
        // Standard output goes to a file here; the log still gets its own.
        install_.set_env("QEV_LOG_ALWAYS_CREATE", "TRUE");
        install_.set_env("QEV_CEF_DIRECTORY", install_.path("log"));
        install_.set_env("QEV_LOG_FLUSH_INT", "0");  // every line reaches the files at once
        install_.set_env("QEV_CEF_FLUSH_INT", "0");
        install_.set_env("QEV_PROC_EVT_SEV", "I");  // demo_app's "running" line becomes an event
        install_.set_env("CORVANE_EMS_RECORD", install_.path("ems.rec"));
        install_.set_env("CORVANE_EMS_CONTROL", install_.path("ems.ctl"));
        unsetenv("QEV_EMS_EVT_SEV");
    }

    void TearDown() override {
        programs_.clear();
        if (mib_ >= 0) ResetMibDescriptor(mib_get_descriptor(mib_));
    }

    Program& Start(const std::vector<std::string>& args) {
        programs_.push_back(std::make_unique<Program>(args, install_.path("out.txt")));
        return *programs_.back();
    }
    Program& StartMonitor() { return Start({Bin("qe"), "-monitor"}); }
    Program& StartEmsMonitor() { return Start({Standin("ems_monitor"), "-monitor"}); }

    // The command tool's output for one command to the monitor.
    std::string Qe(const std::vector<std::string>& words) {
        const std::string out = install_.path("qe.txt");
        std::remove(out.c_str());
        std::vector<std::string> args{Bin("qe")};
        args.insert(args.end(), words.begin(), words.end());
        Program qe(args, out);
        EXPECT_NE(qe.wait_exit(corvane_test::kHangMs), -1);
        return read_file(out);
    }

    CMibDescriptor* Mib() { return corvane_test::connect_test_mib(app_, mib_); }
    // Holds a program still where it holds no lock of the MIB: a process
    // stopped inside the MIB's mutex would stop the monitor with it.
    bool StopOutsideTheMibLock(const Program& program) {
        return Mib() != nullptr && corvane_test::stop_outside_mib_lock(program.pid(), mib_);
    }

    // The record of a process by name, or null.
    CMibProcess* Record(const char* name) {
        CMibDescriptor* d = Mib();
        if (d == nullptr) return nullptr;
        const int32_t slot = qe::op_find_process(mib_, name, 0);
        return slot > 0 ? d->view_.process(slot) : nullptr;
    }
    int32_t ModeOf(const char* name) {
        CMibProcess* p = Record(name);
        return p != nullptr ? p->GetMode() : -1;
    }
    // The parameter records in use by the process in `slot`.
    int32_t ParametersOf(int32_t slot) {
        CMibDescriptor* d = Mib();
        int32_t n = 0;
        for (int32_t i = 1; d != nullptr && i <= d->view_.counts().parameters; ++i) {
            const auto* p = static_cast<const CMibParameter*>(d->view_.parameter(i));
            if (p->GetType() != kParamTypeFree && p->GetOwnerSlot() == slot) ++n;
        }
        return n;
    }
    // The value of the monitor's parameter of that name, or -1.
    int32_t MonitorParameter(const char* name) {
        CMibDescriptor* d = Mib();
        const int32_t monitor = qe::op_find_process(mib_, "QEV_MONITOR", 0);
        for (int32_t i = 1; d != nullptr && monitor > 0 && i <= d->view_.counts().parameters; ++i) {
            const auto* p = static_cast<const CMibParameter*>(d->view_.parameter(i));
            if (p->GetType() != kParamTypeFree && p->GetOwnerSlot() == monitor && p->NameEquals(name))
                return p->GetValue();
        }
        return -1;
    }
    bool GateOpen() {
        CMibDescriptor* d = Mib();
        return d != nullptr && d->view_.header()->EventsEnabled(op_eventmsg);
    }
    // The counter parameter of that name, or null.
    CMibParameter* Counter(const char* name) {
        CMibDescriptor* d = Mib();
        if (d == nullptr) return nullptr;
        for (int32_t slot = 1; slot <= d->view_.counts().parameters; ++slot) {
            auto* p = static_cast<CMibParameter*>(d->view_.parameter(slot));
            if (p != nullptr && p->GetType() == kParamNumberOf && p->GetName() == name) return p;
        }
        return nullptr;
    }
    // The update word of the monitor's counter QEV_MONITOR_STS, or -1. The
    // monitor samples every counter of its MIB at the start of each pass,
    // and each sample moves the word on by two.
    int32_t MonitorSampleWord() {
        CMibParameter* p = Counter("QEV_MONITOR_STS");
        return p != nullptr ? std::atomic_ref<int32_t>(p->update_seq).load() : -1;
    }
    // Waits until the monitor has made a whole pass (supervision and events)
    // that began after the call: the pass after it has begun.
    bool WaitForPass() {
        const int32_t start = MonitorSampleWord();
        return start >= 0 && eventually([&] { return MonitorSampleWord() - start >= 4; });
    }
    // The monitor is up: its record runs and the MIB is there.
    bool WaitMonitorUp() {
        return eventually([&] {
            const int32_t mode = ModeOf("QEV_MONITOR");
            return mode == 3 || mode == 4 || mode == 8;
        });
    }

    // The monitor's log with its continuation lines joined to the line they
    // continue.
    std::string MonitorLog() {
        return corvane_test::read_log_joined(install_.path("log/" + corvane_test::lower_case(app_) + "_qev_monitor_" +
                                                           corvane_test::log_node_name() + ".log"));
    }
    std::string EventFile() { return read_file(install_.path("log/eventfile.csv")); }
    std::string EmsRecord() { return read_file(install_.path("ems.rec")); }
    void TellEms(const std::string& words) { install_.write("ems.ctl", words); }

    TempInstallation install_;
    std::string app_;
    int32_t mib_ = -1;
    std::vector<std::unique_ptr<Program>> programs_;
};

// With the log target the gate opens and demo_app's events reach the log;
// with a severity in QEV_EMS_EVT_SEV the events below it stay out of the log
// but every unfiltered event goes to the central event file.
struct LogTargetCase {
    const char* severity;  // QEV_EMS_EVT_SEV, or null
    bool info_in_log;
    bool event_file;
};

// Prints the case by its contents: the test's registered name must be the
// same in every run (a pointer's bytes differ between runs).
void PrintTo(const LogTargetCase& c, std::ostream* os) {
    *os << "severity " << (c.severity != nullptr ? c.severity : "none");
}

class MonitorLogTargetTest : public MonitorTest, public ::testing::WithParamInterface<LogTargetCase> {};

TEST_P(MonitorLogTargetTest, EventsReachTheLogAndTheCentralEventFile) {
    const LogTargetCase& c = GetParam();
    if (c.severity != nullptr) install_.set_env("QEV_EMS_EVT_SEV", c.severity);
    Program& monitor = StartMonitor();
    ASSERT_TRUE(WaitMonitorUp());
    EXPECT_TRUE(GateOpen());
    Start({Bin("demo_app")});
    // The control event procInit passes every threshold.
    ASSERT_TRUE(eventually([&] { return contains(MonitorLog(), "text: Process started in mode Running"); }));
    // The information event has been handled once it is where it goes: in
    // the log, or else in the central event file. It may come a pass after
    // procInit, when the monitor saw the mode before the event was there.
    ASSERT_TRUE(eventually([&] {
        return c.info_in_log ? contains(MonitorLog(), "text: DEMO_APP running")
                             : contains(EventFile(), "DEMO_APP running");
    }));
    ASSERT_TRUE(WaitForPass());
    EXPECT_EQ(contains(MonitorLog(), "text: DEMO_APP running"), c.info_in_log);
    const std::string csv = EventFile();
    EXPECT_EQ(contains(csv, "DEMO_APP running"), c.event_file);
    EXPECT_EQ(contains(csv, "Process started in mode Running"), c.event_file);
    Qe({"QEV_MONITOR", "TERMINATE", "PROCESS"});
    EXPECT_EQ(monitor.wait_exit(corvane_test::kHangMs), 0);
}

INSTANTIATE_TEST_SUITE_P(Severities, MonitorLogTargetTest,
                         ::testing::Values(LogTargetCase{nullptr, true, false}, LogTargetCase{"w", false, true}));

// A monitor started by hand with its output in a file and no copy of its
// lines there still writes its events into its own log.
TEST_F(MonitorTest, LogIsCreatedWithoutTheAlwaysCreateSetting) {
    unsetenv("QEV_LOG_ALWAYS_CREATE");
    Program& monitor = StartMonitor();
    ASSERT_TRUE(WaitMonitorUp());
    Start({Bin("demo_app")});
    EXPECT_TRUE(eventually([&] { return contains(MonitorLog(), "text: Process started in mode Running"); }))
        << MonitorLog();
    Qe({"QEV_MONITOR", "TERMINATE", "PROCESS"});
    EXPECT_EQ(monitor.wait_exit(corvane_test::kHangMs), 0);
}

// The stand-in EMS gets the start event first, then, once EVENTS ON opened
// the gate, the application's events in order; EVENTS OFF closes the flow
// again; a dropped connection is retried after the reconnect time.
TEST_F(MonitorTest, EmsTargetForwardsThroughTheHooksAndReconnects) {
    install_.set_env("QEV_MONITOR_RECONNECT_TIME", "2");
    Program& monitor = StartEmsMonitor();
    ASSERT_TRUE(WaitMonitorUp());
    ASSERT_TRUE(eventually([&] { return ModeOf("QEV_MONITOR") == 4; }));  // Client: connected, gate closed
    EXPECT_FALSE(GateOpen());
    std::string rec = EmsRecord();
    ASSERT_TRUE(contains(rec, "initialise\t\t-\nnode\t"));
    const size_t start = rec.find("send\tEv1;");
    ASSERT_NE(start, std::string::npos);
    EXPECT_TRUE(contains(rec.substr(start, rec.find('\n', start) - start), "Monitor connected to EMS"));
    EXPECT_LT(rec.find("open\t1\t0"), start);

    EXPECT_TRUE(contains(Qe({"QEV_MONITOR", "EVENTS", "ON"}), "QEV_MONITOR enabling events to EMS Agent for MIB"));
    EXPECT_TRUE(GateOpen());
    ASSERT_TRUE(eventually([&] { return ModeOf("QEV_MONITOR") == 3; }));  // Server
    Program& demo = Start({Bin("demo_app")});
    ASSERT_TRUE(eventually([&] { return contains(EmsRecord(), "DEMO_APP running"); }));
    rec = EmsRecord();
    const size_t running = rec.find("DEMO_APP running");
    EXPECT_LT(start, running);
    EXPECT_TRUE(contains(rec, "begin\t\t-\nsend\t"));  // a batch begins before its first event

    // EVENTS OFF: the gate closes and nothing new is sent.
    EXPECT_TRUE(contains(Qe({"QEV_MONITOR", "EVENTS", "OFF"}), "QEV_MONITOR disabling events to EMS Agent"));
    EXPECT_FALSE(GateOpen());
    ASSERT_TRUE(WaitForPass());
    const size_t sends_off = count_of(EmsRecord(), "send\t");
    ASSERT_TRUE(WaitForPass());
    ASSERT_TRUE(WaitForPass());
    EXPECT_EQ(count_of(EmsRecord(), "send\t"), sends_off);
    EXPECT_TRUE(contains(Qe({"QEV_MONITOR", "EVENTS", "ON"}), "enabling events"));

    // The connection drops: check reports it, the monitor runs unconnected
    // (EVENTS ON is refused), then reopens it with a first-attempt flag 0.
    TellEms("drop");
    ASSERT_TRUE(eventually([&] { return contains(EmsRecord(), "check\t\t1") || contains(EmsRecord(), "\t2\n"); }));
    ASSERT_TRUE(eventually([&] { return ModeOf("QEV_MONITOR") == 8; }));
    const std::string refused = Qe({"QEV_MONITOR", "EVENTS", "ON"});
    EXPECT_TRUE(contains(refused, "Error: no action due to QEV_MONITOR not connected to EMS Agent"));
    ASSERT_TRUE(eventually([&] { return contains(EmsRecord(), "open\t0\t1"); }));  // retried while down
    TellEms("");
    ASSERT_TRUE(eventually([&] { return contains(EmsRecord(), "open\t0\t0"); }));

    // A failing send (1) keeps the connection: demo_app's exit event fails,
    // nothing is reopened and the checks go on reporting it open.
    TellEms("fail");
    demo.signal(SIGKILL);
    demo.wait_exit(5000);
    ASSERT_TRUE(eventually([&] { return contains(EmsRecord(), "Process terminated in mode Alarm"); }))
        << EmsRecord().substr(EmsRecord().size() > 3000 ? EmsRecord().size() - 3000 : 0)
        << MonitorLog().substr(MonitorLog().size() > 3000 ? MonitorLog().size() - 3000 : 0);
    rec = EmsRecord();
    const size_t failed = rec.find("Process terminated in mode Alarm");
    EXPECT_EQ(rec.substr(rec.find('\t', failed), 3), "\t1\n");
    TellEms("");
    ASSERT_TRUE(eventually([&] { return count_of(EmsRecord().substr(failed), "check\t\t0") >= 2; }));
    EXPECT_FALSE(contains(EmsRecord().substr(failed), "open\t"));

    Qe({"QEV_MONITOR", "TERMINATE", "PROCESS"});
    EXPECT_EQ(monitor.wait_exit(corvane_test::kHangMs), 0);
    EXPECT_TRUE(contains(EmsRecord(), "close\t\t-\n"));
}

// A refused first connection: the monitor carries on with its gate open
// (QEV_MONITOR_RUNNING true) or ends with -999013 (false).
TEST_F(MonitorTest, EmsConnectionRefusedAtStart) {
    TellEms("refuse");
    install_.set_env("QEV_MONITOR_RUNNING", "FALSE");
    Program& stops = StartEmsMonitor();
    EXPECT_NE(stops.wait_exit(corvane_test::kHangMs), 0);
    EXPECT_TRUE(contains(MonitorLog(), "QEV_MONITOR ordered to stop if no connection with agent"));

    install_.set_env("QEV_MONITOR_RUNNING", "TRUE");
    Program& runs = StartEmsMonitor();
    ASSERT_TRUE(WaitMonitorUp());
    EXPECT_TRUE(eventually([&] { return GateOpen(); }));
    EXPECT_TRUE(eventually([&] { return contains(MonitorLog(), "Event is not sent to EMS Agent (no connection)"); }));
    Qe({"QEV_MONITOR", "TERMINATE", "PROCESS"});
    EXPECT_EQ(runs.wait_exit(corvane_test::kHangMs), 0);
    EXPECT_FALSE(contains(EmsRecord(), "close"));
}

// A process killed with SIGKILL becomes Alarm with its exit status; one that
// stops answering (SIGSTOP) goes Timeout, then Lost, and comes back when it
// runs again (SIGCONT).
TEST_F(MonitorTest, SupervisionMarksDeadAndSilentProcesses) {
    install_.set_env("QEV_PROC_MAX_IDLE", "2");
    StartMonitor();
    ASSERT_TRUE(WaitMonitorUp());
    Program& dead = Start({Bin("demo_app")});
    ASSERT_TRUE(eventually([&] { return ModeOf("DEMO_APP") == 8; }));
    dead.signal(SIGKILL);
    dead.wait_exit(5000);
    ASSERT_TRUE(eventually([&] { return ModeOf("DEMO_APP") == kModeAlarm; }));
    ASSERT_NE(Record("DEMO_APP"), nullptr);
    EXPECT_EQ(Record("DEMO_APP")->GetCommandStatus(), -999070);
    EXPECT_TRUE(eventually([&] { return contains(MonitorLog(), "text: Process terminated in mode Alarm, exit"); }));

    // Let the dead record go (Alarm stays until replaced); a second instance
    // of the program takes a slot of its own.
    Program& silent = Start({Bin("demo_app")});
    ASSERT_TRUE(eventually([&] {
        CMibProcess* p = Record("DEMO_APP");
        return p != nullptr && p->GetPid() == silent.pid() && p->GetMode() == 8;
    }));
    ASSERT_TRUE(StopOutsideTheMibLock(silent));
    EXPECT_TRUE(eventually([&] { return ModeOf("DEMO_APP") == kModeTimeout; }));
    EXPECT_TRUE(eventually([&] { return ModeOf("DEMO_APP") == kModeLost; }));
    // The monitor sets the mode, then logs why: the line can follow a moment later.
    EXPECT_TRUE(eventually([&] { return contains(MonitorLog(), "lost - has not responded to NO OPERATION in 2 seconds"); }));
    silent.signal(SIGCONT);
    EXPECT_TRUE(eventually([&] { return ModeOf("DEMO_APP") == 8; }));
    EXPECT_TRUE(eventually([&] { return contains(MonitorLog(), "text: Process changed mode to Running"); }));
}

// The parameters of a process killed with SIGKILL are freed when the monitor
// marks it dead, as those of a process that ended are: with every parameter
// record taken, the next process gets records for its own parameters.
TEST_F(MonitorTest, AKilledProcessGivesItsParametersBack) {
    install_.set_env("QEV_PARAMETERS", "8");  // the monitor's five and demo_app's three
    StartMonitor();
    ASSERT_TRUE(WaitMonitorUp());
    Program& dead = Start({Bin("demo_app")});
    ASSERT_TRUE(eventually([&] { return ModeOf("DEMO_APP") == 8; }));
    const int32_t dead_slot = qe::op_find_process(mib_, "DEMO_APP", 0);
    ASSERT_GT(dead_slot, 0);
    ASSERT_EQ(ParametersOf(dead_slot), 3);
    ASSERT_TRUE(eventually([&] { return MonitorParameter("QEV_FREEPRMSLOTS") == 0; }));
    dead.signal(SIGKILL);
    dead.wait_exit(5000);
    ASSERT_TRUE(eventually([&] { return ModeOf("DEMO_APP") == kModeAlarm; }));
    EXPECT_EQ(ParametersOf(dead_slot), 0);
    EXPECT_TRUE(eventually([&] { return MonitorParameter("QEV_FREEPRMSLOTS") == 3; }));

    Program& next = Start({Bin("demo_app"), "1"});
    ASSERT_TRUE(eventually([&] {
        const int32_t slot = qe::op_find_process(mib_, "DEMO_APP", 1);
        return slot > 0 && Mib()->view_.process(slot)->GetMode() == 8;
    }));
    EXPECT_EQ(ParametersOf(qe::op_find_process(mib_, "DEMO_APP", 1)), 3);
    EXPECT_TRUE(next.running());
}

// SWITCH EVENTFILE to a running monitor without a central event file says
// just that (the file is not there, the function not available), not that
// the monitor's mode refuses commands.
TEST_F(MonitorTest, SwitchEventfileWithoutTheFileGivesOneTrueError) {
    install_.install_framework_messages();
    StartMonitor();
    ASSERT_TRUE(WaitMonitorUp());
    const std::string out = Qe({"QEV_MONITOR", "SWITCH", "EVENTFILE"});
    EXPECT_EQ(out, "Central Event File not enabled, QEV_EMS_EVT_SEV not set\nNot available\n");
    EXPECT_TRUE(contains(Qe({"QEV_MONITOR", "SHOW", "VERSION"}), "QEV_MONITOR")) << "the monitor still answers";
}

// A process held still past Lost loses its pending NO OPERATION (the monitor
// clears a lost process's messages); when it runs again it ends that command
// and answers the next one, round after round.
TEST_F(MonitorTest, AProcessThatResumesAfterLostAnswersAgain) {
    install_.set_env("QEV_PROC_MAX_IDLE", "5");
    StartMonitor();
    ASSERT_TRUE(WaitMonitorUp());
    Program& app = Start({Bin("demo_app")});
    ASSERT_TRUE(eventually([&] { return ModeOf("DEMO_APP") == 8; }, 30000));
    const auto answers = [&] {
        const corvane_test::ProgramResult r =
            corvane_test::run_program({Bin("qe"), "DEMO_APP", "SHOW", "VERSION"}, {.timeout_ms = 10000});
        return r.exit_code == 0 && !r.timed_out;
    };
    for (int round = 1; round <= 3; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        ASSERT_TRUE(StopOutsideTheMibLock(app));
        ASSERT_TRUE(eventually([&] { return ModeOf("DEMO_APP") == kModeLost; })) << MonitorLog();
        app.signal(SIGCONT);
        ASSERT_TRUE(eventually(answers, 30000)) << MonitorLog();
        EXPECT_TRUE(eventually([&] { return ModeOf("DEMO_APP") == 8; }, 30000));
    }
}

// A record whose pid is alive again, but in a process started at another
// time (the pid was reused), is marked as the monitor marks a dead process.
TEST_F(MonitorTest, ReusedPidWithOtherStartIsMarkedDead) {
    StartMonitor();
    ASSERT_TRUE(WaitMonitorUp());
    Program& app = Start({Bin("demo_app")});
    ASSERT_TRUE(eventually([&] { return ModeOf("DEMO_APP") == 8; }));
    CMibProcess* record = Record("DEMO_APP");
    ASSERT_NE(record, nullptr);
    EXPECT_NE(record->GetStartStamp(), 0u);
    ASSERT_TRUE(WaitForPass());
    EXPECT_EQ(ModeOf("DEMO_APP"), 8);  // its own start: alive
    {
        CQEVMIBLock lock(mib_, __FILE__, __LINE__);
        record->start_stamp_ += 1;  // as if a later process held the pid
    }
    EXPECT_TRUE(app.running());
    ASSERT_TRUE(eventually([&] { return ModeOf("DEMO_APP") == kModeAlarm; }));
    EXPECT_TRUE(record->IsDetached());
    EXPECT_TRUE(eventually([&] { return contains(MonitorLog(), "text: Process terminated in mode Alarm"); }));
}

// The monitor's commands through the command tool.
TEST_F(MonitorTest, CommandsStopRefusedTerminateEnds) {
    Program& monitor = StartMonitor();
    ASSERT_TRUE(WaitMonitorUp());
    const std::string help = Qe({"QEV_MONITOR", "HELP"});
    EXPECT_TRUE(contains(help, "TERMINATE PROCESS -- stop execution of QEV_MONITOR"));
    EXPECT_FALSE(contains(help, "SWITCH EVENTFILE"));
    // The monitor's own answer is the one error: it was found and took the
    // command.
    const std::string switched = Qe({"QEV_MONITOR", "SWITCH", "EVENTFILE"});
    EXPECT_TRUE(contains(switched, "Central Event File not enabled, QEV_EMS_EVT_SEV not set")) << switched;
    EXPECT_FALSE(contains(switched, "not in MIB")) << switched;
    EXPECT_TRUE(contains(Qe({"QEV_MONITOR", "REFRESH", "FILTER"}), "Successfully read 0 event classes"));
    EXPECT_TRUE(contains(Qe({"QEV_MONITOR", "SHOW", "CONFIGURATION", "IDENTITY", "QEV_LOG_DIR"}),
                         "QEV_LOG_DIR=" + install_.path("log")));
    EXPECT_TRUE(contains(Qe({"QEV_MONITOR", "STOP", "PROCESS"}),
                         "Error: QEV_MONITOR instance 0 terminates only with TERMINATE PROCESS"));
    ASSERT_TRUE(WaitForPass());
    EXPECT_TRUE(monitor.running());
    EXPECT_EQ(ModeOf("QEV_MONITOR"), 8);
    EXPECT_TRUE(
        contains(Qe({"QEV_MONITOR", "TERMINATE", "PROCESS"}), "QEV_MONITOR instance 0 terminating as requested"));
    EXPECT_TRUE(eventually([&] { return ModeOf("QEV_MONITOR") == kModeStopping; }));
    EXPECT_EQ(monitor.wait_exit(corvane_test::kHangMs), 0);
    EXPECT_TRUE(contains(MonitorLog(), "text: Process terminated in mode Stopped"));
}

// When another process id appears in the monitor's slot, the monitor ends
// after its pass, closes its central event file, and leaves the record to
// the process that holds it now.
TEST_F(MonitorTest, TakenOverSlotEndsTheMonitorAndKeepsTheNewOwnersRecord) {
    install_.set_env("QEV_EMS_EVT_SEV", "I");
    Program& monitor = StartMonitor();
    ASSERT_TRUE(WaitMonitorUp());
    Program other({"/bin/sleep", "30"}, install_.path("out.txt"));
    CMibProcess* record = Record("QEV_MONITOR");
    ASSERT_NE(record, nullptr);
    {
        CQEVMIBLock lock(mib_, __FILE__, __LINE__);
        record->SetPid(other.pid());
    }
    EXPECT_EQ(monitor.wait_exit(corvane_test::kHangMs), 0);
    EXPECT_TRUE(contains(MonitorLog(), "This QEV_MONITOR is not the registered one, exiting"));
    EXPECT_EQ(record->GetPid(), other.pid());
    EXPECT_EQ(record->GetMode(), 8);
    EXPECT_TRUE(contains(EventFile(), "Process started in mode Running"));  // flushed and closed
}

// A filtered class reaches neither the log nor the central event file, and
// REFRESH FILTER reads the file again.
TEST_F(MonitorTest, FilteredEventsAreDropped) {
    install_.write("filter.txt", "! classes not passed on\nQEV_INFORMATION\n");
    install_.set_env("QEV_EVENT_FILTER", install_.path("filter.txt"));
    install_.set_env("QEV_EMS_EVT_SEV", "D");
    Program& monitor = StartMonitor();
    ASSERT_TRUE(WaitMonitorUp());
    EXPECT_TRUE(contains(Qe({"QEV_MONITOR", "REFRESH", "FILTER"}), "Successfully read 1 event classes"));
    Start({Bin("demo_app")});
    ASSERT_TRUE(eventually([&] { return contains(EventFile(), "Process started in mode Running"); }));
    // demo_app counts its first tick once it has logged its "running" line,
    // which sends the line's event: from then on the event is in the MIB.
    ASSERT_TRUE(eventually([&] {
        CMibParameter* ticks = Counter("DEMO_TICKS");
        return ticks != nullptr && ticks->GetValue() >= 1;
    }));
    ASSERT_TRUE(WaitForPass());
    EXPECT_FALSE(contains(MonitorLog(), "text: DEMO_APP running"));
    EXPECT_FALSE(contains(EventFile(), "DEMO_APP running"));
    Qe({"QEV_MONITOR", "TERMINATE", "PROCESS"});
    EXPECT_EQ(monitor.wait_exit(corvane_test::kHangMs), 0);
}

// With the agent target the gate stays closed and the start message is
// stored in the agent's MIB while its start gate is open.
TEST_F(MonitorTest, AgentTargetStoresTheStartMessage) {
    const std::string agent_app = "Z" + std::to_string(getpid() % 100000);
    install_.set_env("QEV_MONITOR_CONNECTION", "ZEP");
    install_.set_env("QEV_ZEP_APPL_NAME", agent_app);
    // The node's agent: a child attached to the agent application that opens
    // its start gate and stays.
    corvane_test::SyncPipe ready;
    corvane_test::Child agent([&] {
        setenv("QEV_APPL_NAME", agent_app.c_str(), 1);
        if (qe_init("ZEP", "ZEP_AGENT", 0, nullptr) != 0) return 1;
        CMibDescriptor* d = mib_get_descriptor(mib_current_index());
        {
            CQEVMIBLock lock(mib_current_index(), __FILE__, __LINE__);
            d->view_.header()->EnableEvents(op_startmsg);
        }
        ready.send('r');
        sleep(30);
        return 0;
    });
    ASSERT_EQ(ready.receive(), 'r');
    Program& monitor = StartMonitor();
    ASSERT_TRUE(eventually([&] { return ModeOf("QEV_MONITOR") == 6; }));  // Standby: delivered, gate closed
    EXPECT_FALSE(GateOpen());

    int32_t agent_index = -1;
    ASSERT_EQ(ConnectMib(agent_app.c_str(), "", &agent_index, false), 0);
    std::string text;
    int32_t id = 0;
    int32_t cursor = 0;
    {
        CQEVMIBLock lock(agent_index, __FILE__, __LINE__);
        ASSERT_TRUE(mib_access_read_message(agent_index, &text, &cursor, op_startmsg, &id, true, false));
    }
    while (!text.empty() && text.back() == ' ') text.pop_back();  // the last segment's padding
    EventObject start;
    ASSERT_EQ(start.Parse(text.c_str()), 0) << text;
    EXPECT_EQ(start.msg_type, op_startmsg);
    EXPECT_EQ(start.event_class, kEvClassMibStart);
    EXPECT_STREQ(start.message.CStr(), "Monitor connected");
    EXPECT_STREQ(start.ProcName().CStr(), "QEV_MONITOR");
    int32_t collect = 0;
    EXPECT_EQ(start.subclass_data.GetInt(1, collect), 0);
    EXPECT_EQ(collect, 1);
    ResetMibDescriptor(mib_get_descriptor(agent_index));

    Qe({"QEV_MONITOR", "TERMINATE", "PROCESS"});
    EXPECT_EQ(monitor.wait_exit(corvane_test::kHangMs), 0);
}

// Bad agent settings end the start with -999013 after the reason is logged.
TEST_F(MonitorTest, BadAgentSettingsEndTheStart) {
    struct Case {
        const char* name;  // QEV_ZEP_APPL_NAME or null
        const char* line;
    };
    const Case cases[] = {{nullptr, "QEV_MONITOR_CONNECTION setup to ZEP, but no ZEP appl name specified"},
                          {"EIGHTCHR", "error in zep appl name or instance"},
                          {"A_B", "An application name may not contain an underscore"}};
    install_.set_env("QEV_MONITOR_CONNECTION", "ZEP");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        if (c.name != nullptr)
            install_.set_env("QEV_ZEP_APPL_NAME", c.name);
        else
            unsetenv("QEV_ZEP_APPL_NAME");
        Program& monitor = StartMonitor();
        EXPECT_NE(monitor.wait_exit(corvane_test::kHangMs), 0);
        EXPECT_TRUE(contains(MonitorLog(), c.line));
    }
}

// No event is lost or doubled: 8 processes send 1000 events each through the
// MIB, and each appears exactly once in the monitor's log.
TEST_F(MonitorTest, EventsFromEightSendersArriveExactlyOnce) {
    constexpr int kSenders = 8;
    constexpr int kEvents = 1000;
    install_.set_env("QEV_MESSAGES", "40000");
    install_.set_env("QEV_MAX_EVENTS", "40000");
    install_.set_env("QEV_PROC_EVT_SEV", "NONE");
    Program& monitor = StartMonitor();
    ASSERT_TRUE(WaitMonitorUp());
    ASSERT_TRUE(eventually([&] { return GateOpen(); }));
    std::vector<std::unique_ptr<corvane_test::Child>> senders;
    for (int s = 0; s < kSenders; ++s) {
        senders.push_back(std::make_unique<corvane_test::Child>([this, s] {
            // The sender attaches on its own, not through the test's connection.
            ResetMibDescriptor(mib_get_descriptor(mib_));
            const std::string program = "SND" + std::to_string(s);
            if (qe_init("TST", program.c_str(), 0, nullptr) != 0) return 1;
            for (int i = 0; i < kEvents; ++i) {
                // A refused event (gate full or closed) is sent again.
                for (int attempt = 0; attempt < 2000; ++attempt) {
                    qe_event('I', 0, "EV %d %04d", s, i);
                    if (event_last_insert_state() >= 0) break;
                    usleep(5000);
                }
            }
            qe_exit(0);
            return 0;
        }));
    }
    for (auto& sender : senders) EXPECT_EQ(sender->wait_exit(60000), 0);
    ASSERT_TRUE(eventually([&] { return count_of(MonitorLog(), "text: EV ") >= kSenders * kEvents; }, 60000));
    ASSERT_TRUE(WaitForPass());
    const std::string log = MonitorLog();
    EXPECT_EQ(count_of(log, "text: EV "), static_cast<size_t>(kSenders * kEvents));
    for (int s = 0; s < kSenders; ++s) {
        for (int i = 0; i < kEvents; i += 97) {
            char line[64];
            std::snprintf(line, sizeof line, "text: EV %d %04d,", s, i);
            EXPECT_EQ(count_of(log, line), 1u) << line;
        }
    }
    Qe({"QEV_MONITOR", "TERMINATE", "PROCESS"});
    EXPECT_EQ(monitor.wait_exit(corvane_test::kHangMs), 0);
}

}  // namespace
