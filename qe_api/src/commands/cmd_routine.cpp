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

// Where one run of the routine stands.
struct RoutineState {
    int result = 1;
    int32_t closing = 0;  // status that ends a command left open
    bool finish = false;  // go straight to the final step, touching no record
    bool close = false;   // end an open command with the closing status
};

// The MIB access interface and the dispatcher never run beside a command:
// takes their named locks, where set. The handles taken go into `taken`.
void take_exclusion_locks(cmdenv::NamedLockHandle taken[2]) {
    for (int i = 0; i < 2; ++i) {
        cmdenv::NamedLockHandle handle = i == 0 ? g_access_lock : g_dispatcher_lock;
        if (handle == nullptr) continue;
        if (cmdenv::take_named_lock(handle)) {
            taken[i] = handle;
        } else {
            cmdenv::log_text('L', 0, "Failed to get named thread lock");
        }
    }
}

// The own record at entry: a lost process says so, a record without
// process id gets this one.
CMibProcess* record_at_entry(int32_t slot) {
    CMibProcess* rec = slot > 0 ? cmdenv::record(kCurrentMibIndex, slot) : nullptr;
    if (rec != nullptr && rec->GetMode() == kModeLost)
        cmdenv::log_text('\0', kStatusProcessLost, "lost at callback entry point");
    if (rec != nullptr && rec->GetPid() == 0) {
        rec->SetPid(cmdenv::current_pid());
        if (rec->GetPid() == 0) cmdenv::log_text('L', 0, "The PID could not be retreived from OS for this process");
    }
    return rec;
}

// Whether there is a command to fetch: a MIB without mutex or a record
// without pending command closes with a status, no record finishes.
void check_pending(const CMibProcess* rec, RoutineState& state) {
    if (!cmdenv::mib_has_mutex(kCurrentMibIndex)) {
        state.closing = kStatusNoMutexHandle;
        state.close = true;
    } else if (rec == nullptr) {
        state.finish = true;
    } else if (!(rec->command_pending_ != 0 && rec->command_slot_free_ == 0)) {
        cmdenv::trace("No command pending");
        state.closing = kStatusNoCommand;
        state.close = true;
    }
}

// /QEV_DELIVER_NOOP: whether NO OPERATION commands reach the callbacks. A
// failed lookup closes the command with its status.
bool read_deliver_noop(RoutineState& state) {
    std::string value;
    int32_t status = cmdenv::get_config("/QEV_DELIVER_NOOP", "FALSE", &value, 32);
    if (status != 0) {
        state.closing = status;
        state.close = true;
    }
    return str_is_true(value.c_str()) != 0;
}

enum class CommandOutcome { kNext, kExitThread, kDetached };

// Runs one fetched command text. The MIB mutex is held on entry and again
// on return (unless the thread is to end or the process detached); it is
// released while the command runs.
CommandOutcome run_command(CMibProcess* rec, int32_t slot, bool deliver_noop, const std::string& text,
                           CQEVMIBLock& lock, RoutineState& state) {
    CommandFlags& flags = command_flags();
    const bool forwarding = flags.proxy || flags.zep_command;
    if (forwarding) cmdenv::set_response_id(rec->GetResponseId());
    if (text.empty()) {
        state.closing = kStatusNoCommand;
        if (cmdenv::tracing()) cmdenv::trace(cmd_format("on fetch command string, status=%i", state.closing));
        return CommandOutcome::kNext;
    }
    if (rec->GetMode() == kModeLost) {
        cmdenv::log_text('L', 0, "Command executing in Lost mode: <" + text + ">");
    }
    if (!deliver_noop && str_prefix_nocase("NO OPERATION", text.c_str())) {
        cmdenv::trace("It was a NO OPERATION command");
        if (op_serving_record_command(rec)) end_command(rec, 0);
        return CommandOutcome::kNext;
    }
    // The internal exit command ends the thread only when this process sent
    // it to itself.
    if (str_prefix_nocase("qev_internal_exit_command", text.c_str()) && rec->GetResponseId() == slot) {
        cmdenv::log_text('L', 0, "qe_exit() called, callback thread terminating.");
        if (!lock.Release()) log_mutex(kStatusMutexNotReleased, " when terminating callback thread");
        return CommandOutcome::kExitThread;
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
    if (routed.detached) return CommandOutcome::kDetached;

    if (!lock.Lock()) log_mutex(kStatusMutexNotTaken, " on end command");
    if (cmdenv::tracing()) cmdenv::trace(cmd_format("Back from command execution, status=%i", routed.status));
    if (op_serving_record_command(rec) && !(flags.proxy && flags.asynchronous)) end_command(rec, routed.status);
    return CommandOutcome::kNext;
}

// Takes the MIB mutex and runs every command stored for the slot.
void run_pending_commands(CMibProcess* rec, int32_t slot, bool deliver_noop, RoutineState& state) {
    cmdenv::trace("There is a command to execute, lock mutex");
    CQEVMIBLock lock(kCurrentMibIndex, __FILE__, __LINE__, CQEVMIBLock::kCallerReports);
    if (!lock.IsLocked()) {
        log_mutex(kStatusMutexNotTaken, " on get command");
        state.finish = true;
        return;
    }
    if (!rec->EndCommand()) {
        cmdenv::trace("No command to execute");
        state.closing = kStatusNoCommand;
        state.close = true;
        return;
    }
    cmdenv::trace("There is a command to execute, fetch string");
    std::string text;
    CommandOutcome outcome = CommandOutcome::kNext;
    bool fetched = false;
    uint16_t tag = 0;
    while (outcome == CommandOutcome::kNext &&
           cmdenv::read_message(kCurrentMibIndex, kTypeCommand, slot, true, &text, &tag)) {
        fetched = true;
        // Each message is served as the command the record holds now: a
        // command stored while an earlier one ran (that one withdrawn by its
        // timed-out issuer) is taken here.
        rec->EndCommand();
        op_serve_record_command(rec, tag);
        outcome = run_command(rec, slot, deliver_noop, text, lock, state);
    }
    // A command whose message was removed before it could be fetched (the
    // monitor clears a lost process's messages) is ended at once, so that
    // the slot takes the next command.
    if (!fetched) state.closing = kStatusCommandMessageGone;
    if (outcome == CommandOutcome::kExitThread) {
        state.result = 0;
        state.finish = true;
    } else if (outcome == CommandOutcome::kDetached) {
        state.finish = true;
    } else {
        if (lock.IsLocked() && !lock.Release()) log_mutex(kStatusMutexNotReleased, " on get/end command");
        state.close = state.closing != 0;
    }
}

// Ends a command left open with the closing status.
void close_open_command(CMibProcess* rec, const RoutineState& state) {
    if (!state.close || state.finish || rec == nullptr || rec->IsCommandSlotFree() || command_flags().zep_command)
        return;
    CQEVMIBLock lock(kCurrentMibIndex, __FILE__, __LINE__, CQEVMIBLock::kCallerReports);
    rec->EndCommandWithStatus(state.closing);
    rec->response_id_ = 0;
    cmdenv::log_text('L', state.closing, "");
}

// The last step of every run: a lost process says so, and the named locks
// are released in the reverse order.
void leave(CMibProcess* rec, cmdenv::NamedLockHandle taken[2]) {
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
}

}  // namespace

void cmd_routine_set_access_lock(cmdenv::NamedLockHandle handle) { g_access_lock = handle; }
void cmd_routine_set_dispatcher_lock(cmdenv::NamedLockHandle handle) { g_dispatcher_lock = handle; }

int cmd_routine(void* /*argument*/) {
    command_flags().asynchronous = false;
    cmdenv::trace("Entering command handling function");

    cmdenv::NamedLockHandle taken[2] = {nullptr, nullptr};
    take_exclusion_locks(taken);
    const int32_t slot = cmdenv::own_slot();
    CMibProcess* rec = record_at_entry(slot);

    RoutineState state;
    check_pending(rec, state);
    bool deliver_noop = false;
    if (!state.finish && !state.close) deliver_noop = read_deliver_noop(state);
    if (!state.finish && !state.close) run_pending_commands(rec, slot, deliver_noop, state);
    close_open_command(rec, state);
    leave(rec, taken);
    return state.result;
}
