// The command tool's object paths and SET PROCESS severity rules on a real
// MIB of this process, without other processes.
#include <cstdio>
#include <string>

#include "base/process_identity.h"
#include "commands/cmd_procedure.h"
#include "commands/command_routing.h"
#include "config_test_support.h"
#include "mib/mib_manager.h"
#include "mib/mib_message_table.h"
#include "mib/mib_records.h"
#include "operator/tool_context.h"
#include "operator/tool_executors.h"
#include "operator/tool_process.h"
#include "tests/support/test_support.h"

namespace {

// The record every test works on: slot 2 of the MIB at index 0.
constexpr int32_t kSlot = 2;

class ToolShowSetTest : public config_test::ConfigFixture {
  protected:
    void SetUp() override {
        ConfigFixture::SetUp();
        // Set before the MIB is connected or created: six process records, four parameter records
        // and thirty message records.
        SetEnv("QEV_PROCESSES", "6");
        SetEnv("QEV_PARAMETERS", "4");
        SetEnv("QEV_MESSAGES", "30");
        // "T" plus at most five pid digits keeps this MIB apart from those of other test processes
        // running at the same time.
        app_ = "T" + std::to_string(getpid() % 100000);
        int32_t index = -1;
        // Connecting first reuses a MIB left from an earlier run under the same name; only a
        // missing one is created.
        int32_t rc = ConnectMib(app_.c_str(), "1", &index, true);
        if (rc == kStatusMibMissing) rc = CreateMib(app_.c_str(), "1", &index);
        ASSERT_EQ(rc, 0);
        mib_unlock(index);
        // The tests address the MIB as index 0 throughout (record_of, store_msg_in_mib,
        // mib_get_descriptor), so it must get the first descriptor.
        ASSERT_EQ(index, 0);
        SelectMib(index);
        command_flags().print_mode = true;
        tool_context() = ToolCommandContext{};
        record_ = qetool::record_of(0, kSlot);
        ASSERT_NE(record_, nullptr);
        // Every test starts from slot 2 defined as MYPROC, instance 0, in running mode.
        record_->Define("MYPROC", 0, nullptr, nullptr, false, true);
        record_->SetMode(QE_MODE_RUNNING);
    }

    void TearDown() override {
        command_flags().print_mode = false;
        tool_context() = ToolCommandContext{};
        // Resets the descriptor so the next test's SetUp connects afresh.
        ResetMibDescriptor(mib_get_descriptor(0));
        ConfigFixture::TearDown();
    }

    // Runs SET PROCESS about the record; its status and what it printed.
    std::pair<int32_t, std::string> SetProcess(const std::string& words) {
        cmd_command_s command;
        EXPECT_EQ(cmd_parse("SET PROCESS " + words, command), 0);
        // current_slot picks the record SET PROCESS acts on; 0 means none, as
        // CommandStopAndMessageDeletion shows.
        tool_context().current_slot = kSlot;
        testing::internal::CaptureStdout();
        const int32_t status = set_process(&command);
        return {status, testing::internal::GetCapturedStdout()};
    }

    // The record's SHOW PROCESSES line (no header), as the tool prints it.
    std::string ShowLine() {
        cmd_command_s command;
        EXPECT_EQ(cmd_parse("SHOW PROCESSES", command), 0);
        tool_context().current_slot = kSlot;
        // No pending header, so the captured output is the record's line alone.
        tool_context().header_pending = false;
        testing::internal::CaptureStdout();
        show_processes(&command);
        return testing::internal::GetCapturedStdout();
    }

    // The marker after the pid: ' ' for a live process, '?' for none.
    char ShownMarker(pid_t pid) {
        // Finds the pid with a blank on both sides and returns the character after it; 'x' means
        // the pid is missing from the line and matches neither expected marker.
        const std::string line = ShowLine();
        const std::string shown = " " + std::to_string(pid) + " ";
        const size_t at = line.find(shown);
        return at == std::string::npos ? 'x' : line[at + shown.size()];
    }

    std::string app_;
    CMibProcess* record_ = nullptr;
};

// Every path here ends with <app>.1.<leaf>. The group is <app>_ plus the name up to its first
// underscore (SUB_PROG gives SUB), cut to four characters when reporting; flag 2 uses QEV_BATCH;
// flag 3 uses the name and puts the node before the leaf; flag 4 drops the group unless reporting;
// flag 32 uses YOT_OBJECT, or with 5 the record text; flag 16 appends the mm suffix; flag 1 with
// instance 2 appends _2.
TEST_F(ToolShowSetTest, ObjectPathsByFacility) {
    const std::string a = app_;
    const struct {
        const char* name;
        int32_t instance;
        int32_t flags;
        const char* node;
        bool report;
        std::string path;
    } cases[] = {
        {"MYPROC", 2, 1, "", false, "/" + a + "_MYPROC/" + a + ".1.MYPROC_2"},
        {"SUB_PROG", 0, 0, "", false, "/" + a + "_SUB/" + a + ".1.SUB_PROG"},
        {"MYPROC", 0, 0, "", false, "/" + a + "_MYPROC/" + a + ".1.MYPROC"},
        {"MYPROC", 0, 0, "", true, "/" + a + "_MYPR/" + a + ".1.MYPROC"},  // at most four characters
        {"MYPROC", 0, 2, "", false, "/QEV_BATCH/" + a + ".1.MYPROC"},
        {"MYPROC", 0, 3, "NODE1", false, "/MYPROC/" + a + ".1.NODE1.MYPROC"},
        {"MYPROC", 0, 4, "", false, "/" + a + ".1.MYPROC"},
        {"MYPROC", 0, 4, "", true, "/YOT_OBJECT/" + a + ".1.MYPROC"},
        {"MYCLASS", 0, 32, "", false, "/YOT_OBJECT/" + a + ".1.MYCLASS"},
        {"MYCLASS", 0, 32, "", true, "/YOT_OBJECT/" + a + ".1.MYCLASS"},
        {"CLS_OBJ", 3, 32 | 5, "", false, "/Object text/" + a + ".1.CLS.CLS_OBJ_3"},
        {"MYPROC", 0, 16 | 1, "", false, "/" + a + "_MYPROC" + "MMX/" + a + ".1.MYPROC"},
    };
    // Set once for all cases; only the flag-16 case shows it, at the end of the group.
    mib_get_descriptor(0)->mm_suffix_ = "MMX";
    for (const auto& c : cases) {
        // Redefining the same record each case replaces its name and instance; flags and text are
        // then set again.
        record_->Define(c.name, c.instance, nullptr, nullptr, false, true);
        record_->SetFlags(c.flags);
        record_->text256_.Assign("Object text");
        std::string path;
        EXPECT_TRUE(qetool::object_path(record_, c.node, c.report, &path)) << c.name << " " << c.flags;
        EXPECT_EQ(path, c.path);
    }
    // Flags 9 produce no path: object_path returns false and leaves the output string as it was.
    record_->SetFlags(9);
    std::string path = "unchanged";
    EXPECT_FALSE(qetool::object_path(record_, "", false, &path));
    EXPECT_EQ(path, "unchanged");
}

// The listing's liveness marker over repeated listings in one tool process:
// a live process, the same process ended (zombie, then reaped), and the
// record given another live process's pid after an earlier listing.
TEST_F(ToolShowSetTest, ShowProcessesMarksLiveEndedAndChangedPids) {
    // Children block in pause() until killed, so their pids stay alive as long as the test needs.
    auto pause_forever = []() -> int {
        for (;;) ::pause();
    };
    corvane_test::Child first(pause_forever);
    corvane_test::Child second(pause_forever);
    record_->SetPid(first.pid());
    // Listing one live pid three times checks that repeated listings keep it alive and do not
    // detach the record.
    for (int listing = 0; listing < 3; ++listing) EXPECT_EQ(ShownMarker(first.pid()), ' ') << listing;
    EXPECT_FALSE(record_->IsDetached());

    // Another live process on the record after listings of the first.
    record_->SetPid(second.pid());
    // Moving the record between two live pids after listings checks that no marker is carried over
    // from an earlier listing.
    EXPECT_EQ(ShownMarker(second.pid()), ' ');
    record_->SetPid(first.pid());
    EXPECT_EQ(ShownMarker(first.pid()), ' ');

    // Ended but not reaped: a zombie shows as gone and detaches the record.
    first.kill();
    // After SIGKILL the child stays a zombie until wait_exit reaps it; the listing must already
    // report it gone, so this polls until the marker turns '?'.
    EXPECT_TRUE(corvane_test::wait_until([&] { return ShownMarker(first.pid()) == '?'; }));
    // Finding the process gone also detaches the record.
    EXPECT_TRUE(record_->IsDetached());
    EXPECT_EQ(ShownMarker(first.pid()), '?');
    const pid_t gone = first.pid();
    // The child's signal death is reported as 128 plus the signal number.
    EXPECT_EQ(first.wait_exit(), 128 + SIGKILL);
    // Once reaped the pid no longer exists, and it is still shown as '?'.
    EXPECT_EQ(ShownMarker(gone), '?');

    // The other process, listed before, still shows alive.
    record_->SetPid(second.pid());
    // The second child, listed earlier, is unaffected by the first one's end.
    EXPECT_EQ(ShownMarker(second.pid()), ' ');
    record_->SetPid(0);
}

// Severities are single letters, ' ' for none. Setting one level can pull the other to the same
// letter with a note: from I/I, LOG W makes both W; from I/E it changes only the log. NONE and N
// clear both, and arguments other than the known single letters are refused with -999051, leaving
// both unchanged.
TEST_F(ToolShowSetTest, SeverityLettersAndTheirNotes) {
    const struct {
        char log, event;
        const char* words;
        int32_t status;
        char new_log, new_event;
        const char* note;  // printed text, or "" for nothing
    } cases[] = {
        {'I', 'I', "LOG W", 0, 'W', 'W', "Please note, adjusting event level to W"},
        {'I', 'E', "LOG W", 0, 'W', 'E', ""},
        {'I', ' ', "LOG W", 0, 'W', ' ', "Please note that no events is still ordered"},
        {'W', 'E', "LOG NONE", 0, ' ', ' ', "Please note, adjusting event level to NONE"},
        {'W', 'E', "LOG N", 0, ' ', ' ', "Please note, adjusting event level to N"},
        {'W', 'E', "LOG ALL", 0, 'D', 'E', ""},
        {'W', 'E', "EVENT D", 0, 'D', 'D', "Please note, adjusting log level to D"},
        {'W', 'E', "EVENT F", 0, 'W', 'F', ""},
        {'W', 'E', "LOG X", -999051, 'W', 'E', "Error: in argument <X> to attribute LOG"},
        {'W', 'E', "LOG WE", -999051, 'W', 'E', "Error: in argument <WE> to attribute LOG"},
        {'W', 'E', "EVENT Q", -999051, 'W', 'E', "Error: in argument <Q> to attribute EVENT"},
        // FOO selects no DELETE word: the next attribute counts.
        {'W', 'E', "DELETE FOO LOG I", 0, 'I', 'E', ""},
    };
    for (const auto& c : cases) {
        // Each case starts from its own pair of letters, so no case depends on another.
        record_->SetLogSeverity(c.log);
        record_->SetEventSeverity(c.event);
        const auto [status, out] = SetProcess(c.words);
        EXPECT_EQ(status, c.status) << c.words;
        EXPECT_EQ(record_->log_severity_, c.new_log) << c.words;
        EXPECT_EQ(record_->event_severity_, c.new_event) << c.words;
        // An empty note means SET PROCESS must print nothing at all.
        if (*c.note != '\0')
            EXPECT_NE(out.find(c.note), std::string::npos) << c.words << ": " << out;
        else
            EXPECT_EQ(out, "") << c.words;
    }
}

TEST_F(ToolShowSetTest, CommandStopAndMessageDeletion) {
    // Occupies the record's command slot, so COMMAND STOP has something to free.
    ASSERT_TRUE(record_->StartCommand(1));
    // FOO after DELETE deletes nothing, so COMMAND STOP is the attribute that acts and frees the
    // slot.
    auto [status, out] = SetProcess("DELETE FOO COMMAND STOP");
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(record_->IsCommandSlotFree());

    // Messages of type 1 and type 5 for slot 2 and one of type 5 for slot 3; DELETE COMMANDS then
    // removes one of slot 2's, DELETE MESSAGES one more, and neither touches slot 3's.
    ASSERT_EQ(store_msg_in_mib(0, "A", 1, kSlot), 0);
    ASSERT_EQ(store_msg_in_mib(0, "B", 5, kSlot), 0);
    ASSERT_EQ(store_msg_in_mib(0, "C", 5, kSlot + 1), 0);
    std::tie(status, out) = SetProcess("DELETE COMMANDS");
    EXPECT_EQ(out.find("1 command message slots deleted for process in slot 2"), 0u) << out;
    std::tie(status, out) = SetProcess("DELETE MESSAGES");
    EXPECT_EQ(out.find("1 message slots deleted for process in slot 2"), 0u) << out;
    // The other slot's message stays.
    int32_t cursor = 0, id = kSlot + 1;
    std::string text;
    // Reading type 5 for id 3 from the start still finds slot 3's message.
    EXPECT_TRUE(mib_access_read_message(0, &text, &cursor, 5, &id, false, false));

    // Without a record only TIMEOUT counts.
    cmd_command_s command;
    ASSERT_EQ(cmd_parse("SET PROCESS TIMEOUT 7", command), 0);
    // Slot 0 means no current record; TIMEOUT then sets the tool's command wait time.
    tool_context().current_slot = 0;
    testing::internal::CaptureStdout();
    EXPECT_EQ(set_process(&command), 0);
    // Output is discarded; only the stored wait time is checked.
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(tool_context().command_wait_seconds, 7);
    ASSERT_EQ(cmd_parse("SET PROCESS TIMEOUT NONE", command), 0);
    EXPECT_EQ(set_process(&command), 0);
    // NONE stores the tool's no-limit value rather than a number of seconds.
    EXPECT_EQ(tool_context().command_wait_seconds, qetool::kNoTimeLimit);
}

TEST_F(ToolShowSetTest, MessageTableListing) {
    ASSERT_EQ(store_msg_in_mib(0, "restart me", 5, kSlot), 0);
    ASSERT_EQ(store_msg_in_mib(0, "to nobody", 3, 5), 0);
    cmd_command_s command;
    ASSERT_EQ(cmd_parse("SHOW MESSAGES INCLUDE TEXT", command), 0);
    // With tool-level dispatch the listing covers the messages of every slot, here slots 2 and 5.
    tool_context().tool_level_dispatch = true;
    testing::internal::CaptureStdout();
    EXPECT_EQ(show_messages(&command), 0);
    const std::string out = testing::internal::GetCapturedStdout();
    // A one-segment message is its own last segment, stored negated.
    char first[120], second[120];
    // Columns: process slot, name, message slot, type word, segment, text; type 5 is listed as
    // restart and takes message slot 1.
    std::snprintf(first, sizeof first, "%4i %-15s   %4i %-8s %7i %s", kSlot, "MYPROC", 1, "restart", -1, "restart me");
    // Slot 5 has no defined record, so its name shows as Unknown process; type 3 is listed as
    // event, in message slot 2.
    std::snprintf(second, sizeof second, "%4i %-15s   %4i %-8s %7i %s", 5, "Unknown process", 2, "event", -1,
                  "to nobody");
    EXPECT_EQ(out, std::string("process              | message\n") +
                       "slot name            | slot type     segment\n" +
                       "---- --------------- | ---- -------- -------\n" + first + "\n" + second + "\n");

    // The restart message of the current slot, as SHOW MESSAGES TYPE RESTART.
    tool_context().tool_level_dispatch = false;
    tool_context().current_slot = kSlot;
    std::string text;
    // With current slot 2, the stored restart text comes back prefixed with "Message=".
    EXPECT_EQ(find_process_message(2, 0, false, &text), 0);
    EXPECT_EQ(text, "Message=restart me");
}

}  // namespace
