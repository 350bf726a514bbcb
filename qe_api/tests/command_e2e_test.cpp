// Commands between two real processes: a server child that attaches and
// answers, and the test process, which attaches and sends.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "commands/command_send.h"
#include "mib/mib_manager.h"
#include "mib/mib_message_table.h"
#include "mib/mib_records.h"
#include "tests/support/test_support.h"
#include "base/process_identity.h"
#include "process/process_slots.h"
#include "qe_api.h"

namespace {

using Clock = std::chrono::steady_clock;

using corvane_test::read_file;

// ---- the server process ----------------------------------------------------

int g_server_to_test = -1;  // the server reports events of its own here
int g_test_to_server = -1;  // the test lets a held command go on here

// Installed under the name WIDE; "-module wide PING" reaching it shows the module name is matched
// without regard to case. Returning 999077 hands the text to the default table, so "-module WIDE
// show commands" gets the default parser's answer with status 0.
int32_t wide_module(char* text) {
    if (std::strncmp(text, "PING", 4) == 0) {
        qe_response("pong");
        return 0;
    }
    return 999077;  // anything else goes on to the default table
}

// Command handler given to qe_init, run on the server's command thread. Each branch answers with
// qe_response; the command's status is either set by qe_end or taken from the return value, as
// LATER's 7 shows.
int32_t server_callback(char* text) {
    std::string t(text);
    if (t == "HELLO") {
        qe_response("line %d", 1);
        qe_response("line %d", 2);
        qe_response("line %s", "3 %s %n");  // arguments are never formats
        // The test reads status 5, so the return 0 below does not replace the status qe_end
        // already set.
        qe_end(5);
        // Late responses are dropped; sending goes on working after the end.
        qe_response("too late");
        char slot_text[16];
        // After qe_end the response id is the process's own slot again; the test compares this
        // text with server_slot_.
        std::snprintf(slot_text, sizeof slot_text, "%d", qe::process_identity().response_id);
        // The +1 sends the NUL that ReadFromServer takes as the end of one message.
        ssize_t ignored = write(g_server_to_test, slot_text, std::strlen(slot_text) + 1);
        (void)ignored;
        return 0;
    }
    if (t == "LATER") {
        // Answers, then ends the command only when the test says so.
        qe_response("soon");
        char go = 0;
        // Blocks the command thread until the test writes one byte, so the command stays open
        // while the test checks a sleeping issuer; the 7 returned afterwards becomes the status.
        ssize_t got = read(g_test_to_server, &go, 1);
        (void)got;
        return 7;
    }
    if (t == "HOLD") {
        qe_continue();  // stays Executing: later commands find the process busy
        return 0;
    }
    if (t.rfind("ECHO ", 0) == 0) {
        // Reports the length of the text after "ECHO " (5 characters) before the text itself:
        // "ECHO abc" answers "3:abc", letting the test see that nothing was cut.
        qe_response("%zu:%s", t.size() - 5, t.c_str() + 5);
        return 0;
    }
    // Unknown texts fall through to the default table, which ends "FROB NICATE" with -999004.
    return 999077;
}

[[noreturn]] void run_server(int to_test, int from_test) {
    g_server_to_test = to_test;
    g_test_to_server = from_test;
    int32_t status = qe_init("TST", "SERVER", 1, server_callback);
    if (status == 0) {
        qe_installcb(0, "WIDE", wide_module);
        qe_setmode(QE_MODE_RUNNING);
    }
    // On a failed attach the negated status is sent, so the test's ASSERT_GT fails and prints the
    // attach error as a positive number.
    int32_t slot = status == 0 ? qe::process_identity().current_slot : -status;
    std::string msg = "slot " + std::to_string(slot);
    ssize_t ignored = write(to_test, msg.c_str(), msg.size() + 1);
    (void)ignored;
    // The loop only keeps the child alive; TearDown kills it, or STOP PROCESS makes it exit.
    for (;;) pause();  // commands run on the command thread; the test ends us
}

// ---- the test process ------------------------------------------------------

class CommandE2ETest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The environment is set before the fork, so the server inherits the same application
        // name, log directory and flush settings as the test.
        inst_.set_env("QEV_APPL_NAME", "C" + std::to_string(getpid() % 1000000));
        inst_.set_env("QEV_LOG_TO_STDOUT", getenv("E2E_STDOUT") ? "TRUE" : "FALSE");
        inst_.set_env("QEV_LOG_DIR", dir_.string());
        inst_.set_env("QEV_LOG_FLUSH_INT", "0");  // every line flushed
        inst_.set_env("QEV_LOG_FLUSH_LIM", "0");
        // The server is forked before this process calls qe_init, so the child starts from a
        // process that has not yet attached.
        StartServer();
        ASSERT_EQ(qe_init("TST", "CLIENT", 1, nullptr), 0);
        own_slot_ = qe::process_identity().current_slot;
        ASSERT_GT(own_slot_, 0);
    }

    void TearDown() override {
        qe_exit(0);
        // server_ is -1 after a test has already reaped the child, which skips the kill.
        if (server_ > 0) corvane_test::kill_child(server_);
        if (from_server_ >= 0) close(from_server_);
        if (to_server_ >= 0) close(to_server_);
    }

    // fds carries texts from server to test, back carries the release byte the other way. Each
    // side closes the ends it does not use, and run_server never returns, so the child never runs
    // the code below.
    void StartServer() {
        int fds[2];
        int back[2];
        ASSERT_EQ(pipe(fds), 0);
        ASSERT_EQ(pipe(back), 0);
        server_ = fork();
        ASSERT_GE(server_, 0);
        if (server_ == 0) {
            close(fds[0]);
            close(back[1]);
            run_server(fds[1], back[0]);
        }
        close(fds[1]);
        close(back[0]);
        from_server_ = fds[0];
        to_server_ = back[1];
        std::string line = ReadFromServer();
        ASSERT_EQ(line.rfind("slot ", 0), 0u) << line;
        // The server's first message is "slot N"; N starts at offset 5.
        server_slot_ = std::stoi(line.substr(5));
        ASSERT_GT(server_slot_, 0) << "server attach failed with " << -server_slot_;
    }

    // One NUL-terminated text from the server, waiting at most 10 s.
    std::string ReadFromServer() {
        std::string text;
        char c;
        auto deadline = Clock::now() + std::chrono::seconds(10);
        // Reads a byte at a time, so bytes of a following message stay in the pipe. A failed read,
        // such as end of file after the server exits, ends the wait early with "<no answer>".
        while (Clock::now() < deadline) {
            pollfd p{from_server_, POLLIN, 0};
            if (poll(&p, 1, 100) <= 0) continue;
            if (read(from_server_, &c, 1) != 1) break;
            if (c == '\0') return text;
            text.push_back(c);
        }
        return "<no answer>";
    }

    // Waits (at most 10 s) until the server's command has ended; collects
    // the responses addressed to this process meanwhile. Returns the status.
    int32_t WaitForEnd(std::vector<std::string>* responses) {
        auto deadline = Clock::now() + std::chrono::seconds(10);
        int32_t status = -1;
        bool ended = false;
        while (Clock::now() < deadline) {
            {
                // Result and responses are read under one lock, and responses are drained on every
                // pass including the last, so those written before the end are all collected.
                CQEVMIBLock lock(kCurrentMibIndex, __FILE__, __LINE__);
                CMibProcess* rec = qe::process_record(kCurrentMibIndex, server_slot_);
                ended = rec->GetCommandResult(&status);
                TakeResponses(responses);
            }
            if (ended) return status;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ADD_FAILURE() << "command did not end";
        return status;
    }

    void TakeResponses(std::vector<std::string>* responses) {
        std::string text;
        for (;;) {
            int32_t cursor = 0, id = own_slot_;
            // cursor and id are reset on each pass; the loop stops at the first call that finds no
            // further message for this process.
            if (!mib_access_read_message(kCurrentMibIndex, &text, &cursor, 2, &id, false, true)) break;
            while (!text.empty() && text.back() == ' ') text.pop_back();
            responses->push_back(text);
        }
    }

    std::vector<std::string> Run(const std::string& command, int32_t* status) {
        std::vector<std::string> responses;
        EXPECT_EQ(op_send_command(kCurrentMibIndex, server_slot_, command.c_str()), 0) << command;
        *status = WaitForEnd(&responses);
        return responses;
    }

    corvane_test::TempInstallation inst_{"ipc"};
    // dir_ is declared after inst_, and members initialise in declaration order, so inst_ exists
    // when its root is read.
    std::filesystem::path dir_ = inst_.root();
    pid_t server_ = -1;
    int from_server_ = -1;
    int to_server_ = -1;
    int32_t server_slot_ = 0;
    int32_t own_slot_ = 0;
};

TEST_F(CommandE2ETest, ResponsesArriveInOrderWithTheStatus) {
    int32_t status = 0;
    std::vector<std::string> responses = Run("HELLO", &status);
    EXPECT_EQ(status, 5);
    std::vector<std::string> expected = {"line 1", "line 2", "line 3 %s %n"};
    EXPECT_EQ(responses, expected);
    // After qe_end the server answers as itself again.
    EXPECT_EQ(ReadFromServer(), std::to_string(server_slot_));
    // The "too late" response sent after qe_end must not have been stored for this process.
    std::vector<std::string> none;
    TakeResponses(&none);
    EXPECT_TRUE(none.empty());
}

TEST_F(CommandE2ETest, ModuleCommandsAndFallThrough) {
    int32_t status = -1;
    std::vector<std::string> r = Run("-module wide PING", &status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(r, std::vector<std::string>{"pong"});

    r = Run("-module WIDE show commands", &status);
    EXPECT_EQ(status, 0);
    std::vector<std::string> expected = {"Command parsed by QE default command parser",
                                         "Supported commands:\n\nSHOW {COMMANDS, VERSION}\nSTOP PROCESS"};
    EXPECT_EQ(r, expected);

    // The module list is comma separated; each name gets its own "Enabling trace" line within one
    // response.
    r = Run("-module ctrace set commands,mib", &status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(r, std::vector<std::string>{"Enabling trace for COMMANDS\nEnabling trace for MIB"});

    r = Run("-module NOSUCH x", &status);
    EXPECT_EQ(status, 999121);
    EXPECT_EQ(r, std::vector<std::string>{"Error: callback module (NOSUCH) not found"});

    r = Run("-module", &status);
    EXPECT_EQ(status, 999123);
    EXPECT_EQ(r, std::vector<std::string>{"Error: missing name of callback module!"});
}

TEST_F(CommandE2ETest, DefaultTableAnswersShowCommandsAndHelp) {
    for (const char* command : {"SHOW COMMANDS", "help", "?"}) {
        int32_t status = -1;
        std::vector<std::string> r = Run(command, &status);
        EXPECT_EQ(status, 0) << command;
        std::vector<std::string> expected = {"Command parsed by QE default command parser",
                                             "Supported commands:\n\nSHOW {COMMANDS, VERSION}\nSTOP PROCESS"};
        EXPECT_EQ(r, expected) << command;
    }
    int32_t status = 0;
    std::vector<std::string> r = Run("FROB NICATE", &status);
    // The responses are not checked here; only the status of an unknown command is.
    EXPECT_EQ(status, -999004);
    // NO OPERATION is answered by the command thread itself.
    r = Run("no operation", &status);
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(r.empty());
}

TEST_F(CommandE2ETest, WideCommandArrivesWhole) {
    std::string payload;
    // Appends "word0 ", "word1 ", … until the text reaches 400 characters; pop_back then drops the
    // trailing blank.
    for (int i = 0; payload.size() < 400; ++i) payload += "word" + std::to_string(i) + " ";
    payload.pop_back();
    int32_t status = -1;
    std::vector<std::string> r = Run("ECHO " + payload, &status);
    EXPECT_EQ(status, 0);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0], std::to_string(payload.size()) + ":" + payload);
}

TEST_F(CommandE2ETest, BusyTargetIsRetriedThenReported) {
    EXPECT_EQ(op_send_command(kCurrentMibIndex, server_slot_, "HOLD"), 0);
    // Wait until the server has taken the command (pending cleared).
    auto deadline = Clock::now() + std::chrono::seconds(10);
    for (;;) {
        CMibProcess* rec = qe::process_record(kCurrentMibIndex, server_slot_);
        // Both fields at zero mean the server has taken HOLD and is still running it.
        if (rec->command_pending_ == 0 && rec->command_slot_free_ == 0) break;
        ASSERT_LT(Clock::now(), deadline);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    auto start = Clock::now();
    // Each attempt finds the server busy; after ten attempts the send gives up with -999040.
    EXPECT_EQ(op_send_command(kCurrentMibIndex, server_slot_, "ECHO x"), -999040);
    // Ten attempts, nine pauses of 100 ms between them.
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(850));
    CQEVMIBLock lock(kCurrentMibIndex, __FILE__, __LINE__);
    std::string text;
    int32_t cursor = 0, id = server_slot_;
    // No command text is left queued for the server, so the rejected ECHO was never stored.
    EXPECT_FALSE(mib_access_read_message(kCurrentMibIndex, &text, &cursor, 1, &id, false, false));
}

// An issuer asleep on the target's command end word is woken by the end:
// the sleep returns with the command ended, long before its limit.
TEST_F(CommandE2ETest, AnIssuerAsleepOnTheCommandEndIsWokenByTheEnd) {
    CMibProcess* rec = qe::process_record(kCurrentMibIndex, server_slot_);
    // The end word is read before sending, so an end after the send changes it from this value and
    // the sleep can tell.
    const uint32_t seen = rec->CommandEndWord();
    ASSERT_EQ(op_send_command(kCurrentMibIndex, server_slot_, "LATER"), 0);
    std::atomic<int> woken{-1};
    std::atomic<bool> ended_when_woken{false};
    std::thread issuer([&] {
        // A limit only a hang reaches: a return before it is the wake.
        woken = rec->AwaitCommandEnd(seen, 60000) ? 1 : 0;
        ended_when_woken = rec->GetCommandResult(nullptr);
    });
    // The command is still open while the issuer sleeps.
    EXPECT_FALSE(rec->GetCommandResult(nullptr));
    EXPECT_EQ(woken.load(), -1);
    const char go = 'g';
    // This byte releases the server's read; its return of 7 ends the command and should wake the
    // issuer.
    ASSERT_EQ(write(to_server_, &go, 1), 1);
    issuer.join();
    EXPECT_EQ(woken.load(), 1);
    EXPECT_TRUE(ended_when_woken.load());
    std::vector<std::string> responses;
    EXPECT_EQ(WaitForEnd(&responses), 7);
    EXPECT_EQ(responses, std::vector<std::string>{"soon"});
}

TEST_F(CommandE2ETest, StopProcessEndsTheTargetWithExitCodeZero) {
    int32_t status = -1;
    std::vector<std::string> r = Run("STOP PROCESS", &status);
    EXPECT_EQ(status, 0);
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[1], "TST_SERVER instance 1 terminating as requested");
    // The child is reaped here, and server_ is then set to -1, so TearDown does not kill an
    // already ended process.
    const int wstatus = corvane_test::wait_child(server_);
    ASSERT_NE(wstatus, -1) << "the server did not end";
    server_ = -1;
    ASSERT_TRUE(WIFEXITED(wstatus));
    EXPECT_EQ(WEXITSTATUS(wstatus), 0);
    // The record is still readable after the server has exited, and shows the mode and status it
    // left behind.
    CMibProcess* rec = qe::process_record(kCurrentMibIndex, server_slot_);
    EXPECT_EQ(rec->GetMode(), QE_MODE_TERMINATED);
    EXPECT_EQ(rec->GetCommandStatus(), 0);
}

TEST_F(CommandE2ETest, SwitchLogBeginsANewLogFileWithTheHeader) {
    const std::filesystem::path log = qe::process_record(kCurrentMibIndex, server_slot_)->GetLogfileName();
    ASSERT_EQ(log.parent_path(), dir_);
    // Copies are named base_NN.log: with two switches, _00 is the first file, _01 the one the
    // first switch began, and the second switch began the current file, so _02 must not exist.
    const std::string base = (dir_ / log.stem()).string();
    // The same module and command in upper and in lower case both switch, giving two switches in
    // all.
    for (const char* command : {"-module QEV_LOGGING SWITCHLOG", "-module qev_logging switchlog"}) {
        int32_t status = -1;
        std::vector<std::string> r = Run(command, &status);
        EXPECT_EQ(status, 0) << command;
        EXPECT_EQ(r, std::vector<std::string>{"The process has begun a new log file."}) << command;
    }
    // The first file is copy 00, the one the first switch began copy 01.
    std::string first = read_file(base + "_00.log");
    EXPECT_NE(first.find("successfully connected"), std::string::npos) << first;
    std::string current = read_file(log.string());
    // A new log file begins with the process header; the switch message must name this same file.
    EXPECT_EQ(current.rfind("Process (TST_SERVER 1 PID 0x", 0), 0u) << current;
    EXPECT_NE(current.find("switched logfile, log file:\n" + log.string() + ",\n"), std::string::npos) << current;
    EXPECT_EQ(read_file(base + "_01.log").rfind("Process (TST_SERVER 1 PID 0x", 0), 0u);
    EXPECT_FALSE(std::filesystem::exists(base + "_02.log"));

    // Other texts of the module go on to the default table.
    int32_t status = 0;
    // Only SWITCHLOG is the module's own; any other text reaches the default table and fails there
    // as an unknown command.
    Run("-module QEV_LOGGING FROB NICATE", &status);
    EXPECT_EQ(status, -999004);
}

}  // namespace
