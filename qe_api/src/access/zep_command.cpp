// The remote command state machine: settings, the command slots, the
// shared state objects and the command list.
#include "access/zep_command.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>

#include "base/qev_trace.h"
#include "base/status.h"
#include "commands/command_env.h"
#include "commands/command_routing.h"
#include "commands/command_send.h"
#include "drumvelle_common/str_util.h"
#include "mib/mib_records.h"
#include "process/process_slots.h"
#include "qe_api.h"
#include "operator/tool_context.h"
#include "operator/tool_language.h"
#include "operator/tool_process.h"

namespace {

// Runs the remote commands that ZEP receives as a state machine per command. CommandList owns a
// fixed number of ZEPCommand slots and one set of state objects that they all share, and each
// command's state_ points at its current state. NewCommand parses the text in the Empty state and
// starts ExecuteMIB. Each doAction call then steps every busy command through ExecuteMIB (pick the
// next marked MIB and mark the matching process slots), ExecuteProcess (run executors, send to a
// process or hand it to the dispatcher) and WaitForProcess (poll the record's command result)
// until no MIB is left. FinalResponsesPass, NextTimedOut and NextFinished then return each
// command's consumer and reset the slot.
constexpr size_t kNameMax = 15;
constexpr size_t kInstanceMax = 49;
constexpr size_t kAliveMessageMax = 79;
constexpr size_t kDispatcherTextMax = 1023;
// These sentinels in waited_slot_ and waited_mib_ mean that no process is being awaited, and
// WaitForProcess and TakeTimeoutText test for them.
constexpr int32_t kNoSlot = -1;
constexpr int32_t kNoMib = -999;
// The buffer size passed to cmdenv::get_config for every setting value.
constexpr int32_t kSettingSize = 132;

void zep_trace(const std::string& text) { qetool::trace(qev_trace_zep, text); }
void respond(const std::string& text) { qetool::respond(text); }

// A positive number setting; a failed lookup or 0 gives the default.
int32_t number_setting(const char* name, const char* default_text, int32_t default_value) {
    std::string value;
    // A failed lookup returns the default without reading the value, and a number that is not
    // above 0 falls back as well, so every setting read here is positive.
    if (cmdenv::get_config(name, default_text, &value, kSettingSize) != 0) return default_value;
    const int32_t number = qetool::number_of(value.c_str());
    return number > 0 ? number : default_value;
}

// The word is matched on its leading letters, so "-APPLICATION" passes the "APP" test and "STATUS"
// passes "STA".
bool starts_nocase(const std::string& text, const char* prefix) { return str_prefix_nocase(prefix, text.c_str()) != 0; }

// Returns text.size() when only blanks remain, so callers check pos against the size before they
// index.
size_t skip_blanks(const std::string& text, size_t pos) {
    while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t')) ++pos;
    return pos;
}

// The word at pos (up to a blank); pos moves past it.
std::string next_word(const std::string& text, size_t* pos) {
    // At the end of the text this yields an empty word and leaves pos at text.size().
    size_t start = skip_blanks(text, *pos);
    size_t end = start;
    while (end < text.size() && text[end] != ' ' && text[end] != '\t') ++end;
    *pos = end;
    return text.substr(start, end - start);
}

// A word that starts with '*' or '%' (any instance) or is all digits is an instance. "12a" is not
// one, so it is left to begin the command part.
bool is_instance_word(const std::string& word) {
    if (word.empty()) return false;
    if (word[0] == '*' || word[0] == '%') return true;
    return std::all_of(word.begin(), word.end(), [](unsigned char c) { return std::isdigit(c) != 0; });
}

// "-APP <application> -INS <instance>" at the start of the text (the
// command then continues after them); false when it is not there.
bool application_part(const std::string& text, std::string* application, std::string* instance, size_t* rest) {
    // Example: "-APP SAP -INS 01 STATUS" gives "SAP" and "01", with *rest just after "01". When
    // the result is false, the outputs may be partly written, and the caller overwrites them.
    size_t pos = skip_blanks(text, 0);
    if (pos >= text.size() || text[pos] != '-') return false;
    std::string word = next_word(text, &pos);
    // word starts with '-', so substr(1) is valid; a lone "-" leaves an empty word, which fails
    // the prefix test.
    if (!starts_nocase(word.substr(1), "APP")) return false;
    *application = next_word(text, &pos);
    pos = skip_blanks(text, pos);
    if (application->empty() || pos >= text.size() || text[pos] != '-') return false;
    word = next_word(text, &pos);
    if (!starts_nocase(word.substr(1), "INS")) return false;
    *instance = next_word(text, &pos);
    if (instance->empty()) return false;
    *rest = pos;
    return true;
}

// The MIB's own name comes first and the requested, possibly wildcarded, text second, each passed
// with its explicit length.
bool wildcard_match(const std::string& name, const std::string& pattern) {
    return str_match_wildcard(name.c_str(), static_cast<int>(name.size()), pattern.c_str(),
                              static_cast<int>(pattern.size())) != 0;
}

// The slot of the MIB's dispatcher (QEV_DISPATCHER 0 in mode Server), or 0.
int32_t dispatcher_slot(int32_t mib_index) {
    // Process slots run from 1 to the process count, so 0 can serve as "no dispatcher". The first
    // record that matches name, instance 0 and server mode wins.
    CMibDescriptor* d = mib_get_descriptor(mib_index);
    if (d == nullptr || !d->IsConnected()) return 0;
    for (int32_t slot = 1; slot <= d->view_.counts().processes; ++slot) {
        CMibProcess* record = d->view_.process(slot);
        if (record == nullptr || record->IsFree()) continue;
        if (record->GetName() == "QEV_DISPATCHER" && record->instance_ == 0 && record->GetMode() == QE_MODE_SERVER)
            return slot;
    }
    return 0;
}

// True for an instance beginning with '*' or '%' or a name ending in '*'. Matching then takes
// every instance, and the error text shows " *".
bool any_instance(const ZEPCommand& c) {
    return (!c.target_instance_.empty() && (c.target_instance_[0] == '*' || c.target_instance_[0] == '%')) ||
           (!c.target_name_.empty() && c.target_name_.back() == '*');
}

// mib_marks_ holds 0 (not selected), 1 (still to be served) or 2 (served). The lowest pending
// index comes first, and the loops call this again after setting a mark to 2.
int32_t first_marked_mib(const ZEPCommand& c) {
    for (int32_t i = 0; i < kMibDescriptorCount; ++i)
        if (c.mib_marks_[i] == 1) return i;
    return -1;
}

// The keep-alive and time-out countdowns; true when the command timed out.
bool tick(ZEPCommand& c, int32_t elapsed_ms) {
    // Example with interval 10000 and steps of 4000 ms: 6000, 2000, -2000, and then the alive
    // message goes out and the count is back at 10000. Once timeout_ms_ drops below 1 it stops
    // counting, and every later call reports a time-out.
    const ZepCommandSettings& s = c.list_->settings();
    if (c.alive_flag_ != 0) {
        if (c.alive_ms_ > 0) c.alive_ms_ -= elapsed_ms;
        if (c.alive_ms_ < 1) {
            respond(s.alive_message);
            c.alive_ms_ = s.alive_interval_ms;
        }
    }
    if (c.timeout_ms_ > 0) c.timeout_ms_ -= elapsed_ms;
    return c.timeout_ms_ < 1;
}

// A send that found its process busy is made again on a later step,
// kSendRetryMs on, up to kSendAttempts tries; true while it is to be.
bool try_again_later(ZEPCommand& c, int32_t status) {
    // Each busy status while send_tries_ is below kSendAttempts sets next_try_ and defers the
    // send. The last busy status, or any other status, clears the count, and the caller handles
    // that status itself.
    if (status == kStatusBusy && ++c.send_tries_ < kSendAttempts) {
        c.next_try_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(kSendRetryMs);
        return true;
    }
    c.send_tries_ = 0;
    return false;
}

void dispatch_failed(int32_t status) {
    respond("Error: when dispatching command");
    qetool::print_status_text(status, nullptr);
}

// With waited_slot_ at kNoSlot, WaitForProcess goes straight back to ExecuteProcess.
void forget_waited(ZEPCommand& c) {
    c.waited_slot_ = kNoSlot;
    c.waited_mib_ = kNoMib;
    c.waited_busy_ = false;
    c.waited_pid_ = 0;
    c.waited_identity_ = 0;
    c.waited_label_.clear();
}

// The command was just stored at the record of the waited slot: the
// process that took it and the command's identity there.
void note_taken(ZEPCommand& c) {
    // The identity comes from op_sent_command when it gives one, else from the record. The pid and
    // the label are used later to notice that the process is gone and to name it.
    const CMibProcess* record = qetool::record_of(c.waited_mib_, c.waited_slot_);
    if (record == nullptr) return;
    c.waited_pid_ = record->GetPid();
    if (!op_sent_command(c.waited_mib_, c.waited_slot_, &c.waited_identity_))
        c.waited_identity_ = record->CommandIdentity();
    c.waited_label_ = qetool::process_label(record);
}

// Whether the process that took the command is gone: ended, or its record
// freed or held by another process.
bool waited_process_gone(const ZEPCommand& c, const CMibProcess* record) {
    // A pid of 0 (note_taken did not run, as after a busy send) never counts as gone. A record
    // holding another pid means that its slot was taken over.
    if (c.waited_pid_ <= 0) return false;
    return record->IsFree() || record->GetPid() != c.waited_pid_ || !qe::process_alive(c.waited_pid_);
}

// The process that took the command is gone before the record showed the
// command's end: the command ended just before (its status in `status`), or
// it never completes (the record is let go of it). True in the second case.
bool take_back_command(ZEPCommand& c, CMibProcess* record, int32_t* status) {
    // The identity test and the reset are made under the MIB lock. When the record no longer holds
    // this identity, the command ended just before, and its own result is read instead.
    CQEVMIBLock lock(c.waited_mib_, __FILE__, __LINE__);
    if (!record->HoldsCommand(c.waited_identity_)) {
        record->GetCommandResult(status);
        return false;
    }
    record->ResetCommandState();
    *status = kStatusEndedDuringCommand;
    return true;
}

// Runs the command part through the command tool's executors in a MIB with
// a process (0: none) as current.
void run_executors(const ZEPCommand& c, int32_t mib_index, int32_t slot) {
    // The current slot is set only for the executors' run and is put back to 0, so later steps run
    // with no current process.
    tool_context().current_slot = slot;
    const int32_t status = run_in_mib(mib_index, c.command_part_.c_str(), c.patrol_);
    tool_context().current_slot = 0;
    if (!status_success(status)) dispatch_failed(status);
}

}  // namespace

// ---- Settings ------------------------------------------------------------------

ZepCommandSettings read_zep_command_settings() {
    // The numbers are in seconds and are turned into ms: the defaults 60 and 10 give 60000 and
    // 10000. An alive message that fails to load or is empty keeps ZepCommandSettings' own value;
    // any other is cut to 79 characters.
    ZepCommandSettings s;
    s.timeout_ms = number_setting("/QEV_ZEP_COMMAND_TIMEOUT", "60", 60) * 1000;
    s.alive_interval_ms = number_setting("/QEV_ZEP_COMMAND_RESPONSE_ALIVE_INTERVAL", "10", 10) * 1000;
    std::string message;
    if (cmdenv::get_config("/QEV_ZEP_COMMAND_RESPONSE_ALIVE_MESSAGE", "still executing...", &message, kSettingSize) ==
            0 &&
        !message.empty()) {
        s.alive_message = message.substr(0, kAliveMessageMax);
    }
    s.max_commands = number_setting("/QEV_ZEP_MAX_COMMANDS", "25", 25);
    s.sync_wait_ms = number_setting("/QEV_ZEP_SYNC_COMMAND_WAIT", "100", 100);
    return s;
}

// Example: name "APP_X", instance "3" and command "STOP" give EXECUTE COMMAND STRING ".APP_X 3
// STOP". A text that holds double quotes is wrapped in single ones. Holding both kinds, or an
// inner text over 1023 characters, gives false.
bool zep_dispatcher_text(const std::string& name, const std::string& instance, const std::string& command,
                         std::string* out) {
    const std::string inner = "." + name + " " + instance + " " + command;
    const bool has_double = inner.find('"') != std::string::npos;
    const bool has_single = inner.find('\'') != std::string::npos;
    if ((has_double && has_single) || inner.size() > kDispatcherTextMax) return false;
    const char quote = has_double ? '\'' : '"';
    *out = std::string("EXECUTE COMMAND STRING ") + quote + inner + quote;
    return true;
}

// ---- The states -------------------------------------------------------------------

class CZEPStateEmpty : public CZEPState {
  public:
    // Only Empty accepts a new command and reports idle; every other state inherits IsIdle false
    // and the -2 NewCommand.
    int32_t NewCommand(ZEPCommand& c, const std::string& text, int32_t consumer, bool remote) override;
    bool IsIdle(const ZEPCommand&) const override { return true; }
    bool IsProcessRunning(const ZEPCommand&, int32_t) const override { return false; }
    void Name(std::string* out, bool trace) const override;
};

class CZEPStateExecuteMIB : public CZEPState {
  public:
    // Serves the pending MIBs one after another and gives the closing response when none is left.
    int32_t doAction(ZEPCommand& c, int32_t elapsed_ms) override;
    void Name(std::string* out, bool trace) const override;
};

class CZEPStateExecuteProcess : public CZEPState {
  public:
    // Handles one marked process slot of the current MIB per call, from the highest slot down.
    int32_t doAction(ZEPCommand& c, int32_t elapsed_ms) override;
    void Name(std::string* out, bool trace) const override;

  private:
    // Hands a start or stop about a process to the MIB's dispatcher; false
    // when the MIB has no dispatcher (the response is then given).
    bool to_dispatcher(ZEPCommand& c, int32_t mib_index, const std::string& name, const std::string& instance) const;
};

class CZEPStateWaitForProcess : public CZEPState {
  public:
    // Polls the awaited record until the command ends or its process is gone, then returns to
    // ExecuteProcess.
    int32_t doAction(ZEPCommand& c, int32_t elapsed_ms) override;
    void Name(std::string* out, bool trace) const override;
};

class CZEPStateWaitForFinalResponses : public CZEPState {
  public:
    // Stepping does nothing here: only ProcessDone, called from FinalResponsesPass, leaves this
    // state.
    int32_t doAction(ZEPCommand&, int32_t) override { return 0; }
    bool ProcessDone(ZEPCommand& c, int32_t mib_index) override;
    void Name(std::string* out, bool trace) const override;
};

class CZEPStateAllDone : public CZEPState {
  public:
    int32_t doAction(ZEPCommand&, int32_t) override { return 0; }
    // Left only through TakeFinished, which NextFinished calls and which frees the slot.
    int32_t TakeFinished(ZEPCommand& c) override;
    void Name(std::string* out, bool trace) const override;
};

class CZEPStateTimedout : public CZEPState {
  public:
    int32_t doAction(ZEPCommand&, int32_t) override { return 0; }
    // Left only through TakeTimeoutText, which NextTimedOut calls.
    int32_t TakeTimeoutText(ZEPCommand& c, std::string* text) override;
    void Name(std::string* out, bool trace) const override;
};

// One set exists per CommandList and is shared by all its commands. The state classes hold no
// data, so a comparison of state_ with a member (as with all_done) identifies a command's state.
struct CommandList::States {
    CZEPStateEmpty empty;
    CZEPStateExecuteMIB execute_mib;
    CZEPStateExecuteProcess execute_process;
    CZEPStateWaitForProcess wait_for_process;
    CZEPStateWaitForFinalResponses wait_final;
    CZEPStateAllDone all_done;
    CZEPStateTimedout timed_out;
};

namespace {

CommandList::States& states_of(ZEPCommand& c) { return c.list_->states(); }

void name_text(std::string* out, bool trace, const char* text) {
    out->append(text);
    if (trace) zep_trace(text);
}

}  // namespace

// States that cannot be stepped log the call and give -1.
int32_t CZEPState::doAction(ZEPCommand&, int32_t) {
    cmdenv::log_text('L', 0, "ZEP doAction called for Command in wrong state");
    return -1;
}

// The -2 is the wrong-state result that f8 passes on.
int32_t CZEPState::NewCommand(ZEPCommand&, const std::string& text, int32_t consumer, bool) {
    cmdenv::log_text('L', 0,
                     "ZEP CZEPState::NewCommand, command called in incorrect state: " + text +
                         " (consumer: " + std::to_string(consumer) + ")");
    return -2;
}

bool CZEPState::IsIdle(const ZEPCommand&) const { return false; }
bool CZEPState::ProcessDone(ZEPCommand&, int32_t) { return false; }
// True for a valid index marked 1 or 2; Empty overrides this with false.
bool CZEPState::IsProcessRunning(const ZEPCommand& c, int32_t mib_index) const {
    return mib_index >= 0 && mib_index < kMibDescriptorCount && c.mib_marks_[mib_index] != 0;
}
// -1 means "not in this state", which NextTimedOut skips.
int32_t CZEPState::TakeTimeoutText(ZEPCommand&, std::string*) { return -1; }
int32_t CZEPState::TakeFinished(ZEPCommand&) { return -1; }
void CZEPState::Name(std::string* out, bool trace) const {
    name_text(out, trace, "State: Base Class, something wrong here...");
}

void CZEPStateEmpty::Name(std::string* out, bool trace) const { name_text(out, trace, "State: Empty"); }
void CZEPStateExecuteMIB::Name(std::string* out, bool trace) const { name_text(out, trace, "State: ExecuteMIB"); }
void CZEPStateExecuteProcess::Name(std::string* out, bool trace) const {
    name_text(out, trace, "State: ExecuteProcess");
}
void CZEPStateWaitForProcess::Name(std::string* out, bool trace) const {
    name_text(out, trace, "State: WaitForProcess");
}
void CZEPStateWaitForFinalResponses::Name(std::string* out, bool trace) const {
    name_text(out, trace, "State: WaitForFinalResponses");
}
void CZEPStateAllDone::Name(std::string* out, bool trace) const {
    name_text(out, trace, "State: All responses fetched, all done");
}
void CZEPStateTimedout::Name(std::string* out, bool trace) const { name_text(out, trace, "State: Timedout"); }

// Both countdowns start afresh. Options are stripped case-sensitively, each with its trailing
// blank: first -SYNC_COMMAND, then one of -PATROL or -BRIEF. Example: "-SYNC_COMMAND -PATROL -APP
// X -INS 1 foo" turns the alive message off and patrol on.
int32_t CZEPStateEmpty::NewCommand(ZEPCommand& c, const std::string& received, int32_t consumer, bool remote) {
    const ZepCommandSettings& s = c.list_->settings();
    CommandList::States& states = states_of(c);
    c.consumer_ = consumer;
    c.remote_ = remote;
    c.timeout_ms_ = s.timeout_ms;
    c.alive_ms_ = s.alive_interval_ms;

    std::string text = received;
    auto strip = [&text](const char* prefix) {
        if (text.compare(0, std::strlen(prefix), prefix) != 0) return false;
        text.erase(0, std::strlen(prefix));
        return true;
    };
    if (strip("-SYNC_COMMAND ")) c.alive_flag_ = 0;
    if (strip("-PATROL ")) {
        c.alive_flag_ = 0;
        c.patrol_ = true;
    } else if (strip("-BRIEF ")) {
        c.alive_flag_ = 0;
    }

    // A parse failure still returns 0 and moves to wait_final, so the command ends the usual way
    // through FinalResponsesPass and NextFinished after its error response.
    auto fail = [&]() {
        zep_trace("CZEPStateEmpty::NewCommand, failed to parse: " + received + " ");
        c.state_ = &states.wait_final;
        return 0;
    };

    std::string application, instance;
    size_t pos = 0;
    // Without -APP and -INS, the whole text is a command for the own MIB, descriptor 0.
    if (!application_part(text, &application, &instance, &pos)) {
        pos = 0;
        CMibDescriptor* own = mib_get_descriptor(0);
        application = own != nullptr ? own->application_ : std::string();
        instance = own != nullptr ? own->instance_ : std::string();
        zep_trace("Debug: New Command couldn't find MIB part, defaulted to appl_s: " + application +
                  ", inst_s: " + instance);
    }
    // Both requested names are upper-cased before matching; the MIBs' names are matched as stored.
    application = str_upper(application);
    instance = str_upper(instance);
    bool any_mib = false;
    // Every connected MIB whose application and instance both match gets mark 1, so wildcards can
    // select several MIBs.
    for (int32_t i = 0; i < kMibDescriptorCount; ++i) {
        CMibDescriptor* d = mib_get_descriptor(i);
        if (d == nullptr || !d->IsConnected()) continue;
        if (!wildcard_match(d->application_, application) || !wildcard_match(d->instance_, instance)) continue;
        c.mib_marks_[i] = 1;
        any_mib = true;
        zep_trace("Will dispatch to MIB " + d->application_ + "/" + d->instance_ + " (" + std::to_string(i) + ")");
    }
    if (!any_mib) {
        respond(
            "Error: Failed to interpret the -APPLICATION or -INSTANCE argument, not a valid application "
            "name/instance [" +
            application + "/" + instance + "]");
        return fail();
    }

    // The target: ".<name> [<instance>] <command>", ". . <command>" (no
    // process), "<name with _ % or *> [<instance>] <command>", or a command
    // for the MIB alone.
    pos = skip_blanks(text, pos);
    bool named = false;
    // A leading dot makes this a MIB command. ". . REFRESH" names no process, while ".QE_SRV 2
    // STOP" names one.
    if (pos < text.size() && text[pos] == '.') {
        c.mib_command_ = true;
        pos = skip_blanks(text, pos + 1);
        if (pos < text.size() && text[pos] == '.') {
            ++pos;
        } else {
            named = true;
        }
    } else {
        // probe leaves pos unmoved when the first word is not a name. "QE_SRV 2 STATUS" names a
        // process, but "STATUS" is a command for the MIB alone.
        size_t probe = pos;
        const std::string word = next_word(text, &probe);
        if (word.find_first_of("_%*") != std::string::npos) {
            named = true;
        } else {
            c.mib_command_ = true;
        }
    }
    // A target without an instance word uses instance "0".
    c.target_instance_ = "0";
    if (named) {
        const std::string name = next_word(text, &pos);
        size_t after = pos;
        const std::string word = next_word(text, &after);
        // The length limits are 15 for the name and 49 for an instance word. A following word that
        // is not an instance belongs to the command and is not checked.
        if (name.size() > kNameMax || (is_instance_word(word) && word.size() > kInstanceMax)) {
            respond("Error: when parsing command string for process");
            return fail();
        }
        c.target_name_ = name;
        // Example: ".QE_SRV STATUS" keeps instance "0" and leaves "STATUS" as the command part.
        if (is_instance_word(word)) {
            c.target_instance_ = word;
            pos = after;
        }
    }
    pos = skip_blanks(text, pos);
    std::string part = text.substr(std::min(pos, text.size()));
    while (!part.empty() && (part.back() == ' ' || part.back() == '\t')) part.pop_back();
    // Trailing blanks are cut first, so a text that ends in blanks after the target counts as
    // having no command.
    if (part.empty()) {
        respond("Error: when parsing command...");
        qetool::print_status_text(kStatusCommandIncomplete, nullptr);
        zep_trace("CZEPStateEmpty::NewCommand, no command part found in: " + received + " ");
        c.state_ = &states.wait_final;
        return 0;
    }
    c.command_part_ = part;
    // Process commands start with response_given set, so ExecuteMIB's closing success text is only
    // given for MIB commands whose executors answered nothing. OwnFlags saves the value into the
    // command when NewCommand returns.
    command_flags().response_given = !c.mib_command_;
    tool_context().stop = false;
    c.state_ = &states.execute_mib;
    // The first step runs at once with 0 ms, so the command starts within NewCommand.
    c.state_->doAction(c, 0);
    return 0;
}

// Each pass of the loop serves the lowest pending MIB. Any way forward returns from within the
// loop, while a MIB with no matching process gets mark 2 and the loop moves on.
int32_t CZEPStateExecuteMIB::doAction(ZEPCommand& c, int32_t elapsed_ms) {
    CommandList::States& states = states_of(c);
    if (tick(c, elapsed_ms)) {
        c.state_ = &states.timed_out;
        return 0;
    }
    for (int32_t mib = first_marked_mib(c); mib >= 0; mib = first_marked_mib(c)) {
        zep_trace("ZEP RunMIBCommand Mib: " + std::to_string(mib));
        CMibDescriptor* d = mib_get_descriptor(mib);
        // A MIB that has gone or disconnected counts as having 0 processes.
        const int32_t processes = d != nullptr && d->IsConnected() ? d->view_.counts().processes : 0;
        const size_t needed = static_cast<size_t>(processes) + 1;
        if (c.process_marks_.size() < needed) {
            // The marks are indexed by slot and grow with 10 spares, never shrinking. Example: 30
            // processes with 0 entries grow to 41.
            const size_t grown = needed + 10;
            zep_trace("SetProcessMax, grow from " + std::to_string(c.process_marks_.size()) + " to new " +
                      std::to_string(grown));
            c.process_marks_.resize(grown, 0);
        }
        // The marks are cleared for each MIB, as slot numbers belong to one MIB.
        std::fill(c.process_marks_.begin(), c.process_marks_.end(), 0);
        bool marked = false;
        if (!c.target_name_.empty() && d != nullptr && d->IsConnected()) {
            // The tool is switched to this MIB only for the matching and then back to MIB 0.
            qetool::select_mib(mib);
            const auto records = qetool::matching_records(c.target_name_, qetool::number_of(c.target_instance_.c_str()),
                                                          any_instance(c));
            qetool::select_mib(0);
            for (const qetool::TargetRecord& r : records) {
                if (r.slot < 1 || static_cast<size_t>(r.slot) >= c.process_marks_.size()) continue;
                c.process_marks_[static_cast<size_t>(r.slot)] = 1;
                marked = true;
                cmdenv::trace("Found matching process in slot=" + std::to_string(r.slot));
            }
        }
        // The command goes on when processes matched, when it is a MIB command without a name, or
        // when it is a start (STA...) of a named process not running yet, which ExecuteProcess
        // then hands to the dispatcher.
        if (marked || (c.mib_command_ && c.target_name_.empty()) ||
            (c.mib_command_ && starts_nocase(c.command_part_, "STA"))) {
            c.first_run_ = true;
            c.state_ = &states.execute_process;
            // first_run_ lets the first ExecuteProcess step of this MIB do its once-per-MIB work.
            return c.state_->doAction(c, 0);
        }
        respond("Error: couldn't execute command in process <" + c.target_name_ +
                (any_instance(c) ? std::string(" *") : " " + c.target_instance_) + "> -- process(es) not in MIB");
        c.mib_marks_[mib] = 2;
    }
    // Reached once no MIB is pending; a summary is given only when nothing has responded yet.
    if (!command_flags().response_given) {
        if (tool_context().stop)
            respond("Error: Command failed for unknown reason");
        else if (!c.patrol_)
            respond("Command execution successfully completed");
    }
    c.state_ = &states.wait_final;
    return 0;
}

// False only when there is no dispatcher. A text that cannot be built or a failed send also give
// true, with nothing awaited. A deferred busy retry sets the waited fields but keeps the state,
// and a sent text or a final busy status move to wait_for_process.
bool CZEPStateExecuteProcess::to_dispatcher(ZEPCommand& c, int32_t mib_index, const std::string& name,
                                            const std::string& instance) const {
    const int32_t dispatcher = dispatcher_slot(mib_index);
    if (dispatcher == 0) {
        CMibDescriptor* d = mib_get_descriptor(mib_index);
        respond("Error: No dispatcher running in Appl: " + (d ? d->application_ : std::string()) +
                ", Inst: " + (d ? d->instance_ : std::string()) + ", (Appl index: " + std::to_string(mib_index) +
                "), command: " + c.command_part_ + " wont be executed");
        return false;
    }
    std::string text;
    if (!zep_dispatcher_text(name, instance, c.command_part_, &text)) {
        // Quoting cannot keep such a text one argument: it is not run at all.
        respond("Error: command too long or holding both kinds of quotes, not dispatched: " + c.command_part_);
        // first_run_ is cleared so the slot-0 start path does not try this text again.
        c.first_run_ = false;
        return true;
    }
    zep_trace("Dispatching cmd in MIB idx " + std::to_string(mib_index) + ", dispatcher in slot " +
              std::to_string(dispatcher));
    const int32_t status = try_send_to_process(mib_index, dispatcher, text.c_str());
    if (try_again_later(c, status)) {
        c.waited_slot_ = dispatcher;
        c.waited_mib_ = mib_index;
        return true;
    }
    // After a final busy status, first_run_ stays set, so a start for slot 0 is sent again once
    // the dispatcher's current command has ended.
    if (status == 0 || status == kStatusBusy) {
        c.waited_slot_ = dispatcher;
        c.waited_mib_ = mib_index;
        c.waited_busy_ = status == kStatusBusy;
        if (status == 0) {
            c.first_run_ = false;
            note_taken(c);
        }
        c.state_ = &states_of(c).wait_for_process;
    } else {
        zep_trace("ZEP ExecuteProcess, failed to call dispatcher: " + std::to_string(dispatcher) +
                  " in MIB: " + std::to_string(mib_index) + ", rc: " + std::to_string(status));
    }
    return true;
}

// Returns early while a deferred send waits or the command has timed out. When no MIB is left, it
// moves back to ExecuteMIB without stepping.
int32_t CZEPStateExecuteProcess::doAction(ZEPCommand& c, int32_t elapsed_ms) {
    CommandList::States& states = states_of(c);
    if (tick(c, elapsed_ms)) {
        c.state_ = &states.timed_out;
        return 0;
    }
    // While a busy retry is pending, steps do nothing until next_try_.
    if (c.send_tries_ > 0 && std::chrono::steady_clock::now() < c.next_try_) return 0;
    forget_waited(c);
    const int32_t mib = first_marked_mib(c);
    if (mib < 0) {
        c.state_ = &states.execute_mib;
        return 0;
    }
    const bool starts = starts_nocase(c.command_part_, "STA");
    const bool stops = starts_nocase(c.command_part_, "STO");

    // A MIB command without a target runs the executors once per MIB, with no current process.
    // REF... commands are refused outside MIB 0.
    if (c.mib_command_ && c.target_name_.empty() && c.first_run_) {
        c.first_run_ = false;
        if (mib != 0 && starts_nocase(c.command_part_, "REF")) {
            respond("Error: \"" + c.command_part_ + "\" can only be run in the Agent's primary MIB");
        } else {
            run_executors(c, mib, 0);
        }
    }

    int32_t slot = 0;
    // The highest marked slot is served first; slot 0 is never taken.
    for (size_t i = c.process_marks_.size(); i-- > 1;) {
        if (c.process_marks_[i] != 0) {
            slot = static_cast<int32_t>(i);
            break;
        }
    }
    // With no slot left, a start of a named process that is not running goes to the dispatcher
    // once. The MIB is finished only when nothing is awaited, so a pending retry keeps the command
    // in this state.
    if (slot == 0) {
        if (c.mib_command_ && !c.target_name_.empty() && starts && c.first_run_) {
            to_dispatcher(c, mib, c.target_name_, c.target_instance_);
            if (c.state_ == &states.wait_for_process) return c.state_->doAction(c, 0);
        }
        if (c.waited_slot_ == kNoSlot) {
            c.mib_marks_[mib] = 2;
            c.state_ = &states.execute_mib;
        }
        return 0;
    }

    CMibProcess* record = qetool::record_of(mib, slot);
    const std::string name = record != nullptr ? record->GetName() : std::string();
    const int32_t instance = record != nullptr ? record->instance_ : 0;
    zep_trace("ZEP ExecuteProcess mi/pi [" + std::to_string(mib) + "/" + std::to_string(slot) +
              "] - exec: " + c.command_part_);
    // The waited fields are set here and cleared again by the branches that leave nothing to wait
    // for.
    c.waited_mib_ = mib;
    c.waited_slot_ = slot;
    tool_context().current_slot = slot;
    bool busy = false;
    // A MIB command aimed at processes, other than a start or stop, runs the executors with this
    // slot current and awaits nothing.
    if (c.mib_command_ && !starts && !stops) {
        run_executors(c, mib, slot);
        c.waited_slot_ = kNoSlot;
        c.waited_mib_ = kNoMib;
    } else if (c.mib_command_) {
        c.waited_slot_ = kNoSlot;
        c.waited_mib_ = kNoMib;
        if (!to_dispatcher(c, mib, name, std::to_string(instance))) {
            c.mib_marks_[mib] = 2;
            c.process_marks_[static_cast<size_t>(slot)] = 0;
            c.state_ = &states.execute_mib;
            return 0;
        }
        // A retry is pending: the slot stays marked for the later step.
        if (c.send_tries_ > 0) {
            tool_context().current_slot = 0;
            return 0;
        }
        busy = c.waited_busy_;
    } else {
        // Only a live process that is not detached is sent the command; a dead one gets an error
        // response and nothing is awaited.
        const int32_t pid = record != nullptr ? record->GetPid() : 0;
        const bool alive = record != nullptr && pid > 0 && !record->IsDetached() && qe::process_alive(pid);
        if (!alive) {
            zep_trace("ZEP: skip do_remote_cmd,for dead proc: " + std::to_string(slot) + ", cmd: " + c.command_part_);
            respond("Error: Target process is dead: " + name + ", pid: " + std::to_string(pid));
            c.waited_slot_ = kNoSlot;
            c.waited_mib_ = kNoMib;
        } else {
            zep_trace("ZEP: do_remote_cmd, proc: " + std::to_string(slot) + ", cmd: " + c.command_part_);
            const int32_t status = try_send_to_process(mib, slot, c.command_part_.c_str());
            if (try_again_later(c, status)) {
                tool_context().current_slot = 0;
                return 0;
            }
            // After a final busy status, the slot stays marked and is sent again after the wait.
            if (status == kStatusBusy) {
                busy = true;
                c.waited_busy_ = true;
            } else if (status == 0) {
                note_taken(c);
            } else {
                zep_trace("ZEP ExecuteProcess, failed to exec proc: " + std::to_string(slot) +
                          " in MIB: " + std::to_string(mib) + ", rc: " + std::to_string(status));
                // Nothing was sent: there is no command end to wait for.
                c.waited_slot_ = kNoSlot;
                c.waited_mib_ = kNoMib;
            }
        }
    }
    tool_context().current_slot = 0;
    // A busy slot keeps its mark and first_run_, so the same slot is tried again after the wait;
    // any other outcome clears the slot.
    if (busy) {
        zep_trace("ZEP ExecuteProcess, process busy, wait for it to finish: " + std::to_string(slot) +
                  " in MIB: " + std::to_string(mib) + ", cmd: ");
    } else {
        c.process_marks_[static_cast<size_t>(slot)] = 0;
        c.first_run_ = false;
    }
    c.state_ = &states.wait_for_process;
    // With nothing awaited, WaitForProcess comes straight back here, so one call can serve several
    // slots in a row until one is awaited or the MIB is done.
    return c.state_->doAction(c, 0);
}

int32_t CZEPStateWaitForProcess::doAction(ZEPCommand& c, int32_t elapsed_ms) {
    CommandList::States& states = states_of(c);
    if (tick(c, elapsed_ms)) {
        c.state_ = &states.timed_out;
        return 0;
    }
    if (c.waited_slot_ == kNoSlot) {
        c.state_ = &states.execute_process;
        return c.state_->doAction(c, 0);
    }
    zep_trace("ZEP WaitForProcess  proc: " + std::to_string(c.waited_slot_) + " Mib: " + std::to_string(c.waited_mib_) +
              " ");
    CMibProcess* record = qetool::record_of(c.waited_mib_, c.waited_slot_);
    int32_t status = 0;
    // A false result means the command is still running. A missing record is treated as ended with
    // status 0.
    if (record != nullptr && !record->GetCommandResult(&status)) {
        // Still running, unless its process is gone: a process killed during
        // the command never ends it, and its record keeps it open.
        if (!waited_process_gone(c, record)) return 0;
        // The command is taken back only when this command itself was sent to the process, not
        // when it only waited on a busy one.
        if (!c.waited_busy_ && take_back_command(c, record, &status))
            zep_trace("ZEP WaitForProcess, process gone before it completed the command: " + c.waited_label_);
    }
    // The record's command state is free already: it is not reset again, as
    // that would withdraw a command another issuer has sent since.
    // A failure of the process (or of the dispatcher that ran the command)
    // is marked as the agent marks its own, so that the issuer fails too;
    // a process that ended during the command is named, as the command tool
    // names it on the node.
    if (record != nullptr && !c.waited_busy_ && status == kStatusEndedDuringCommand && !c.waited_label_.empty())
        respond("Error: process " + c.waited_label_ + " ended before the command completed");
    else if (record != nullptr && !c.waited_busy_ && !status_success(status))
        dispatch_failed(status);
    zep_trace("ZEP WaitForProcess DONE");
    // After the wait, ExecuteProcess picks the next slot, or the same busy slot again.
    forget_waited(c);
    c.state_ = &states.execute_process;
    return c.state_->doAction(c, 0);
}

// A mib_index of -1 clears mark 2 in every MIB. The state moves to all_done whatever the marks
// are.
bool CZEPStateWaitForFinalResponses::ProcessDone(ZEPCommand& c, int32_t mib_index) {
    for (int32_t i = 0; i < kMibDescriptorCount; ++i)
        if ((mib_index < 0 || i == mib_index) && c.mib_marks_[i] == 2) c.mib_marks_[i] = 0;
    c.state_ = &states_of(c).all_done;
    return true;
}

// The consumer is read before Reset clears it.
int32_t CZEPStateAllDone::TakeFinished(ZEPCommand& c) {
    const int32_t consumer = c.consumer_;
    c.Reset();
    return consumer;
}

// The text names the awaited process when there is one. Reset frees only this slot and leaves the
// record's command state as it is.
int32_t CZEPStateTimedout::TakeTimeoutText(ZEPCommand& c, std::string* text) {
    if (c.waited_slot_ == kNoSlot)
        *text = "Timeout for command <" + c.command_part_ + ">";
    else
        *text = "Process in MIB " + std::to_string(c.waited_mib_) + ", slot " + std::to_string(c.waited_slot_) +
                ", executing command " + c.command_part_;
    const int32_t consumer = c.consumer_;
    c.Reset();
    return consumer;
}

// ---- Commands and the list ---------------------------------------------------------

namespace {

// The command tool's response-given and stop flags are process-wide and
// the executors set them; a command's step runs with the command's own
// values and keeps what they became, so that other commands' steps in
// between change neither its answer nor its outcome.
class OwnFlags {
  public:
    // The command's saved values go in before the step, and the destructor copies the flags back
    // after it.
    explicit OwnFlags(ZEPCommand& c) : c_(c) {
        command_flags().response_given = c.response_given_;
        tool_context().stop = c.stopped_;
    }
    ~OwnFlags() {
        c_.response_given_ = command_flags().response_given;
        c_.stopped_ = tool_context().stop;
    }
    OwnFlags(const OwnFlags&) = delete;
    OwnFlags& operator=(const OwnFlags&) = delete;

  private:
    ZEPCommand& c_;
};

}  // namespace

// process_marks_ keeps its size, and the state returns to Empty only for a command attached to a
// list. alive_flag_ and alive_ms_ are set afresh by CommandList::NewCommand and the Empty state.
void ZEPCommand::Reset() {
    consumer_ = 0;
    timeout_ms_ = 0;
    forget_waited(*this);
    send_tries_ = 0;
    text_.clear();
    target_name_.clear();
    target_instance_.clear();
    command_part_.clear();
    mib_command_ = false;
    patrol_ = false;
    response_given_ = false;
    stopped_ = false;
    std::fill(std::begin(mib_marks_), std::end(mib_marks_), 0);
    std::fill(process_marks_.begin(), process_marks_.end(), 0);
    if (list_ != nullptr) state_ = &list_->states().empty;
}

// The response id is set before the step, so the step's responses carry this command's id.
int32_t ZEPCommand::doAction(int32_t elapsed_ms) {
    cmdenv::set_response_id(ResponseId());
    const OwnFlags own(*this);
    return state_->doAction(*this, elapsed_ms);
}

// A command with no state counts as idle.
bool ZEPCommand::IsIdle() const { return state_ == nullptr || state_->IsIdle(*this); }

// A list always has at least one slot. list_ is set before Reset, so each command starts in Empty.
CommandList::CommandList(int32_t count) : states_(std::make_unique<States>()) {
    if (count < 1) count = 1;
    commands_.reserve(static_cast<size_t>(count));
    for (int32_t i = 0; i < count; ++i) {
        auto command = std::make_unique<ZEPCommand>();
        command->list_ = this;
        command->Reset();
        commands_.push_back(std::move(command));
    }
}

CommandList::~CommandList() = default;

void CommandList::Init(const ZepCommandSettings& settings) { settings_ = settings; }

// The first idle slot takes the command, and -1 means all slots are busy. When nothing was
// running, the next elapsed time is ignored: a step after 90 s of idling would otherwise time out
// a new 60 s command at once.
int32_t CommandList::NewCommand(const std::string& text, int32_t consumer, bool remote) {
    if (RunningCount() == 0) ignore_next_elapsed_ = true;
    for (auto& c : commands_) {
        if (!c->IsIdle()) continue;
        c->text_ = text;
        c->remote_ = remote;
        c->consumer_ = consumer;
        cmdenv::set_response_id(c->ResponseId());
        // The alive message is on by default, and the Empty state's options may turn it off.
        c->alive_flag_ = 1;
        const OwnFlags own(*c);
        return c->state_->NewCommand(*c, text, consumer, remote);
    }
    return -1;
}

int32_t CommandList::doAction(int32_t elapsed_ms) {
    zep_trace("CommandList:doAction");
    if (ignore_next_elapsed_) {
        zep_trace("Ignoring ticks passed value " + std::to_string(elapsed_ms));
        elapsed_ms = 0;
        ignore_next_elapsed_ = false;
    }
    // Each busy command is stepped with the same elapsed time, and idle ones are skipped.
    for (auto& c : commands_)
        if (!c->IsIdle()) c->doAction(elapsed_ms);
    return 0;
}

int32_t CommandList::RunningCount() const {
    int32_t count = 0;
    for (const auto& c : commands_)
        if (!c->IsIdle()) ++count;
    return count;
}

// Only WaitForFinalResponses overrides ProcessDone; every other state returns false unchanged.
void CommandList::FinalResponsesPass() {
    for (auto& c : commands_)
        if (!c->IsIdle()) c->state_->ProcessDone(*c, -1);
}

// Hands out one timed-out command per call, so the caller repeats until -1.
int32_t CommandList::NextTimedOut(std::string* text) {
    for (auto& c : commands_) {
        const int32_t consumer = c->state_->TakeTimeoutText(*c, text);
        if (consumer != -1) return consumer;
    }
    return -1;
}

// While another busy command of the same consumer exists, this finished one is reset silently.
int32_t CommandList::NextFinished() {
    for (auto& c : commands_) {
        if (c->state_ != &states_->all_done) continue;
        const int32_t consumer = c->consumer_;
        bool sibling = false;
        for (const auto& other : commands_)
            if (other.get() != c.get() && !other->IsIdle() && other->consumer_ == consumer) sibling = true;
        if (sibling) {
            // The consumer's last command gives its one end marker.
            c->Reset();
            continue;
        }
        return c->state_->TakeFinished(*c);
    }
    return -1;
}

// Restarts the alive countdown of each busy command of this consumer, which puts off its
// still-executing message.
void CommandList::RefreshAlive(int32_t consumer) {
    for (auto& c : commands_)
        if (!c->IsIdle() && c->consumer_ == consumer) c->alive_ms_ = settings_.alive_interval_ms;
}

// Only busy commands with a MIB mark are listed, and each is numbered by its position in the list.
void CommandList::List() const {
    std::string listing;
    for (size_t i = 0; i < commands_.size(); ++i) {
        const ZEPCommand& c = *commands_[i];
        if (c.IsIdle()) continue;
        std::string mibs;
        for (int32_t m = 0; m < kMibDescriptorCount; ++m) {
            if (c.mib_marks_[m] == 0) continue;
            if (!mibs.empty()) mibs += ", ";
            mibs += std::to_string(m);
        }
        if (mibs.empty()) continue;
        listing += std::to_string(i) + ": consumer=" + std::to_string(c.consumer_) + ", application index(s): " + mibs +
                   " (" + c.text_ + ")\n";
    }
    if (listing.empty()) {
        respond("\nNo executing commands!");
    } else {
        respond("\nExecuting commands:");
        respond(listing);
    }
}
