// Process and register records of a MIB.
//
// A process record (520 bytes) is the shared state of one attached process,
// registered class or class instance; a register record (160 bytes) is one
// registered object. Three words of a process record belong to its owning
// process alone: its command callback, its log hook and the command text it
// is executing. They hold tokens that mean something only inside that
// process (see mib::LocalTokens); the callback, hook and text stay in
// process memory, so nothing is ever called or freed through a word read
// from shared memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "base/status.h"
#include "mib/mib_layout.h"
#include "qe_api.h"

using MibCommandCallback = qe_command_callback_t;
using MibLogHook = qe_log_hook_t;

inline constexpr int32_t kModeNomode = 0;
inline constexpr int32_t kModeStarting = 1;
inline constexpr int32_t kModeAttached = 9;
inline constexpr int32_t kModeTerminated = 10;
inline constexpr int32_t kModeAlarm = 11;
inline constexpr int32_t kModeTimeout = 12;
inline constexpr int32_t kModeLost = 13;
inline constexpr int32_t kModeStopping = 14;
inline constexpr int32_t kModeStopped = 15;
inline constexpr int32_t kModeUnmanaged = 16;
inline constexpr int32_t kModeRegistered = 17;

class CMibProcess {
  public:
    int32_t wait_state_;
    int32_t defined_;
    int32_t instance_;
    int32_t pid_;
    // Start stamp of the process `pid_` names (oal_process_start_stamp);
    // 0 when not known.
    uint32_t start_stamp_;
    int32_t activity_;
    int32_t idle_ticks_;
    int32_t command_status_;
    uint32_t callback_token_;
    uint32_t log_hook_token_;
    int32_t flags_;
    int32_t command_pending_;
    int32_t command_slot_free_;
    int32_t response_id_;
    int32_t previous_mode_;
    int32_t mode_;
    FixedString<15> name_;
    FixedString<256> text256_;
    FixedString<80> text80_;
    char padding1_;
    uint32_t command_text_token_;
    char log_severity_;
    char event_severity_;
    char flush_severity_;
    char live_;
    FixedString<92> logfile_;
    // Moves on each time the record's command ends; an issuer sleeps on it
    // (a wake word) until its command's end instead of polling the record.
    uint32_t command_end_word_;

    static constexpr int32_t kClassBit = 32;
    static constexpr int32_t kMmBit = 16;
    static constexpr int32_t kClassInstanceKind = 5;

    // Blanks every text field, then Init.
    void Construct();
    void Init();
    void Define(const char* name, int32_t instance, MibCommandCallback callback, MibLogHook log_hook, bool take_pid,
                bool clear_first);

    bool IsFree() const { return mode_ == kModeNomode; }
    // The process has detached: the record holds its final mode.
    bool HasEnded() const { return mode_ == kModeTerminated || mode_ == kModeAlarm || mode_ == kModeStopped; }
    std::string GetName() const { return mib::field_text(name_); }
    void SetLogfileName(const char* name) { logfile_.Assign(name); }
    std::string GetLogfileName() const { return mib::field_text(logfile_); }
    static constexpr size_t MaxLogfileName() { return decltype(logfile_)::kWidth; }

    int32_t GetMode() const { return mode_; }
    void SetMode(int32_t mode) { mode_ = mode; }
    int32_t NoteModeChange();
    int32_t GetPreviousMode() const { return previous_mode_; }
    int32_t ExchangeWaitState(int32_t state);
    int32_t GetPid() const { return pid_; }
    uint32_t GetStartStamp() const { return start_stamp_; }
    // The pid with that process's start stamp.
    void SetPid(int32_t pid);

    int32_t GetFlags() const { return flags_; }
    void SetFlags(int32_t flags) { flags_ = flags; }
    bool IsClass() const { return (flags_ & kClassBit) != 0; }
    bool IsProcess() const { return !IsClass(); }
    bool IsClassInstance() const { return IsClass() && (flags_ & 15) == kClassInstanceKind; }

    void SetLogSeverity(char s) { log_severity_ = s; }
    void SetEventSeverity(char s) { event_severity_ = s; }
    void SetHistoryFlushSeverity(char s) { flush_severity_ = s; }
    bool WillLog(char severity) const;
    bool WillSendEvent(char severity) const;

    void CountActivity();
    int32_t TakeActivityCount();
    int32_t StepIdleTicks(bool waiting);
    void SetIdleTicks(int32_t value, bool waiting);
    bool IsDetached() const { return live_ == 0; }
    void MarkDetached() { live_ = 0; }

    // Whether StartCommand would take a command now (none pending, slot free).
    bool CanStartCommand() const { return command_pending_ == 0 && command_slot_free_ != 0; }
    bool StartCommand(int32_t response_id);
    bool IsExecutingCommand() const { return command_pending_ != 0 && command_slot_free_ == 0; }
    bool EndCommand();
    int32_t RunCommand(const char* text);
    void EndCommandWithStatus(int32_t status);
    bool GetCommandResult(int32_t* status) const;
    bool IsCommandSlotFree() const { return command_slot_free_ != 0; }
    void MarkCommandSlotFree() { command_slot_free_ = 1; }
    // Frees the command state; a command the record still held is withdrawn:
    // its status says so and the command end word moves on.
    void ResetCommandState();
    // The identity of the command the record holds (or takes next): the
    // command end word, which moves on at every end or withdrawal of a
    // command. Read under the MIB lock when the command is stored.
    uint32_t CommandIdentity() const { return CommandEndWord(); }
    // Whether the record still holds the command of that identity.
    bool HoldsCommand(uint32_t identity) const { return !IsCommandSlotFree() && CommandEndWord() == identity; }
    // The tag that the responses to a command of that identity carry in
    // their message slots (never 0, which marks a response of no command).
    static uint16_t ResponseTag(uint32_t identity) { return static_cast<uint16_t>(identity % 65535U + 1U); }
    void SetCommandStatus(int32_t status) { command_status_ = status; }
    int32_t GetCommandStatus() const { return command_status_; }
    int32_t GetResponseId() const { return response_id_; }
    void SetExitStatus(int32_t status);
    // The command end word as it is now, and a sleep of at most `timeout_ms`
    // while it still holds `seen`: true when it moved on (or may have).
    uint32_t CommandEndWord() const;
    bool AwaitCommandEnd(uint32_t seen, int timeout_ms) const;

    int32_t SetParameterRefs(int32_t count);
    int32_t AddParameterRefs(int32_t count);
    int32_t GetParameterRefs() const;
    void SetOwnerSlot(int32_t slot);
    int32_t GetOwnerSlot() const;
    void SetText256(const char* text);
    void SetText80(const char* text);
    std::string GetText256() const;
    std::string GetText80() const;

    // The command text being executed (only in its owning process).
    std::string ExecutingCommand() const;
    void CallLogHook(const char* a, const char* b, const char* c) const;
    // The SHOW PROCESSES line; mode_name turns a mode into its name.
    std::string FormatShowLine(int marker, const char* (*mode_name)(int32_t)) const;

  private:
    bool IsRegisteredInstance() const { return IsClassInstance() && mode_ == kModeRegistered; }
    bool IsKeptInstance() const { return IsClassInstance() && (mode_ == kModeRegistered || mode_ == kModeTerminated); }
    void ReleaseCommandText();
};
static_assert(sizeof(CMibProcess) == kMibProcessSize);
static_assert(offsetof(CMibProcess, defined_) == 4);
static_assert(offsetof(CMibProcess, instance_) == 8);
static_assert(offsetof(CMibProcess, pid_) == 12);
static_assert(offsetof(CMibProcess, start_stamp_) == 16);
static_assert(offsetof(CMibProcess, activity_) == 20);
static_assert(offsetof(CMibProcess, idle_ticks_) == 24);
static_assert(offsetof(CMibProcess, command_status_) == 28);
static_assert(offsetof(CMibProcess, callback_token_) == 32);
static_assert(offsetof(CMibProcess, log_hook_token_) == 36);
static_assert(offsetof(CMibProcess, flags_) == 40);
static_assert(offsetof(CMibProcess, command_pending_) == 44);
static_assert(offsetof(CMibProcess, command_slot_free_) == 48);
static_assert(offsetof(CMibProcess, response_id_) == 52);
static_assert(offsetof(CMibProcess, previous_mode_) == 56);
static_assert(offsetof(CMibProcess, mode_) == 60);
static_assert(offsetof(CMibProcess, name_) == 64);
static_assert(offsetof(CMibProcess, text256_) == 79);
static_assert(offsetof(CMibProcess, text80_) == 335);
static_assert(offsetof(CMibProcess, padding1_) == 415);
static_assert(offsetof(CMibProcess, command_text_token_) == 416);
static_assert(offsetof(CMibProcess, log_severity_) == 420);
static_assert(offsetof(CMibProcess, event_severity_) == 421);
static_assert(offsetof(CMibProcess, flush_severity_) == 422);
static_assert(offsetof(CMibProcess, live_) == 423);
static_assert(offsetof(CMibProcess, logfile_) == 424);
static_assert(offsetof(CMibProcess, command_end_word_) == 516);

class CMibRegisterEntry {
  public:
    int32_t reserved_;
    int32_t countdown_;
    int32_t seconds_;
    int32_t milliseconds_;
    int32_t owner_slot_;
    int32_t polls_;
    int32_t timeout_flag_;
    FixedString<97> key_;
    FixedString<32> text_;
    char padding_[3];

    void Construct();
    int32_t GetOwnerSlot() const { return owner_slot_; }
    void SetOwnerSlot(int32_t slot) { owner_slot_ = slot; }
    void SetTimeout(int32_t ticks) {
        countdown_ = ticks;
        timeout_flag_ = 1;
    }
    void InitTimeout(int32_t ticks) {
        countdown_ = ticks;
        timeout_flag_ = 0;
    }
    void ClearTimeout() { countdown_ = -1; }
    void CountPoll() { ++polls_; }
    int32_t TickTimeout();
    void SetRegistrationTime(int32_t seconds, int32_t milliseconds) {
        seconds_ = seconds;
        milliseconds_ = milliseconds;
    }
    int64_t ElapsedMs(int64_t now_seconds, int64_t now_ms) const;
    void SetKey(const char* key) { key_.Assign(key); }
    void SetText(const char* text) { text_.Assign(text); }
    std::string GetKey() const { return mib::field_text(key_); }
    std::string GetText() const { return mib::field_text(text_); }
};
static_assert(sizeof(CMibRegisterEntry) == kMibRegisterSize);
static_assert(offsetof(CMibRegisterEntry, countdown_) == 4);
static_assert(offsetof(CMibRegisterEntry, seconds_) == 8);
static_assert(offsetof(CMibRegisterEntry, milliseconds_) == 12);
static_assert(offsetof(CMibRegisterEntry, owner_slot_) == 16);
static_assert(offsetof(CMibRegisterEntry, polls_) == 20);
static_assert(offsetof(CMibRegisterEntry, timeout_flag_) == 24);
static_assert(offsetof(CMibRegisterEntry, key_) == 28);
static_assert(offsetof(CMibRegisterEntry, text_) == 125);
static_assert(offsetof(CMibRegisterEntry, padding_) == 157);

namespace mib {
class MibView;
}

// True when the slot is a process slot of the MIB and its record's mode
// refuses commands: Starting, Attached, Terminated, Alarm, Timeout, Lost or
// Unmanaged.
bool slot_mode_rejects_commands(const mib::MibView& view, int32_t slot);
// True when some register record of the MIB is owned by the slot.
bool slot_owns_register_entry(const mib::MibView& view, int32_t slot);

namespace mib {

// Severity order D < I < S < W < E < F; -1 for other characters.

// Process-local tokens for the owner-only words of process records. A
// token is bound to the record (its address in this process's view) it was
// issued for; a lookup through any other record, or of a word written by
// another process, finds nothing.
class LocalTokens {
  public:
    static uint32_t AddCallback(const void* record, MibCommandCallback callback);
    static uint32_t AddLogHook(const void* record, MibLogHook hook);
    static uint32_t AddText(const void* record, const char* text);
    static MibCommandCallback Callback(const void* record, uint32_t token);
    static MibLogHook LogHook(const void* record, uint32_t token);
    static bool Text(const void* record, uint32_t token, std::string* text);
    static void Release(const void* record, uint32_t token);
};

}  // namespace mib
