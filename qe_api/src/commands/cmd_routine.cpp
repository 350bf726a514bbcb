// The command thread's routine: takes the commands stored for this process
// in the MIB, runs them, and ends each with its status.
#include "commands/cmd_routine.h"

#include <string>

#include "base/status.h"
#include "commands/command_env.h"
#include "commands/command_routing.h"
#include "commands/command_send.h"
#include "commands/default_commands.h"
#include "drumvelle_common/str_util.h"
#include "mib/mib_records.h"

namespace {

constexpr int32_t kTypeCommand = 1;

cmdenv::NamedLockHandle g_access_lock = nullptr;
cmdenv::NamedLockHandle g_dispatcher_lock = nullptr;

void log_mutex(int32_t status, const char* where) {
    cmdenv::log_text('L', status, cmd_format("%s, status=%i", where, status));
}

// Ends the command of the record with a status; a record that becomes free
// no longer names an issuer.
void end_command(CMibProcess* rec, int32_t status) {
    rec->EndCommandWithStatus(status);
    if (rec->IsCommandSlotFree()) rec->response_id_ = 0;
}

}  // namespace

void cmd_routine_set_access_lock(cmdenv::NamedLockHandle handle) { g_access_lock = handle; }
void cmd_routine_set_dispatcher_lock(cmdenv::NamedLockHandle handle) { g_dispatcher_lock = handle; }

int cmd_routine(void* /*argument*/) {
    CommandFlags& flags = command_flags();
    flags.asynchronous = false;
    cmdenv::trace("Entering command handling function");

    // The MIB access interface and the dispatcher never run beside a command.
    cmdenv::NamedLockHandle taken[2] = {nullptr, nullptr};
    for (int i = 0; i < 2; ++i) {
        cmdenv::NamedLockHandle handle = i == 0 ? g_access_lock : g_dispatcher_lock;
        if (handle == nullptr) continue;
        if (cmdenv::take_named_lock(handle)) {
            taken[i] = handle;
        } else {
            cmdenv::log_text('L', 0, "Failed to get named thread lock");
        }
    }

    const int32_t slot = cmdenv::own_slot();
    CMibProcess* rec = slot > 0 ? cmdenv::record(cmdenv::kCurrentMib, slot) : nullptr;
    const bool lost_at_entry = rec != nullptr && rec->GetMode() == kModeLost;
    if (lost_at_entry) cmdenv::log_text('\0', kStatusProcessLost, "lost at callback entry point");
    if (rec != nullptr && rec->GetPid() == 0) {
        rec->SetPid(cmdenv::current_pid());
        if (rec->GetPid() == 0) cmdenv::log_text('L', 0, "The PID could not be retreived from OS for this process");
    }

    int result = 1;
    int32_t closing = 0;
    bool finish = false;  // go straight to the final step, touching no record
    bool close = false;   // end an open command with the closing status

    if (!cmdenv::mib_has_mutex(cmdenv::kCurrentMib)) {
        closing = kStatusNoMutexHandle;
        close = true;
    } else if (rec == nullptr) {
        finish = true;
    } else if (!(rec->command_pending_ != 0 && rec->command_slot_free_ == 0)) {
        cmdenv::trace("No command pending");
        closing = kStatusNoCommand;
        close = true;
    }

    bool deliver_noop = false;
    if (!finish && !close) {
        std::string value;
        int32_t status = cmdenv::get_config("/QEV_DELIVER_NOOP", "FALSE", &value, 32);
        if (status != 0) {
            closing = status;
            close = true;
        }
        deliver_noop = str_is_true(value.c_str()) != 0;
    }

    if (!finish && !close) {
        cmdenv::trace("There is a command to execute, lock mutex");
        CQEVMIBLock lock(cmdenv::kCurrentMib, __FILE__, __LINE__, CQEVMIBLock::kCallerReports);
        if (!lock.IsLocked()) {
            log_mutex(kStatusMutexNotTaken, " on get command");
            finish = true;
        } else if (!rec->EndCommand()) {
            cmdenv::trace("No command to execute");
            closing = kStatusNoCommand;
            close = true;
        } else {
            cmdenv::trace("There is a command to execute, fetch string");
            std::string text;
            bool exit_thread = false;
            bool detached = false;
            while (cmdenv::read_message(cmdenv::kCurrentMib, kTypeCommand, slot, true, &text)) {
                const bool forwarding = flags.proxy || flags.zep_command;
                if (forwarding) cmdenv::set_response_id(rec->GetResponseId());
                if (text.empty()) {
                    closing = kStatusNoCommand;
                    cmdenv::trace(cmd_format("on fetch command string, status=%i", closing));
                    continue;
                }
                if (rec->GetMode() == kModeLost) {
                    cmdenv::log_text('L', 0, "Command executing in Lost mode: <" + text + ">");
                }
                if (!deliver_noop && str_prefix_nocase("NO OPERATION", text.c_str())) {
                    cmdenv::trace("It was a NO OPERATION command");
                    end_command(rec, 0);
                    continue;
                }
                // The internal exit command ends the thread only when this
                // process sent it to itself.
                if (str_prefix_nocase("qev_internal_exit_command", text.c_str()) && rec->GetResponseId() == slot) {
                    cmdenv::log_text('L', 0, "qe_exit() called, callback thread terminating.");
                    if (!lock.Release()) log_mutex(kStatusMutexNotReleased, " when terminating callback thread");
                    exit_thread = true;
                    break;
                }
                if (!lock.Release()) log_mutex(kStatusMutexNotReleased, " on get command");
                cmdenv::log_text(forwarding ? 'D' : 'L', 0, "Received command: " + text);
                flags.continue_requested = false;

                CommandRouteHooks hooks;
                hooks.respond = [](const char* t) { respond_expanded(t); };
                hooks.run_process_callback = [rec](const std::string& t) { return rec->RunCommand(t.c_str()); };
                hooks.still_attached = [] { return cmdenv::own_slot() > 0; };
                hooks.default_handler = [](const char* t) { return op_default_command(t); };
                hooks.trace = [](const std::string& line) { cmdenv::trace(line); };
                CommandRouteResult routed = route_command_text(text, hooks);
                if (routed.detached) {
                    detached = true;
                    break;
                }

                if (!lock.Lock()) log_mutex(kStatusMutexNotTaken, " on end command");
                cmdenv::trace(cmd_format("Back from command execution, status=%i", routed.status));
                if (!rec->IsCommandSlotFree() && !(flags.proxy && flags.asynchronous)) end_command(rec, routed.status);
            }
            if (exit_thread) {
                result = 0;
                finish = true;
            } else if (detached) {
                finish = true;
            } else {
                if (lock.IsLocked() && !lock.Release()) log_mutex(kStatusMutexNotReleased, " on get/end command");
                close = closing != 0;
            }
        }
    }

    if (close && !finish && rec != nullptr && !rec->IsCommandSlotFree() && !flags.zep_command) {
        CQEVMIBLock lock(cmdenv::kCurrentMib, __FILE__, __LINE__, CQEVMIBLock::kCallerReports);
        rec->EndCommandWithStatus(closing);
        rec->response_id_ = 0;
        cmdenv::log_text('L', closing, "");
    }

    cmdenv::trace("Leaving the command handling function");
    if (rec != nullptr && cmdenv::own_slot() > 0 && rec->GetMode() == kModeLost) {
        cmdenv::log_text('L', kStatusProcessLost,
                         "end of cmd_routine() - Lost at entry or QEV_PROC_MAX_IDLE expired while in callback");
    }
    for (int i = 1; i >= 0; --i) {
        if (taken[i] != nullptr && !cmdenv::release_named_lock(taken[i])) {
            cmdenv::log_text('L', 0, "Failed to release named thread lock");
        }
    }
    return result;
}
