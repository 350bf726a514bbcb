// Process and register records of a MIB, and the process-local tokens that
// stand for the owner-only words of a process record.
#include "mib/mib_records.h"
#include "mib/mib_manager.h"
#include "mib/mib_view.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <unordered_map>

#include "base/status.h"
#include "oal/oal.h"
#include "platform/wake_word.h"

namespace mib {

namespace {

// The three things a token can stand for; each kind is looked up only by the accessor for that
// kind.
enum class TokenKind { kCallback, kLogHook, kText };

// Binds a token to the address of one process record; of callback, hook and text, only the member
// that matches kind is filled.
struct TokenEntry {
    const void* record;
    TokenKind kind;
    MibCommandCallback callback;
    MibLogHook hook;
    std::string text;
};

// Maps nonzero process-local numbers to entries, all under one mutex. A lookup succeeds only when
// both the record address and the kind match, so any other number found in a record's word yields
// nothing.
class TokenTable {
  public:
    // next_ skips 0, which means no token, and any number still in use, so a live token is never
    // handed out twice after wrap-around. For example, from UINT32_MAX the next try is 0, which is
    // skipped, then 1.
    uint32_t Add(TokenEntry entry) {
        std::lock_guard<std::mutex> guard(mutex_);
        do {
            ++next_;
        } while (next_ == 0 || entries_.count(next_) != 0);
        entries_.emplace(next_, std::move(entry));
        return next_;
    }
    // Calls fn with the entry when the token is bound to this record and kind.
    template <typename Fn>
    bool With(const void* record, uint32_t token, TokenKind kind, Fn fn) {
        // Token 0 is answered without taking the lock.
        if (token == 0) return false;
        std::lock_guard<std::mutex> guard(mutex_);
        auto it = entries_.find(token);
        if (it == entries_.end() || it->second.record != record || it->second.kind != kind) return false;
        // fn runs while the table mutex is held, so it only copies out of the entry.
        fn(it->second);
        return true;
    }
    void Release(const void* record, uint32_t token) {
        std::lock_guard<std::mutex> guard(mutex_);
        auto it = entries_.find(token);
        // An entry bound to a different record is left in place.
        if (it != entries_.end() && it->second.record == record) entries_.erase(it);
    }

  private:
    std::mutex mutex_;
    uint32_t next_ = 0;
    std::unordered_map<uint32_t, TokenEntry> entries_;
};

TokenTable& tokens() {
    // Because the table is never destroyed, lookups still work from code that runs during static
    // destruction.
    static TokenTable* table = new TokenTable;  // lives as long as the process
    return *table;
}

}  // namespace

// A null callback gets token 0, which Callback resolves to nullptr.
uint32_t LocalTokens::AddCallback(const void* record, MibCommandCallback callback) {
    if (callback == nullptr) return 0;
    return tokens().Add({record, TokenKind::kCallback, callback, nullptr, {}});
}

uint32_t LocalTokens::AddLogHook(const void* record, MibLogHook hook) {
    if (hook == nullptr) return 0;
    return tokens().Add({record, TokenKind::kLogHook, nullptr, hook, {}});
}

// Unlike callbacks and hooks, a text always gets a token; null is kept as an empty string.
uint32_t LocalTokens::AddText(const void* record, const char* text) {
    return tokens().Add({record, TokenKind::kText, nullptr, nullptr, text ? text : ""});
}

MibCommandCallback LocalTokens::Callback(const void* record, uint32_t token) {
    MibCommandCallback result = nullptr;
    tokens().With(record, token, TokenKind::kCallback, [&](TokenEntry& e) { result = e.callback; });
    return result;
}

MibLogHook LocalTokens::LogHook(const void* record, uint32_t token) {
    MibLogHook result = nullptr;
    tokens().With(record, token, TokenKind::kLogHook, [&](TokenEntry& e) { result = e.hook; });
    return result;
}

// When no entry matches, this returns false and leaves *text as it was.
bool LocalTokens::Text(const void* record, uint32_t token, std::string* text) {
    return tokens().With(record, token, TokenKind::kText, [&](TokenEntry& e) { *text = e.text; });
}

void LocalTokens::Release(const void* record, uint32_t token) {
    if (token != 0) tokens().Release(record, token);
}

}  // namespace mib

using mib::LocalTokens;

// Sets the words that Init leaves alone (command end word, definition time, tokens, 80-character
// text, flush severity) and then runs Init. Tokens are zeroed without being released, so this is
// only for a record that holds none.
void CMibProcess::Construct() {
    name_.Assign(nullptr);
    text256_.Assign(nullptr);
    text80_.Assign(nullptr);
    logfile_.Assign(nullptr);
    padding1_ = ' ';
    command_end_word_ = 0;
    defined_ = 0;
    callback_token_ = 0;
    log_hook_token_ = 0;
    flush_severity_ = ' ';
    Init();
}

// Returns the record to an unheld state: counting is off (-1), the command slot is free and the
// command text token is released. The callback and log-hook tokens, the command end word and the
// 80-character text are kept.
void CMibProcess::Init() {
    flags_ = 0;
    pid_ = 0;
    name_.Assign(nullptr);
    instance_ = -1;
    std::atomic_ref<int32_t>(activity_).store(-1, std::memory_order_relaxed);
    start_stamp_ = 0;
    idle_ticks_ = 0;
    command_pending_ = 0;
    command_slot_free_ = 1;
    command_status_ = 0;
    response_id_ = 0;
    text256_.Assign(nullptr);
    ReleaseCommandText();
    log_severity_ = 'D';
    event_severity_ = 'W';
    previous_mode_ = 0;
    mode_ = 0;
    wait_state_ = 0;
    live_ = 0;
    logfile_.Assign(nullptr);
}

void CMibProcess::Define(const char* name, int32_t instance, MibCommandCallback callback, MibLogHook log_hook,
                         bool take_pid, bool clear_first) {
    // A command stored for the record's previous holder that no process has
    // taken is withdrawn, not dropped: its issuer learns that it did not
    // complete instead of finding the slot free as after a completion.
    const bool command_open = command_pending_ != 0 || command_slot_free_ == 0;
    mode_ = 0;
    previous_mode_ = 0;
    // command_open has to be read before this, because Init resets the pending and slot-free flags
    // it tests.
    if (clear_first) Init();
    name_.Assign(name);
    instance_ = instance;
    // Tokens of an earlier definition by this process are released; a word
    // written by another process is simply overwritten.
    LocalTokens::Release(this, callback_token_);
    LocalTokens::Release(this, log_hook_token_);
    callback_token_ = LocalTokens::AddCallback(this, callback);
    log_hook_token_ = LocalTokens::AddLogHook(this, log_hook);
    std::atomic_ref<int32_t>(activity_).store(-1, std::memory_order_relaxed);
    wait_state_ = 0;
    idle_ticks_ = 0;
    command_pending_ = 0;
    command_slot_free_ = 1;
    // Advancing the end word wakes any AwaitCommandEnd caller, which then finds the slot free with
    // the withdrawn status.
    if (command_open) {
        command_status_ = kStatusCommandWithdrawn;
        mib::advance_wake_word(&command_end_word_);
    }
    // With take_pid false, both pid and start stamp stay 0.
    pid_ = take_pid ? static_cast<int32_t>(getpid()) : 0;
    start_stamp_ = take_pid ? oal_process_start_stamp(pid_) : 0;
    defined_ = static_cast<int32_t>(std::time(nullptr));
    ReleaseCommandText();
    // live_ is set as the last step of the definition.
    live_ = 1;
}

void CMibProcess::SetPid(int32_t pid) {
    pid_ = pid;
    start_stamp_ = pid > 0 ? oal_process_start_stamp(pid) : 0;
}

// Returns a mode only when it differs from the last one noted. Timeout and lost are never
// remembered: with Running noted and Timeout current, each call returns Timeout, and a return to
// Running yields 0.
int32_t CMibProcess::NoteModeChange() {
    int32_t mode = mode_;
    if (mode == 0 || mode == previous_mode_) return 0;
    if (mode != kModeTimeout && mode != kModeLost) previous_mode_ = mode;
    return mode;
}

int32_t CMibProcess::ExchangeWaitState(int32_t state) {
    int32_t old = wait_state_;
    wait_state_ = state;
    return old;
}

// A letter severity_rank does not know (negative rank) never reaches, on either side.
static bool reaches(char severity, char threshold) {
    int s = severity_rank(severity);
    int t = severity_rank(threshold);
    return s >= 0 && t >= 0 && s >= t;
}

bool CMibProcess::WillLog(char severity) const { return reaches(severity, log_severity_); }
bool CMibProcess::WillSendEvent(char severity) const { return reaches(severity, event_severity_); }

// The activity counter is advanced by every thread of the owner and taken by
// the monitor in another process, so every access is atomic: no count is lost
// and none is taken twice. It stops at INT32_MAX; -1 means counting is off.
static bool step_activity(int32_t& counter, bool from_off) {
    std::atomic_ref<int32_t> a(counter);
    int32_t cur = a.load(std::memory_order_relaxed);
    // Far from the limit one add does (no retries when threads contend);
    // near it, and from -1, a compare-exchange keeps the bounds exact.
    constexpr int32_t kFarFromLimit = INT32_MAX - (1 << 20);
    // Far below the limit a plain add cannot overflow, even with concurrent adds.
    if (cur >= 0 && cur < kFarFromLimit) {
        a.fetch_add(1, std::memory_order_relaxed);
        return true;
    }
    // On failure the compare-exchange reloads cur. The loop stops at INT32_MAX, and at -1 unless
    // from_off; from_off turns -1 into 0.
    while ((cur >= 0 || (from_off && cur == -1)) && cur < INT32_MAX) {
        if (a.compare_exchange_weak(cur, cur + 1, std::memory_order_relaxed)) return true;
    }
    return false;
}

void CMibProcess::CountActivity() { step_activity(activity_, false); }

// Returns -1 when counting was off; the exchange then also turns counting on, at 0.
int32_t CMibProcess::TakeActivityCount() {
    return std::atomic_ref<int32_t>(activity_).exchange(0, std::memory_order_relaxed);
}

// While waiting the ticks count down, otherwise they count up.
int32_t CMibProcess::StepIdleTicks(bool waiting) {
    idle_ticks_ += waiting ? -1 : 1;
    return idle_ticks_;
}

void CMibProcess::SetIdleTicks(int32_t value, bool waiting) { idle_ticks_ = waiting ? value : 0; }

// Marks the slot taken and the command pending; EndCommand later clears pending, and
// EndCommandWithStatus frees the slot.
bool CMibProcess::StartCommand(int32_t response_id) {
    if (!CanStartCommand()) return false;
    command_slot_free_ = 0;
    command_pending_ = 1;
    response_id_ = response_id;
    return true;
}

// The slot stays taken, so GetCommandResult still reports no result until EndCommandWithStatus.
bool CMibProcess::EndCommand() {
    if (!IsExecutingCommand()) return false;
    command_pending_ = 0;
    ReleaseCommandText();
    return true;
}

// The text is kept under a token so ExecutingCommand can show it until the command ends. Leading
// blanks, tabs, vertical tabs and carriage returns are skipped; without a callback the result is
// kStatusNotHandled.
int32_t CMibProcess::RunCommand(const char* text) {
    ReleaseCommandText();
    command_text_token_ = LocalTokens::AddText(this, text);
    const char* p = text ? text : "";
    while (*p == ' ' || *p == '\t' || *p == '\v' || *p == '\r') ++p;
    int32_t status = kStatusNotHandled;
    MibCommandCallback callback = LocalTokens::Callback(this, callback_token_);
    if (callback != nullptr) {
        std::string copy(p);  // the callback may change the text it is given
        status = callback(copy.data());
    }
    step_activity(activity_, true);  // also from -1 (off)
    return status;
}

// kStatusCommandContinues leaves the command open. A slot that is already free is ignored, so only
// the first ending sets the status and wakes waiters.
void CMibProcess::EndCommandWithStatus(int32_t status) {
    if (status == kStatusCommandContinues || command_slot_free_ != 0) return;
    command_status_ = status;
    ReleaseCommandText();
    command_pending_ = 0;
    command_slot_free_ = 1;
    mib::advance_wake_word(&command_end_word_);
}

// A command still taken or pending is withdrawn and its waiters are woken; a free slot stays as it
// is with its status.
void CMibProcess::ResetCommandState() {
    if (command_pending_ != 0 || command_slot_free_ == 0) {
        command_status_ = kStatusCommandWithdrawn;
        mib::advance_wake_word(&command_end_word_);
    }
    command_pending_ = 0;
    command_slot_free_ = 1;
}

uint32_t CMibProcess::CommandEndWord() const { return platform::load_wake_word(&command_end_word_); }

bool CMibProcess::AwaitCommandEnd(uint32_t seen, int timeout_ms) const {
    return platform::wait_wake_word(&command_end_word_, seen, timeout_ms);
}

// The status is written even while the command is open; only the return value says whether it is
// final.
bool CMibProcess::GetCommandResult(int32_t* status) const {
    if (status) *status = command_status_;
    return command_pending_ == 0 && command_slot_free_ != 0;
}

// Every open command ends here and its waiters are woken, whatever the mode.
void CMibProcess::SetExitStatus(int32_t status) {
    // A command still open when the process ends did not complete: a success
    // exit status must not reach its issuer as the command's success.
    command_status_ = status == 0 && command_slot_free_ == 0 ? kStatusEndedDuringCommand : status;
    ReleaseCommandText();
    command_pending_ = 0;
    command_slot_free_ = 1;
    mib::advance_wake_word(&command_end_word_);
    // A record whose mode is 0 keeps mode 0.
    if (mode_ == 0) return;
    if (status == 0)
        mode_ = (mode_ == kModeStopping || mode_ == kModeStopped) ? kModeStopped : kModeTerminated;
    else
        mode_ = kModeAlarm;
}

// For a registered instance, command_status_ holds this count instead of a command status.
int32_t CMibProcess::SetParameterRefs(int32_t count) {
    if (!IsRegisteredInstance()) return 0;
    command_status_ = count;
    return command_status_;
}

int32_t CMibProcess::AddParameterRefs(int32_t count) {
    if (!IsRegisteredInstance()) return 0;
    command_status_ += count;
    return command_status_;
}

int32_t CMibProcess::GetParameterRefs() const { return IsRegisteredInstance() ? command_status_ : 0; }

// For a registered class, response_id_ holds the owner slot, which GetOwnerSlot returns.
void CMibProcess::SetOwnerSlot(int32_t slot) {
    if (IsClass() && mode_ == kModeRegistered) response_id_ = slot;
}

int32_t CMibProcess::GetOwnerSlot() const { return IsKeptInstance() ? response_id_ : 0; }

void CMibProcess::SetText256(const char* text) {
    if (IsRegisteredInstance()) text256_.Assign(text);
}

void CMibProcess::SetText80(const char* text) {
    if (IsRegisteredInstance()) text80_.Assign(text);
}

std::string CMibProcess::GetText256() const { return IsKeptInstance() ? mib::field_text(text256_) : std::string(); }

std::string CMibProcess::GetText80() const { return IsKeptInstance() ? mib::field_text(text80_) : std::string(); }

std::string CMibProcess::ExecutingCommand() const {
    std::string text;
    LocalTokens::Text(this, command_text_token_, &text);
    return text;
}

void CMibProcess::ReleaseCommandText() {
    LocalTokens::Release(this, command_text_token_);
    command_text_token_ = 0;
}

// The three parts are joined into 120 bytes; anything longer is cut off.
void CMibProcess::CallLogHook(const char* a, const char* b, const char* c) const {
    MibLogHook hook = LocalTokens::LogHook(this, log_hook_token_);
    if (hook == nullptr) return;
    char buffer[120];
    std::snprintf(buffer, sizeof(buffer), "%s%s%s", a ? a : "", b ? b : "", c ? c : "");
    hook(buffer);
}

// Marker -1 shows '*', 0 shows '?', any other value a blank. Severity blanks show as '-' and NUL
// as a blank; attached and unmanaged records show '-' for both.
std::string CMibProcess::FormatShowLine(int marker, const char* (*mode_name)(int32_t)) const {
    std::string name = GetName();
    char label[40];
    if (instance_ != 0)
        std::snprintf(label, sizeof(label), "%s %d", name.c_str(), instance_);
    else
        std::snprintf(label, sizeof(label), "%s", name.c_str());
    char mark = marker == -1 ? '*' : (marker != 0 ? ' ' : '?');
    auto letter = [](char c) { return c == ' ' ? '-' : (c == 0 ? ' ' : c); };
    char log_letter = letter(log_severity_);
    char event_letter = letter(event_severity_);
    if (mode_ == kModeAttached || mode_ == kModeUnmanaged) log_letter = event_letter = '-';
    char when[32] = "(time error)";
    time_t t = defined_;
    struct tm broken;
    // If the time cannot be broken down, the line shows "(time error)".
    if (localtime_r(&t, &broken) != nullptr) std::strftime(when, sizeof(when), "%Y-%m-%d %H:%M:%S", &broken);
    const char* mode_text = mode_name ? mode_name(mode_) : "";
    char line[160];
    // A record without a pid leaves the pid and marker columns blank.
    if (pid_ != 0)
        std::snprintf(line, sizeof(line), "%-15s %10d %c %-10s %2c  %2c  %s", label, pid_, mark, mode_text, log_letter,
                      event_letter, when);
    else
        std::snprintf(line, sizeof(line), "%-15s %10s %c %-10s %2c  %2c  %s", label, "", ' ', mode_text, log_letter,
                      event_letter, when);
    return line;
}

void CMibRegisterEntry::Construct() {
    reserved_ = 0;
    countdown_ = -1;
    seconds_ = 0;
    milliseconds_ = 0;
    owner_slot_ = 0;
    polls_ = 0;
    timeout_flag_ = 0;
    key_.Assign(nullptr);
    text_.Assign(nullptr);
    std::memset(padding_, ' ', sizeof(padding_));
}

// Returns the countdown as it was before this tick and clears the polls. It counts down only if no
// poll came since the last tick and it is not -1 (off). For example, countdown 3 with 0 polls
// returns 3 and leaves 2; with 2 polls it returns 3 and stays 3.
int32_t CMibRegisterEntry::TickTimeout() {
    int32_t polls = polls_;
    polls_ = 0;
    int32_t countdown = countdown_;
    if (polls == 0 && countdown_ != -1) --countdown_;
    return countdown;
}

// Start at 10 s 900 ms and now 12 s 100 ms gives 2*1000 - 900 + 100 = 1200.
int64_t CMibRegisterEntry::ElapsedMs(int64_t now_seconds, int64_t now_ms) const {
    return (now_seconds - seconds_) * 1000 - milliseconds_ + now_ms;
}

// An invalid view or a slot without a record does not reject commands.
bool slot_mode_rejects_commands(const mib::MibView& view, int32_t slot) {
    const CMibProcess* record = view.valid() ? view.process(slot) : nullptr;
    if (record == nullptr) return false;
    switch (record->GetMode()) {
        case kModeStarting:
        case kModeAttached:
        case kModeTerminated:
        case kModeAlarm:
        case kModeTimeout:
        case kModeLost:
        case kModeUnmanaged:
            return true;
        default:
            return false;
    }
}

// Register entries are numbered from 1 to the count; the first owned entry found ends the scan.
bool slot_owns_register_entry(const mib::MibView& view, int32_t slot) {
    if (!view.valid()) return false;
    for (int32_t i = 1; i <= view.counts().registers; ++i) {
        if (view.register_entry(i)->GetOwnerSlot() == slot) return true;
    }
    return false;
}
