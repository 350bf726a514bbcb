// The command tool's wait for a process, the printing of the responses it
// receives, and its view of the process records of the current MIB.
#include "base/status.h"
#include "operator/tool_process.h"

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "commands/command_routing.h"
#include "commands/command_send.h"
#include "settings/config_lookup.h"
#include "drumvelle_common/str_util.h"
#include "gen_op_api.h"
#include "mib/mib_manager.h"
#include "mib/mib_message_table.h"
#include "oal/oal.h"
#include "base/process_identity.h"
#include "base/qev_trace.h"
#include "operator/tool_context.h"

namespace {

using qetool::respond;

constexpr int32_t kResponseMessage = 2;
constexpr int32_t kCommandMessage = 1;

using qetool::format_text;

void trace_commands(const std::string& text) { qetool::trace(qev_trace_commands, text); }
void trace_interaction(const std::string& text) { qetool::trace(qev_trace_interaction, text); }

}  // namespace

namespace qetool {

CMibProcess* record_of(int32_t mib_index, int32_t slot) {
    CMibDescriptor* descriptor = mib_get_descriptor(mib_index);
    if (descriptor == nullptr || !descriptor->IsConnected()) return nullptr;
    if (slot < 1 || slot > descriptor->view_.counts().processes) return nullptr;
    return descriptor->view_.process(slot);
}

std::string record_name(const CMibProcess* record) {
    char name[32];
    str_copy_cut(name, record->GetName().c_str(), sizeof name);
    str_trim(name);
    return name;
}

std::string process_label(const CMibProcess* record) {
    if (record == nullptr) return std::string();
    std::string name = str_upper(record_name(record));
    if (record->instance_ > 0) name += " " + std::to_string(record->instance_);
    return name;
}

}  // namespace qetool

using qetool::process_label;
using qetool::record_name;
using qetool::record_of;

bool op_print_responses(uint16_t command_tag) {
    std::string joined;
    {
        CQEVMIBLock lock(kCurrentMibIndex, __FILE__, __LINE__);
        if (!lock.IsLocked()) {
            qe_log('L', kStatusMutexNotTaken, " on print response, status=%i", kStatusMutexNotTaken);
            return false;
        }
        int32_t id = qe::process_identity().response_id;
        int32_t cursor = 0;
        std::string text;
        bool first = true;
        uint16_t tag = 0;
        while (mib_access_read_message(kCurrentMibIndex, &text, &cursor, kResponseMessage, &id, false, true, &tag)) {
            // A response of another command (an earlier one that timed out,
            // or one of a process that had this slot before) is dropped.
            if (command_tag != 0 && tag != 0 && tag != command_tag) {
                trace_commands(format_text("Dropped a response of another command: %s", text.c_str()));
                cursor = 0;
                continue;
            }
            while (!text.empty() && str_is_space(static_cast<unsigned char>(text.back())) != 0) text.pop_back();
            if (!first) joined.push_back('\n');
            joined += text;
            first = false;
            cursor = 0;
        }
    }
    if (joined.empty()) return false;
    size_t start = 0;
    for (;;) {
        const size_t end = joined.find('\n', start);
        const std::string line = joined.substr(start, end == std::string::npos ? std::string::npos : end - start);
        std::fwrite(line.data(), 1, line.size(), stdout);
        std::fputc('\n', stdout);
        if (end == std::string::npos) break;
        start = end + 1;
    }
    std::fflush(stdout);
    return true;
}

// ---- Waiting ---------------------------------------------------------------------

namespace {

// A mode that only a running process enters by itself; the end modes are
// set for it after its end (by itself or the monitor).
bool mode_of_live_process(int32_t mode) {
    return mode != QE_MODE_NOMODE && mode != QE_MODE_TERMINATED && mode != QE_MODE_ALARM &&
           mode != QE_MODE_TIMEOUT && mode != QE_MODE_LOST && mode != QE_MODE_STOPPED;
}

// Set by SIGINT while a wait lasts.
volatile sig_atomic_t g_interrupted = 0;

void on_interrupt(int) { g_interrupted = 1; }

// While it lives, SIGINT (even one the tool was started to ignore) ends the
// wait instead of the process, so that the tool can withdraw its command
// and fail; the disposition before it comes back at its end.
class InterruptScope {
  public:
    explicit InterruptScope(bool wanted) {
        g_interrupted = 0;
        if (!wanted) return;
        struct sigaction act {};
        act.sa_handler = on_interrupt;
        sigemptyset(&act.sa_mask);
        installed_ = ::sigaction(SIGINT, &act, &previous_) == 0;
    }
    ~InterruptScope() {
        if (installed_) ::sigaction(SIGINT, &previous_, nullptr);
    }
    InterruptScope(const InterruptScope&) = delete;
    InterruptScope& operator=(const InterruptScope&) = delete;
    static bool Interrupted() { return g_interrupted != 0; }

  private:
    struct sigaction previous_ {};
    bool installed_ = false;
};

}  // namespace

namespace {

// One wait for a process: polls its record until everything awaited is met
// or the time limit has run out, then reports what was not met.
class ProcessWait {
  public:
    ProcessWait(int32_t slot, bool command, int32_t* command_status, bool mode_flag, int32_t mode, bool equal,
                int32_t time_limit, int32_t pid)
        : ctx_(tool_context()),
          slot_(slot),
          command_status_(command_status),
          mode_(mode),
          equal_(equal),
          time_limit_(time_limit),
          pid_(pid),
          run_down_(pid > 0 && oal_process_alive(pid) != 0),
          command_pending_(command),
          mode_pending_(mode_flag),
          short_wait_(time_limit <= 60),
          period_ms_(short_wait_ ? 100 : 1000),
          polls_(static_cast<int64_t>(time_limit < 0 ? 0 : time_limit) * (short_wait_ ? 10 : 1)),
          remaining_(polls_),
          watch_slot_(slot),
          polls_started_(std::chrono::steady_clock::now()) {}

    int32_t Run() {
        *command_status_ = 0;
        if (qetool::patrol_mode()) std::fputc('\n', stdout);
        // What was printed before the wait is out while it lasts.
        std::fflush(stdout);
        trace_commands(format_text("Process wait: slot=%d, sleep=%d, command=%d, mode=%d, pid=%d", slot_, period_ms_,
                                   command_pending_ ? 1 : 0, mode_pending_ ? 1 : 0, run_down_ ? 1 : 0));
        Poll();
        int32_t result = 0;
        if (found_ && record_ == nullptr && Pending()) LookWithoutPoll();
        if (InterruptScope::Interrupted() && Pending()) {
            result = ReportInterrupt();
        } else if (!found_ || Pending()) {
            result = ReportTimeout();
        }
        if (ended_before_mode_ && result == 0) {
            respond("Error: process " + process_label(record_) + " ended before entering mode " + op_xlate_mode(mode_) +
                    ", in mode " + op_xlate_mode(last_mode_));
            ctx_.stop = true;
            result = kStatusProcessDied;
        }
        if (*command_status_ == kStatusEndedDuringCommand) {
            respond("Error: process " + label_ + " ended before the command completed");
        } else if (*command_status_ != 0) {
            char message[256] = "";
            if (qe_msgtext(*command_status_, message, sizeof message) == 0 && message[0] != '\0') respond(message);
        }
        trace_interaction(format_text("Leaving process wait, status= %d", result));
        return result;
    }

  private:
    bool Pending() const { return run_down_ || command_pending_ || mode_pending_; }

    // The slot watched: the given one, or the one the tool context's target
    // name and instance select now.
    int32_t TargetSlot() const {
        if (slot_ != 0) return watch_slot_;
        const auto name = ctx_.target_name.ToCString(kFixedTrim | kFixedUpper);
        return qetool::find_slot(name ? name.get() : "", ctx_.target_instance);
    }

    // Within the first poll period of a short wait the looks come after 1,
    // 2, 4, ... ms, so that a quick answer is not left waiting for a whole
    // period; from then on one look per period. The time limit counts whole
    // periods either way. The first look comes before the first pause, so
    // an answer that is already there costs no poll period.
    void Poll() {
        bool present = true;
        if (remaining_ > 0 && Pending()) present = Look(true);
        int step_ms = short_wait_ ? 1 : period_ms_;
        int into_period_ms = 0;
        while (present && remaining_ > 0 && Pending() && !InterruptScope::Interrupted()) {
            const int pause_ms = std::min(step_ms, period_ms_ - into_period_ms);
            into_period_ms += Pause(pause_ms);
            if (into_period_ms >= period_ms_) {
                --remaining_;
                into_period_ms = 0;
            }
            step_ms = std::min(step_ms * 2, period_ms_);
            present = Look(false);
        }
    }

    // Pauses; the target's end of the command wakes the pause. Returns the
    // whole milliseconds the pause lasted.
    int Pause(int pause_ms) {
        if (!command_pending_ || watched_ == nullptr) {
            std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms));
            return pause_ms;
        }
        const auto start = std::chrono::steady_clock::now();
        if (!watched_->AwaitCommandEnd(end_seen_, pause_ms)) return pause_ms;
        const auto lasted = std::chrono::steady_clock::now() - start;
        return std::min<int>(pause_ms,
                             static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(lasted).count()));
    }

    void RestartPolls() {
        remaining_ = polls_;
        polls_started_ = std::chrono::steady_clock::now();
    }

    // One look at the record: false when a record looked up by name is gone.
    bool Look(bool first_look) {
        watch_slot_ = TargetSlot();
        CMibProcess* current = record_of(kCurrentMibIndex, watch_slot_);
        if (RecordGone(current)) {
            // Before the first pause a record still to appear is given its poll period.
            if (first_look) return true;
            // A command handed over to this process is still the server's to
            // complete: its answers and its end, not the record's, end the wait.
            if (command_pending_ && handed_over_) LookAtCommand();
            if (!Pending()) return true;
            record_ = current;
            found_ = false;
            last_mode_ = QE_MODE_NOMODE;
            return false;
        }
        record_ = current;
        label_ = process_label(record_);
        last_mode_ = record_->GetMode();
        if (run_down_) run_down_ = !record_->IsDetached() && oal_process_alive(pid_) != 0;
        if (command_pending_) LookAtCommand();
        if (mode_pending_) mode_pending_ = ModeStillPending();
        if (mode_pending_ && equal_ && mode_of_live_process(mode_) && record_->GetPid() > 0 &&
            oal_process_alive(record_->GetPid()) == 0) {
            // A process that has ended never enters the mode; its last mode
            // is read again, as it may have been set just before the end.
            last_mode_ = record_->GetMode();
            ended_before_mode_ = ModeStillPending();
            mode_pending_ = false;
        }
        return true;
    }

    // A record that is defined afresh (a process attaching to it) passes
    // through mode 0 while its definer holds the MIB lock: only a look under
    // the lock tells a record that was freed.
    static bool RecordGone(const CMibProcess* record) {
        if (record == nullptr) return true;
        if (!record->IsFree()) return false;
        CQEVMIBLock lock(kCurrentMibIndex, __FILE__, __LINE__);
        return record->IsFree();
    }

    bool ModeStillPending() const {
        return equal_ ? last_mode_ != mode_
                      : (last_mode_ == mode_ || last_mode_ == QE_MODE_STARTING || last_mode_ == QE_MODE_TIMEOUT ||
                         last_mode_ == QE_MODE_LOST);
    }

    // Whether the watched record still holds the awaited command: the
    // target's record by the command's identity, the own record that took
    // it over by its open command.
    bool HoldsAwaited() const {
        if (watched_ == nullptr) return false;
        if (watched_ == record_ && identity_known_) return watched_->HoldsCommand(identity_);
        return !watched_->IsCommandSlotFree();
    }

    // The identity of the awaited command: the one this process sent to the
    // slot, else the command the record holds at the first look.
    void LearnIdentity() {
        if (identity_known_ || record_ == nullptr) return;
        if (!op_sent_command(kCurrentMibIndex, watch_slot_, &identity_)) identity_ = record_->CommandIdentity();
        identity_known_ = true;
    }

    uint16_t ResponseTag() const { return identity_known_ ? CMibProcess::ResponseTag(identity_) : 0; }

    // The command's end, and the responses given so far.
    void LookAtCommand() {
        int32_t status = 0;
        bool ended = false;
        {
            // Which record holds the command and whether it has ended are
            // read under one lock: a target that hands its command over to
            // this process's record (an asynchronous answer) and ends its own
            // does both under the lock, so a look never sees the target's end
            // without the hand-over.
            CQEVMIBLock lock(kCurrentMibIndex, __FILE__, __LINE__);
            // The record holding the command: another slot's when this
            // process serves an open command of that process.
            LearnIdentity();
            watched_ = record_;
            const int32_t rid = qe::process_identity().response_id;
            if (CMibProcess* other = rid != watch_slot_ ? record_of(kCurrentMibIndex, rid) : nullptr) {
                // Once taken over, the command stays with the own record. The
                // command this process is itself serving there (a dispatcher
                // running the command it was sent) is not the awaited one.
                if (handed_over_ ||
                    (!other->IsFree() && !other->IsCommandSlotFree() && !op_serving_record_command(other))) {
                    // The process that handed the command over answers it
                    // later (a proxy with a remote answer): it is remembered,
                    // as the record may be freed or taken by another process.
                    if (!handed_over_) {
                        server_pid_ = record_->GetPid();
                        server_label_ = label_;
                    }
                    watched_ = other;
                    handed_over_ = true;
                }
            }
            // The end is read before the responses are printed: every
            // response the process gave before it ended the command is then
            // in the table, so printing them and noticing the end take the
            // same poll.
            end_seen_ = watched_->CommandEndWord();
            ended = !HoldsAwaited();
            watched_->GetCommandResult(&status);
        }
        if (!command_flags().zep_command && op_print_responses(ResponseTag())) RestartPolls();
        if (ended) {
            // The record is free, or holds a later command that is not this
            // wait's to reset.
            *command_status_ = status;
            command_pending_ = false;
        } else if (watched_->GetPid() > 0 && oal_process_alive(watched_->GetPid()) == 0) {
            EndWithTheProcess();
        } else if (handed_over_) {
            LookAtServer();
        } else {
            *command_status_ = 0;
        }
    }

    // A command handed over to this process's record: when the process
    // that took it over has ended (gone, or its record freed or taken by
    // another process), the command never completes, as when a target ends
    // during its command.
    void LookAtServer() {
        *command_status_ = 0;
        if (server_pid_ <= 0 || watched_ == nullptr) return;
        const CMibProcess* now = record_of(kCurrentMibIndex, watch_slot_);
        const bool server_gone = oal_process_alive(server_pid_) == 0 || now == nullptr || now->IsFree() ||
                                 now->GetPid() != server_pid_;
        if (!server_gone) return;
        label_ = server_label_;
        EndWithTheProcess();
    }

    // The process that was to complete the command is gone: its command
    // ended just before (read again), or it never completes. What it
    // answered after the last print (up to its end, or to its death) is in
    // the table now and is printed before the wait ends.
    void EndWithTheProcess() {
        {
            CQEVMIBLock lock(kCurrentMibIndex, __FILE__, __LINE__);
            if (HoldsAwaited()) {
                *command_status_ = kStatusEndedDuringCommand;
                watched_->ResetCommandState();
            } else {
                watched_->GetCommandResult(command_status_);
            }
        }
        if (!command_flags().zep_command) op_print_responses(ResponseTag());
        command_pending_ = false;
    }

    // No poll ran (a limit of 0): the record as it is now.
    void LookWithoutPoll() {
        watch_slot_ = TargetSlot();
        record_ = record_of(kCurrentMibIndex, watch_slot_);
        if (record_ == nullptr || record_->IsFree()) {
            record_ = nullptr;
            found_ = false;
        } else {
            last_mode_ = record_->GetMode();
        }
    }

    // The time ran out, or the record looked up by name went: the command
    // state is reset, the responses so far printed and the rest dropped, and
    // the error says what was awaited.
    // The wait was interrupted: the command is withdrawn as on a timeout.
    int32_t ReportInterrupt() {
        if (found_ && record_ != nullptr) WithdrawCommand();
        respond("Error: interrupted while waiting for " + process_label(record_));
        ctx_.stop = true;
        return kStatusWaitInterrupted;
    }

    int32_t ReportTimeout() {
        std::string name;
        if (found_ && record_ != nullptr) {
            WithdrawCommand();
            name = process_label(record_);
        } else if (!label_.empty()) {
            // The record went during the wait: named as it was last seen.
            name = label_;
        } else {
            const auto target = ctx_.target_name.ToCString(kFixedTrim);
            name = target ? target.get() : "";
            if (ctx_.target_instance > 0) name += " " + std::to_string(ctx_.target_instance);
        }
        std::string text =
            "Error: timeout after " + std::to_string(SecondsWaited()) + " seconds while waiting for " + name;
        if (mode_pending_) text += std::string(equal_ ? " to enter mode " : " to leave mode ") + op_xlate_mode(mode_);
        if (command_pending_) text += std::string(mode_pending_ ? " and" : " to") + " complete a command";
        if (run_down_) text += " make an image run down";
        if (last_mode_ == QE_MODE_NOMODE) {
            text += ", process not in MIB";
        } else {
            text += std::string(", in mode ") + op_xlate_mode(last_mode_);
        }
        respond(text);
        ctx_.stop = true;
        return kStatusWaitTimeout;
    }

    // The seconds the wait has lasted since its polls last began: the time
    // limit once every poll has run, else the whole seconds that passed
    // (the record went before the time was up).
    int64_t SecondsWaited() const {
        if (remaining_ <= 0) return time_limit_;
        const auto waited = std::chrono::steady_clock::now() - polls_started_;
        return std::chrono::duration_cast<std::chrono::seconds>(waited).count();
    }

    // The wait ends before the command: the responses so far are printed,
    // and the command is withdrawn with its own messages: the command text
    // the target has not read yet goes in the same hold of the lock, before
    // another issuer's command can be stored for the record. The responses
    // addressed to this process are read by the printing, and the target
    // stores none after the withdrawal. Everything else addressed to the
    // target's slot (its events, its waiting message, its log-file name, or
    // a proxy's events waiting for the monitor) stays. Only the awaited
    // command is withdrawn; a record that has gone on to another command
    // keeps it, and its messages.
    void WithdrawCommand() {
        if (command_pending_) {
            CQEVMIBLock lock(kCurrentMibIndex, __FILE__, __LINE__);
            if (watched_ == nullptr) watched_ = record_;
            if (HoldsAwaited()) {
                watched_->ResetCommandState();
                if (watched_ == record_ && !command_flags().zep_command)
                    mib_access_delete_messages(kCurrentMibIndex, watch_slot_, kCommandMessage);
            }
        }
        trace_commands(format_text(
            "timeout for %i on %i using %i", qe::process_identity().current_slot, watch_slot_,
            watched_ == record_ || watched_ == nullptr ? watch_slot_ : qe::process_identity().response_id));
        if (!command_flags().zep_command) op_print_responses(ResponseTag());
    }

    ToolCommandContext& ctx_;
    const int32_t slot_;
    int32_t* const command_status_;
    const int32_t mode_;
    const bool equal_;
    const int32_t time_limit_;
    const int32_t pid_;
    bool run_down_;
    bool command_pending_;
    bool mode_pending_;
    const bool short_wait_;
    const int period_ms_;
    const int64_t polls_;
    int64_t remaining_;
    int32_t watch_slot_;
    int32_t last_mode_ = QE_MODE_NOMODE;
    bool found_ = true;
    CMibProcess* record_ = nullptr;
    CMibProcess* watched_ = nullptr;
    bool ended_before_mode_ = false;
    bool handed_over_ = false;
    bool identity_known_ = false;
    uint32_t identity_ = 0;
    // The command end word of the watched record as it was just before the
    // last look at its command state.
    uint32_t end_seen_ = 0;
    // The watched process as last seen in its record (name and instance).
    std::string label_;
    // The process that handed the awaited command over to this process's
    // record, and its name: it alone completes the command.
    int32_t server_pid_ = 0;
    std::string server_label_;
    // When the polls last began: at the start, and after each response.
    std::chrono::steady_clock::time_point polls_started_;
};

}  // namespace

int32_t process_wait(int32_t slot, bool command, int32_t* command_status, bool mode_flag, int32_t mode, bool equal,
                     int32_t time_limit, int32_t pid) {
    int32_t ignored = 0;
    // Only the command tool's own waits: a process that runs the tool's
    // executors for others (the agent) keeps its own handling of SIGINT.
    InterruptScope interrupts(command_flags().print_mode && !command_flags().zep_command);
    return ProcessWait(slot, command, command_status != nullptr ? command_status : &ignored, mode_flag, mode, equal,
                       time_limit, pid)
        .Run();
}

// ---- Records of the current MIB ----------------------------------------------------

namespace qetool {

std::vector<TargetRecord> matching_records(const std::string& pattern, int32_t instance, bool all_instances) {
    std::vector<TargetRecord> out;
    const mib::MibView& view = mib::current_view();
    if (!view.valid()) return out;
    for (int32_t slot = view.counts().processes; slot >= 1; --slot) {
        CMibProcess* record = view.process(slot);
        if (record->IsFree()) continue;
        const std::string name = record_name(record);
        if (str_match_wildcard(name.c_str(), static_cast<int>(name.size()), pattern.c_str(),
                               static_cast<int>(pattern.size())) == 0) {
            continue;
        }
        if (!all_instances && record->instance_ != instance) continue;
        TargetRecord target;
        target.slot = slot;
        target.name = name;
        target.instance = record->instance_;
        target.pid = record->GetPid();
        target.dead = target.pid <= 0 || record->IsDetached();
        out.push_back(target);
    }
    // The liveness of all the records' processes at once.
    std::vector<int32_t> pids;
    for (const TargetRecord& target : out)
        if (!target.dead) pids.push_back(target.pid);
    oal_listing_starts(pids.data(), static_cast<int32_t>(pids.size()));
    for (TargetRecord& target : out)
        if (!target.dead) target.dead = oal_listed_process_alive(target.pid) == 0;
    return out;
}

int32_t find_slot(const std::string& name, int32_t instance) {
    for (const TargetRecord& r : matching_records(name, instance, false)) return r.slot;
    return 0;
}

bool slot_process_alive(int32_t slot) {
    CMibProcess* record = record_of(kCurrentMibIndex, slot);
    return record != nullptr && record->GetPid() > 0 && oal_process_alive(record->GetPid()) != 0;
}

void select_mib(int32_t mib_index) { SelectMib(mib_index); }

}  // namespace qetool
