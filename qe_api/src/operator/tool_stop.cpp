// STOP PROCESS: asks a managed process to end through the MIB, waits for
// it, stops its service and, with OPTION KILL, ends it by force.
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>

#include "base/process_identity.h"
#include "base/qev_trace.h"
#include "base/status.h"
#include "commands/cmd_procedure.h"
#include "commands/command_routing.h"
#include "gen_op_api.h"
#include "mib/mib_manager.h"
#include "mib/mib_records.h"
#include "oal/oal.h"
#include "base/framework_names.h"
#include "process/process_modes.h"
#include "process/process_slots.h"
#include "operator/tool_context.h"
#include "operator/tool_language.h"
#include "operator/tool_process.h"
#include "operator/tool_start_stop.h"

namespace {

using qetool::format_text;
using qetool::respond;

// Sends the text to qetool::trace under the qev_trace_commands category; each step of STOP PROCESS
// below reports through it.
void trace_commands(const std::string& text) { qetool::trace(qev_trace_commands, text); }

// Works byte by byte. The cast to unsigned char keeps bytes above 127 from reaching std::toupper
// as negative values, which it does not accept.
std::string upper(std::string text) {
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// The record's name, upper case, with its instance when above 0.
std::string name_text(const std::string& name, int32_t instance) {
    // Example: "monitor" with instance 2 gives "MONITOR 2", and with instance 0 gives "MONITOR".
    // This text is both shown to the user and handed to is_framework.
    std::string text = upper(name);
    if (instance > 0) text += " " + std::to_string(instance);
    return text;
}

std::string error_text(int32_t code) {
    // The buffer starts as an empty string, so the result is whatever oal_get_error_text writes
    // within its 256 bytes.
    char text[256] = "";
    oal_get_error_text(code, text, sizeof text);
    return text;
}

bool is_framework(const std::string& name) { return qe::op_is_framework_process(name.c_str(), false); }

int32_t own_pid() { return oal_get_pid(nullptr); }

}  // namespace

namespace qetool {

std::atomic<bool>& terminate_requested() {
    // A function-local static gives one flag per process, initialised once on first use. It is
    // atomic, so a setter and the loop that reads it do not race.
    static std::atomic<bool> flag{false};
    return flag;
}

}  // namespace qetool

// Checks the tool context's target and parses WAIT, TIMEOUT, OPTION, MODE and SERVICE. It then
// refuses a plain stop of a framework process, applies the MODE filter, and leaves the actual stop
// to remote_kill_process.
int32_t do_stop_process(cmd_command_t* command) {
    ToolCommandContext& ctx = tool_context();
    trace_commands("Entering STOP PROCESS command");
    if (ctx.tool_level_dispatch) {
        respond("Error: this command affects a process, prefix it with process to affect");
        ctx.stop = true;
        return kStatusNoTarget;
    }
    // A slot of 0 or below means the target named on the command matched no MIB record.
    if (ctx.current_slot <= 0) {
        respond("Error: specified process(es) not found in MIB");
        return kStatusNotInMib;
    }
    const int32_t slot = ctx.current_slot;
    CMibProcess* record = qetool::record_of(0, slot);
    const auto target = ctx.target_name.ToCString(kFixedTrim | kFixedUpper);
    const std::string name = name_text(target ? target.get() : "", ctx.target_instance);
    trace_commands(format_text("Process in slot %i is target", slot));
    // A record without a pid, a detached one, or one whose slot process is no longer alive gets no
    // STOP. The command still returns 0, as nothing is left to stop.
    if (record == nullptr || record->GetPid() == 0 || record->IsDetached() || !qetool::slot_process_alive(slot)) {
        respond(format_text("No STOP command sent to %s in slot %i -- non-existing process", name.c_str(), slot));
        return 0;
    }
    // The timeout defaults to the context's command wait, and wait_mode 0 means no wait on a mode.
    // Each parse runs only after the previous one succeeded, so the first failing status is the
    // one kept.
    int32_t wait_mode = 0, timeout = ctx.command_wait_seconds, options = 0, mode = 0;
    bool wait_equal = true, mode_equal = true;
    int32_t status = parse_wait_attribute(command, &wait_mode, &wait_equal, nullptr);
    if (status == 0) status = parse_timeout_attribute(command, &timeout, nullptr);
    if (status == 0) status = parse_option_attribute(command, &options, nullptr);
    if (status == 0) status = parse_mode_attribute(command, &mode, &mode_equal);
    char service[132] = "";
    // When the command names no SERVICE, the SERVICE default is read from the record's
    // /QEV_START_OPTIONS_<NAME> variable. A value of 132 characters or more is ignored, and the
    // service stays empty.
    if (status == 0 && cmd_get_value(command, "SERVICE", service, sizeof service, 1) != 0) {
        service[0] = '\0';
        char defaults[256] = "";
        const std::string variable = "/QEV_START_OPTIONS_" + qetool::record_name(record);
        std::string value;
        if (qe_getconfig(variable.c_str(), nullptr, defaults, sizeof defaults) == 0 &&
            default_attribute_value(defaults, "SERVICE", &value) && value.size() < sizeof service) {
            std::strcpy(service, value.c_str());
        }
    }
    // A framework process is stopped only through TERMINATE. This check lets it pass only in
    // patrol mode, with OPTION KILL or the use-terminate option, or when the record is unmanaged.
    // The refusal is returned together with any parse error below.
    if (is_framework(name) && !qetool::patrol_mode() && (options & (kOptionKill | kOptionUseTerminate)) == 0 &&
        record->GetMode() != kModeUnmanaged) {
        respond("Error: " + name + " terminates only with TERMINATE PROCESS");
        status = kStatusCommandIncomplete;
    }
    if (status < 0) return status;
    // Mode 0 means no MODE attribute was given. With "-<mode>", mode_equal is false, so a process
    // in ALARM and MODE -ALARM gives true != false, and the stop is refused.
    if (mode != 0) {
        const int32_t current = record->GetMode();
        if ((current == mode) != mode_equal) {
            respond(format_text("%s not stopped for mode %s, when %s", name.c_str(), op_xlate_mode(mode),
                                op_xlate_mode(current)));
            return kStatusNotControlled;
        }
    }
    return remote_kill_process(slot, timeout, options, service, wait_mode, wait_equal);
}

int32_t remote_kill_process(int32_t slot, int32_t timeout, int32_t options, const char* service, int32_t wait_mode,
                            bool wait_equal) {
    // Without the zep_command flag, this process stops the target itself.
    if (!command_flags().zep_command) return local_kill_process(slot, timeout, options, service, wait_mode, wait_equal);
    const int32_t dispatcher = qe::op_find_process(0, "QEV_DISPATCHER", 0);
    CMibProcess* record = dispatcher > 0 ? qetool::record_of(0, dispatcher) : nullptr;
    // Through the ZEP the request goes to the dispatcher of MIB 0. It must have a record in server
    // mode, or nothing is sent.
    if (record == nullptr || record->GetMode() != QE_MODE_SERVER) {
        respond("The dispatcher MUST be running to kill processes through the ZEP");
        return kStatusCommandIncomplete;
    }
    // When this process is that dispatcher, it does the kill itself rather than sending the
    // request to its own slot.
    if (dispatcher == qe::process_identity().current_slot) {
        return local_kill_process(slot, timeout, options, service, wait_mode, wait_equal);
    }
    // Example: slot 5, timeout 30, options 0 gives "KILL PROCESS SLOT 5 TIMEOUT 30 OPTION 0", plus
    // " SERVICE <name>" when one is set. A text over kRequestTextMax is refused.
    std::string request = format_text("KILL PROCESS SLOT %i TIMEOUT %i OPTION %i", slot, timeout, options);
    if (service != nullptr && service[0] != '\0') request += std::string(" SERVICE ") + service;
    if (request.size() > qetool::kRequestTextMax) return kStatusBadValue;
    // waited starts at the kill timeout and grows by 3 for each busy reply. With timeout 30 and a
    // command wait of 40, the sends at 33, 36 and 39 are each followed by a 3-second pause, and
    // the fourth busy reply (42 > 40) gives kStatusNoResponse.
    int64_t waited = timeout;
    int32_t result = 0;
    for (;;) {
        result = send_to_process(0, dispatcher, request.c_str(), false, false);
        if (result != kStatusBusy) break;
        waited += 3;
        if (waited > tool_context().command_wait_seconds) return kStatusNoResponse;
        respond("Dispatcher occupied, please wait...");
        qetool::pause(std::chrono::milliseconds(3000));
    }
    if (result != 0) return result;
    int32_t command_status = 0;
    // The wait on the dispatcher's command allows the longer of the kill timeout and the command
    // wait, since the dispatcher's KILL carries the same timeout.
    return process_wait(dispatcher, true, &command_status, false, 0, true,
                        std::max(timeout, tool_context().command_wait_seconds), 0);
}

// Captures the pid, marks KEEP, handles a stop of its own slot, and sends STOP or TERMINATE and
// waits. It then stops the service, and with OPTION KILL ends the process by force, but only while
// the record still names the process seen at the start.
int32_t local_kill_process(int32_t slot, int32_t timeout, int32_t options, const char* service, int32_t wait_mode,
                           bool wait_equal) {
    CMibProcess* record = qetool::record_of(0, slot);
    if (record == nullptr) return kStatusNotInMib;
    const std::string raw_name = qetool::record_name(record);
    const std::string name = name_text(raw_name, record->instance_);
    int32_t pid = 0;
    uint32_t start_stamp = 0;
    // The pid and start stamp are taken before anything is sent, so later checks can tell this
    // process from a later one that reuses the pid. Without KILL or WAITPID, pid stays 0, which
    // skips the service polling and the kill.
    if (options & (kOptionKill | kOptionWaitPid)) {
        pid = record->GetPid();
        start_stamp = record->GetStartStamp();
        trace_commands(format_text("Wait for pid %i", pid));
    }
    // KEEP sets the stopping mode before the stop is sent. A forced kill then leaves the record in
    // kModeStopped rather than kModeAlarm.
    if (options & kOptionKeep) {
        record->SetMode(kModeStopping);
        trace_commands("KEEP is specified and marked");
    }
    // A stop of its own slot only raises the flag and returns 0, without waiting and without the
    // service or kill steps.
    if (slot == qe::process_identity().current_slot) {
        respond(name + " terminating as requested");
        qetool::terminate_requested() = true;
        return 0;
    }
    // The same condition under which do_stop_process lets a framework process through selects
    // TERMINATE PROCESS instead of STOP PROCESS.
    const bool terminate =
        is_framework(name) && (qetool::patrol_mode() || (options & (kOptionKill | kOptionUseTerminate)) != 0);
    int32_t result =
        send_to_process(0, slot, terminate ? "TERMINATE PROCESS" : "STOP PROCESS", (options & kOptionKill) == 0, true);
    // Only kStatusNotControlled skips the wait. Any other send result, errors included, is
    // replaced by the result of process_wait.
    if (result != kStatusNotControlled) {
        int32_t command_status = 0;
        result = process_wait(slot, true, &command_status, wait_mode != 0, wait_mode, wait_equal, timeout, pid);
        if (result == kStatusWaitTimeout) trace_commands("Process timed out");
        // A stop that no process took did not complete: it was withdrawn,
        // for instance when a process that attached late took its record
        // afresh and runs on.
        if (result == 0 && command_status == kStatusCommandWithdrawn) result = command_status;
    }
    // When a service is named, its outcome replaces the result; "already stopped" (1) counts as 0.
    // The poll checks every 500 ms for up to 2 × timeout checks, so timeout 10 gives 20 checks,
    // about 10 s, or no limit with kNoTimeLimit. It polls only when a pid was captured.
    if (service != nullptr && service[0] != '\0') {
        const int32_t stopped = oal_stop_service(service);
        if (stopped == 0) {
            const bool unlimited = timeout == qetool::kNoTimeLimit;
            for (int64_t check = 0;
                 pid > 0 && oal_process_alive_since(pid, start_stamp) != 0 && (unlimited || check < 2LL * timeout);
                 ++check) {
                qetool::pause(std::chrono::milliseconds(500));
            }
            if (pid > 0 && oal_process_alive_since(pid, start_stamp) != 0) {
                respond(
                    format_text("Failed to stop %s running as service [%s] within time limit", name.c_str(), service));
            } else {
                respond(format_text("Process %s running as service [%s] stopped", name.c_str(), service));
            }
        } else if (stopped == 1) {
            respond(format_text("Process %s running as service [%s] was already stopped", name.c_str(), service));
        } else {
            // errno is read straight after oal_stop_service, before respond or error_text can
            // change it.
            const int32_t code = errno;
            respond(format_text("Error: failed to stop service %s, reason: (%d), %s (sts=%d)", service, code,
                                error_text(code).c_str(), stopped));
        }
        result = stopped == 1 ? 0 : stopped;
    }
    if (pid > 0) {
        // A pid that a later process took is not the record's process.
        if (oal_process_alive_since(pid, start_stamp) == 0) {
            // The captured process is gone. Clearing the pid keeps a later process with the same
            // pid from being killed.
            pid = 0;
        } else {
            trace_commands(format_text("Process still alive, pid=%i", pid));
        }
    }
    // Only the process the record still names is killed: a record taken
    // over by another process meanwhile keeps that process.
    if ((options & kOptionKill) && pid > 0 && pid != own_pid() && record->GetPid() == pid &&
        record->GetStartStamp() == start_stamp) {
        // The mode is read before the kill, so the report and the new mode reflect the state
        // before the process ended.
        const int32_t mode_before = record->GetMode();
        trace_commands("Kill process " + name + " " + std::to_string(pid));
        const int32_t killed = oal_kill_process(pid);
        // Besides 0, a return of 87 from oal_kill_process is also taken as killed.
        if (killed == 0 || killed == 87) {
            trace_commands("Process was successfully killed");
            {
                // The record is checked and written under the MIB 0 lock. A slot freed meanwhile
                // keeps its cleared state rather than getting a killed status.
                CQEVMIBLock lock(0, __FILE__, __LINE__);
                if (!record->IsFree()) {
                    record->SetCommandStatus(kStatusKilled);
                    record->SetMode(mode_before == kModeStopping ? kModeStopped : kModeAlarm);
                } else {
                    trace_commands("Process killed but slot already cleared, won't set proc mode");
                }
            }
            respond(format_text("Process %s with pid %s in mode %s has been successfully killed", name.c_str(),
                                std::to_string(pid).c_str(), op_xlate_mode(mode_before)));
            result = 0;
        } else {
            respond(format_text("Could not kill %s with pid %s in mode %s; process not found", name.c_str(),
                                std::to_string(pid).c_str(), op_xlate_mode(mode_before)));
            result = kStatusNoSlot;
        }
    }
    return result;
}
