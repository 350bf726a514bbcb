// The monitor's supervision pass over the process records of its MIB, and
// the registration-timeout pass over the register records.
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
#include "gen_op_api.h"
#include "log/log_writer.h"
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
    bool runs = oal_process_alive(pid) != 0;
    if (runs && recorded != 0) {
        const uint32_t stamp = oal_process_start_stamp(pid);
        runs = stamp == 0 || stamp == recorded;
    }
    if (!runs) {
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

// Builds and inserts the control event for the change K of slot s.
void send_control_event(int32_t s, CMibProcess* p, int32_t k, int32_t remembered, Liveness live) {
    MonitorProcessState& ps = monitor_state();
    const int32_t mib = ps.mib_index;
    const std::string k_name = op_xlate_mode(k);
    const std::string pid_text = std::to_string(p->GetPid());
    int32_t event_class = 0;
    const bool ended = k == kModeTerminated || k == kModeAlarm || k == kModeStopped;
    if (ended) {
        if (remembered == 0) {
            ControlEvent start;
            start.msg_type = op_eventmsg;
            start.catalogue = ps.control_catalogue.c_str();
            if (p->IsClass()) {
                start.event_class = kEvClassClassInit;
                start.message = ("Class created in mode " + k_name + ", PID=" + pid_text).c_str();
            } else {
                start.event_class = kEvClassProcInit;
                start.message = ("Process started in mode " + k_name + ", PID=" + pid_text).c_str();
            }
            start.subclass_data.SetInt(1, k);
            op_fill_event_identity(mib, s, start);
            stamp_now(start);
            insert_event(s, start, 1);
        }
        event_class = p->IsClassInstance() ? kEvClassClassDelete : kEvClassProcExit;
        int32_t command_status = 0;
        p->GetCommandResult(&command_status);
        if (command_status != 0) {
            char text[256] = "";
            qe_msgtext(command_status, text, sizeof text);
            op_send_event_int(mib, s, 'E', command_status, text, nullptr, 0, 1);
            qe::log_forget_last_event_status();
        }
    } else if (remembered == 0) {
        event_class = k == kModeRegistered ? kEvClassClassInit : kEvClassProcInit;
    } else {
        event_class = kEvClassProcMode;
    }

    ControlEvent event;
    event.msg_type = op_eventmsg;
    event.catalogue = ps.control_catalogue.c_str();
    event.event_class = event_class;
    std::string message;
    switch (event_class) {
        case kEvClassProcInit:
            message = "Process started in mode " + k_name + ", PID=" + pid_text;
            event.subclass_data.SetInt(1, k);
            break;
        case kEvClassProcExit: {
            int32_t exit_status = 0;
            p->GetCommandResult(&exit_status);
            message = "Process terminated in mode " + k_name + ", exit code=" + std::to_string(exit_status);
            event.subclass_data.SetInt(1, exit_status);
            event.subclass_data.SetInt(2, k);
            break;
        }
        case kEvClassProcMode:
            message = "Process changed mode to " + k_name + ", PID=" + pid_text;
            event.subclass_data.SetInt(1, k);
            break;
        case kEvClassClassInit:
            message = "New Class in mode " + k_name + ", PID=" + pid_text;
            event.subclass_data.SetInt(1, k);
            break;
        default:
            message = "Class deleted";
            break;
    }
    if (p->IsClassInstance() && (event_class == kEvClassClassInit || event_class == kEvClassClassDelete)) {
        message += " @" + p->GetText256() + "@" + p->GetText80();
        int32_t owner = 0;
        const int32_t found = qe::classinst_get_owning_proc(mib, s, &owner);
        CMibProcess* o = found == 0 ? qe::process_record(mib, owner) : nullptr;
        if (o != nullptr) {
            message += "@" + o->GetName();
            if (o->instance_ != 0) message += "." + std::to_string(o->instance_);
            message += "@";
        } else {
            op_log('D', 0,
                   "Invalid information for Class Instance - classinst_get_owning_procreturned %d for slot %d at "
                   "classInit/classExit.",
                   found, s);
        }
    }
    event.message = message.c_str();
    op_fill_event_identity(mib, s, event);
    stamp_now(event);
    insert_event(s, event, 1);
    if (live == Liveness::kUndetermined && event_class == kEvClassProcInit) {
        op_log(qe_msgsev(kStatusCannotSupervise), kStatusCannotSupervise,
               "cannot supervise process %s/%d in slot %d properly", p->GetName().c_str(), p->instance_, s);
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
    if (n == kModeTerminated) {
        CQEVMIBLock lock(ps.mib_index, "qev_monitor_supervise", __LINE__);
        if (lock.IsLocked()) mib_access_delete_messages(ps.mib_index, s, 8);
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
    const int32_t status = op_send_command(mib_index, slot, "NO OPERATION");
    if (status == kStatusBusy) {
        op_log('L', 0, "Could not send NO OPERATION to %d, busy handling a command", slot);
    } else if (status == 0) {
        log_trace(qev_trace_processes, str_format(kMaxText, "NO OPERATION sent to %d", slot));
    } else {
        op_log('L', 0, "Error (%d) when sending NO OPERATION to process in slot %d", status, slot);
    }
    return true;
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

void supervise_processes() {
    MonitorProcessState& ps = monitor_state();
    const int32_t mib = ps.mib_index;
    const mib::MibView* v = view();
    if (v == nullptr) return;
    int32_t free_slots = 0;
    for (int32_t s = 1; s <= v->counts().processes; ++s) {
        CMibProcess* p = v->process(s);
        if (p == nullptr) continue;
        // 1. The record as it is now.
        int32_t r = p->GetPreviousMode();
        const int32_t m = p->GetMode();
        const int32_t w = p->wait_state_;
        const std::string name = p->GetName();
        const int32_t pid = p->GetPid();
        const Liveness live = m == kModeNomode ? Liveness::kUndetermined : liveness_of(p);
        int32_t k = m;
        bool quiet = true;
        bool clear_messages = false;
        bool from_wait_timeout = false;
        int step = 8;  // where the case analysis continues

        // 2-3.
        if (m == kModeNomode) {
            ++free_slots;
        } else {
            if (name.empty()) op_log('L', 0, "process in slot %i instance %d missing name!", s, p->instance_);
            if (r == kModeLost) op_log('L', 0, "process %i in mode lost as previous!", s);
            if (pid == 0 && ping_process(mib, m, r, s))
                op_log('L', 0, "Sent NO OPERATION ping to process in slot %d - Pid is zero", s);
        }
        const int32_t a = p->TakeActivityCount();
        if (m == kModeLost && a != 0) op_log('L', 0, "process %i in mode lost with activity!", s);

        if (s == ps.own_slot || m == kModeNomode || m == kModeTerminated || m == kModeAlarm || m == kModeStopped) {
            // Case A.
            k = p->NoteModeChange();
            quiet = false;
            if (s == ps.own_slot && k == kModeStopping) k = kModeStopped;
        } else if (m != kModeStarting && m != kModeRegistered && live == Liveness::kDead) {
            // Case B.
            if (m == kModeUnmanaged) {
                p->Init();
                for (int32_t o = 1; o <= v->counts().processes; ++o) {
                    CMibProcess* other = v->process(o);
                    if (other != nullptr && other->GetResponseId() == s) other->MarkCommandSlotFree();
                }
                k = 0;
            } else {
                p->SetMode(kModeAlarm);
                k = p->NoteModeChange();
                p->SetCommandStatus(kStatusProcessDied);
            }
            quiet = false;
            clear_messages = true;
        } else if (m != kModeStarting && m != kModeRegistered &&
                   (m == kModeAttached || m == kModeUnmanaged || w == QE_WAIT_IDLE)) {
            // Case C.
            quiet = false;
            k = p->NoteModeChange();
        } else {
            // Case D.
            step = 10;
            if (p->IsClassInstance()) {
                if (p->GetParameterRefs() == 0) {
                    op_log('D', 0, "Removing class instance %s in slot %d, no parameters associated", name.c_str(), s);
                    p->SetMode(kModeTerminated);
                } else {
                    CMibProcess* owner = qe::process_record(mib, p->GetOwnerSlot());
                    const int32_t om = owner != nullptr ? owner->GetMode() : kModeNomode;
                    if (!((om >= kModeStartup && om <= kModeRunning) || om == kModeLost || om == kModeStopping ||
                          om == kModeRegistered)) {
                        op_log('D', 0, "Removing class instance %s in slot %d, owning process in mode %s", name.c_str(),
                               s, op_xlate_mode(om));
                        if (reset_instance_parameters(mib, s) == -1) p->SetMode(kModeTerminated);
                    }
                }
            }
            int32_t noted = 0;
            if (m != kModeTimeout && m != kModeLost && (noted = p->NoteModeChange()) != 0) {
                k = noted;
                quiet = false;
                step = 8;
            } else if (a != 0) {
                step = 8;
            } else if (m == kModeRegistered) {
                step = 10;
            } else {
                const bool waiting = w == QE_WAIT_WAITING;
                const int32_t t = p->StepIdleTicks(waiting);
                if (waiting) {
                    if (t != 0) {
                        step = 10;
                    } else {
                        std::string text;
                        int32_t id = s;
                        int32_t cursor = 0;
                        bool found = false;
                        {
                            CQEVMIBLock lock(mib, "qev_monitor_supervise", __LINE__);
                            if (lock.IsLocked())
                                found = mib_access_read_message(mib, &text, &cursor, op_waitingmsg, &id, false, true);
                        }
                        if (!found) {
                            op_log('L', 0, "Found no wait message at wait timeout for process %i", s);
                        } else {
                            while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
                                text.pop_back();
                            EventObject event;
                            event.Parse(text.c_str());
                            op_log('L', 0, "Found wait message at timeout: %s", text.c_str());
                            stamp_now(event);
                            event.msg_type = op_eventmsg;
                            CQEVMIBLock lock(mib, "qev_monitor_supervise", __LINE__);
                            if (lock.IsLocked()) op_insert_event_in_mib(mib, s, event, 0);
                        }
                        if (k != kModeLost) k = 0;
                        quiet = false;
                        from_wait_timeout = true;
                        step = 9;
                    }
                } else if ((t > ps.max_iact && (m == kModeStarting || m == kModeStopping)) ||
                           (t > ps.max_init && m == kModeStartup)) {
                    quiet = false;
                    if (live == Liveness::kDead) {
                        p->SetMode(kModeAlarm);
                        k = p->NoteModeChange();
                        p->SetCommandStatus(kStatusProcessDied);
                    } else {
                        k = kModeLost;
                        p->SetMode(kModeLost);
                        const char* reason = live == Liveness::kUndetermined
                                                 ? (pid == 0 ? "No pid - cannot determine process status"
                                                             : "Insufficient privileges for determining process status")
                                                 : "";
                        op_log('L', 0, "Process %d/slot %d lost (in %s), facility %d during startup/stopping. %s", pid,
                               s, op_xlate_mode(m), p->GetFlags(), reason);
                    }
                    step = 9;
                } else if (t > ps.max_idle && w != QE_WAIT_IDLE) {
                    quiet = false;
                    if (m == kModeTimeout) {
                        k = kModeLost;
                        clear_messages = true;
                        p->SetMode(kModeLost);
                        op_log('L', 0, "Process %i lost - has not responded to NO OPERATION in %d seconds", s,
                               ps.max_idle);
                    } else {
                        if (ping_process(mib, m, r, s)) {
                            if (m != kModeLost && compare_and_set_mode(s, m, kModeTimeout) == 0)
                                op_log('L', 0, "no mode change when lost! Current mode not equal prevoius mode!");
                        } else {
                            op_log('D', 0,
                                   "Monitor skipped NO OPERATION to proc in slot %d since in mode %s (prev mode %s)", s,
                                   op_xlate_mode(m), op_xlate_mode(r));
                        }
                        k = 0;
                    }
                    step = 9;
                } else {
                    step = 10;
                }
            }
        }

        // 8. Activity.
        if (step == 8) step = (a > 0 && !ps.resume_on_wait) ? 9 : 10;
        // 9. The wait ends.
        if (step == 9 && (w != QE_WAIT_WAITING || from_wait_timeout)) {
            p->SetIdleTicks(0, false);
            p->ExchangeWaitState(0);
        }
        // 10. Recovery.
        if (k == kModeTimeout && p->IsCommandSlotFree()) {
            log_trace(qev_trace_processes, str_format(kMaxText, "Process %d has recovered from timeout", s));
            if (compare_and_set_mode(s, kModeTimeout, r) == 0)
                op_log('L', 0, "no mode change when recovered! Current mode not equal prevoius mode!");
            k = 0;
            quiet = false;
            clear_messages = true;
        } else if (k == kModeLost && r != kModeStartup && r != kModeStarting && r != kModeStopping &&
                   p->IsCommandSlotFree()) {
            log_trace(qev_trace_processes, str_format(kMaxText, "Process %d has recovered from lost", s));
            if (compare_and_set_mode(s, kModeLost, r) == 0)
                op_log('L', 0, "no mode change when recovered from lost! Current mode not equal prevoius mode!");
            k = r;
            quiet = false;
            clear_messages = true;
        }
        // 11.
        if (clear_messages) {
            int32_t deleted = 0;
            {
                CQEVMIBLock lock(mib, "qev_monitor_supervise", __LINE__);
                if (lock.IsLocked()) deleted = mib_access_delete_messages(mib, s, 7);
            }
            log_trace(qev_trace_commands, str_format(kMaxText, "Deleted %i messages for process %i", deleted, s));
        }
        // 12.
        if (a > 0 && k == kModeLost) {
            if (compare_and_set_mode(s, kModeLost, r) == 0)
                op_log('L', 0, "no mode change when recovered! Current mode not equal prevoius mode!");
            k = r;
            quiet = false;
        }
        // 13-14.
        if (quiet) k = 0;
        if (k != 0 && k != kModeStarting && k != kModeTimeout && k != kModeUnmanaged)
            send_control_event(s, p, k, r, live);
        // 15.
        if (m != kModeNomode) clean_up_ended(s, p, r);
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
