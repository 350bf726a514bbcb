// The command path inside one process: the process sends commands to its own
// slot of a real MIB and runs the command routine itself, so every step
// (store, take, route, answer, end) is seen without a second process.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "commands/cmd_routine.h"
#include "commands/command_routing.h"
#include "commands/command_send.h"
#include "commands/default_commands.h"
#include "mib/mib_manager.h"
#include "mib/mib_message_table.h"
#include "mib/mib_records.h"
#include "process/module_callbacks.h"
#include "own_mib_fixture.h"
#include "base/process_identity.h"
#include "qe_api.h"
#include "base/qev_trace.h"

namespace {

// Every text the process callback received, in order; SetUp clears it so each test starts empty.
std::vector<std::string> g_seen;
// Status the process callback returns; a test sets it before sending and then expects it as the
// command's ended status.
int32_t g_status = 0;

// Records each text it gets, answers "ANSWER" with three responses, keeps "CONTINUE" open through
// qe_continue, then returns g_status.
int32_t recording_callback(char* text) {
    g_seen.push_back(text);
    if (std::string(text) == "ANSWER") {
        qe_response("first");
        qe_response("second %d", 2);
        // The text is passed as an argument, not as a format, and the stored response is expected
        // as "third", without this trailing newline.
        qe_response("%s", "third\n");
    }
    if (std::string(text) == "CONTINUE") qe_continue();
    return g_status;
}

class CommandPathTest : public OwnMibTest {
  protected:
    void SetUp() override {
        // recording_callback becomes the process callback of the own slot, and the record is put
        // into running mode before any command is sent.
        SetUpOwnMib("P", recording_callback);
        rec_->SetMode(QE_MODE_RUNNING);
        qe::process_identity().process_name_upper = "TST_SELF";
        g_seen.clear();
        g_status = 0;
        // The module table is emptied before the built-in modules are installed, so only built-ins
        // such as QEV_CONFIG are routable and nothing is left over from an earlier test.
        module_callbacks().Clear();
        install_builtin_modules();
        // Command tracing is 'L' only when CMDTRACE is set in the environment, otherwise a blank.
        qev_trace_commands = getenv("CMDTRACE") ? 'L' : ' ';
    }

    void TearDown() override {
        module_callbacks().Clear();
        // Undoes the setenv made by the no-operation test so the variable cannot reach later
        // tests.
        unsetenv("QEV_DELIVER_NOOP");
        OwnMibTest::TearDown();
    }

    // Sends to the own slot and runs the routine once, as the command thread would.
    int Send(const std::string& text, int32_t expected_send = 0) {
        // The send status is checked first (0 unless the caller expects another), then one routine
        // pass runs; its return value is what the tests compare with 1.
        EXPECT_EQ(op_send_command(index_, kSlot, text.c_str()), expected_send) << text;
        return cmd_routine(nullptr);
    }

    std::vector<std::string> Responses() { return Messages(2, kSlot); }

    // Fails the test if the command has not ended; otherwise gives the status the end recorded.
    int32_t EndedStatus() {
        int32_t status = 0;
        EXPECT_TRUE(rec_->GetCommandResult(&status));
        return status;
    }
};

TEST_F(CommandPathTest, CallbackAnswersInOrderAndEndsWithItsStatus) {
    g_status = 7;
    // The leading blanks are stripped before the callback sees the text, which is why g_seen holds
    // "ANSWER".
    EXPECT_EQ(Send("  ANSWER"), 1);
    EXPECT_EQ(g_seen, std::vector<std::string>{"ANSWER"});
    std::vector<std::string> expected = {"first", "second 2", "third"};
    EXPECT_EQ(Responses(), expected);
    EXPECT_EQ(EndedStatus(), 7);
    // Ending the command clears the record's response id back to 0.
    EXPECT_EQ(rec_->GetResponseId(), 0);
}

TEST_F(CommandPathTest, ContinuedCommandStaysOpenUntilQeEnd) {
    EXPECT_EQ(Send("CONTINUE"), 1);
    int32_t status = 0;
    EXPECT_FALSE(rec_->GetCommandResult(&status));
    // Still executing: another command finds the process busy.
    auto start = std::chrono::steady_clock::now();
    // The continued command still holds the slot, so this send gets -999040; the 850 ms lower
    // bound shows the send kept retrying before giving up.
    EXPECT_EQ(op_send_command(index_, kSlot, "ANSWER"), -999040);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(850));
    // While the command is open a response is still stored, even though the callback has returned.
    qe_response("late but open");
    qe_end(3);
    EXPECT_EQ(EndedStatus(), 3);
    EXPECT_EQ(Responses(), std::vector<std::string>{"late but open"});
    // Ending restored the process's own response id: it can send again.
    EXPECT_EQ(qe::process_identity().response_id, kSlot);
    EXPECT_EQ(Send("ANSWER"), 1);
    // A response after the end is dropped.
    qe_response("dropped");
    // Only the three answers of the second "ANSWER" are there; "dropped" came after that command
    // ended.
    EXPECT_EQ(Responses().size(), 3u);
}

TEST_F(CommandPathTest, WakeUpWithoutNewCommandEndsAnOpenOne) {
    EXPECT_EQ(Send("CONTINUE"), 1);
    // A second pass with no new command ends the open one with status -999041 instead of leaving
    // it open.
    EXPECT_EQ(cmd_routine(nullptr), 1);
    EXPECT_EQ(EndedStatus(), -999041);
}

TEST_F(CommandPathTest, NoOperationIsAnsweredByTheRoutine) {
    // The text is matched regardless of case and answered by the routine with status 0, without
    // calling the callback, unless QEV_DELIVER_NOOP is "TRUE".
    EXPECT_EQ(Send("no Operation"), 1);
    EXPECT_TRUE(g_seen.empty());
    EXPECT_EQ(EndedStatus(), 0);
    setenv("QEV_DELIVER_NOOP", "TRUE", 1);
    EXPECT_EQ(Send("NO OPERATION"), 1);
    EXPECT_EQ(g_seen, std::vector<std::string>{"NO OPERATION"});
}

TEST_F(CommandPathTest, SeveralWaitingCommandsRunInOneWakeUp) {
    {
        // Two commands are queued by hand under the MIB lock, after one StartCommand, so a single
        // routine pass must take both in order.
        CQEVMIBLock lock(index_, __FILE__, __LINE__);
        ASSERT_TRUE(rec_->StartCommand(kSlot));
        store_msg_in_mib(index_, "ONE", 1, kSlot, kSlot);
        store_msg_in_mib(index_, "TWO", 1, kSlot, kSlot);
    }
    EXPECT_EQ(cmd_routine(nullptr), 1);
    std::vector<std::string> expected = {"ONE", "TWO"};
    EXPECT_EQ(g_seen, expected);
}

TEST_F(CommandPathTest, InternalExitCommandOnlyFromOwnSlot) {
    {
        CQEVMIBLock lock(index_, __FILE__, __LINE__);
        ASSERT_TRUE(rec_->StartCommand(5));  // issued by another slot
        store_msg_in_mib(index_, "qev_internal_exit_command", 1, kSlot, 5);
    }
    // Issued by slot 5, the exit command reaches the callback like any other text.
    EXPECT_EQ(cmd_routine(nullptr), 1);
    EXPECT_EQ(g_seen, std::vector<std::string>{"qev_internal_exit_command"});
    // Sent from the own slot, the same command makes the routine return 0, and the callback is not
    // called again.
    EXPECT_EQ(Send("QEV_INTERNAL_EXIT_COMMAND"), 0);
    EXPECT_EQ(g_seen.size(), 1u);
}

TEST_F(CommandPathTest, ModulesAndDefaultTable) {
    // 999077 from the process callback lets "show version" go on to the default table.
    g_status = 999077;
    ASSERT_EQ(qe_setconfig("QEV_CMDTEST_A", "alpha"), 0);
    // The module name is matched regardless of case, and SHOW with a wildcard lists the matching
    // configuration names.
    EXPECT_EQ(Send("-module qev_config SHOW QEV_CMDTEST*"), 1);
    EXPECT_EQ(Responses(), std::vector<std::string>{"QEV_CMDTEST_A=alpha"});
    // "sho" is taken as SHOW; without a symbol the module answers with an error.
    EXPECT_EQ(Send("-module QEV_CONFIG sho"), 1);
    EXPECT_EQ(Responses(), std::vector<std::string>{"Error: no <symbol> on SHOW command"});
    EXPECT_EQ(Send("-module QEV_CONFIG update x"), 1);
    EXPECT_EQ(Responses(), std::vector<std::string>{"Error: not yet implemented"});

    EXPECT_EQ(Send("show version"), 1);
    std::vector<std::string> r = Responses();
    ASSERT_GE(r.size(), 3u);
    EXPECT_EQ(r[0], "Command parsed by QE default command parser");
    EXPECT_EQ(r[1], "QE_API shared object version: 3.5.0.737 - Built: 2004-01-13");
    EXPECT_EQ(EndedStatus(), 0);
}

TEST_F(CommandPathTest, ResponseFormats) {
    g_status = 0;
    for (const ResponseFormatCase& c : response_format_cases()) {
        // CONTINUE keeps the command open, so the single formatted response with argument 5 and
        // the qe_end after it belong to that command.
        EXPECT_EQ(Send("CONTINUE"), 1);
        qe_response(c.format.c_str(), 5);
        qe_end(0);
        std::vector<std::string> r = Responses();
        ASSERT_EQ(r.size(), 1u);
        EXPECT_EQ(r[0], c.stored);
    }
}

TEST_F(CommandPathTest, LogFileNamesLongerThanTheFieldGoToAMessage) { ExpectLongLogFileNamesGoToAMessage(); }

}  // namespace
