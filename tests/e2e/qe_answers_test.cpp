// Every answer the command tool prints belongs to the command it sent: many
// tools at once against one process, and a command after one that timed out
// while its process was still busy with it. No answer is lost: not the last
// ones of a process that ends with its command. Real programs: qe against
// demo_app and slow_command_app in an installation of their own.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "base/exit_code.h"
#include "base/status.h"
#include "mib/mib_manager.h"
#include "mib/mib_message_table.h"
#include "mib/mib_records.h"
#include "tests/support/pseudo_terminal.h"
#include "tests/support/run_program.h"
#include "tests/support/test_application.h"
#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;

using corvane_test::contains;
using RunResult = corvane_test::ProgramResult;

class QeAnswersTest : public ::testing::Test {
  protected:
    void SetUp() override {
        app_ = corvane_test::prepare_test_application(install_, "A", install_.path("tmp"));
        unsetenv("QEV_CMD_EDITING");
    }

    void TearDown() override {
        if (process_ > 0) corvane_test::kill_child(process_);
        if (mib_ >= 0) ResetMibDescriptor(mib_get_descriptor(mib_));
    }

    static std::string Bin(const char* name) { return std::string(CORVANE_BIN_DIR) + "/" + name; }

    static std::vector<std::string> QeArgs(std::vector<std::string> args) {
        args.insert(args.begin(), Bin("qe"));
        return args;
    }

    RunResult Qe(std::vector<std::string> args) { return corvane_test::run_program(QeArgs(std::move(args))); }

    // Starts a program (with `args`) that attaches as `name` and waits until
    // it answers.
    void StartProcess(const char* program, const std::string& name, std::vector<std::string> args = {}) {
        args.insert(args.begin(), Bin(program));
        process_ = corvane_test::spawn_program(args, {}, true);
        ASSERT_GT(process_, 0);
        ASSERT_TRUE(corvane_test::wait_until([&] { return Qe({name, "SHOW", "VERSION"}).exit_code == 0; }))
            << name << " did not answer";
    }

    CMibProcess* RecordOf(const std::string& name) {
        CMibDescriptor* d = corvane_test::connect_test_mib(app_, mib_);
        if (d == nullptr) return nullptr;
        for (int32_t slot = 1; slot <= d->view_.counts().processes; ++slot) {
            CMibProcess* p = d->view_.process(slot);
            if (!p->IsFree() && p->GetName() == name && p->instance_ == 0) return p;
        }
        return nullptr;
    }

    // Fills every free slot of the application's message table with restart
    // notices of no process, which nobody reads, so that the table stays full
    // until MakeRoom frees them.
    void FillMessageTable() {
        CMibDescriptor* d = corvane_test::connect_test_mib(app_, mib_);
        ASSERT_NE(d, nullptr);
        ASSERT_EQ(mib_lock(mib_), 0);
        const std::string text(CMibMessageSlot::kTextWidth, 'f');
        while (mib::store_message(d->view_, text.c_str(), op_restartmsg, kNoProcess) == 0) {
        }
        mib_unlock(mib_);
    }

    // Frees the slots FillMessageTable took. It takes the MIB lock as every
    // reader does: a tool that held it while waiting for room would stop it.
    void MakeRoom() {
        ASSERT_EQ(mib_lock(mib_), 0);
        EXPECT_GT(mib::delete_messages(mib_get_descriptor(mib_)->view_, kNoProcess, op_restartmsg), 0);
        mib_unlock(mib_);
    }

    // Whether some response waits in the application's message table.
    bool ResponseWaiting() {
        CMibDescriptor* d = corvane_test::connect_test_mib(app_, mib_);
        if (d == nullptr || mib_lock(mib_) != 0) return true;
        std::string text;
        int32_t cursor = 0;
        int32_t id = 0;
        const bool found = mib::read_message(d->view_, &text, &cursor, op_responsemsg, &id, true, false);
        mib_unlock(mib_);
        return found;
    }

    static constexpr int32_t kNoProcess = 0;

    corvane_test::TempInstallation install_{{"dat", "bin", "tmp", "ipc", "services"}};
    std::string app_;
    pid_t process_ = -1;
    int32_t mib_ = -1;
};

// A hundred tools at once, each with its own command to the one process:
// each prints its own answer, or (when it got none) fails.
TEST_F(QeAnswersTest, EveryToolOfACrowdPrintsItsAnswerOrFails) {
    StartProcess("demo_app", "DEMO_APP");
    constexpr int kTools = 100;
    std::vector<RunResult> results(kTools);
    std::vector<std::thread> tools;
    for (int i = 0; i < kTools; ++i) {
        tools.emplace_back([this, &results, i] {
            results[i] = corvane_test::run_program(QeArgs({"DEMO_APP", "SHOW", "VERSION"}));
        });
    }
    for (std::thread& t : tools) t.join();
    int answered = 0;
    for (const RunResult& r : results) {
        const bool answer = contains(r.output, "QE_API shared object version:");
        if (r.exit_code == 0) {
            EXPECT_TRUE(answer) << "exit 0 without the answer: <" << r.output << ">";
        }
        // One command, one answer: no tool prints another's too.
        EXPECT_EQ(r.output.find("QE_API shared object version:"), r.output.rfind("QE_API shared object version:"))
            << r.output;
        answered += answer ? 1 : 0;
    }
    EXPECT_GT(answered, 0);
}

// A command outlives the tool's wait for it: the tool reports the timeout.
// The next command to the process is its own: its answer is printed, not the
// late one of the command that timed out, which never reaches it.
TEST_F(QeAnswersTest, ALateAnswerIsNotPrintedForTheNextCommand) {
    StartProcess("slow_command_app", "SLOW_APP");
    const fs::path release = fs::path(install_.path("tmp")) / "release";
    RunResult first = Qe({"-timeout", "2", "SLOW_APP", "HOLD", release.string()});
    EXPECT_NE(first.exit_code, 0) << first.output;
    EXPECT_TRUE(contains(first.output, "Error: timeout after 2 seconds while waiting for SLOW_APP to complete a command"))
        << first.output;

    // The next command is sent while the process still runs the first one;
    // the first one is let go only once the second is stored.
    CMibProcess* record = RecordOf("SLOW_APP");
    ASSERT_NE(record, nullptr);
    RunResult second;
    std::thread tool([&] { second = Qe({"SLOW_APP", "SHOW", "VERSION"}); });
    const bool stored = corvane_test::wait_until([&] { return record->command_pending_ != 0; });
    std::ofstream(release) << "go\n";
    tool.join();
    ASSERT_TRUE(stored);
    EXPECT_EQ(second.exit_code, 0) << second.output;
    EXPECT_TRUE(contains(second.output, "QE_API shared object version:")) << second.output;
    EXPECT_FALSE(contains(second.output, "slept")) << second.output;
}

// Starts qe with standard output on `output` (-1: closed) and its error
// output on /dev/null, and SIGINT ignored as in a background job of a
// script; its pid, -1 when it could not start.
pid_t fork_qe(const std::vector<std::string>& args, int output) {
    const pid_t child = fork();
    if (child != 0) return child;
    const int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, STDIN_FILENO);
    ::dup2(null, STDERR_FILENO);
    if (output >= 0) {
        ::dup2(output, STDOUT_FILENO);
    } else {
        ::close(STDOUT_FILENO);
    }
    ::signal(SIGINT, SIG_IGN);
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    ::_exit(127);
}

// Runs qe with standard output on /dev/full (or closed); its exit status,
// -1 when it did not end in time.
int run_qe_without_output(const std::vector<std::string>& args, bool closed) {
    const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
    const pid_t child = fork_qe(args, closed ? -1 : full);
    ::close(full);
    return child > 0 ? corvane_test::wait_child(child) : -1;
}

// Fills the pipe's buffer, so that the next write to it waits until the
// reader reads; the bytes written. The write end is left blocking.
size_t fill_pipe(int write_fd) {
    const int flags = ::fcntl(write_fd, F_GETFL);
    ::fcntl(write_fd, F_SETFL, flags | O_NONBLOCK);
    const std::string block(4096, 'x');
    size_t filled = 0;
    for (size_t size = block.size(); size > 0; size /= 2) {
        for (ssize_t n = 0; (n = ::write(write_fd, block.data(), size)) > 0;) filled += static_cast<size_t>(n);
    }
    ::fcntl(write_fd, F_SETFL, flags);
    return filled;
}

// Everything that comes from the read end until the last writer closes it
// (bounded: a read that waits longer than the hang bound ends it).
std::string read_to_end(int read_fd) {
    std::string text;
    char buffer[4096];
    for (;;) {
        struct pollfd p = {read_fd, POLLIN, 0};
        if (::poll(&p, 1, corvane_test::kHangMs) <= 0) break;
        const ssize_t n = ::read(read_fd, buffer, sizeof buffer);
        if (n <= 0) break;
        text.append(buffer, static_cast<size_t>(n));
    }
    return text;
}

// Output that cannot be written fails the run: the operator who redirected
// it would otherwise take the missing answer for success.
TEST_F(QeAnswersTest, OutputThatCannotBeWrittenFailsTheRun) {
    StartProcess("demo_app", "DEMO_APP");
    const std::vector<std::string> commands[] = {{"-h"}, {"DEMO_APP", "SHOW", "VERSION"}, {"SHOW", "MIBSTATUS"}};
    for (const auto& command : commands) {
        for (bool closed : {false, true}) {
            const int status = run_qe_without_output(QeArgs(command), closed);
            ASSERT_NE(status, -1);
            EXPECT_TRUE(WIFEXITED(status)) << status;
            EXPECT_NE(WEXITSTATUS(status), 0) << command.back() << (closed ? " closed" : " /dev/full");
        }
    }
    // Written output still succeeds.
    EXPECT_EQ(Qe({"DEMO_APP", "SHOW", "VERSION"}).exit_code, 0);
}

// A NUL byte in a line of a command file or of the input is refused with
// the line: the text before it is not run as if it were the line.
TEST_F(QeAnswersTest, ALineWithANulIsRefusedNotCut) {
    StartProcess("demo_app", "DEMO_APP");
    const std::string line(".DEMO_APP STOP PROCESS\0 MODE LOST\n", 35);
    const fs::path file = fs::path(install_.path("tmp")) / "nul.qe";
    std::ofstream(file, std::ios::binary) << line;
    const struct {
        std::vector<std::string> args;
        std::string input;
        std::string error;
    } cases[] = {
        {{"@" + file.string()}, "", "Error: line with a NUL character in command file <" + file.string() + ">"},
        {{}, line, "Error: line with a NUL character in the input"},
    };
    for (const auto& c : cases) {
        RunResult r = corvane_test::run_program(QeArgs(c.args), {.input = c.input});
        EXPECT_NE(r.exit_code, 0) << r.output;
        EXPECT_TRUE(contains(r.output, c.error)) << r.output;
        EXPECT_FALSE(contains(r.output, "terminating as requested")) << r.output;
        // The process was not stopped: it still answers.
        RunResult v = Qe({"DEMO_APP", "SHOW", "VERSION"});
        EXPECT_EQ(v.exit_code, 0) << v.output;
    }
}

// SIGINT while the tool waits for a command ends the wait, also when the
// tool was started with SIGINT ignored: the command is withdrawn, and the
// tool says so and fails.
TEST_F(QeAnswersTest, AnInterruptEndsTheWaitAndFailsTheRun) {
    StartProcess("slow_command_app", "SLOW_APP");
    const fs::path release = fs::path(install_.path("tmp")) / "release";
    const fs::path output = fs::path(install_.path("tmp")) / "out.txt";
    const int fd = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    const pid_t tool = fork_qe(QeArgs({"SLOW_APP", "HOLD", release.string()}), fd);
    ::close(fd);
    ASSERT_GT(tool, 0);
    CMibProcess* record = RecordOf("SLOW_APP");
    ASSERT_NE(record, nullptr);
    // The process runs the command: the tool is in its wait.
    const bool running =
        corvane_test::wait_until([&] { return record->command_pending_ == 0 && !record->IsCommandSlotFree(); });
    // Until the tool ends: one that comes before the wait is ignored.
    int status = -1;
    for (int i = 0; running && i < 300 && status == -1; ++i) {
        ::kill(tool, SIGINT);
        status = corvane_test::wait_child(tool, 100);
    }
    if (status == -1) corvane_test::kill_child(tool);
    std::ofstream(release) << "go\n";
    ASSERT_TRUE(running);
    ASSERT_NE(status, -1);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_NE(WEXITSTATUS(status), 0);
    const std::string printed = corvane_test::read_file(output.string());
    EXPECT_TRUE(contains(printed, "Error: interrupted while waiting for SLOW_APP")) << printed;
}

// What the tool traces when its command meets a full message table.
constexpr const char* kWaitsForRoom = "Message table full, the command waits for room";

// A command that meets a full message table waits for room and is delivered
// once a reader makes room: the answer of SHOW VERSION is printed, and a
// TERMINATE PROCESS ends the monitor it was sent to.
TEST_F(QeAnswersTest, ACommandWaitsForRoomInTheMessageTable) {
    const struct {
        const char* program;
        std::vector<std::string> args;
        std::string name;
        std::string command;
        bool ends;
    } cases[] = {
        {"demo_app", {}, "DEMO_APP", "SHOW VERSION", false},
        {"qe", {"-monitor"}, "QEV_MONITOR", "TERMINATE PROCESS", true},
    };
    for (const auto& c : cases) {
        if (process_ > 0) corvane_test::kill_child(process_);
        StartProcess(c.program, c.name, c.args);
        FillMessageTable();
        // The tool's log lines and COMMANDS trace go to its terminal.
        corvane_test::PseudoTerminal terminal;
        corvane_test::Child tool([&] {
            terminal.become_child_stdio();
            setenv("QEV_LOG_TO_STDOUT", "YES", 1);
            const std::vector<std::string> args = QeArgs({"-debug", "COMMANDS", c.name, c.command});
            execl(args[0].c_str(), "qe", args[1].c_str(), args[2].c_str(), args[3].c_str(), args[4].c_str(),
                  static_cast<char*>(nullptr));
            return 127;
        });
        const bool waiting = terminal.wait_for(kWaitsForRoom);
        MakeRoom();
        EXPECT_EQ(tool.wait_exit(), 0) << c.command << ": " << terminal.output();
        ASSERT_TRUE(waiting) << c.command << ": " << terminal.output();
        if (c.ends) {
            EXPECT_NE(corvane_test::wait_child(process_), -1) << c.name << " ran on after " << c.command;
            process_ = -1;
        } else {
            EXPECT_TRUE(terminal.wait_for("QE_API shared object version:")) << terminal.output();
        }
        EXPECT_FALSE(contains(terminal.output(), "does not fit the message table")) << terminal.output();
    }
}

// Without room the command fails once the tool's wait time has passed, with
// the shortage's status and text, and leaves nothing behind: the process is
// not marked busy and takes the next command as soon as there is room. A
// STOP PROCESS that never reached its process fails too, instead of taking
// the free command record for its answer.
TEST_F(QeAnswersTest, ACommandWithoutRoomFailsAfterTheWaitTime) {
    StartProcess("demo_app", "DEMO_APP");
    const std::vector<std::vector<std::string>> commands = {{"SHOW", "VERSION"}, {"STOP", "PROCESS"}};
    for (const std::vector<std::string>& command : commands) {
        SCOPED_TRACE(command[0]);
        FillMessageTable();
        const RunResult r = corvane_test::run_program(
            QeArgs({"-debug", "COMMANDS", "-timeout", "1", "DEMO_APP", command[0], command[1]}),
            {.env = {{"QEV_LOG_TO_STDOUT", "YES"}}});
        EXPECT_FALSE(r.timed_out);
        EXPECT_EQ(r.exit_code, tool_exit_code(kStatusCommandNoRoom)) << r.output;
        EXPECT_EQ(corvane_test::count_of(r.output, kWaitsForRoom), 1U) << r.output;
        EXPECT_TRUE(contains(r.output, "does not fit the message table")) << r.output;
        CMibProcess* record = RecordOf("DEMO_APP");
        ASSERT_NE(record, nullptr);
        EXPECT_TRUE(record->IsCommandSlotFree());
        EXPECT_EQ(record->command_pending_, 0);
        MakeRoom();
        const RunResult next = Qe({"DEMO_APP", "SHOW", "VERSION"});
        EXPECT_EQ(next.exit_code, 0) << next.output;
    }
}

// A process that answers, ends its command and ends itself while the tool is
// still printing an earlier answer: the tool finds the process gone at its
// next look, and prints the answers it gave before its end. The tool's
// output is a pipe that is full, so that its print of the first answer
// waits until the process has gone.
TEST_F(QeAnswersTest, AnswersGivenJustBeforeTheProcessEndsArePrinted) {
    const std::vector<std::string> commands[] = {{".SLOW_APP", "STOP", "PROCESS"}, {"SLOW_APP", "STOP", "PROCESS"}};
    for (const auto& command : commands) {
        SCOPED_TRACE(command[0]);
        const fs::path release = fs::path(install_.path("tmp")) / ("release" + command[0]);
        install_.set_env("SLOW_APP_STOP_AFTER", release.string());
        StartProcess("slow_command_app", "SLOW_APP");
        int fds[2] = {-1, -1};
        ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
        const size_t filler = fill_pipe(fds[1]);
        const pid_t tool = fork_qe(QeArgs(command), fds[1]);
        ::close(fds[1]);
        ASSERT_GT(tool, 0);
        // The first answer is given, and the tool has taken it from the
        // message table: it is printing it, into the full pipe.
        const bool printing =
            corvane_test::wait_until([&] { return fs::exists(release.string() + ".answered") && !ResponseWaiting(); });
        std::ofstream(release) << "go\n";
        const int process_status = corvane_test::wait_child(process_);
        if (process_status != -1) process_ = -1;
        const std::string output = read_to_end(fds[0]);
        ::close(fds[0]);
        const int status = corvane_test::wait_child(tool);
        if (status == -1) corvane_test::kill_child(tool);
        ASSERT_TRUE(printing);
        ASSERT_NE(process_status, -1);
        ASSERT_GE(output.size(), filler);
        const std::string printed = output.substr(filler);
        const size_t first = printed.find("stopping");
        const size_t last = printed.find("SLOW_APP instance 0 terminating as requested");
        EXPECT_NE(first, std::string::npos) << printed;
        EXPECT_NE(last, std::string::npos) << printed;
        EXPECT_LT(first, last) << printed;
        ASSERT_NE(status, -1);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << " " << printed;
    }
}

}  // namespace
