// The monitor's supervision pass over the process records of its MIB, and
// the registration-timeout pass over the register records.
#include <cctype>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "base/qev_trace.h"
#include "commands/command_send.h"
#include "control/monitor/monitor.h"
#include "drumvelle_common/str_util.h"
#include "drumvelle_common/message_types.h"
#include "events/event_send.h"
#include "events/process_end.h"
#include "gen_op_api.h"
#include "logging/log_writer.h"
#include "mib/mib_manager.h"
#include "mib/mib_message_table.h"
#include "mib/mib_parameter.h"
#include "mib/mib_records.h"
#include "oal/oal.h"
#include "params/param_api.h"
#include "process/process_slots.h"

namespace {

constexpr int32_t kModeStartup = 2;
constexpr int32_t kModeRunning = 8;

enum class Liveness { kAlive, kDead, kUndetermined };

const mib::MibView* view() { return qe::mib_view_of(monitor_state().mib_index); }

void stamp_now(EventObject& event) { event.SetTimestamp(std::time(nullptr), oal_get_milliseconds()); }

void insert_event(int32_t slot, EventObject& event, int32_t admit_on_overflow) {
    const int32_t mib = monitor_state().mib_index;
    CQEVMIBLock lock(mib, "qev_monitor_supervise", __LINE__);
    if (lock.IsLocked()) op_insert_event_in_mib(mib, slot, event, admit_on_overflow);
}

// Decides whether the process of a record still runs; a dead one is marked
// detached. Only a positive process id is ever checked; a live pid whose
// start stamp differs from the recorded one belongs to a later process that
// reused the pid, so the recorded one is dead.
Liveness liveness_of(CMibProcess* p) {
    const int32_t pid = p->GetPid();
    if (pid <= 0) return Liveness::kUndetermined;
    const uint32_t recorded = p->GetStartStamp();
    if (oal_process_alive_since(pid, recorded) == 0) {
        // The record is marked only while it still holds the pid that was
        // found gone, so a process that took the slot meanwhile is untouched.
        if (p->GetPid() == pid && p->GetStartStamp() == recorded) p->MarkDetached();
        return Liveness::kDead;
    }
    return p->IsDetached() ? Liveness::kUndetermined : Liveness::kAlive;
}

void log_trace(char trace_switch, const std::string& text) {
    if (trace_switch != ' ' && trace_switch != '\0') op_log(trace_switch, 0, "%s", text.c_str());
}

// The longest formatted trace text; longer ones are cut.
constexpr size_t kMaxText = 1024;

// Builds and inserts the control event for the change K of slot s; the
// end of a process (Terminated, Alarm, Stopped) is told by the events of
// its end.
void send_control_event(int32_t s, CMibProcess* p, int32_t k, int32_t remembered, Liveness live) {
    MonitorProcessState& ps = monitor_state();
    const int32_t mib = ps.mib_index;
    if (k == kModeTerminated || k == kModeAlarm || k == kModeStopped) {
        op_insert_end_events(mib, s, k, remembered != 0, ps.control_catalogue);
        return;
    }
    const std::string k_name = op_xlate_mode(k);
    const std::string pid_text = std::to_string(p->GetPid());
    int32_t event_class = kEvClassProcMode;
    if (remembered == 0) event_class = k == kModeRegistered ? kEvClassClassInit : kEvClassProcInit;

    ControlEvent event;
    event.msg_type = op_eventmsg;
    event.catalogue = ps.control_catalogue.c_str();
    event.event_class = event_class;
    std::string message;
    switch (event_class) {
        case kEvClassProcInit:
            message = "Process started in mode " + k_name + ", PID=" + pid_text;
            break;
        case kEvClassProcMode:
            message = "Process changed mode to " + k_name + ", PID=" + pid_text;
            break;
        default:
            message = "New Class in mode " + k_name + ", PID=" + pid_text;
            if (p->IsClassInstance()) message += op_class_instance_suffix(mib, s, *p);
            break;
    }
    event.subclass_data.SetInt(1, k);
    event.message = message.c_str();
    op_fill_event_identity(mib, s, event);
    stamp_now(event);
    insert_event(s, event, 1);
    if (live == Liveness::kUndetermined && event_class == kEvClassProcInit) {
        op_log(qe_msgsev(kStatusCannotSupervise), kStatusCannotSupervise,
               "cannot supervise process %s/%d in slot %d properly", p->GetName().c_str(), p->instance_, s);
    }
}

// Frees the parameter records of the process in slot s: its own, and the
// dynamic ones of the class instances it owns.
void free_parameters_of(int32_t s) {
    const MonitorProcessState& ps = monitor_state();
    const mib::MibView* v = view();
    if (v == nullptr) return;
    for (int32_t slot = 1; slot <= v->counts().parameters; ++slot) {
        CMibParameter* prm = mib_parameter(ps.mib_index, slot);
        if (prm == nullptr || prm->GetType() == kParamTypeFree) continue;
        const int32_t owner = prm->GetOwnerSlot();
        if (owner == s) {
            log_trace(qev_trace_parameters,
                      str_format(kMaxText, "Clearing parameter in slot %d for proc in slot %d", slot, s));
            prm->Reset();
            continue;
        }
        CMibProcess* instance = qe::process_record(ps.mib_index, owner);
        if (instance != nullptr && instance->IsClassInstance() && instance->GetOwnerSlot() == s) {
            CQEVMIBLock lock(ps.mib_index, "qev_monitor_supervise", __LINE__);
            instance->AddParameterRefs(-1);
            prm->Reset();
            log_trace(qev_trace_parameters,
                      str_format(kMaxText, "Clearing dymamic parameter in slot %d for proc in slot %d", slot, s));
        }
    }
}

// Clears parameters (and for Terminated the record and its messages) of a
// record that ended, once the terminate loops have passed.
void clean_up_ended(int32_t s, CMibProcess* p, int32_t remembered) {
    MonitorProcessState& ps = monitor_state();
    const int32_t n = p->GetMode();
    if ((n != kModeTerminated && n != kModeStopped) || !p->IsCommandSlotFree()) return;
    if (n != remembered) {
        p->SetIdleTicks(0, false);
        p->ExchangeWaitState(0);
        p->StepIdleTicks(false);
    }
    const int32_t t = p->StepIdleTicks(false);
    if (t < 2) {
        p->SetIdleTicks(0, false);
        return;
    }
    if (t <= ps.terminate_loops + 1) return;
    p->SetIdleTicks(0, false);
    if (n == kModeTerminated) p->Init();
    free_parameters_of(s);
    if (n == kModeTerminated) {
        CQEVMIBLock lock(ps.mib_index, "qev_monitor_supervise", __LINE__);
        // Events the process sent before its end stay for this monitor's
        // next pass; they carry their sender's identity.
        if (lock.IsLocked()) mib_access_delete_holder_messages(ps.mib_index, s);
    }
}

}  // namespace

int32_t compare_and_set_mode(int32_t slot, int32_t expected, int32_t new_mode) {
    CMibProcess* p = qe::process_record(monitor_state().mib_index, slot);
    if (p == nullptr || p->GetMode() != expected) return 0;
    p->SetMode(new_mode);
    return 1;
}

bool ping_process(int32_t mib_index, int32_t mode, int32_t remembered, int32_t slot) {
    if (mode == kModeLost &&
        (remembered == kModeStarting || remembered == kModeStopping || remembered == kModeStartup)) {
        return false;
    }
    if (mode == kModeStarting || mode == kModeStopping || mode == kModeStartup || mode == kModeAlarm ||
        mode == kModeAttached) {
        return false;
    }
    // A class or class instance has no command thread to take a command, and
    // the issuer a command stores would replace a class instance's owning
    // slot. A Registered record is a class even before its class bit is set.
    const CMibProcess* record = qe::process_record(mib_index, slot);
    if (mode == kModeRegistered || (record != nullptr && record->IsClass())) return false;
    const int32_t status = op_send_command(mib_index, slot, "NO OPERATION");
    if (status == kStatusBusy) {
        op_log('L', 0, "Could not send NO OPERATION to %d, busy handling a command", slot);
    } else if (status == 0) {
        log_trace(qev_trace_processes, str_format(kMaxText, "NO OPERATION sent to %d", slot));
    } else {
        op_log('L', 0, "Error (%d) when sending NO OPERATION to process in slot %d", status, slot);
    }
    // A ping that found no room in the message table never reached the
    // process: its silence is no answer to it, so it is not counted as sent.
    return status != kStatusCommandNoRoom;
}

int32_t reset_instance_parameters(int32_t mib_index, int32_t slot) {
    const mib::MibView* v = qe::mib_view_of(mib_index);
    CMibProcess* p = qe::process_record(mib_index, slot);
    if (v == nullptr || p == nullptr) return -1;
    int32_t result = -1;
    for (int32_t i = 1; i <= v->counts().parameters; ++i) {
        CMibParameter* prm = mib_parameter(mib_index, i);
        if (prm == nullptr || prm->GetType() == kParamTypeFree || prm->GetOwnerSlot() != slot) continue;
        if (p->IsClassInstance()) {
            CQEVMIBLock lock(mib_index, "qev_monitor_supervise", __LINE__);
            p->AddParameterRefs(-1);
            prm->Reset();
            result = 0;
        }
    }
    return result;
}

namespace {

// What one supervision pass finds and decides for one process record.
struct SlotPass {
    int32_t slot = 0;
    CMibProcess* p = nullptr;
    int32_t previous = 0;  // the mode the record had before its last change
    int32_t mode = 0;      // the mode as the pass found it
    int32_t wait = 0;      // the wait state as the pass found it
    std::string name;
    int32_t pid = 0;
    Liveness live = Liveness::kUndetermined;
    int32_t activity = 0;  // commands and events since the last pass
    int32_t change = 0;    // the mode change to report, 0 for none
    bool quiet = true;     // nothing to report whatever `change` holds
    bool clear_messages = false;
    bool from_wait_timeout = false;
};

// Whether the pass ends the process's wait (resets its idle ticks and wait
// state) after its case was decided.
enum class WaitEnd {
    kIfActive,  // when the process showed activity and activity does not resume a wait
    kYes,       // when the process is not waiting or its wait timed out
    kNo,
};

// Logs what is odd about a record in use (no name, Lost as previous mode, no
// pid yet); a process without a pid is pinged so that it shows it is alive.
void log_odd_record(const SlotPass& sp) {
    const int32_t mib = monitor_state().mib_index;
    if (sp.name.empty()) op_log('L', 0, "process in slot %i instance %d missing name!", sp.slot, sp.p->instance_);
    if (sp.previous == kModeLost) op_log('L', 0, "process %i in mode lost as previous!", sp.slot);
    if (sp.pid == 0 && ping_process(mib, sp.mode, sp.previous, sp.slot))
        op_log('L', 0, "Sent NO OPERATION ping to process in slot %d - Pid is zero", sp.slot);
}

// The monitor's own record, a free record and a record whose process ended
// (Terminated, Alarm, Stopped) only report their change of mode; the
// monitor's own Stopping is reported as Stopped.
bool is_own_free_or_ended(const SlotPass& sp) {
    const int32_t m = sp.mode;
    return sp.slot == monitor_state().own_slot || m == kModeNomode || m == kModeTerminated || m == kModeAlarm ||
           m == kModeStopped;
}

void note_own_free_or_ended(SlotPass& sp) {
    sp.change = sp.p->NoteModeChange();
    sp.quiet = false;
    if (sp.slot == monitor_state().own_slot && sp.change == kModeStopping) sp.change = kModeStopped;
}

// A process that is neither starting nor registered and whose pid is gone
// died without detaching.
bool died_unnoticed(const SlotPass& sp) {
    return sp.mode != kModeStarting && sp.mode != kModeRegistered && sp.live == Liveness::kDead;
}

// An unmanaged process's record is freed (and the commands it had sent are
// released); any other goes to Alarm with the status "process died". Its
// messages are deleted and its parameters freed either way: no one updates
// them any more.
void handle_died(SlotPass& sp, const mib::MibView& v) {
    CMibProcess* p = sp.p;
    free_parameters_of(sp.slot);
    if (sp.mode == kModeUnmanaged) {
        p->Init();
        for (int32_t o = 1; o <= v.counts().processes; ++o) {
            CMibProcess* other = v.process(o);
            if (other != nullptr && other->GetResponseId() == sp.slot) other->MarkCommandSlotFree();
        }
        sp.change = 0;
    } else {
        p->SetMode(kModeAlarm);
        sp.change = p->NoteModeChange();
        p->SetCommandStatus(kStatusProcessDied);
    }
    sp.quiet = false;
    sp.clear_messages = true;
}

// Attached and unmanaged processes, and processes idle in their command
// loop, run no timers: only their change of mode is reported.
bool runs_without_timers(const SlotPass& sp) {
    return sp.mode != kModeStarting && sp.mode != kModeRegistered &&
           (sp.mode == kModeAttached || sp.mode == kModeUnmanaged || sp.wait == QE_WAIT_IDLE);
}

// A class instance goes when no parameter refers to it any more, or when its
// owning process is no longer in a mode that keeps it.
void drop_orphaned_class_instance(const SlotPass& sp) {
    CMibProcess* p = sp.p;
    if (!p->IsClassInstance()) return;
    const int32_t mib = monitor_state().mib_index;
    if (p->GetParameterRefs() == 0) {
        op_log('D', 0, "Removing class instance %s in slot %d, no parameters associated", sp.name.c_str(), sp.slot);
        p->SetMode(kModeTerminated);
        return;
    }
    CMibProcess* owner = qe::process_record(mib, p->GetOwnerSlot());
    const int32_t om = owner != nullptr ? owner->GetMode() : kModeNomode;
    if ((om >= kModeStartup && om <= kModeRunning) || om == kModeLost || om == kModeStopping ||
        om == kModeRegistered) {
        return;
    }
    op_log('D', 0, "Removing class instance %s in slot %d, owning process in mode %s", sp.name.c_str(), sp.slot,
           op_xlate_mode(om));
    if (reset_instance_parameters(mib, sp.slot) == -1) p->SetMode(kModeTerminated);
}

// The wait of a process ran out: the waiting message it left is passed on as
// an event, and the wait ends.
void report_wait_timeout(SlotPass& sp) {
    const int32_t mib = monitor_state().mib_index;
    std::string text;
    int32_t id = sp.slot;
    int32_t cursor = 0;
    bool found = false;
    {
        CQEVMIBLock lock(mib, "qev_monitor_supervise", __LINE__);
        if (lock.IsLocked()) found = mib_access_read_message(mib, &text, &cursor, op_waitingmsg, &id, false, true);
    }
    if (!found) {
        op_log('L', 0, "Found no wait message at wait timeout for process %i", sp.slot);
    } else {
        while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
        EventObject event;
        event.Parse(text.c_str());
        op_log('L', 0, "Found wait message at timeout: %s", text.c_str());
        stamp_now(event);
        event.msg_type = op_eventmsg;
        CQEVMIBLock lock(mib, "qev_monitor_supervise", __LINE__);
        if (lock.IsLocked()) op_insert_event_in_mib(mib, sp.slot, event, 0);
    }
    if (sp.change != kModeLost) sp.change = 0;
    sp.quiet = false;
    sp.from_wait_timeout = true;
}

// A process that starts or stops for too long: Alarm when it is gone, else
// Lost (with why its state cannot be told, when it cannot).
void mark_slow_start_or_stop(SlotPass& sp) {
    CMibProcess* p = sp.p;
    sp.quiet = false;
    if (sp.live == Liveness::kDead) {
        free_parameters_of(sp.slot);
        p->SetMode(kModeAlarm);
        sp.change = p->NoteModeChange();
        p->SetCommandStatus(kStatusProcessDied);
        return;
    }
    sp.change = kModeLost;
    p->SetMode(kModeLost);
    const char* reason = sp.live == Liveness::kUndetermined
                             ? (sp.pid == 0 ? "No pid - cannot determine process status"
                                            : "Insufficient privileges for determining process status")
                             : "";
    op_log('L', 0, "Process %d/slot %d lost (in %s), facility %d during startup/stopping. %s", sp.pid, sp.slot,
           op_xlate_mode(sp.mode), p->GetFlags(), reason);
}

// A process silent for longer than the idle limit is pinged with NO
// OPERATION and goes to Timeout; one already in Timeout did not answer the
// ping and is Lost.
void ping_or_lose_idle(SlotPass& sp) {
    MonitorProcessState& ps = monitor_state();
    sp.quiet = false;
    if (sp.mode == kModeTimeout) {
        sp.change = kModeLost;
        sp.clear_messages = true;
        sp.p->SetMode(kModeLost);
        op_log('L', 0, "Process %i lost - has not responded to NO OPERATION in %d seconds", sp.slot, ps.max_idle);
        return;
    }
    if (ping_process(ps.mib_index, sp.mode, sp.previous, sp.slot)) {
        if (sp.mode != kModeLost && compare_and_set_mode(sp.slot, sp.mode, kModeTimeout) == 0)
            op_log('L', 0, "no mode change when lost! Current mode not equal prevoius mode!");
    } else {
        op_log('D', 0, "Monitor skipped NO OPERATION to proc in slot %d since in mode %s (prev mode %s)", sp.slot,
               op_xlate_mode(sp.mode), op_xlate_mode(sp.previous));
    }
    sp.change = 0;
}

// The idle ticks of a quiet process: a waiting one is checked against its
// wait time, a starting or stopping one against the start and stop limits,
// any other against the idle limit.
WaitEnd check_quiet_process(SlotPass& sp) {
    const MonitorProcessState& ps = monitor_state();
    const int32_t m = sp.mode;
    const bool waiting = sp.wait == QE_WAIT_WAITING;
    const int32_t ticks = sp.p->StepIdleTicks(waiting);
    if (waiting) {
        if (ticks != 0) return WaitEnd::kNo;
        report_wait_timeout(sp);
        return WaitEnd::kYes;
    }
    if ((ticks > ps.max_iact && (m == kModeStarting || m == kModeStopping)) ||
        (ticks > ps.max_init && m == kModeStartup)) {
        mark_slow_start_or_stop(sp);
        return WaitEnd::kYes;
    }
    if (ticks > ps.max_idle && sp.wait != QE_WAIT_IDLE) {
        ping_or_lose_idle(sp);
        return WaitEnd::kYes;
    }
    return WaitEnd::kNo;
}

// A supervised process (starting, registered, or busy with its own work):
// its change of mode is reported; without one and without activity its
// timers run. Timeout and Lost are left for the recovery checks.
WaitEnd supervise_running(SlotPass& sp) {
    drop_orphaned_class_instance(sp);
    int32_t noted = 0;
    if (sp.mode != kModeTimeout && sp.mode != kModeLost && (noted = sp.p->NoteModeChange()) != 0) {
        sp.change = noted;
        sp.quiet = false;
        return WaitEnd::kIfActive;
    }
    if (sp.activity != 0) return WaitEnd::kIfActive;
    if (sp.mode == kModeRegistered) return WaitEnd::kNo;
    return check_quiet_process(sp);
}

void end_wait(const SlotPass& sp, WaitEnd end) {
    if (end == WaitEnd::kIfActive)
        end = sp.activity > 0 && !monitor_state().resume_on_wait ? WaitEnd::kYes : WaitEnd::kNo;
    if (end == WaitEnd::kYes && (sp.wait != QE_WAIT_WAITING || sp.from_wait_timeout)) {
        sp.p->SetIdleTicks(0, false);
        sp.p->ExchangeWaitState(0);
    }
}

// A process in Timeout whose command slot is free again answered: back to
// its previous mode. One in Lost likewise, unless it was lost while
// starting or stopping.
void recover_from_timeout_or_lost(SlotPass& sp) {
    CMibProcess* p = sp.p;
    if (sp.change == kModeTimeout && p->IsCommandSlotFree()) {
        log_trace(qev_trace_processes, str_format(kMaxText, "Process %d has recovered from timeout", sp.slot));
        if (compare_and_set_mode(sp.slot, kModeTimeout, sp.previous) == 0)
            op_log('L', 0, "no mode change when recovered! Current mode not equal prevoius mode!");
        sp.change = 0;
        sp.quiet = false;
        sp.clear_messages = true;
    } else if (sp.change == kModeLost && sp.previous != kModeStartup && sp.previous != kModeStarting &&
               sp.previous != kModeStopping && p->IsCommandSlotFree()) {
        log_trace(qev_trace_processes, str_format(kMaxText, "Process %d has recovered from lost", sp.slot));
        if (compare_and_set_mode(sp.slot, kModeLost, sp.previous) == 0)
            op_log('L', 0, "no mode change when recovered from lost! Current mode not equal prevoius mode!");
        sp.change = sp.previous;
        sp.quiet = false;
        sp.clear_messages = true;
    }
}

// The messages of a process that died, was lost or came back are stale.
void delete_stale_messages(const SlotPass& sp) {
    if (!sp.clear_messages) return;
    const int32_t mib = monitor_state().mib_index;
    int32_t deleted = 0;
    {
        CQEVMIBLock lock(mib, "qev_monitor_supervise", __LINE__);
        if (lock.IsLocked()) deleted = mib_access_delete_messages(mib, sp.slot, 7);
    }
    log_trace(qev_trace_commands, str_format(kMaxText, "Deleted %i messages for process %i", deleted, sp.slot));
}

// A lost process that shows activity is back in its previous mode.
void recover_lost_with_activity(SlotPass& sp) {
    if (sp.activity <= 0 || sp.change != kModeLost) return;
    if (compare_and_set_mode(sp.slot, kModeLost, sp.previous) == 0)
        op_log('L', 0, "no mode change when recovered! Current mode not equal prevoius mode!");
    sp.change = sp.previous;
    sp.quiet = false;
}

// One record's pass: what the record shows now, the case it falls in, then
// the end of its wait, its recovery, its stale messages, the control event
// of its change and the clean-up once it ended.
void supervise_slot(int32_t s, CMibProcess* p, const mib::MibView& v, int32_t* free_slots) {
    // The end of a process is decided and told under the MIB lock. A next
    // process that defines the record meanwhile finds the end told, or tells
    // it itself before it takes the record (and this pass then finds the
    // record as the definition left it): either way it is told once, with
    // the ended process's own identity.
    CQEVMIBLock end_lock(monitor_state().mib_index, __FILE__, __LINE__);
    SlotPass sp;
    sp.slot = s;
    sp.p = p;
    sp.previous = p->GetPreviousMode();
    sp.mode = p->GetMode();
    sp.wait = p->wait_state_;
    sp.name = p->GetName();
    sp.pid = p->GetPid();
    sp.live = sp.mode == kModeNomode ? Liveness::kUndetermined : liveness_of(p);
    sp.change = sp.mode;
    const bool ends = p->HasEnded() || died_unnoticed(sp);
    if (!ends && end_lock.IsLocked()) end_lock.Release();

    if (sp.mode == kModeNomode) {
        ++*free_slots;
    } else {
        log_odd_record(sp);
    }
    sp.activity = p->TakeActivityCount();
    if (sp.mode == kModeLost && sp.activity != 0) op_log('L', 0, "process %i in mode lost with activity!", s);

    WaitEnd end = WaitEnd::kIfActive;
    if (is_own_free_or_ended(sp)) {
        note_own_free_or_ended(sp);
    } else if (died_unnoticed(sp)) {
        handle_died(sp, v);
    } else if (runs_without_timers(sp)) {
        sp.quiet = false;
        sp.change = p->NoteModeChange();
    } else {
        end = supervise_running(sp);
    }

    end_wait(sp, end);
    recover_from_timeout_or_lost(sp);
    delete_stale_messages(sp);
    recover_lost_with_activity(sp);
    if (sp.quiet) sp.change = 0;
    // Starting, Timeout and Unmanaged are no changes the control events tell.
    const int32_t k = sp.change;
    if (k != 0 && k != kModeStarting && k != kModeTimeout && k != kModeUnmanaged)
        send_control_event(s, p, k, sp.previous, sp.live);
    if (sp.mode != kModeNomode) clean_up_ended(s, p, sp.previous);
}

}  // namespace

void supervise_processes() {
    MonitorProcessState& ps = monitor_state();
    const mib::MibView* v = view();
    if (v == nullptr) return;
    int32_t free_slots = 0;
    for (int32_t s = 1; s <= v->counts().processes; ++s) {
        CMibProcess* p = v->process(s);
        if (p != nullptr) supervise_slot(s, p, *v, &free_slots);
    }
    qe_updateprm(&ps.free_prc_slots, free_slots);
}

void check_yot_timeouts() {
    MonitorProcessState& ps = monitor_state();
    InternalState* st = InternalState::Monitor();
    const int32_t mib = ps.mib_index;
    const mib::MibView* v = view();
    if (v == nullptr || st == nullptr) return;
    bool held = false;
    for (int32_t i = 1; i <= v->counts().registers; ++i) {
        CMibRegisterEntry* e = v->register_entry(i);
        if (e == nullptr) continue;
        const int32_t owner = e->GetOwnerSlot();
        if (owner < 1 || owner > v->counts().processes) continue;
        if (!held) {
            if (mib_lock(mib) != 0) {
                // Without the mutex the rest of this pass is skipped.
                op_log('L', kStatusMutexNotTaken, " on report timedout appl, status=%i", kStatusMutexNotTaken);
                return;
            }
            held = true;
        }
        if (e->TickTimeout() != 0) continue;
        CMibProcess* op = v->process(owner);
        const std::string class_name = op != nullptr ? op->GetName() : std::string();
        const std::string key = e->GetKey();
        const size_t bar = key.find('|');
        const std::string registration = bar == std::string::npos ? key : key.substr(bar + 1);
        const bool default_timer = e->timeout_flag_ == 0;
        e->SetOwnerSlot(0);
        e->ClearTimeout();
        if (default_timer && !st->warn_on_default_timeout) {
            CMibProcess* own = v->process(ps.own_slot);
            if (own != nullptr && own->WillSendEvent('D')) {
                mib_unlock(mib);
                held = false;
            }
            op_log('D', 0,
                   "YOT class %s (slot %i) object %i removed by default timer (no timeout alarm requested at "
                   "object registration) %s",
                   class_name.c_str(), owner, i, registration.c_str());
        } else {
            std::string text = str_format(kMaxText, "YOT class %s (slot %i) object %i timeout on registration %s",
                                          class_name.c_str(), owner, i, registration.c_str());
            if (default_timer) text += " (Default registration timeout)";
            mib_unlock(mib);
            held = false;
            qe::log_text('I', kStatusRegistrationTimeout, text.c_str());
            op_send_event_int(mib, owner, qe_msgsev(kStatusRegistrationTimeout), kStatusRegistrationTimeout,
                              text.c_str(), nullptr, 0, 1);
        }
    }
    if (held && mib_unlock(mib) != 0)
        op_log('L', kStatusMutexNotReleased, " on report timedout appl, status=%i", kStatusMutexNotReleased);
}
