#include "events/process_end.h"

#include <unistd.h>

#include <ctime>
#include <string>

#include "base/status.h"
#include "drumvelle_common/event_object.h"
#include "drumvelle_common/message_types.h"
#include "events/event_send.h"
#include "gen_op_api.h"
#include "logging/log_writer.h"
#include "mib/mib_manager.h"
#include "mib/mib_records.h"
#include "oal/oal.h"
#include "process/process_slots.h"
#include "qe_api.h"

namespace {

void insert_control_event(int32_t mib_index, int32_t slot, ControlEvent& event) {
    op_fill_event_identity(mib_index, slot, event);
    event.SetTimestamp(std::time(nullptr), oal_get_milliseconds());
    CQEVMIBLock lock(mib_index, __FILE__, __LINE__);
    if (lock.IsLocked()) op_insert_event_in_mib(mib_index, slot, event, 1);
}

// The start event of a process (or class) whose start no pass told: it was
// seen first in its final mode.
void insert_start_event(int32_t mib_index, int32_t slot, const CMibProcess& p, const std::string& mode_name,
                        int32_t mode, const std::string& catalogue) {
    ControlEvent start;
    start.msg_type = op_eventmsg;
    start.catalogue = catalogue.c_str();
    const std::string pid_text = std::to_string(p.GetPid());
    if (p.IsClass()) {
        start.event_class = kEvClassClassInit;
        start.message = ("Class created in mode " + mode_name + ", PID=" + pid_text).c_str();
    } else {
        start.event_class = kEvClassProcInit;
        start.message = ("Process started in mode " + mode_name + ", PID=" + pid_text).c_str();
    }
    start.subclass_data.SetInt(1, mode);
    insert_control_event(mib_index, slot, start);
}

// A record in use whose process has gone without detaching; a record of a
// process still starting, of a class, or of an unmanaged process is left
// to the monitor, as it is on its passes.
bool died_without_detaching(const CMibProcess& p) {
    const int32_t mode = p.GetMode();
    if (p.IsFree() || p.HasEnded() || p.IsClass() || mode == kModeStarting || mode == kModeRegistered ||
        mode == kModeUnmanaged) {
        return false;
    }
    const int32_t pid = p.GetPid();
    return pid > 0 && oal_process_alive_since(pid, p.GetStartStamp()) == 0;
}

}  // namespace

std::string op_class_instance_suffix(int32_t mib_index, int32_t slot, const CMibProcess& record) {
    std::string suffix = " @" + record.GetText256() + "@" + record.GetText80();
    int32_t owner = 0;
    const int32_t found = qe::classinst_get_owning_proc(mib_index, slot, &owner);
    const CMibProcess* o = found == 0 ? qe::process_record(mib_index, owner) : nullptr;
    if (o != nullptr) {
        suffix += "@" + o->GetName();
        if (o->instance_ != 0) suffix += "." + std::to_string(o->instance_);
        suffix += "@";
    } else {
        op_log('D', 0,
               "Invalid information for Class Instance - classinst_get_owning_procreturned %d for slot %d at "
               "classInit/classExit.",
               found, slot);
    }
    return suffix;
}

void op_insert_end_events(int32_t mib_index, int32_t slot, int32_t mode, bool start_told,
                          const std::string& catalogue) {
    const CMibProcess* p = qe::process_record(mib_index, slot);
    if (p == nullptr) return;
    const std::string mode_name = op_xlate_mode(mode);
    if (!start_told) insert_start_event(mib_index, slot, *p, mode_name, mode, catalogue);
    int32_t exit_status = 0;
    p->GetCommandResult(&exit_status);
    if (exit_status != 0) {
        char text[256] = "";
        qe_msgtext(exit_status, text, sizeof text);
        op_send_event_int(mib_index, slot, 'E', exit_status, text, nullptr, 0, 1);
        qe::log_forget_last_event_status();
    }
    ControlEvent event;
    event.msg_type = op_eventmsg;
    event.catalogue = catalogue.c_str();
    std::string message;
    if (p->IsClassInstance()) {
        event.event_class = kEvClassClassDelete;
        message = "Class deleted" + op_class_instance_suffix(mib_index, slot, *p);
    } else {
        event.event_class = kEvClassProcExit;
        message = "Process terminated in mode " + mode_name + ", exit code=" + std::to_string(exit_status);
        event.subclass_data.SetInt(1, exit_status);
        event.subclass_data.SetInt(2, mode);
    }
    event.message = message.c_str();
    insert_control_event(mib_index, slot, event);
}

void op_tell_untold_end(int32_t mib_index, int32_t slot) {
    CMibDescriptor* d = mib_get_descriptor(mib_index);
    CMibProcess* p = qe::process_record(mib_index, slot);
    if (d == nullptr || !d->IsConnected() || p == nullptr) return;
    if (!d->view_.header()->EventsEnabled(op_eventmsg)) return;
    // A process taking the record that already names it (created for it,
    // the record marked Alarm by a start that gave up on it too soon) is
    // the record's process: nothing of it has ended.
    if (p->GetPid() == static_cast<int32_t>(getpid())) return;
    if (died_without_detaching(*p)) {
        // The monitor's verdict on a process found gone.
        p->MarkDetached();
        p->SetMode(kModeAlarm);
        p->SetCommandStatus(kStatusProcessDied);
    } else if (!p->HasEnded() || p->GetPreviousMode() == p->GetMode()) {
        // Running on, or its end told already.
        return;
    }
    // Noted as told, as a pass notes what it tells; the definition that
    // follows starts the record's modes afresh.
    const bool start_told = p->GetPreviousMode() != 0;
    const int32_t mode = p->GetMode();
    p->NoteModeChange();
    op_insert_end_events(mib_index, slot, mode, start_told, std::string(d->application_.c_str()) + "_NODE");
}
