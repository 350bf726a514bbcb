// Attach, modes and exit, end to end: real processes (the C application
// c_attach_app, linked against libqe_api.so) attach to a real MIB in shared
// memory; the test reads their records and log files.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "commands/command_send.h"
#include "attach/attach.h"
#include "drumvelle_common/str_util.h"
#include "gen_op_api.h"
#include "log_test_support.h"
#include "mib/mib_manager.h"
#include "mib/mib_message_table.h"
#include "mib/mib_records.h"
#include "platform/registry.h"
#include "qe_api.h"
#include "tests/support/fifo_guard.h"
#include "tests/support/run_program.h"
#include "tests/support/small_tmpfs.h"

extern char** environ;

namespace {

using logtest::read_file;

// One running c_attach_app.
class App {
  public:
    // `with_stderr`: the application's standard error comes through the same
    // pipe as its output.
    App(const std::vector<std::string>& args, bool with_stderr = false) {
        int in[2], out[2];
        EXPECT_EQ(pipe(in), 0);
        EXPECT_EQ(pipe(out), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        if (with_stderr) posix_spawn_file_actions_adddup2(&actions, out[1], 2);
        posix_spawn_file_actions_addclose(&actions, in[1]);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        std::string image = std::string(CORVANE_BIN_DIR) + "/qe_c_attach_app";
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(image.c_str()));
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        EXPECT_EQ(posix_spawn(&pid_, image.c_str(), &actions, nullptr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        close(in[0]);
        close(out[1]);
        stdin_ = in[1];
        stdout_ = out[0];
    }
    ~App() {
        if (stdin_ >= 0) close(stdin_);
        if (stdout_ >= 0) close(stdout_);
        if (pid_ > 0 && !waited_) corvane_test::kill_child(pid_);
    }
    // The ATTACH line (or the next line beginning with `prefix`), waiting at
    // most 20 seconds.
    std::string attach_line(const std::string& prefix = "ATTACH") {
        std::string line;
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < end) {
            struct pollfd p = {stdout_, POLLIN, 0};
            if (poll(&p, 1, 200) <= 0) continue;
            char c;
            if (read(stdout_, &c, 1) != 1) break;
            if (c == '\n') {
                if (line.rfind(prefix, 0) == 0) return line;
                seen_ += line + "\n";
                line.clear();
            } else {
                line += c;
            }
        }
        return line;
    }
    // Lets a holding application go on to its next step.
    void go() { (void)!write(stdin_, "go\n", 3); }
    // Lets a holding application go on to qe_exit, and waits for its end.
    int finish() {
        if (stdin_ >= 0) {
            (void)!write(stdin_, "go\n", 3);
            close(stdin_);
            stdin_ = -1;
        }
        return wait();
    }
    int wait() {
        const int status = corvane_test::wait_child(pid_);
        if (status != -1) waited_ = true;
        return status;
    }
    pid_t pid() const { return pid_; }
    // The lines the application printed before the one attach_line returned.
    const std::string& seen() const { return seen_; }

  private:
    std::string seen_;
    pid_t pid_ = -1;
    int stdin_ = -1;
    int stdout_ = -1;
    bool waited_ = false;
};

class AttachTest : public logtest::TempDirTest {
  protected:
    void SetUp() override {
        TempDirTest::SetUp();
        app_ = "A" + std::to_string(getpid() % 100000);
        logtest::set_env("QEV_APPL_NAME", app_.c_str());
        logtest::set_env("QEV_PROCESSES", "10");
        logtest::set_env("QEV_LOG_DIR", path("tmp").c_str());
        logtest::set_env("QEV_LOG_FLUSH_INT", "0");
        logtest::set_env("QEV_LOG_FLUSH_LIM", "0");
    }
    // A record of the application's MIB, read from the test process.
    CMibProcess* record(int32_t slot) {
        if (index_ < 0 && ConnectMib(app_.c_str(), "", &index_, false) != 0) return nullptr;
        CMibDescriptor* d = mib_get_descriptor(index_);
        return d != nullptr ? d->view_.process(slot) : nullptr;
    }
    int32_t slot_of(const std::string& name, int32_t instance) {
        for (int32_t slot = 1; slot <= 10; ++slot) {
            CMibProcess* p = record(slot);
            if (p != nullptr && !p->IsFree() && p->GetName() == name && p->instance_ == instance) return slot;
        }
        return 0;
    }
    std::string log_of(CMibProcess* p) { return read_file(p->GetLogfileName()); }

    std::string app_;
    int32_t index_ = -1;
};

TEST_F(AttachTest, AutomaticInstancesAndProgramInit) {
    App first({"qe_init", "myprog", "-2", "hold"});
    EXPECT_EQ(first.attach_line(), "ATTACH 0 VOID_MYPROG 1");
    App second({"qe_init", "myprog", "-2", "hold"});
    EXPECT_EQ(second.attach_line(), "ATTACH 0 VOID_MYPROG 2");
    App abc({"program_init", "ABC_server", "-2", "hold"});
    EXPECT_EQ(abc.attach_line(), "ATTACH 0 ABC_SERVER 1");

    int32_t slot = slot_of("VOID_MYPROG", 1);
    ASSERT_GT(slot, 0);
    CMibProcess* p = record(slot);
    EXPECT_EQ(p->GetMode(), QE_MODE_STARTUP);
    EXPECT_EQ(p->GetPid(), first.pid());
    EXPECT_EQ(record(slot_of("VOID_MYPROG", 2))->GetPid(), second.pid());
    EXPECT_GT(slot_of("ABC_SERVER", 1), 0);

    std::string log = log_of(p);
    EXPECT_NE(log.find("successfully connected"), std::string::npos) << log;
    EXPECT_NE(log.find("on LINUX"), std::string::npos);
    EXPECT_NE(log.find("application line of VOID_MYPROG"), std::string::npos);

    EXPECT_EQ(first.finish(), 0);
    EXPECT_EQ(p->GetMode(), QE_MODE_TERMINATED);
    EXPECT_NE(log_of(p).find("VOID_MYPROG instance 1 terminates with status 0"), std::string::npos);
    second.finish();
    abc.finish();
}

TEST_F(AttachTest, SameNameAndInstanceAsARunningProcessIsRefused) {
    App live({"qe_init", "server", "5", "running-hold"});
    ASSERT_EQ(live.attach_line(), "ATTACH 0 VOID_SERVER 5");
    int32_t slot = slot_of("VOID_SERVER", 5);
    ASSERT_GT(slot, 0);
    corvane_test::wait_until([&] { return record(slot)->GetMode() == QE_MODE_RUNNING; });
    ASSERT_EQ(record(slot)->GetMode(), QE_MODE_RUNNING);
    std::string live_log = log_of(record(slot));

    App intruder({"qe_init", "server", "5", "exit"});
    EXPECT_EQ(intruder.attach_line().rfind("ATTACH -999054 VOID_SERVER", 0), 0u);
    intruder.wait();

    CMibProcess* p = record(slot);
    EXPECT_EQ(p->GetMode(), QE_MODE_RUNNING);
    EXPECT_EQ(p->GetPid(), live.pid());
    EXPECT_EQ(log_of(p), live_log);  // the live process's log is untouched
    bool own_log = false;
    for (const auto& entry : std::filesystem::directory_iterator(path("tmp"))) {
        std::string name = entry.path().filename().string();
        if (name.find("_pid" + std::to_string(intruder.pid())) != std::string::npos) {
            own_log = true;
            EXPECT_NE(read_file(entry.path().string()).find("Error -999054"), std::string::npos);
        }
    }
    EXPECT_TRUE(own_log);
    live.finish();
}

TEST_F(AttachTest, ReturningFromMainLeavesAlarmAndTheTerminationLine) {
    App app({"qe_init", "quitter", "3", "hold-return"});
    ASSERT_EQ(app.attach_line(), "ATTACH 0 VOID_QUITTER 3");
    CMibProcess* p = record(slot_of("VOID_QUITTER", 3));  // keeps the MIB alive
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(app.finish(), 0);
    EXPECT_EQ(p->GetMode(), QE_MODE_ALARM);
    EXPECT_EQ(p->GetCommandStatus(), -999066);
    std::string log = log_of(p);
    EXPECT_NE(log.find("exit via default exit handler"), std::string::npos) << log;
    EXPECT_NE(log.find("VOID_QUITTER instance 3 terminates with status -999066"), std::string::npos) << log;
}

TEST_F(AttachTest, AttachingAgainKeepsTheSlotAndDetachFreesNothing) {
    ASSERT_EQ(qe_init("TST", "again", 4, nullptr), 0);
    int32_t slot = slot_of("TST_AGAIN", 4);
    ASSERT_GT(slot, 0);
    qe_setmode(QE_MODE_RUNNING);
    EXPECT_EQ(record(slot)->GetMode(), QE_MODE_RUNNING);
    qe_setmode(QE_MODE_TERMINATED);  // not a mode a process sets
    EXPECT_EQ(record(slot)->GetMode(), QE_MODE_RUNNING);
    ASSERT_EQ(qe_init("TST", "again", 4, nullptr), 0);
    EXPECT_EQ(slot_of("TST_AGAIN", 4), slot);
    EXPECT_EQ(record(slot)->GetMode(), QE_MODE_STARTUP);

    qe_setmode(QE_MODE_STOPPING);
    qe_exit(0);
    EXPECT_EQ(record(slot)->GetMode(), QE_MODE_STOPPED);
    ASSERT_EQ(qe_init("TST", "again", 4, nullptr), 0);
    EXPECT_EQ(slot_of("TST_AGAIN", 4), slot);  // the old record is reused
    qe_exit(-999013);
    EXPECT_EQ(record(slot)->GetMode(), QE_MODE_ALARM);
}

TEST_F(AttachTest, UnmanagedProcessRemovesOnlyItsOwnRecords) {
    ASSERT_EQ(qe_init("TST", "loner", -1, nullptr), 0);
    EXPECT_EQ(op_get_instance(), -1);
    int32_t slot = 0;
    for (int32_t s = 1; s <= 10; ++s)
        if (record(s) != nullptr && record(s)->GetMode() == QE_MODE_UNMANAGED) slot = s;
    ASSERT_GT(slot, 0);
    qe_exit(0);
    EXPECT_TRUE(record(slot)->IsFree());
}

TEST_F(AttachTest, WaitingThroughTheLibraryUntilResumed) {
    App app({"qe_init", "waiter", "2", "waiting"});
    ASSERT_EQ(app.attach_line(), "ATTACH 0 VOID_WAITER 2");
    int32_t slot = slot_of("VOID_WAITER", 2);
    ASSERT_GT(slot, 0);
    {  // a monitor would open the event gate
        CQEVMIBLock lock(index_, __FILE__, __LINE__);
        mib_get_descriptor(index_)->view_.header()->EnableEvents(op_eventmsg);
    }
    app.go();
    ASSERT_EQ(app.attach_line("WAITING"), "WAITING");
    EXPECT_EQ(record(slot)->wait_state_, QE_WAIT_WAITING);
    EXPECT_EQ(record(slot)->idle_ticks_, 10);
    auto waiting_text = [&] {
        CQEVMIBLock lock(index_, __FILE__, __LINE__);
        std::string text;
        int32_t cursor = 0, id = slot;
        if (!mib_access_read_message(index_, &text, &cursor, op_waitingmsg, &id, false, false)) return std::string();
        return text;
    };
    EXPECT_NE(waiting_text().find("waiting for the operator"), std::string::npos);
    app.go();
    EXPECT_EQ(app.attach_line("RESUMED"), "RESUMED 2");
    EXPECT_EQ(record(slot)->wait_state_, QE_WAIT_RUNNING);
    EXPECT_EQ(waiting_text(), "");
    EXPECT_EQ(app.finish(), 0);
}

TEST_F(AttachTest, AutomaticInstanceFollowsTheHighestLiveOne) {
    App three({"qe_init", "counter", "3", "hold"});
    ASSERT_EQ(three.attach_line(), "ATTACH 0 VOID_COUNTER 3");
    App automatic({"qe_init", "counter", "-2", "hold"});
    EXPECT_EQ(automatic.attach_line(), "ATTACH 0 VOID_COUNTER 4");
    App out_of_bounds({"qe_init", "counter", "1000", "hold"});
    EXPECT_EQ(out_of_bounds.attach_line(), "ATTACH 0 VOID_COUNTER 5");
    three.finish();
    automatic.finish();
    out_of_bounds.finish();
}

// qe_exit ends the program only when QEV_EXIT_ON_EXIT says so, with exit
// code 0 for a success status and -1 otherwise (0 when suppressed).
TEST_F(AttachTest, ExitOnExitEndsTheProgramWithTheStatusCode) {
    struct Case {
        const char* status;
        const char* exit_on_exit;  // null: unset
        const char* suppress;      // null: unset
        bool returns;              // qe_exit returned to the program
        bool exit_code_zero;
        int32_t mode;
    } cases[] = {
        {"0", nullptr, nullptr, true, true, QE_MODE_TERMINATED},
        {"1", "YES", nullptr, false, true, QE_MODE_TERMINATED},
        {"-999013", "YES", nullptr, false, false, QE_MODE_ALARM},
        {"-999013", "yes", "TRUE", false, true, QE_MODE_ALARM},
        {"-999013", "NO", nullptr, true, true, QE_MODE_ALARM},
    };
    // The children end at once: this process holds the MIB from the start so
    // that their records outlive them.
    int32_t rc = ConnectMib(app_.c_str(), "", &index_, true);
    if (rc == kStatusMibMissing) rc = CreateMib(app_.c_str(), "", &index_);
    ASSERT_EQ(rc, 0);
    mib_unlock(index_);
    int instance = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.status) + " " + (c.exit_on_exit ? c.exit_on_exit : "-") + " " +
                     (c.suppress ? c.suppress : "-"));
        if (c.exit_on_exit)
            logtest::set_env("QEV_EXIT_ON_EXIT", c.exit_on_exit);
        else
            logtest::unset_env("QEV_EXIT_ON_EXIT");
        if (c.suppress)
            logtest::set_env("QEV_SUPPRESS_EXIT_CODE", c.suppress);
        else
            logtest::unset_env("QEV_SUPPRESS_EXIT_CODE");
        const std::string inst = std::to_string(instance++);
        App app({"qe_init", "leaver", inst, std::string("exit:") + c.status});
        ASSERT_EQ(app.attach_line(), "ATTACH 0 VOID_LEAVER " + inst);
        CMibProcess* p = record(slot_of("VOID_LEAVER", std::stoi(inst)));
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(app.attach_line("AFTER EXIT") == "AFTER EXIT", c.returns);
        const int status = app.wait();
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status) == 0, c.exit_code_zero) << WEXITSTATUS(status);
        EXPECT_EQ(p->GetMode(), c.mode);
    }
}

// A FIFO where the registry file or an ini file is expected is never waited
// on: the process attaches.
TEST_F(AttachTest, FifoInPlaceOfRegistryOrIniFileIsSkipped) {
    std::filesystem::create_directories(path("dat"));
    corvane_test::FifoGuard registry(path("registry.reg"));
    corvane_test::FifoGuard ini(path("dat/corvane_public.ini"));
    ASSERT_TRUE(registry.made() && ini.made());
    logtest::set_env("QEV_REGISTRY_FILE", path("registry.reg").c_str());
    App app({"qe_init", "fifoprog", "1", "hold"});
    EXPECT_EQ(app.attach_line(), "ATTACH 0 VOID_FIFOPROG 1");
    EXPECT_NE(slot_of("VOID_FIFOPROG", 1), 0);
    EXPECT_EQ(app.finish() & 0xffff, 0);
    EXPECT_FALSE(registry.freed()) << "the process waited on the registry FIFO";
    EXPECT_FALSE(ini.freed()) << "the process waited on the ini FIFO";
}

// A log-file name wider than the record's field is kept whole: a process
// attached again in its slot goes on under the same name, and no file with
// a cut name appears beside the log directory.
TEST_F(AttachTest, LongLogFileNameIsKeptWhole) {
    const std::string dir = path("tmp/" + std::string(100, 'd'));
    std::filesystem::create_directories(dir);
    logtest::set_env("QEV_LOG_DIR", dir.c_str());
    // Records outlive the children: this process holds the MIB.
    int32_t rc = ConnectMib(app_.c_str(), "", &index_, true);
    if (rc == kStatusMibMissing) rc = CreateMib(app_.c_str(), "", &index_);
    ASSERT_EQ(rc, 0);
    mib_unlock(index_);
    std::string first;
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        App app({"qe_init", "longlog", "1", "exit"});
        ASSERT_EQ(app.attach_line(), "ATTACH 0 VOID_LONGLOG 1");
        ASSERT_NE(app.wait(), -1);
        std::string name;
        ASSERT_EQ(op_get_logfile_name(index_, slot_of("VOID_LONGLOG", 1), false, &name), 0);
        EXPECT_EQ(name.rfind(dir + "/", 0), 0u) << name;
        EXPECT_NE(read_file(name).find("application line of VOID_LONGLOG"), std::string::npos) << name;
        if (run == 0) first = name;
        EXPECT_EQ(name, first);
    }
    std::vector<std::string> beside;
    for (const auto& entry : std::filesystem::directory_iterator(path("tmp"))) beside.push_back(entry.path());
    EXPECT_EQ(beside, std::vector<std::string>{dir});

    // A name given by the process that is too long to keep is refused with a
    // line naming the setting; the slot keeps the name of its log.
    logtest::set_env("QEV_LOGFILENAME", (dir + "/" + std::string(300, 'n')).c_str());
    App app({"qe_init", "longlog", "2", "exit"});
    ASSERT_EQ(app.attach_line(), "ATTACH 0 VOID_LONGLOG 2");
    ASSERT_NE(app.wait(), -1);
    std::string name;
    ASSERT_EQ(op_get_logfile_name(index_, slot_of("VOID_LONGLOG", 2), false, &name), 0);
    EXPECT_NE(read_file(name).find("Log file name given by /QEV_LOGFILENAME is longer than 255"), std::string::npos)
        << name;
}

// A process that ends before the command it holds completes, by qe_exit(0)
// in its callback or by a kill, is reported to the issuer at its next poll
// with a non-zero status, never as success and never after the whole wait.
TEST_F(AttachTest, ProcessEndingDuringACommandIsReportedAtOnce) {
    const std::string qe = std::string(CORVANE_BIN_DIR) + "/qe";
    struct Case {
        std::vector<std::string> command;
        bool kill_it;
    } cases[] = {{{"QUIT", "NOW"}, false}, {{"HANG"}, true}};
    int instance = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command[0]);
        const std::string inst = std::to_string(instance++);
        App app({"qe_init", "cmdend", inst, "running-hold"});
        ASSERT_EQ(app.attach_line(), "ATTACH 0 VOID_CMDEND " + inst);
        // The tool refuses a process still in Startup: wait until it runs.
        const int32_t slot = slot_of("VOID_CMDEND", instance - 1);
        ASSERT_GT(slot, 0);
        corvane_test::wait_until([&] { return record(slot)->GetMode() == QE_MODE_RUNNING; });
        ASSERT_EQ(record(slot)->GetMode(), QE_MODE_RUNNING);
        std::thread killer;
        if (c.kill_it) {
            // Killed once it runs the command, however slowly the tool starts.
            killer = std::thread([&app] {
                if (app.attach_line("HANGING") == "HANGING") kill(app.pid(), SIGKILL);
            });
        }
        const auto start = std::chrono::steady_clock::now();
        std::vector<std::string> args = {qe, "VOID_CMDEND", inst};
        args.insert(args.end(), c.command.begin(), c.command.end());
        corvane_test::ProgramOptions options;
        options.timeout_ms = 40000;
        const corvane_test::ProgramResult r = corvane_test::run_program(args, options);
        const auto seconds =
            std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start).count();
        if (killer.joinable()) killer.join();
        EXPECT_NE(r.exit_code, 0) << r.output;
        EXPECT_NE(r.output.find("ended before the command completed"), std::string::npos) << r.output;
        EXPECT_EQ(r.output.find("timeout"), std::string::npos) << r.output;
        EXPECT_LT(seconds, 10) << r.output;
        EXPECT_NE(c.kill_it ? app.wait() : app.finish(), -1);
    }
}

// Every status code of the framework's list, read from its sources.
std::set<int32_t> framework_codes() {
    std::set<int32_t> codes;
    const std::regex value(R"((?:=\s*|#define QE_\w+\s+\()(-?[0-9]{3,})\)?;?)");
    for (const char* file : {"/drumvelle_common/status_codes.h", "/qe_api/include/qe_api.h"}) {
        const std::string text = read_file(std::string(CORVANE_SOURCE_DIR) + file);
        for (auto it = std::sregex_iterator(text.begin(), text.end(), value); it != std::sregex_iterator(); ++it)
            codes.insert(static_cast<int32_t>(std::stol((*it)[1])));
    }
    return codes;
}

// Message files whose every text is full of directives: the application's
// code 4242 and every code of the framework. Attach, logging, events, the
// wait state, mode changes and commands of the tool run beside them: nothing
// crashes, and no argument reaches a place it was not given for.
TEST_F(AttachTest, DefinitionTextsFullOfDirectivesAreNeverExpanded) {
    const std::string hostile = "%s %d %n %999999s %*d";
    std::filesystem::create_directories(path("dat"));
    std::ofstream(path("dat/tst.mdf")) << "1,4000,4999,TST\nTST_HOSTILE,4242," << hostile << "\n";
    const std::set<int32_t> codes = framework_codes();
    ASSERT_GT(codes.size(), 50u);
    {
        std::ofstream qev(path("dat/qev.mdf"));
        qev << codes.size() << ",1,999999,QEV\n";
        int n = 0;
        for (int32_t code : codes) qev << "QEV_HOSTILE_" << n++ << "," << code << "," << hostile << "\n";
    }
    logtest::set_env("QEV_MSGFILES", path("dat").c_str());

    App app({"qe_init", "dirapp", "1", "directives"});
    ASSERT_EQ(app.attach_line(), "ATTACH 0 VOID_DIRAPP 1");
    ASSERT_EQ(app.attach_line("DIRECTIVES DONE"), "DIRECTIVES DONE");
    const std::string qe = std::string(CORVANE_BIN_DIR) + "/qe";
    const std::vector<std::vector<std::string>> commands = {
        {qe, "VOID_DIRAPP", "1", "SHOW", "VERSION"},
        {qe, "VOID_DIRAPP", "1", "SHOW", "COMMANDS"},
        {qe, "VOID_DIRAPP", "1", "NO", "SUCH", "COMMAND"},
        {qe, "SHOW", "PROCESSES"},
        {qe, "SHOW", "MIBSTATUS"},
        {qe, "NO_SUCH_PROC", "SHOW", "VERSION"},
    };
    for (const auto& command : commands) {
        SCOPED_TRACE(command[1] + " " + command[2]);
        const corvane_test::ProgramResult r = corvane_test::run_program(command);
        EXPECT_LT(r.exit_code, 128) << r.output;  // not ended by a signal
        EXPECT_EQ(r.output.find("(null)"), std::string::npos) << r.output;
        EXPECT_EQ(r.output.find("D1"), std::string::npos) << r.output;
        EXPECT_EQ(r.output.find("AddressSanitizer"), std::string::npos) << r.output;
    }
    CMibProcess* p = record(slot_of("VOID_DIRAPP", 1));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->GetMode(), QE_MODE_RUNNING);
    const std::string log = read_file(p->GetLogfileName());
    const int status = app.finish();
    ASSERT_TRUE(WIFEXITED(status)) << log;
    EXPECT_EQ(WEXITSTATUS(status), 0) << log;

    // The definition text stands as written on its own lines; "D1" only ever
    // follows the caller's "disk ".
    EXPECT_NE(log.find("-I-" + hostile + "\n"), std::string::npos) << log;
    EXPECT_NE(log.find("-E-" + hostile + ",\n"), std::string::npos) << log;
    EXPECT_NE(log.find("-W-" + hostile + " [extra]\n"), std::string::npos) << log;
    size_t d1 = 0, seen = 0;
    while ((d1 = log.find("D1", d1)) != std::string::npos) {
        EXPECT_EQ(log.compare(d1 - 5, 5, "disk "), 0) << log.substr(d1 > 40 ? d1 - 40 : 0, 80);
        ++d1;
        ++seen;
    }
    EXPECT_EQ(seen, 1u) << log;
    EXPECT_EQ(log.find("(null)"), std::string::npos) << log;
}

// A line logged before a process is killed is in its file, whatever the
// signal and however long the flush interval.
TEST_F(AttachTest, LinesOfAKilledProcessAreInItsFile) {
    logtest::set_env("QEV_LOG_FLUSH_INT", "60");
    logtest::set_env("QEV_LOG_FLUSH_LIM", "0");
    int instance = 1;
    for (int signal : {SIGKILL, SIGTERM, SIGSEGV}) {
        SCOPED_TRACE(signal);
        const std::string inst = std::to_string(instance++);
        App app({"qe_init", "killme", inst, "waiting"});
        ASSERT_EQ(app.attach_line(), "ATTACH 0 VOID_KILLME " + inst);
        app.go();  // logs its application line, then waits
        ASSERT_EQ(app.attach_line("WAITING"), "WAITING");
        CMibProcess* p = record(slot_of("VOID_KILLME", std::stoi(inst)));
        ASSERT_NE(p, nullptr);
        const std::string file = p->GetLogfileName();
        ASSERT_EQ(kill(app.pid(), signal), 0);
        const int status = app.wait();
        ASSERT_NE(status, -1);
        EXPECT_NE(read_file(file).find("application line of VOID_KILLME"), std::string::npos) << read_file(file);
    }
}

// Settings read again at each attach of a process that stays attached: the
// record's severities, the facility, the event limit and the update flag.
TEST_F(AttachTest, SettingsReadAtEachAttach) {
    struct Case {
        const char* variable;
        const char* value;
        int32_t status;
        std::function<void(CMibProcess*)> check;
        const char* line;  // the start of a line the attach writes, or null
    } cases[] = {
        {"QEV_PROC_LOG_SEV", "none", 0, [](CMibProcess* p) { EXPECT_EQ(p->log_severity_, ' '); }, nullptr},
        {"QEV_PROC_LOG_SEV", "al", 0, [](CMibProcess* p) { EXPECT_EQ(p->log_severity_, 'D'); }, nullptr},
        {"QEV_PROC_LOG_SEV", "X", 0, [](CMibProcess* p) { EXPECT_EQ(p->log_severity_, 'I'); },
         "Bad value specified for /QEV_PROC_LOG_SEV: X"},
        {"QEV_PROC_EVT_SEV", "warn", 0, [](CMibProcess* p) { EXPECT_EQ(p->event_severity_, 'W'); }, nullptr},
        {"QEV_PROC_EVT_SEV", "bogus", 0, [](CMibProcess* p) { EXPECT_EQ(p->event_severity_, 'E'); },
         "Bad value specified for /QEV_PROC_EVT_SEV: BOGUS"},
        {"QEV_FACILITY", "yes", 0, [](CMibProcess* p) { EXPECT_EQ(p->GetFlags(), 1); }, nullptr},
        {"QEV_FACILITY", "4", 0, [](CMibProcess* p) { EXPECT_EQ(p->GetFlags(), 4); }, nullptr},
        {"QEV_FACILITY", "", 0, [](CMibProcess* p) { EXPECT_EQ(p->GetFlags(), 0); }, nullptr},
        {"QEV_FACILITY", "9", -999013, [](CMibProcess* p) { EXPECT_EQ(p->GetFlags(), 0); }, nullptr},
        {"QEV_REPORT_PAR_ALWAYS_UPDATE", "YES", 0,
         [](CMibProcess*) { EXPECT_FALSE(qe::attach_parameters_always_update()); }, nullptr},
        {"QEV_REPORT_PAR_ALWAYS_UPDATE", "true", 0,
         [](CMibProcess*) { EXPECT_TRUE(qe::attach_parameters_always_update()); }, nullptr},
        {"QEV_MAX_EVENTS", "25", 0, [](CMibProcess*) { EXPECT_EQ(qe::attach_max_events(), 25); },
         "Value of QEV_MAX_EVENTS set to 25"},
    };
    ASSERT_EQ(qe_init("TST", "settings", 6, nullptr), 0);
    const int32_t slot = slot_of("TST_SETTINGS", 6);
    ASSERT_GT(slot, 0);
    EXPECT_EQ(qe::attach_max_events(), 10);
    EXPECT_EQ(log_of(record(slot)).find("Value of QEV_MAX_EVENTS"), std::string::npos);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.variable) + "=" + c.value);
        logtest::set_env(c.variable, c.value);
        EXPECT_EQ(qe_init("TST", "settings", 6, nullptr), c.status);
        EXPECT_EQ(slot_of("TST_SETTINGS", 6), slot);
        c.check(record(slot));
        if (c.line != nullptr) {
            EXPECT_NE(log_of(record(slot)).find(c.line), std::string::npos) << c.line;
        }
        logtest::unset_env(c.variable);
    }
    qe_exit(0);

    // A framework subsystem's facility below 3 becomes 3.
    logtest::set_env("QEV_FACILITY", "1");
    ASSERT_EQ(qe_init("QEV", "settings", 6, nullptr), 0);
    EXPECT_EQ(record(slot_of("QEV_SETTINGS", 6))->GetFlags(), 3);
    qe_exit(0);
}

// The log hook given at attach receives the lines the process logs.
std::vector<std::string> g_hook_lines;
void collect_hook_line(const char* line) { g_hook_lines.emplace_back(line); }

TEST_F(AttachTest, LogHookReceivesTheProcessLines) {
    ASSERT_EQ(op_init("TST", "hooked", 1, nullptr, collect_hook_line), 0);
    qe_log('I', 0, "a line for the hook %d", 42);
    bool seen = false;
    for (const std::string& line : g_hook_lines)
        seen = seen || line.find("a line for the hook 42") != std::string::npos;
    EXPECT_TRUE(seen);
    qe_exit(0);
}

// An over-long application name is cut to seven characters, and the cut
// name is the one the process's lookups see afterwards.
TEST_F(AttachTest, LongApplicationNameIsCut) {
    const std::string given = app_ + "longname";
    const std::string cut = given.substr(0, 7);
    logtest::set_env("QEV_APPL_NAME", given.c_str());
    ASSERT_EQ(qe_init("TST", "named", 1, nullptr), 0);
    char value[64] = "";
    EXPECT_EQ(qe_getconfig("QEV_APPL_NAME", nullptr, value, sizeof value), 0);
    EXPECT_EQ(std::string(value), cut);
    CMibDescriptor* d = mib_get_descriptor(mib_current_index());
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->section_name_, str_upper(cut) + "_MIB_");
    qe_exit(0);
}

// Every line the test's log directory holds, from all its files.
std::string all_logs(const std::string& dir) {
    std::string text;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) text += read_file(entry.path().string());
    return text;
}

using corvane_test::squeezed;

// Applications whose names share their first 7 characters share one MIB: the
// process is told so when it attaches, with the MIB it uses.
TEST_F(AttachTest, ACutApplicationNameIsSaidWithTheMibUsed) {
    const std::string given = app_.substr(0, 6) + "X_EU";
    logtest::set_env("QEV_APPL_NAME", given.c_str());
    App app({"qe_init", "payer", "1", "exit"});
    EXPECT_EQ(app.attach_line().rfind("ATTACH 0 ", 0), 0u);
    EXPECT_EQ(app.wait() & 0xffff, 0);
    const std::string cut = str_upper(given.substr(0, 7));
    const std::string logs = all_logs(path("tmp"));
    EXPECT_NE(squeezed(logs).find(squeezed("QEV_APPL_NAME " + given +
                                           " is cut to its first 7 characters: the process uses the MIB " + cut +
                                           "_MIB_,")),
              std::string::npos)
        << logs;
}

// An application attaching with the IPC directory `dir` fails with the
// status of a MIB that could not be opened, and the lines name the
// directory and the system's `error` rather than calling the MIB corrupt.
void expect_attach_names_system_error(const std::string& dir, const char* error) {
    logtest::set_env("QEV_LOG_TO_STDOUT", "YES");
    logtest::set_env("QEV_IPC_DIR", dir.c_str());
    App app({"qe_init", "ipcprog", "1", "exit"}, true);
    EXPECT_EQ(app.attach_line().rfind("ATTACH " + std::to_string(kStatusMibNotOpened) + " ", 0), 0u) << dir;
    app.wait();
    // Without a log file the lines go to the application's output.
    const std::string seen = squeezed(app.seen());
    EXPECT_NE(seen.find(squeezed(dir)), std::string::npos) << app.seen();
    EXPECT_NE(seen.find(squeezed(error)), std::string::npos) << app.seen();
    EXPECT_EQ(seen.find("mightbecorrupt"), std::string::npos) << app.seen();
}

// An IPC directory that cannot hold the MIB ends the attach with a status of
// its own, named with the directory and the system's error.
TEST_F(AttachTest, AnUnusableIpcDirectoryIsNamedWithTheSystemError) {
    touch("ipcfile");
    struct Case {
        std::string dir;
        const char* error;
    } cases[] = {{path("ipcfile"), "Not a directory"}, {path(std::string(300, 'd')), "File name too long"}};
    for (const Case& c : cases) expect_attach_names_system_error(c.dir, c.error);
}

// An IPC directory without room for the MIB (or, when full, for its mutex)
// fails the attach the same way, and leaves no file of the MIB behind.
TEST_F(AttachTest, AFullIpcDirectoryIsNamedWithTheSystemError) {
    corvane_test::SmallTmpfs fs(64 * 1024);
    CORVANE_SKIP_WITHOUT_TMPFS(fs);
    for (const bool full : {false, true}) {
        if (full) {
            ASSERT_TRUE(fs.fill());
        }
        expect_attach_names_system_error(fs.path(), "No space left on device");
        for (const auto& entry : std::filesystem::directory_iterator(fs.path())) {
            const std::string name = entry.path().filename().string();
            EXPECT_TRUE(name == "filler" || name == "%node.lock") << name << (full ? " (full)" : "");
        }
    }
}

// The root may come from the registry alone.
TEST_F(AttachTest, RootFromTheRegistryWhenTheEnvironmentHasNone) {
    const std::string root = getenv("QEV_ROOT");
    ASSERT_EQ(platform::registry_create_key("SOFTWARE\\Corvane"), 0);
    ASSERT_EQ(platform::registry_write("SOFTWARE\\Corvane", "QEV_ROOT", root), 0);
    logtest::unset_env("QEV_ROOT");
    EXPECT_EQ(qe_init("TST", "rooted", 1, nullptr), 0);
    char value[256] = "";
    EXPECT_EQ(qe_getconfig("QEV_ROOT", nullptr, value, sizeof value), 0);
    EXPECT_EQ(std::string(value), root);
    qe_exit(0);
    setenv("QEV_ROOT", root.c_str(), 1);
}

TEST(ModeTableTest, NamesAndAbbreviations) {
    EXPECT_STREQ(op_xlate_mode(8), "Running");
    EXPECT_STREQ(op_xlate_mode(18), "Nomode");
    EXPECT_STREQ(op_xlate_mode(-1), "Nomode");
    struct Case {
        const char* text;
        int32_t mode;
    } cases[] = {{"R", 8}, {"ST", 0},      {"STAND", 6},  {"SH", 7},        {"REG", 0},
                 {"N", 0}, {"STARTUP", 2}, {"STARTI", 1}, {"UNMANAGED", 16}};
    for (const Case& c : cases) EXPECT_EQ(op_text_to_mode(c.text), c.mode) << c.text;
}

}  // namespace
