// Commands to processes, FORCE COMMAND and the one-shot switches of the
// command tool that act on process records (see tool_process.h).
#include "operator/tool_process.h"

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "base/status.h"
#include "attach/attach.h"
#include "process/process_facility.h"
#include "commands/command_routing.h"
#include "commands/command_send.h"
#include "commands/default_commands.h"
#include "drumvelle_common/str_util.h"
#include "events/event_send.h"
#include "events/process_end.h"
#include "gen_op_api.h"
#include "logging/log_writer.h"
#include "mib/mib_manager.h"
#include "mib/mib_message_table.h"
#include "oal/oal.h"
#include "base/process_identity.h"
#include "process/process_slots.h"
#include "base/qev_trace.h"
#include "operator/tool_context.h"

namespace {

using qetool::format_text;
using qetool::number_of;
using qetool::respond;

constexpr int32_t kOwnMib = 0;
constexpr int32_t kRestartMessage = 5;
constexpr int kBusyRetrySeconds = 3;
constexpr int32_t kNoCode = -1;  // qe_msgcode: no definition has the symbol

void trace_commands(const std::string& text) { qetool::trace(qev_trace_commands, text); }
void trace_interaction(const std::string& text) { qetool::trace(qev_trace_interaction, text); }

// Modes in which a process takes no command; the second group only unless
// the send is forced.
bool mode_refuses(int32_t mode, bool force) {
    switch (mode) {
        case QE_MODE_STARTING:
        case QE_MODE_STARTUP:
        case QE_MODE_ATTACHED:
        case QE_MODE_UNMANAGED:
        case QE_MODE_REGISTERED:
            return true;
        case QE_MODE_TERMINATED:
        case QE_MODE_ALARM:
        case QE_MODE_TIMEOUT:
        case QE_MODE_LOST:
            return !force;
        default:
            return false;
    }
}

// Refusals that are not worth a message: the process is not (yet) one that
// answers commands at all.
bool refusal_is_silent(int32_t mode) {
    return mode == QE_MODE_STARTING || mode == QE_MODE_ATTACHED || mode == QE_MODE_UNMANAGED ||
           mode == QE_MODE_REGISTERED;
}

const char* text_or_empty(const char* text) { return text != nullptr ? text : ""; }

// A status code given as a number or as a message symbol. A text that is
// neither (no definition, not starting with a digit) gives 0: then the
// failure line (`failure_format` takes the text) is responded and *result
// becomes the not-translated status.
int32_t translate_code(const char* text, const char* failure_format, int32_t* result) {
    const int32_t number = number_of(text);
    if (number != 0) return number;
    if (text != nullptr && text[0] != '\0') {
        const int32_t by_symbol = qe_msgcode(text);
        if (by_symbol != kNoCode) return by_symbol;
    }
    if (text == nullptr || std::isdigit(static_cast<unsigned char>(text[0])) == 0) {
        respond(format_text(failure_format, text_or_empty(text)));
        *result = kStatusNotTranslated;
    }
    return 0;
}

// The first slot of the current MIB, from slot 1 upwards, that holds the pid
// and is managed (not Unmanaged, Terminated, Alarm or Stopped; with
// `skip_detached` not detached either); 0 when there is none.
int32_t managed_slot_of_pid(int32_t pid, bool skip_detached, const char* trace_format) {
    for (int32_t slot = qe::op_find_pid_slot(kCurrentMibIndex, pid, 1); slot > 0;) {
        qetool::trace(qev_trace_configuration, format_text(trace_format, slot, pid));
        CMibProcess* record = qe::process_record(kCurrentMibIndex, slot);
        const int32_t mode = record->GetMode();
        const bool refused = mode == QE_MODE_UNMANAGED || mode == QE_MODE_TERMINATED || mode == QE_MODE_ALARM ||
                             mode == QE_MODE_STOPPED || (skip_detached && record->IsDetached());
        if (!refused) return slot;
        slot = qe::op_find_pid_slot(kCurrentMibIndex, pid, slot + 1);
    }
    return 0;
}

// The wait for a command's end with its responses printed; the command's
// status when the wait succeeded, else the wait's.
int32_t wait_for_command(int32_t slot, int32_t seconds) {
    int32_t command_status = 0;
    const int32_t wait = process_wait(slot, true, &command_status, false, 0, true, seconds, 0);
    return wait == 0 ? command_status : wait;
}

// ---- Sending -------------------------------------------------------------------

// What send_to_process and try_send_to_process do; `once` makes one try.
int32_t send_checked(int32_t mib_index, int32_t slot, const char* text, bool report, bool force, bool once) {
    CMibProcess* record = qetool::record_of(mib_index, slot);
    if (record == nullptr) return kStatusBadSlot;
    const std::string name = qetool::record_name(record);
    const int32_t instance = record->instance_;
    trace_commands(format_text("Entering do remote command: %s", text_or_empty(text)));
    int32_t mode = record->GetMode();
    if (mode == QE_MODE_TIMEOUT && !command_flags().zep_command) {
        // A process that missed a command may still come back: give it half the
        // command wait time to leave mode Timeout.
        process_wait(slot, false, nullptr, true, QE_MODE_TIMEOUT, false, tool_context().command_wait_seconds / 2, 0);
        mode = record->GetMode();
    }
    if (mode_refuses(mode, force)) {
        if (report && !refusal_is_silent(mode)) {
            respond(format_text("Error: no command sent to process %s (%i) in slot %i due to not controlled, mode %s",
                                name.c_str(), instance, slot, op_xlate_mode(mode)));
        }
        return kStatusNotControlled;
    }
    // A command that meets a full message table waits for room as long as
    // the tool waits for a command's answer; the agent program's command
    // machine polls and is not held up.
    const std::chrono::seconds room_wait(command_flags().zep_command ? 0 : tool_context().command_wait_seconds);
    const int32_t status =
        once ? op_try_send_command(mib_index, slot, text) : op_send_command(mib_index, slot, text, room_wait);
    if (status == kStatusBusy && report) {
        respond(
            format_text("Error: process %s (%i) in slot %i already executing a command", name.c_str(), instance, slot));
        respond("Please enter command again when current command ready");
        respond("or terminate command by SET PROCESS COMMAND STOP");
    }
    return status;
}

// The status of an event that was not taken, from the result of sending it
// (event_send_own_checked); 0 when the MIB took it.
int32_t event_refusal_status(int32_t sent) {
    if (sent >= 0) return 0;
    if (sent == kStatusGateClosed) return kStatusEventGateClosed;
    if (sent == kStatusGateOverflow) return kStatusEventLimitReached;
    return kStatusNotAttached;  // no MIB, or the sender's record is not in use
}

}  // namespace

int32_t send_to_process(int32_t mib_index, int32_t slot, const char* text, bool report, bool force) {
    return send_checked(mib_index, slot, text, report, force, false);
}

int32_t try_send_to_process(int32_t mib_index, int32_t slot, const char* text) {
    return send_checked(mib_index, slot, text, false, false, true);
}

int32_t send_and_wait(int32_t slot, const char* text) {
    if (slot == 0) return kStatusNoSlot;
    const int32_t limit = tool_context().command_wait_seconds;
    int32_t status = send_to_process(kCurrentMibIndex, slot, text, false, false);
    int32_t waited = 0;
    while (status == kStatusBusy) {
        waited += kBusyRetrySeconds;
        if (waited > limit) {
            qetool::print_status_text(kStatusPeerNotReady, "(timeout)");
            return kStatusPeerNotReady;
        }
        respond("Dispatcher occupied, please wait...");
        qetool::pause(std::chrono::seconds(kBusyRetrySeconds));
        status = send_to_process(kCurrentMibIndex, slot, text, false, false);
    }
    if (status != 0) return status;
    return wait_for_command(slot, limit);
}

int32_t force_command(cmd_command_t* command) {
    ToolCommandContext& ctx = tool_context();
    trace_commands("Entering FORCE COMMAND command");
    if (ctx.tool_level_dispatch) {
        respond("Error: this command affects a process, prefix it with process to affect");
        ctx.stop = true;
        return kStatusNoTarget;
    }
    if (ctx.current_slot == 0) {
        respond("Error: specified process(es) not found in MIB");
        return kStatusNotInMib;
    }
    char text[1024] = "";
    const int32_t value = cmd_get_value(command, "STRING", text, sizeof text, 1);
    if (value != 0) return value;
    {
        CQEVMIBLock lock(kCurrentMibIndex, __FILE__, __LINE__);
        if (CMibProcess* record = qetool::record_of(kCurrentMibIndex, ctx.current_slot)) {
            record->ResetCommandState();
        }
    }
    respond(std::string("FORCE COMMAND = ") + text);
    const int32_t sent = send_to_process(kCurrentMibIndex, ctx.current_slot, text, false, true);
    // A command that was not sent has no end to wait for.
    if (sent != 0) return sent;
    char seconds_text[16] = "";
    qe_getconfig("/QEV_PROC_MAX_WAIT", "10", seconds_text, sizeof seconds_text);
    int32_t seconds = number_of(seconds_text);
    if (seconds <= 0) seconds = 10;
    return wait_for_command(ctx.current_slot, seconds);
}

// ---- One-shot switches -----------------------------------------------------------

int32_t do_terminate(const char* status_text, const char* keep, const char* pid_text) {
    trace_commands(format_text("Do terminate process KEEP=%s, pid=%s", text_or_empty(keep), text_or_empty(pid_text)));
    const int32_t pid = number_of(pid_text);
    int32_t result = 0;
    const int32_t code =
        translate_code(status_text, "Error: couldn't translate message identity(%s), using 0", &result);
    if (pid <= 0 || oal_process_alive(pid) == 0) {
        respond(format_text("Error: process with pid (%i) not alive", pid));
        return kStatusNotAttached;
    }
    const int32_t slot = managed_slot_of_pid(pid, true, "do_terminate() found managed proc, slot=%d,pid=%x");
    if (slot == 0) {
        respond(format_text("Error: process (%i) not in MIB", pid));
        return kStatusNotAttached;
    }
    trace_interaction(format_text("Do terminate for slot=%i, pid=%i, code=%i", slot, pid, code));
    // Acts as that process: its slot becomes the tool's own, and the end of
    // the slot is that process's detach with the code.
    qe::process_identity().current_slot = slot;
    if (keep != nullptr && str_equal_nocase(keep, "KEEP") != 0) qe_setmode(QE_MODE_STOPPING);
    qe::log_set_lifecycle_level('L');
    qe::op_toggle_current_process(slot);
    qe::op_detach_process(kCurrentMibIndex, slot, code);
    qe::op_toggle_current_process(-1);
    return result;
}

int32_t do_message(const char* severity, const char* identity, const char* message, const char* pid_text) {
    trace_commands(format_text("Do message:%s, severity=%s, identity=%s\n", text_or_empty(message),
                               text_or_empty(severity), text_or_empty(identity)));
    qe::CProcessIdentity& own = qe::process_identity();
    const int32_t own_slot = own.current_slot;
    const int32_t pid = number_of(pid_text);
    // The sender: the process of the pid, or the tool itself (its record is
    // the one its responses are addressed to).
    int32_t slot = own.response_id;
    if (pid != 0) {
        slot = managed_slot_of_pid(pid, false, "do_message() found managed proc, slot=%d,pid=%x");
        if (slot == 0) {
            respond("Error: Process not attached, no event will be sent.");
            return kStatusNotAttached;
        }
    }
    trace_commands(format_text("Do message for pid %i in slot %i", pid, slot));
    int event_severity = ' ';
    if (severity != nullptr && severity[0] != '\0') {
        event_severity = std::toupper(static_cast<unsigned char>(severity[0]));
        if (event_severity == '0') event_severity = 0;
    }
    int32_t result = 0;
    const int32_t code = translate_code(identity, "Error: couldn't translate message identity (%s), using 0", &result);
    own.current_slot = slot;
    const int32_t taken = event_send_own_checked(event_severity, code, "%s", text_or_empty(message));
    own.current_slot = own_slot;
    // An event the MIB did not take fails the run, so that a script that
    // raises an alarm this way can tell it was not sent.
    const int32_t refusal = event_refusal_status(taken);
    if (refusal != 0) {
        qetool::print_status_text(refusal, nullptr);
        return refusal;
    }
    return result;
}

int32_t do_attach(const char* name, const char* instance_text, const char* log_file, const char* pid_text,
                  const char* restart, const char* subsystem) {
    trace_interaction(format_text("Do attach:%s, instance=%s, subsys=%s, pid=%s, log=%s\n", text_or_empty(name),
                                  text_or_empty(instance_text), text_or_empty(subsystem), text_or_empty(pid_text),
                                  text_or_empty(log_file)));
    const char* given_subsystem = subsystem != nullptr && subsystem[0] != '\0' ? subsystem : nullptr;
    const qe::CheckedNames names = qe::op_check_names(name, given_subsystem, true);
    if (name == nullptr || name[0] == '\0' || !names.ok || names.process_name.empty()) {
        qe_log('L', kStatusNoProgramName, "%s", "No program name given");
        return kStatusNoProgramName;
    }
    // A name the MIB record cannot hold is refused before anything else.
    constexpr size_t kMaxProcessName = 15;
    if (std::strlen(name) > kMaxProcessName) {
        respond(format_text("Error: process name <%.40s...> too long (max %i)", name,
                            static_cast<int>(kMaxProcessName)));
        return kStatusTextTooLong;
    }
    const int32_t instance = number_of(instance_text);
    const int32_t pid = number_of(pid_text);
    if (pid <= 0 || oal_process_alive(pid) == 0) {
        respond(format_text("Error: process with pid (%i) not alive", pid));
        return kStatusNoSlot;
    }
    int32_t slot = 0;
    int32_t status = 0;
    {
        CQEVMIBLock lock(kOwnMib, __FILE__, __LINE__);
        if (!lock.IsLocked()) {
            // Nothing was attached: say so in the result.
            qe_log('L', kStatusMutexNotTaken, " on attach, status=%i", kStatusMutexNotTaken);
            return kStatusMutexNotTaken;
        }
        slot = qetool::define_record(kOwnMib, names.process_name, instance, false);
        if (slot > 0) {
            CMibProcess* record = qetool::record_of(kOwnMib, slot);
            record->SetMode(QE_MODE_ATTACHED);
            // The facility setting is looked up under the attached process's name.
            qe::op_toggle_current_process(slot);
            status = qe::op_set_facility(slot, nullptr);
            qe::op_toggle_current_process(-1);
            record->SetPid(pid);
            if (restart != nullptr && restart[0] != '\0') {
                mib_access_delete_messages(kOwnMib, slot, kRestartMessage);
                // A restart command the message table cannot take fails the attach
                // (the store has logged why) rather than being dropped unseen.
                const int32_t stored = store_msg_in_mib(kOwnMib, restart, kRestartMessage, slot);
                if (stored != 0) status = stored;
            }
            if (log_file != nullptr && log_file[0] != '\0') op_store_logfile_name(kOwnMib, slot, log_file);
        }
    }
    if (slot <= 0) return kStatusNoRoom;
    trace_interaction(
        format_text("Do attach process=%s, instance=%i, pid=%i\n", names.process_name.c_str(), instance, pid));
    trace_interaction(format_text("Do attach to slot %i, status=%i", slot, status));
    return status;
}

// ---- Services of the tool ---------------------------------------------------------

namespace qetool {

int32_t show_version() { return op_default_command("SHOW VERSION"); }

int32_t define_record(int32_t mib_index, const std::string& name, int32_t instance, bool keep_logfile_name) {
    const int32_t previous = qe::op_find_process(mib_index, name, instance);
    if (previous > 0) op_tell_untold_end(mib_index, previous);
    return qe::op_define_process_slot(mib_index, name, instance, keep_logfile_name);
}

}  // namespace qetool
