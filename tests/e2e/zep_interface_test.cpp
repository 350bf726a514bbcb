// The MIB access interface of the runtime with real processes: a probe that
// links libqe_api.so acts as agent or DSI program, other probes are the
// managed processes (or a stand-in dispatcher) of application ACC, and qe
// issues the command that is answered asynchronously.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "drumvelle_common/event_object.h"
#include "qev_zep_interface.h"
#include "tests/support/run_program.h"
#include "tests/support/test_support.h"

namespace {

using corvane_test::contains;
using corvane_test::output_lines;
using corvane_test::run_program;

const std::string kProbe = std::string(CORVANE_BIN_DIR) + "/qe_zep_probe";
const std::string kQe = std::string(CORVANE_BIN_DIR) + "/qe";

// A probe target that runs until its standard input is closed.
class Target {
  public:
    // Makes two pipes, forks, and in the child wires the first pipe's read end to standard input
    // and the second's write end to standard output before running the probe in "target" mode. If
    // a pipe cannot be made, the object keeps pid_, to_ and from_ at -1, and Ready then returns
    // false once its bound has passed.
    explicit Target(const std::vector<std::string>& args) {
        int in[2], out[2];
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            // dup2 does not copy O_CLOEXEC, so only descriptors 0 and 1 outlive execv. The
            // original pipe ends close on exec.
            dup2(in[0], 0);
            dup2(out[1], 1);
            std::vector<std::string> all = {kProbe, "target"};
            all.insert(all.end(), args.begin(), args.end());
            std::vector<char*> argv;
            // execv wants non-const char pointers. The strings stay alive in `all` until the exec
            // replaces the process.
            for (const std::string& a : all) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            // Reached only when execv fails. _exit ends the child without running the parent's
            // atexit handlers or flushing the test framework's buffers a second time.
            _exit(127);
        }
        // The parent drops the child's ends. With its own copy of the write end closed, a read on
        // from_ returns 0 once the target exits, instead of blocking.
        close(in[0]);
        close(out[1]);
        to_ = in[1];
        from_ = out[0];
    }
    // Order matters: closing to_ first gives the target end of input so it can exit. It is then
    // reaped within 5000 ms or killed. from_ is closed last, so any last lines the target writes
    // while ending still have a reader.
    ~Target() {
        if (to_ >= 0) close(to_);
        if (pid_ > 0 && corvane_test::wait_child(pid_, 5000) == -1) corvane_test::kill_child(pid_);
        if (from_ >= 0) close(from_);
    }
    Target(const Target&) = delete;
    Target& operator=(const Target&) = delete;

    // True when the target printed READY within the bound.
    bool Ready(int timeout_ms = corvane_test::kHangMs) {
        std::string seen;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        while (std::chrono::steady_clock::now() < deadline) {
            pollfd p{from_, POLLIN, 0};
            if (poll(&p, 1, 100) <= 0) continue;
            char chunk[256];
            const ssize_t n = read(from_, chunk, sizeof chunk);
            if (n <= 0) return false;
            seen.append(chunk, static_cast<size_t>(n));
            if (contains(seen, "READY")) return true;
        }
        return false;
    }

  private:
    // -1 marks a child that was never started; to_ and from_ use -1 for no descriptor in the same
    // way.
    pid_t pid_ = -1;
    int to_ = -1;
    int from_ = -1;
};

// An entry f11 listed, as the probe printed it.
struct Listed {
    EventObject event;
    int32_t consumer = 0;
    bool more = false;
};

// Keeps only lines that begin with "msg ". It strips that prefix and turns the two-character
// sequences \r and \n back into CR and LF before parsing. For example, "msg a\\r\\nb" is parsed as
// "a", CR, LF, "b". Any other line is ignored, so output with no entries gives an empty vector.
std::vector<Listed> listed(const std::string& output) {
    std::vector<Listed> out;
    for (std::string line : output_lines(output)) {
        if (line.rfind("msg ", 0) != 0) continue;
        line.erase(0, 4);
        // Each loop searches again from the start. A replacement shortens the line and adds no
        // backslash, so the loops end.
        for (size_t at; (at = line.find("\\r")) != std::string::npos;) line.replace(at, 2, "\r");
        for (size_t at; (at = line.find("\\n")) != std::string::npos;) line.replace(at, 2, "\n");
        Listed entry;
        entry.event.Parse(line.c_str());
        entry.consumer = entry.event.GetConsumerId();
        entry.more = entry.event.HasMoreParts();
        out.push_back(entry);
    }
    return out;
}

// The probe's "clock" readings in milliseconds, in order.
std::vector<long long> clock_readings(const std::string& output) {
    // The number starts right after the six characters of "clock "; atoll reads it up to the end
    // of the line.
    std::vector<long long> out;
    for (const std::string& line : output_lines(output))
        if (line.rfind("clock ", 0) == 0) out.push_back(std::atoll(line.c_str() + 6));
    return out;
}

// Builds an op_commandmsg event with the command text and the consumer id, and returns its text
// form. That text is the argument the probe's f8 step sends.
std::string command_message(const std::string& text, int32_t consumer) {
    EventObject command(op_commandmsg);
    command.message = text.c_str();
    command.SetConsumerId(consumer);
    return command.Text(false).CStr();
}

// The monitor's start message for an application. Consumer ids of remote
// commands are global ids of 1000 and more: the agent reads the responses of
// ids below -999.
std::string start_message(const char* application) {
    // A start message of class mibStart and severity 'C' for the given application, in the same
    // text form the probe's f5 step inserts.
    EventObject start(op_startmsg);
    start.SetAppl(application);
    start.event_class = kEvClassMibStart;
    start.severity = 'C';
    start.message = "MIB started";
    // The monitor's own identity: a start message is never taken for the
    // inserting agent's.
    start.SetProcName("QEV_MONITOR");
    start.pid = 1;
    return start.Text(false).CStr();
}

class ZepInterfaceTest : public ::testing::Test {
  protected:
    // Every test starts as application ACC, with an empty instance and its log written to files in
    // the installation's own log directory rather than to standard output.
    void SetUp() override {
        inst_.set_env("QEV_LOG_DIR", inst_.path("log"));
        inst_.set_env("QEV_LOG_TO_STDOUT", "FALSE");
        inst_.set_env("QEV_APPL_NAME", "ACC");
        inst_.set_env("QEV_APPL_INSTANCE", "");
    }

    // Runs the probe's script as the agent of an application. Its waits
    // for an entry ("collect" until a text) are bounded by 60 s each.
    corvane_test::ProgramResult Agent(const char* application, std::vector<std::string> steps, int seconds = 240) {
        inst_.set_env("QEV_APPL_NAME", application);
        steps.insert(steps.begin(), {kProbe, "script"});
        corvane_test::ProgramOptions options;
        options.timeout_ms = seconds * 1000;
        corvane_test::ProgramResult result = run_program(steps, options);
        inst_.set_env("QEV_APPL_NAME", "ACC");
        return result;
    }

    // The installation is made with its "log" entry, the directory SetUp points QEV_LOG_DIR at.
    corvane_test::TempInstallation inst_{{"log"}};
};

TEST_F(ZepInterfaceTest, VersionRefusedKindsBadEventAndNullAnswer) {
    // The log goes to standard output here, so the run's output holds the warning about accessor 7
    // checked below.
    inst_.set_env("QEV_LOG_TO_STDOUT", "TRUE");
    const auto run = Agent("ACC", {"f1", "f3", "1", "1", "f3", "7", "0", "f5", "garbage", "f16"});
    EXPECT_EQ(run.exit_code, 0) << run.output;
    // Each expected line is matched with its newline, so a longer number that begins with the same
    // digits does not count as a match.
    for (const char* line : {"f1 4 4", "f3 -500008", "f3 -999013", "f5 -3", "f16 ok"})
        EXPECT_TRUE(contains(run.output, std::string(line) + "\n")) << line << "\n" << run.output;
    EXPECT_TRUE(contains(run.output, "zep_access_init called with unknown client accessor: 7")) << run.output;
}

TEST_F(ZepInterfaceTest, StartMessageConnectsTheApplicationAndItsEventsFollow) {
    // The managed process must already be in ACC's MIB when the start message connects ACC, or
    // SEND EVENT would have no process to reach.
    Target target({"ACC_ZAPP"});
    ASSERT_TRUE(target.Ready());
    const auto run =
        Agent("AGT", {"attach",      "ZEP_AGENT",  "f3",
                      "1",           "4",          "f14",
                      "6",           "f5",         start_message("ACC"),
                      "collect",     "2",          "60",
                      "MIB started", "f8",         command_message("-APP ACC -INST * ACC_ZAPP SEND EVENT", 1001),
                      "collect",     "0",          "60",
                      "2i1-0;",      "collect",    "1",
                      "60",          "probe event"});
    // The three results must stand back to back, so this run expects the f14 step to print no line
    // between f3 and f5.
    ASSERT_TRUE(contains(run.output, "attach 0\nf3 0\nf5 0\n")) << run.output;
    const std::vector<Listed> entries = listed(run.output);
    ASSERT_FALSE(entries.empty()) << run.output;
    // The start message comes out as an ordinary event of class mibStart.
    EXPECT_EQ(entries.front().event.msg_type, op_eventmsg);
    EXPECT_EQ(entries.front().event.event_class, kEvClassMibStart);
    EXPECT_STREQ(entries.front().event.Appl().CStr(), "ACC");
    // The target's event may come in any later entry, so every entry is scanned for it.
    bool event_seen = false;
    for (const Listed& e : entries)
        if (e.event.msg_type == op_eventmsg && contains(e.event.message.CStr(), "probe event of ACC_ZAPP"))
            event_seen = true;
    EXPECT_TRUE(event_seen) << run.output;
}

TEST_F(ZepInterfaceTest, StartMessageOfAMissingApplicationIsDropped) {
    // Without a target the application NOSUCH... rather NOAPP is absent. Inserting still returns
    // 0, but nothing may be listed within the two-second collect.
    const auto run = Agent("AGT", {"attach", "ZEP_AGENT", "f3", "1", "4", "f14", "6", "f5", start_message("NOAPP"),
                                   "collect", "2", "2", "-"});
    EXPECT_TRUE(contains(run.output, "f5 0\n")) << run.output;
    EXPECT_TRUE(listed(run.output).empty()) << run.output;
}

TEST_F(ZepInterfaceTest, CommandAnswersThenOneEndMarker) {
    Target target({"ACC_ZAPP"});
    ASSERT_TRUE(target.Ready());
    const auto run =
        Agent("ACC", {"attach", "ZEP_AGENT", "f3", "1", "4", "f8",
                      command_message("-APP ACC -INST * ACC_ZAPP SHOW MARK", 1001), "collect", "0", "60", "2i1-0;"});
    // f8 prints its status followed by a space before the line ends, hence "f8 0 ".
    EXPECT_TRUE(contains(run.output, "f8 0 \n")) << run.output;
    const std::vector<Listed> entries = listed(run.output);
    // Exactly two entries: the answer, which has more parts to follow, and then an empty end
    // marker with no more parts. Both carry consumer 1001.
    ASSERT_EQ(entries.size(), 2u) << run.output;
    EXPECT_STREQ(entries[0].event.message.CStr(), "mark of ACC_ZAPP");
    EXPECT_EQ(entries[0].consumer, 1001);
    EXPECT_TRUE(entries[0].more);
    EXPECT_STREQ(entries[1].event.message.CStr(), "");
    EXPECT_EQ(entries[1].consumer, 1001);
    EXPECT_FALSE(entries[1].more);
}

// Commands refused while they are parsed or dispatched: each answers its
// error and ends with one end marker.
TEST_F(ZepInterfaceTest, ErrorResponsesOfCommandsThatCannotRun) {
    Target target({"ACC_ZAPP"});
    ASSERT_TRUE(target.Ready());
    struct Case {
        const char* command;
        const char* response;
    } cases[] = {
        {"-APP NOSUCH -INST * .* SHOW PROCESS",
         "Error: Failed to interpret the -APPLICATION or -INSTANCE argument, not a valid application "
         "name/instance [NOSUCH/*]"},
        {"-APP ACC -INST * ACC_ZAPP_WITH_A_LONG_NAME SHOW MARK", "Error: when parsing command string for process"},
        {"-APP ACC -INST * ACC_ZAPP", "Error: when parsing command..."},
        {"-APP ACC -INST * NOT_THERE SHOW MARK",
         "Error: couldn't execute command in process <NOT_THERE 0> -- process(es) not in MIB"},
        {"-APP ACC -INST * .ACC_ZAPP START PROCESS",
         "Error: No dispatcher running in Appl: ACC, Inst: , (Appl index: 0), command: START PROCESS wont be executed"},
    };
    // Each case runs an agent of its own, so an answer of one case cannot show up in another.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        const auto run = Agent("ACC", {"attach", "ZEP_AGENT", "f3", "1", "4", "f8", command_message(c.command, 1007),
                                       "collect", "0", "60", "2i1-0;"});
        EXPECT_TRUE(contains(run.output, "f8 0 \n")) << run.output;
        const std::vector<Listed> entries = listed(run.output);
        ASSERT_GE(entries.size(), 2u) << run.output;
        // Responses read together come joined.
        EXPECT_EQ(std::string(entries.front().event.message.CStr()).rfind(c.response, 0), 0u) << run.output;
        EXPECT_STREQ(entries.back().event.message.CStr(), "");
        EXPECT_FALSE(entries.back().more);
        int markers = 0;
        // Counts the entries with no more parts; exactly one such end marker is allowed.
        for (const Listed& e : entries) markers += e.more ? 0 : 1;
        EXPECT_EQ(markers, 1) << run.output;
    }
}

TEST_F(ZepInterfaceTest, MalformedCommandMessagesAreRefused) {
    EventObject event(op_eventmsg);
    event.severity = 'W';
    event.message = "not a command";
    // Three malformed inputs go through f8: text that does not parse, a parsed event that is not a
    // command, and a text that is cut short. Each must return -9.
    const auto run = Agent("ACC", {"attach", "ZEP_AGENT", "f3", "1", "4", "f8", "garbage", "f8",
                                   event.Text(false).CStr(), "f8", "Ev1;1-1;17-99-short;"});
    EXPECT_EQ(run.exit_code, 0) << run.output;
    EXPECT_TRUE(contains(run.output, "f8 -9 \nf8 -9 \nf8 -9 \n")) << run.output;
}

TEST_F(ZepInterfaceTest, SyncCommandJoinsTheResponses) {
    // As DSI, f15 waits for the whole answer and prints it on one line. CR and LF inside the
    // answer appear escaped as \r and \n.
    const auto run = Agent("ACC", {"attach", "DSI", "f3", "100", "0", "f15", "-APP NOSUCH -INST * .* SHOW PROCESS"});
    EXPECT_TRUE(contains(run.output,
                         "f15 0 Error: Failed to interpret the -APPLICATION or -INSTANCE argument, not a valid "
                         "application name/instance [NOSUCH/*]\\r\\n\n"))
        << run.output;
}

TEST_F(ZepInterfaceTest, CommandThatNeverEndsTimesOut) {
    Target target({"ACC_ZAPP"});
    ASSERT_TRUE(target.Ready());
    struct Case {
        const char* alive_interval;
        bool keep_alive_lines;
    } cases[] = {{"", false}, {"1", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.alive_interval);
        // The settings are made before the agent starts, so its run picks up a three-second
        // command timeout. An empty alive interval sends no keep-alive lines, and an interval of 1
        // does.
        inst_.set_env("QEV_ZEP_COMMAND_TIMEOUT", "3");
        inst_.set_env("QEV_ZEP_COMMAND_RESPONSE_ALIVE_INTERVAL", c.alive_interval);
        inst_.set_env("QEV_APPL_NAME", "ACC");
        // A second target of its own each time: the first one stays busy.
        const std::string name = std::string("ACC_HANG") + (c.keep_alive_lines ? "1" : "0");
        Target hanging({name});
        ASSERT_TRUE(hanging.Ready());
        // The command's run on the agent's own clock: from just before it is
        // sent to the end marker's arrival. The agent's start and exit, which
        // load stretches, are not part of it.
        const auto run = Agent("ACC", {"attach", "ZEP_AGENT", "f3", "1", "4", "clock", "f8",
                                       command_message("-APP ACC -INST * " + name + " HANG", 1042), "collect", "0",
                                       "60", "2i1-0;", "clock"});
        const std::vector<long long> clock = clock_readings(run.output);
        ASSERT_EQ(clock.size(), 2u) << run.output;
        // Milliseconds turned into seconds; for example, readings of 1000 and 4100 give 3.1 s.
        const double seconds = static_cast<double>(clock[1] - clock[0]) / 1000.0;
        const std::vector<Listed> entries = listed(run.output);
        ASSERT_FALSE(entries.empty()) << run.output;
        EXPECT_STREQ(entries.back().event.message.CStr(), "Error: Timeout on command") << run.output;
        EXPECT_FALSE(entries.back().more);
        EXPECT_EQ(entries.back().consumer, 1042);
        int alive = 0;
        for (const Listed& e : entries) alive += contains(e.event.message.CStr(), "still executing...") ? 1 : 0;
        if (c.keep_alive_lines)
            EXPECT_GE(alive, 1) << run.output;
        else
            EXPECT_EQ(alive, 0) << run.output;
        // The bounds bracket the three-second timeout. The lower bound leaves half a second for
        // clock granularity, and the upper bound leaves room for a loaded machine.
        EXPECT_GT(seconds, 2.5);
        EXPECT_LT(seconds, 12.0);
    }
}

TEST_F(ZepInterfaceTest, AsynchronousAnswerReachesTheCommandTool) {
    Target target({"ACC_ZAPP"});
    ASSERT_TRUE(target.Ready());
    const auto run = run_program({kQe, "ACC_ZAPP", "ASYNC"});
    EXPECT_EQ(run.exit_code, 0) << run.output;
    // The answer keeps a literal "%s", so the answer text is not used as a format.
    EXPECT_TRUE(contains(run.output, "async line %s one")) << run.output;
    EXPECT_TRUE(contains(run.output, "async line 2")) << run.output;
}

// Starting a process goes to the MIB's dispatcher as one quoted argument;
// a text that no quoting keeps whole is refused instead of being cut.
TEST_F(ZepInterfaceTest, StartCommandIsQuotedForTheDispatcher) {
    Target target({"ACC_ZAPP"});
    ASSERT_TRUE(target.Ready());
    Target dispatcher({"QEV_DISPATCHER", "server"});
    ASSERT_TRUE(dispatcher.Ready());
    // A single word of 1100 characters, long enough for the command to be refused as too long.
    const std::string long_word(1100, 'x');
    struct Case {
        std::string command;
        std::string response;
    } cases[] = {
        {"START PROCESS", "got EXECUTE COMMAND STRING \".ACC_ZAPP 0 START PROCESS\""},
        {"START PROCESS ARGUMENTS \"a b\"", "got EXECUTE COMMAND STRING '.ACC_ZAPP 0 START PROCESS ARGUMENTS \"a b\"'"},
        {"START PROCESS ARGUMENTS \"a 'b'\"", "Error: command too long or holding both kinds of quotes"},
        {"START PROCESS ARGUMENTS " + long_word, "Error: command too long or holding both kinds of quotes"},
    };
    for (const Case& c : cases) {
        // The trace keeps only 60 characters, so the long case does not fill the report.
        SCOPED_TRACE(c.command.substr(0, 60));
        const auto run = Agent(
            "ACC", {"attach", "ZEP_AGENT", "f3", "1", "4", "f8",
                    command_message("-APP ACC -INST * .ACC_ZAPP " + c.command, 1009), "collect", "0", "60", "2i1-0;"});
        const std::vector<Listed> entries = listed(run.output);
        ASSERT_GE(entries.size(), 2u) << run.output;
        EXPECT_EQ(std::string(entries.front().event.message.CStr()).rfind(c.response, 0), 0u) << run.output;
        EXPECT_FALSE(entries.back().more);
    }
}

}  // namespace

namespace {

// Inserting start messages: a closed gate stores nothing and is no failure,
// an open gate admits up to the start-message limit.
TEST_F(ZepInterfaceTest, InsertedStartMessagesFollowTheGate) {
    // A limit of one start message: the second insertion through an open gate must fail.
    inst_.set_env("QEV_MAX_START_EVENTS", "1");
    const std::string start = start_message("ACC");
    // f14 6 is never called here, so the gate stays closed. The insertion still reports 0, and no
    // entry appears within one second.
    const auto closed = Agent("AGT", {"attach", "ZEP_PROXY", "f3", "2", "2", "f5", start, "collect", "2", "1", "-"});
    EXPECT_TRUE(contains(closed.output, "f5 0\n")) << closed.output;
    EXPECT_TRUE(listed(closed.output).empty()) << closed.output;
    const auto open = Agent("AGT", {"attach", "ZEP_PROXY", "f3", "2", "2", "f14", "6", "f5", start, "f5", start});
    // The first insertion through the open gate gives 0, and the second, over the limit, gives -1.
    EXPECT_TRUE(contains(open.output, "f5 0\nf5 -1\n")) << open.output;
}

// Two commands of one consumer at once end with a single end marker.
TEST_F(ZepInterfaceTest, OneEndMarkerPerConsumer) {
    Target target({"ACC_ZAPP"});
    ASSERT_TRUE(target.Ready());
    // The same command text, with consumer 1500, is sent twice by two f8 steps.
    const std::string show = command_message("-APP ACC -INST * ACC_ZAPP SHOW MARK", 1500);
    // After the end marker, a second collect of one second gives any second end marker time to
    // arrive, so it would be counted below.
    const auto run = Agent("ACC", {"attach", "ZEP_AGENT", "f3", "1", "4", "f8", show, "f8", show, "collect", "0", "60",
                                   "2i1-0;", "collect", "0", "1", "-"});
    const std::vector<Listed> entries = listed(run.output);
    int answers = 0, markers = 0;
    for (const Listed& e : entries) {
        EXPECT_EQ(e.consumer, 1500);
        // Answers read together come joined.
        const std::string text = e.more ? e.event.message.CStr() : "";
        // Counts each occurrence inside a joined text: the first search looks for the full answer,
        // and each later one for "mark of" after the previous hit.
        for (size_t at = text.find("mark of ACC_ZAPP"); at != std::string::npos; at = text.find("mark of", at + 1))
            ++answers;
        markers += e.more ? 0 : 1;
    }
    EXPECT_EQ(answers, 2) << run.output;
    EXPECT_EQ(markers, 1) << run.output;
}

// The log-file lookup of f14 operation 7, cut to the documented buffer.
TEST_F(ZepInterfaceTest, LogFileLookupOfAProcess) {
    Target target({"ACC_ZAPP"});
    ASSERT_TRUE(target.Ready());
    // Three lookups: a known process, an unknown one, and a name of 600 characters whose output
    // must be cut.
    const auto run = Agent("ACC", {"attach", "ZEP_AGENT", "f3", "1", "4", "f14", "7", "0_ACC_ZAPP", "f14", "7",
                                   "0_NO_SUCH", "f14", "7", "0_" + std::string(600, 'N')});
    EXPECT_TRUE(contains(run.output, "f14 Message=")) << run.output;
    EXPECT_TRUE(contains(run.output, "f14 Error: specified process(es) not found in MIB (pn: NO_SUCH, pi: 0)\n"))
        << run.output;
    for (const std::string& line : output_lines(run.output))
        EXPECT_LT(line.size(), static_cast<size_t>(QEV_ZEP_ADMIN_TEXT_SIZE) + 4) << line.substr(0, 80);
}

}  // namespace

namespace {

// Commands for the framework (leading dot) run through the command tool's
// executors inside the agent, about a process or about the MIB alone.
TEST_F(ZepInterfaceTest, CommandsForTheFrameworkRunInTheAgent) {
    // Each case's command begins with a dot, which the agent executes itself.
    Target target({"ACC_ZAPP"});
    ASSERT_TRUE(target.Ready());
    struct Case {
        const char* command;
        const char* response;
    } cases[] = {
        {".ACC_ZAPP SHOW PROCESS", "ACC_ZAPP"},
        {". . SHOW VERSION", "QE_API shared object version"},
        {". . SET PROCESS", "Error: when dispatching command"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        const auto run = Agent("ACC", {"attach", "ZEP_AGENT", "f3", "1", "4", "f8",
                                       command_message(std::string("-APP ACC -INST * ") + c.command, 1300), "collect",
                                       "0", "60", "2i1-0;"});
        const std::vector<Listed> entries = listed(run.output);
        ASSERT_GE(entries.size(), 2u) << run.output;
        EXPECT_TRUE(contains(entries.front().event.message.CStr(), c.response)) << run.output;
        EXPECT_FALSE(entries.back().more);
    }
}

}  // namespace

namespace {

// The monitor of ACC with the agent target stores its start message in the
// agent's MIB; the agent then connects ACC and its events follow.
TEST_F(ZepInterfaceTest, MonitorStartMessageReachesTheAgent) {
    Target target({"ACC_ZAPP"});
    ASSERT_TRUE(target.Ready());
    // The agent runs in the background with its output in a file; f1 after
    // f14 6 says that its start gate is open, and only then the monitor comes.
    const std::string agent_out = inst_.path("agent.txt");
    // The agent opens its start gate and prints f1. It waits for the monitor's connection, then
    // sends SEND EVENT for consumer 1600 and waits first for the end marker and then for the
    // target's event.
    const std::vector<std::string> steps = {kProbe,    "script",
                                            "attach",  "ZEP_AGENT",
                                            "f3",      "1",
                                            "4",       "f14",
                                            "6",       "f1",
                                            "collect", "2",
                                            "60",      "Monitor connected",
                                            "f8",      command_message("-APP ACC -INST * ACC_ZAPP SEND EVENT", 1600),
                                            "collect", "0",
                                            "60",      "2i1-0;",
                                            "collect", "1",
                                            "60",      "probe event"};
    // Runs in the forked child. Standard output goes to the file, and QEV_APPL_NAME is changed
    // only in the child. 126 reports a file that could not be opened, and 127 an exec that failed.
    corvane_test::Child agent([&] {
        const int fd = ::open(agent_out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0 || ::dup2(fd, 1) < 0) return 126;
        ::setenv("QEV_APPL_NAME", "AGT", 1);
        std::vector<char*> argv;
        for (const std::string& a : steps) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        return 127;
    });
    // The newline in front anchors f1 at the start of a line. The monitor must not start before
    // the gate is open.
    ASSERT_TRUE(corvane_test::wait_until([&] { return contains(corvane_test::read_file(agent_out), "\nf1 "); }))
        << corvane_test::read_file(agent_out);
    // The monitor belongs to ACC but connects through the interface to the agent's application
    // AGT.
    const pid_t monitor = corvane_test::spawn_program(
        {kQe, "-monitor"}, {{"QEV_MONITOR_CONNECTION", "ZEP"}, {"QEV_ZEP_APPL_NAME", "AGT"}}, true);
    ASSERT_GT(monitor, 0);
    EXPECT_EQ(agent.wait_exit(240000), 0);
    corvane_test::ProgramResult run;
    run.output = corvane_test::read_file(agent_out);
    // The monitor is ended before any check, so a failed ASSERT below cannot leave it running.
    run_program({kQe, "QEV_MONITOR", "TERMINATE", "PROCESS"});
    if (corvane_test::wait_child(monitor) == -1) corvane_test::kill_child(monitor);

    const std::vector<Listed> entries = listed(run.output);
    ASSERT_FALSE(entries.empty()) << run.output;
    EXPECT_EQ(entries.front().event.msg_type, op_eventmsg) << run.output;
    EXPECT_EQ(entries.front().event.event_class, kEvClassMibStart);
    // The process name shows that this entry is the monitor's start message and not one inserted
    // by the agent.
    EXPECT_STREQ(entries.front().event.ProcName().CStr(), "QEV_MONITOR");
    bool event_seen = false;
    for (const Listed& e : entries)
        event_seen = event_seen ||
                     (e.event.msg_type == op_eventmsg && contains(e.event.message.CStr(), "probe event of ACC_ZAPP"));
    EXPECT_TRUE(event_seen) << run.output;
}

}  // namespace
