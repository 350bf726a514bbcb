/*
 * Tests the MIB record code on a MemoryMib laid out in ordinary memory. The records covered are
 * process records (mode changes, exit statuses, counters, class flags, log severity), the command
 * cycle through per-process callbacks kept as small tokens, register-entry timeouts, and the slot
 * helpers that decide whether a slot refuses commands or owns a register entry. Each test builds
 * its own small MIB. The only state the tests share is the two globals that the callbacks write.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>

#include "base/status.h"
#include "mib/mib_records.h"
#include "mib_test_util.h"

namespace {

// record_command and record_hook write these, so the tests can see what text reached each
// callback. The 7 returned here is the value RunCommand is expected to pass back.
std::string g_seen;
int32_t record_command(char* text) {
    g_seen = text;
    return 7;
}
std::string g_hooked;
void record_hook(const char* text) { g_hooked = text; }

}  // namespace

TEST(MibProcess, ModeChangesAndExitStatus) {
    MemoryMib m(MemoryMib::Small());
    CMibProcess* p = m.view.process(1);
    p->Define("SUB_PROG", 1, nullptr, nullptr, true, true);
    EXPECT_EQ(p->GetPid(), getpid());
    EXPECT_EQ(p->GetName(), "SUB_PROG");
    // Each NoteModeChange is checked right after a SetMode. Going back to 8 after kModeTimeout
    // reports 0, and the previous mode then reads 8.
    p->SetMode(8);
    EXPECT_EQ(p->NoteModeChange(), 8);
    p->SetMode(kModeTimeout);
    EXPECT_EQ(p->NoteModeChange(), 12);
    p->SetMode(8);
    EXPECT_EQ(p->NoteModeChange(), 0);
    EXPECT_EQ(p->GetPreviousMode(), 8);

    struct Case {
        int32_t mode, status, expected;
    };
    // SetExitStatus sets the mode from the current one. kModeStopping becomes kModeStopped. Mode 8
    // becomes kModeTerminated on status 0 and kModeAlarm on status 5. Mode 0 stays 0.
    for (Case c :
         {Case{kModeStopping, 0, kModeStopped}, Case{8, 0, kModeTerminated}, Case{8, 5, kModeAlarm}, Case{0, 0, 0}}) {
        p->SetMode(c.mode);
        p->SetExitStatus(c.status);
        EXPECT_EQ(p->GetMode(), c.expected) << c.mode << "/" << c.status;
    }

    // An exit while a command is open ends that command as cut short; an
    // exit status that is not 0 is kept as it is.
    struct OpenCase {
        bool command_open;
        int32_t status, command_status;
    };
    for (OpenCase c : {OpenCase{false, 0, 0}, OpenCase{true, 0, kStatusEndedDuringCommand}, OpenCase{true, 5, 5}}) {
        p->SetMode(8);
        p->ResetCommandState();
        if (c.command_open) {
            ASSERT_TRUE(p->StartCommand(3));
        }
        p->SetExitStatus(c.status);
        // status starts at 1, so a result of 0 can only come from GetCommandResult.
        int32_t status = 1;
        EXPECT_TRUE(p->GetCommandResult(&status));
        EXPECT_EQ(status, c.command_status) << c.command_open << "/" << c.status;
        EXPECT_EQ(p->GetMode(), c.status == 0 ? kModeTerminated : kModeAlarm);
    }
}

TEST(MibProcess, CommandCycleThroughProcessLocalCallback) {
    MemoryMib m(MemoryMib::Small());
    CMibProcess* p = m.view.process(2);
    p->Define("APP", 0, record_command, record_hook, true, true);
    // The shared words hold small tokens, not addresses of this process.
    EXPECT_NE(p->callback_token_, 0u);
    EXPECT_NE(p->log_hook_token_, 0u);
    EXPECT_TRUE(p->StartCommand(5));
    EXPECT_FALSE(p->StartCommand(6));
    EXPECT_TRUE(p->IsExecutingCommand());
    // The callback sees the text without its leading space, tab and carriage return.
    // ExecutingCommand keeps the text as given, and RunCommand returns the callback's 7.
    EXPECT_EQ(p->RunCommand(" \t\rSHOW VERSION"), 7);
    EXPECT_EQ(g_seen, "SHOW VERSION");
    EXPECT_EQ(p->ExecutingCommand(), " \t\rSHOW VERSION");
    EXPECT_EQ(p->activity_, 0);  // counted also from -1
    EXPECT_TRUE(p->EndCommand());
    EXPECT_EQ(p->ExecutingCommand(), "");
    // kStatusCommandContinues keeps the slot busy. Only the later status 3 frees it and becomes
    // the command result.
    p->EndCommandWithStatus(kStatusCommandContinues);
    EXPECT_FALSE(p->IsCommandSlotFree());
    p->EndCommandWithStatus(3);
    int32_t status = 0;
    EXPECT_TRUE(p->GetCommandResult(&status));
    EXPECT_EQ(status, 3);

    // A 200-character first part reaches the hook cut to 119 characters.
    std::string longer(200, 'x');
    p->CallLogHook(longer.c_str(), "b", "c");
    EXPECT_EQ(g_hooked.size(), 119u);
}

TEST(MibProcess, WordsFromAnotherRecordOrProcessAreNeverCalled) {
    MemoryMib m(MemoryMib::Small());
    CMibProcess* owner = m.view.process(1);
    owner->Define("OWNER", 0, record_command, nullptr, true, true);
    CMibProcess* other = m.view.process(2);
    other->Define("OTHER", 0, nullptr, nullptr, true, true);
    // A word copied from another record, or written with an arbitrary value
    // (as another process could), finds no callback.
    other->callback_token_ = owner->callback_token_;
    EXPECT_EQ(other->RunCommand("X"), kStatusNotHandled);
    other->callback_token_ = 0xdeadbeef;
    EXPECT_EQ(other->RunCommand("X"), kStatusNotHandled);
    other->log_hook_token_ = owner->callback_token_;
    other->CallLogHook("a", "b", "c");  // nothing to call, nothing happens
}

TEST(MibProcess, CountersAndClassRecords) {
    MemoryMib m(MemoryMib::Small());
    CMibProcess* p = m.view.process(3);
    // Before Define, a single CountActivity reads back as -1, and no parameter references are
    // held.
    p->CountActivity();
    EXPECT_EQ(p->activity_, -1);
    EXPECT_EQ(p->GetParameterRefs(), 0);
    p->Define("CLASS", 0, nullptr, nullptr, false, true);
    // With kClassBit set in the flags and the mode at kModeRegistered, the record reads as a class
    // instance. The parameter reference count is then set to 2 and raised by 3 to 5.
    p->SetFlags(CMibProcess::kClassBit | 5);
    p->SetMode(kModeRegistered);
    EXPECT_TRUE(p->IsClassInstance());
    EXPECT_EQ(p->SetParameterRefs(2), 2);
    EXPECT_EQ(p->AddParameterRefs(3), 5);
    p->SetOwnerSlot(4);
    EXPECT_EQ(p->GetOwnerSlot(), 4);
    p->SetText80("short text");
    EXPECT_EQ(p->GetText80(), "short text");
    EXPECT_TRUE(p->WillLog('E'));
    p->SetLogSeverity('W');
    EXPECT_FALSE(p->WillLog('I'));
    EXPECT_TRUE(p->WillLog('F'));
}

TEST(MibRegisterEntry, TickTimeout) {
    MemoryMib m(MemoryMib::Small());
    CMibRegisterEntry* r = m.view.register_entry(1);
    r->SetTimeout(3);
    // Right after SetTimeout(3), a tick returns 3 and lowers countdown_ to 2. With a CountPoll in
    // between, the tick returns 3 and countdown_ stays at 3.
    EXPECT_EQ(r->TickTimeout(), 3);
    EXPECT_EQ(r->countdown_, 2);
    r->SetTimeout(3);
    r->CountPoll();
    EXPECT_EQ(r->TickTimeout(), 3);
    EXPECT_EQ(r->countdown_, 3);
    r->SetRegistrationTime(100, 900);
    // ElapsedMs is computed against the two parts given to SetRegistrationTime. Here 101 and 100,
    // against 100 and 900, give 200.
    EXPECT_EQ(r->ElapsedMs(101, 100), 200);
}

TEST(MibProcess, SlotHelpersForSetProcess) {
    MemoryMib m(MemoryMib::Small());
    CMibProcess* p = m.view.process(1);
    p->Define("SUB_PROG", 0, nullptr, nullptr, true, true);
    // The first seven modes refuse commands. The server, running, stopping and registered modes
    // accept them.
    const struct {
        int32_t mode;
        bool rejects;
    } modes[] = {{kModeStarting, true},    {kModeAttached, true},  {kModeTerminated, true}, {kModeAlarm, true},
                 {kModeTimeout, true},     {kModeLost, true},      {kModeUnmanaged, true},  {QE_MODE_SERVER, false},
                 {QE_MODE_RUNNING, false}, {kModeStopping, false}, {kModeRegistered, false}};
    for (const auto& c : modes) {
        p->SetMode(c.mode);
        EXPECT_EQ(slot_mode_rejects_commands(m.view, 1), c.rejects) << c.mode;
    }
    // Slots outside the table are not valid and refuse nothing.
    p->SetMode(kModeLost);
    EXPECT_FALSE(slot_mode_rejects_commands(m.view, 0));
    EXPECT_FALSE(slot_mode_rejects_commands(m.view, m.view.counts().processes + 1));

    // No register entry names slot 1 until the last entry's owner slot is set to 1. Slot 2 still
    // owns none.
    EXPECT_FALSE(slot_owns_register_entry(m.view, 1));
    m.view.register_entry(m.view.counts().registers)->SetOwnerSlot(1);
    EXPECT_TRUE(slot_owns_register_entry(m.view, 1));
    EXPECT_FALSE(slot_owns_register_entry(m.view, 2));
}
