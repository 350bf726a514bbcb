// The command tool's wait for a process, the printing of the responses it
// receives, and its view of the process records of the current MIB.
#include "base/status.h"
#include "operator/tool_process.h"

#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "commands/command_routing.h"
#include "config/config_lookup.h"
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
constexpr int32_t kAnyMessage = 8;
constexpr int32_t kOwnMib = 0;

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

}  // namespace qetool

using qetool::record_name;
using qetool::record_of;

bool op_print_responses() {
    std::string joined;
    {
        CQEVMIBLock lock(kOwnMib, __FILE__, __LINE__);
        if (!lock.IsLocked()) {
            qe_log('L', kStatusMutexNotTaken, " on print response, status=%i", kStatusMutexNotTaken);
            return false;
        }
        int32_t id = qe::process_identity().response_id;
        int32_t cursor = 0;
        std::string text;
        bool first = true;
        while (mib_access_read_message(kOwnMib, &text, &cursor, kResponseMessage, &id, false, true)) {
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

}  // namespace

int32_t process_wait(int32_t slot, bool command, int32_t* command_status, bool mode_flag, int32_t mode, bool equal,
                     int32_t time_limit, int32_t pid) {
    ToolCommandContext& ctx = tool_context();
    bool run_down = pid > 0 && oal_process_alive(pid) != 0;
    bool command_pending = command;
    bool mode_pending = mode_flag;
    int32_t ignored = 0;
    if (command_status == nullptr) command_status = &ignored;
    *command_status = 0;
    if (qetool::patrol_mode()) std::fputc('\n', stdout);
    // What was printed before the wait is out while it lasts.
    std::fflush(stdout);
    const bool short_wait = time_limit <= 60;
    const int period_ms = short_wait ? 100 : 1000;
    const int64_t polls = static_cast<int64_t>(time_limit < 0 ? 0 : time_limit) * (short_wait ? 10 : 1);
    trace_commands(format_text("Process wait: slot=%d, sleep=%d, command=%d, mode=%d, pid=%d", slot, period_ms,
                               command_pending ? 1 : 0, mode_pending ? 1 : 0, run_down ? 1 : 0));
    int64_t remaining = polls;
    int32_t watch_slot = slot;
    int32_t last_mode = QE_MODE_NOMODE;
    bool found = true;
    CMibProcess* record = nullptr;
    CMibProcess* watched = nullptr;
    bool ended_before_mode = false;
    // The command end word of the watched record as it was just before the
    // last look at its command state.
    uint32_t end_seen = 0;
    // One look at the record: false when a record looked up by name is gone.
    // The first look comes before the first pause, so an answer that is
    // already there costs no poll period.
    auto look = [&](bool first_look) {
        if (slot == 0) {
            const auto name = ctx.target_name.ToCString(kFixedTrim | kFixedUpper);
            watch_slot = qetool::find_slot(name ? name.get() : "", ctx.target_instance);
        }
        CMibProcess* current = record_of(kOwnMib, watch_slot);
        if (current == nullptr || current->IsFree()) {
            // Before the first pause a record still to appear is given its poll period.
            if (first_look) return true;
            record = current;
            found = false;
            last_mode = QE_MODE_NOMODE;
            return false;
        }
        record = current;
        last_mode = record->GetMode();
        if (run_down) run_down = !record->IsDetached() && oal_process_alive(pid) != 0;
        if (command_pending) {
            // The record holding the command: another slot's when this process
            // serves an open command of that process.
            watched = record;
            const int32_t rid = qe::process_identity().response_id;
            if (CMibProcess* other = rid != watch_slot ? record_of(kOwnMib, rid) : nullptr) {
                if (!other->IsFree() && !other->IsCommandSlotFree()) watched = other;
            }
            // The end is read before the responses are printed: every response
            // the process gave before it ended the command is then in the table,
            // so printing them and noticing the end take the same poll.
            end_seen = watched->CommandEndWord();
            int32_t status = 0;
            bool ended = false;
            {
                CQEVMIBLock lock(kOwnMib, __FILE__, __LINE__);
                ended = watched->GetCommandResult(&status);
            }
            if (!command_flags().zep_command && op_print_responses()) remaining = polls;
            if (ended) {
                CQEVMIBLock lock(kOwnMib, __FILE__, __LINE__);
                *command_status = status;
                watched->ResetCommandState();
                command_pending = false;
            } else if (watched->GetPid() > 0 && oal_process_alive(watched->GetPid()) == 0) {
                // The process is gone: its command ended just before (read
                // again), or it was killed and the command never completes.
                CQEVMIBLock lock(kOwnMib, __FILE__, __LINE__);
                *command_status = watched->GetCommandResult(&status) ? status : kStatusEndedDuringCommand;
                watched->ResetCommandState();
                command_pending = false;
            } else {
                *command_status = 0;
            }
        }
        auto still_pending = [&] {
            return equal ? last_mode != mode
                         : (last_mode == mode || last_mode == QE_MODE_STARTING || last_mode == QE_MODE_TIMEOUT ||
                            last_mode == QE_MODE_LOST);
        };
        if (mode_pending) mode_pending = still_pending();
        if (mode_pending && equal && mode_of_live_process(mode) && record->GetPid() > 0 &&
            oal_process_alive(record->GetPid()) == 0) {
            // A process that has ended never enters the mode; its last mode
            // is read again, as it may have been set just before the end.
            last_mode = record->GetMode();
            mode_pending = still_pending();
            ended_before_mode = mode_pending;
            mode_pending = false;
        }
        return true;
    };
    bool present = true;
    if (remaining > 0 && (run_down || command_pending || mode_pending)) present = look(true);
    // Within the first poll period of a short wait the looks come after 1,
    // 2, 4, ... ms, so that a quick answer is not left waiting for a whole
    // period; from then on one look per period. The time limit counts whole
    // periods either way.
    int step_ms = short_wait ? 1 : period_ms;
    int into_period_ms = 0;
    while (present && remaining > 0 && (run_down || command_pending || mode_pending)) {
        const int pause_ms = std::min(step_ms, period_ms - into_period_ms);
        if (command_pending && watched != nullptr) {
            // The target's end of the command wakes the pause; a pause cut
            // short counts the whole milliseconds it lasted.
            const auto start = std::chrono::steady_clock::now();
            if (watched->AwaitCommandEnd(end_seen, pause_ms)) {
                const auto lasted = std::chrono::steady_clock::now() - start;
                into_period_ms += std::min<int>(
                    pause_ms, static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(lasted).count()));
            } else {
                into_period_ms += pause_ms;
            }
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms));
            into_period_ms += pause_ms;
        }
        if (into_period_ms >= period_ms) {
            --remaining;
            into_period_ms = 0;
        }
        step_ms = std::min(step_ms * 2, period_ms);
        present = look(false);
    }
    int32_t result = 0;
    if (found && record == nullptr && (run_down || command_pending || mode_pending)) {
        // No poll ran (a limit of 0): the record as it is now.
        if (slot == 0) {
            const auto name = ctx.target_name.ToCString(kFixedTrim | kFixedUpper);
            watch_slot = qetool::find_slot(name ? name.get() : "", ctx.target_instance);
        }
        record = record_of(kOwnMib, watch_slot);
        if (record == nullptr || record->IsFree()) {
            record = nullptr;
            found = false;
        } else {
            last_mode = record->GetMode();
        }
    }
    if (!found || run_down || command_pending || mode_pending) {
        std::string name;
        if (found && record != nullptr) {
            {
                CQEVMIBLock lock(kOwnMib, __FILE__, __LINE__);
                (watched != nullptr ? watched : record)->ResetCommandState();
            }
            trace_commands(
                format_text("timeout for %i on %i using %i", qe::process_identity().current_slot, watch_slot,
                            watched == record || watched == nullptr ? watch_slot : qe::process_identity().response_id));
            if (!command_flags().zep_command) {
                op_print_responses();
                CQEVMIBLock lock(kOwnMib, __FILE__, __LINE__);
                mib_access_delete_messages(kOwnMib, watch_slot, kAnyMessage);
            }
            name = str_upper(record_name(record));
            if (record->instance_ > 0) name += " " + std::to_string(record->instance_);
        } else {
            const auto target = ctx.target_name.ToCString(kFixedTrim);
            name = target ? target.get() : "";
            if (ctx.target_instance > 0) name += " " + std::to_string(ctx.target_instance);
        }
        std::string text = "Error: timeout after " + std::to_string(time_limit) + " seconds while waiting for " + name;
        if (mode_pending) text += std::string(equal ? " to enter mode " : " to leave mode ") + op_xlate_mode(mode);
        if (command_pending) text += std::string(mode_pending ? " and" : " to") + " complete a command";
        if (run_down) text += " make an image run down";
        if (last_mode == QE_MODE_NOMODE) {
            text += ", process not in MIB";
        } else {
            text += std::string(", in mode ") + op_xlate_mode(last_mode);
        }
        respond(text);
        ctx.stop = true;
        result = kStatusWaitTimeout;
    }
    if (ended_before_mode && result == 0) {
        std::string name = str_upper(record_name(record));
        if (record->instance_ > 0) name += " " + std::to_string(record->instance_);
        respond("Error: process " + name + " ended before entering mode " + op_xlate_mode(mode) + ", in mode " +
                op_xlate_mode(last_mode));
        ctx.stop = true;
        result = kStatusProcessDied;
    }
    if (*command_status == kStatusEndedDuringCommand) {
        std::string name = record != nullptr ? str_upper(record_name(record)) : std::string();
        if (record != nullptr && record->instance_ > 0) name += " " + std::to_string(record->instance_);
        respond("Error: process " + name + " ended before the command completed");
    } else if (*command_status != 0) {
        char message[256] = "";
        if (qe_msgtext(*command_status, message, sizeof message) == 0 && message[0] != '\0') respond(message);
    }
    trace_interaction(format_text("Leaving process wait, status= %d", result));
    return result;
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
        target.dead = !(target.pid > 0 && !record->IsDetached() && oal_process_alive(target.pid) != 0);
        out.push_back(target);
    }
    return out;
}

int32_t find_slot(const std::string& name, int32_t instance) {
    for (const TargetRecord& r : matching_records(name, instance, false)) return r.slot;
    return 0;
}

bool slot_process_alive(int32_t slot) {
    CMibProcess* record = record_of(kOwnMib, slot);
    return record != nullptr && record->GetPid() > 0 && oal_process_alive(record->GetPid()) != 0;
}

void select_mib(int32_t mib_index) { SelectMib(mib_index); }

}  // namespace qetool
