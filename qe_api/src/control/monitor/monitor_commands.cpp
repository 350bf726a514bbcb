// The monitor's own commands: SHOW VERSION and COMMANDS, TERMINATE and STOP
// PROCESS, REFRESH FILTER, EVENTS OFF and ON, SWITCH EVENTFILE.
#include <mutex>
#include <string>

#include "base/process_identity.h"
#include "commands/default_commands.h"
#include "control/monitor/monitor.h"
#include "drumvelle_common/message_types.h"
#include "gen_op_api.h"
#include "mib/mib_manager.h"
#include "mib/mib_parameter.h"
#include "params/param_api.h"
#include "operator/tool_context.h"
#include "operator/tool_executors.h"

namespace {

// Serves the monitor's operator commands: monitor_command hands the text to cmd_dispatch over
// kMonitorTable, which picks a handler by verb and object word. Handlers read the per-process
// InternalState through InternalState::Monitor(), which can give null, and the shared
// MonitorProcessState through monitor_state(). EVENTS OFF and ON switch events in the monitor's
// own MIB header under a CQEVMIBLock, reached through own_header, which is null while that MIB is
// not connected. REFRESH FILTER reloads the event filter under filter_lock, TERMINATE PROCESS only
// sets the stop flag, and STOP PROCESS does the same only in patrol mode.
CMibHeader* own_header() {
    CMibDescriptor* d = mib_get_descriptor(monitor_state().mib_index);
    return d != nullptr && d->IsConnected() ? d->view_.header() : nullptr;
}

// Answered by the default command code, as if the tool had been given SHOW VERSION.
int32_t show_version(cmd_command_t*) { return op_default_command("SHOW VERSION"); }

// Empty responses frame the list; the SWITCH EVENTFILE line appears only when a central event file
// exists, and not at all when Monitor() gives null.
int32_t show_commands(cmd_command_t*) {
    InternalState* st = InternalState::Monitor();
    qe_response("%s", "");
    qe_response("%s", "EVENTS OFF        -- Disable events to EMS agent");
    qe_response("%s", "EVENTS ON         -- Enable events to EMS agent");
    qe_response("%s", "SHOW VERSION      -- show current version of QEV_MONITOR image file");
    qe_response("%s", "SHOW COMMANDS     -- show commands handled by QEV_MONITOR (shows this text)");
    qe_response("%s", "STOP PROCESS      -- will only take affect from EMS");
    if (st != nullptr && st->central_event_file)
        qe_response("%s", "SWITCH EVENTFILE  -- Closes current CEF and starts a new one");
    qe_response("%s", "TERMINATE PROCESS -- stop execution of QEV_MONITOR");
    qe_response("%s", "REFRESH FILTER    -- reread contents of the filter file");
    qe_response("%s", "");
    return 0;
}

// Sets only the shared stop flag, without looking at InternalState, and answers with the program
// name and instance.
int32_t terminate(cmd_command_t*) {
    qe_response("%s instance %d terminating as requested", op_get_program_name(), op_get_instance());
    monitor_state().stop = true;
    return 0;
}

// Outside patrol mode the command is refused with kStatusCommandIncomplete; in patrol mode it acts
// as TERMINATE PROCESS.
int32_t stop(cmd_command_t* command) {
    if (!qetool::patrol_mode()) {
        qe_response("Error: %s instance %d terminates only with TERMINATE PROCESS", op_get_program_name(),
                    op_get_instance());
        return kStatusCommandIncomplete;
    }
    return terminate(command);
}

int32_t refresh_filter(cmd_command_t*) {
    MonitorProcessState& ps = monitor_state();
    qe_response("%s", "Reading filter file for event classes to suppress");
    int32_t result = 0;
    int32_t count = 0;
    {
        // Clear, read and count run together under filter_lock, so the event pass never sees a
        // half-read filter and the count matches what was read.
        std::lock_guard<std::mutex> guard(ps.filter_lock);
        ps.filter.Clear();
        result = ps.filter.ReadFilterFile();
        count = ps.filter.Count();
    }
    if (result != 0) {
        qe_response("%s", "Configured event filter file not found");
        return kStatusLogFileNotFound;
    }
    qe_response("Successfully read %i event classes", count);
    return 0;
}

// The EMS-mode check of EVENTS OFF and ON: false (and answered) when there
// is no EMS connection to switch.
bool connection_ok(const InternalState& st) {
    if (st.ems_mode && !st.ems_connected) {
        qe_response("%s", "Error: no action due to QEV_MONITOR not connected to EMS Agent");
        return false;
    }
    return true;
}

// Needs the monitor's state. The response names the EMS agent when ems_mode is set, else the ZEP
// agent when that is the target. Disabling runs under the MIB lock; when the MIB is not connected
// nothing is disabled, yet 0 is returned.
int32_t events_off(cmd_command_t*) {
    InternalState* st = InternalState::Monitor();
    if (st == nullptr) return kStatusNotControlled;
    if (!connection_ok(*st)) return kStatusNotControlled;
    if (st->ems_mode)
        qe_response("%s", "QEV_MONITOR disabling events to EMS Agent");
    else if (st->target == monitor::kTargetZep)
        qe_response("%s", "QEV_MONITOR disabling events to ZEP Agent");
    else
        qe_response("%s", "QEV_MONITOR disabling events");
    op_log('D', 0, "Disabling Message Events in MIB: %s (event off)", qe::node_record().application.c_str());
    CQEVMIBLock lock(monitor_state().mib_index, "qev_monitor_commands", __LINE__);
    if (CMibHeader* h = own_header()) h->DisableEvents(op_eventmsg);
    return 0;
}

// Works like EVENTS OFF, then resets the statistics of each parameter slot from 1 to the MIB's
// parameter count after the MIB lock is released; mib_name stays empty when the MIB has no
// descriptor.
int32_t events_on(cmd_command_t*) {
    InternalState* st = InternalState::Monitor();
    MonitorProcessState& ps = monitor_state();
    if (st == nullptr) return kStatusNotControlled;
    if (!connection_ok(*st)) return kStatusNotControlled;
    CMibDescriptor* d = mib_get_descriptor(ps.mib_index);
    const std::string mib_name = d != nullptr ? d->section_name_ : std::string();
    if (st->ems_mode)
        qe_response("QEV_MONITOR enabling events to EMS Agent for MIB %s", mib_name.c_str());
    else if (st->target == monitor::kTargetZep)
        qe_response("QEV_MONITOR enabling events to ZEP Agent for MIB %s", mib_name.c_str());
    else
        qe_response("%s", "QEV_MONITOR enabling events");
    op_log('D', 0, "Enabling Message Events in MIB: %s (event on)", qe::node_record().application.c_str());
    {
        CQEVMIBLock lock(ps.mib_index, "qev_monitor_commands", __LINE__);
        if (CMibHeader* h = own_header()) h->EnableEvents(op_eventmsg);
    }
    if (d != nullptr && d->IsConnected()) {
        for (int32_t slot = 1; slot <= d->view_.counts().parameters; ++slot) {
            if (CMibParameter* p = mib_parameter(ps.mib_index, slot)) p->ResetStatistics(false);
        }
    }
    return 0;
}

// Without a central event file the function is not available in this
// monitor; the monitor itself runs and takes commands, so the status says
// that and not that its mode refuses the command.
int32_t switch_eventfile(cmd_command_t*) {
    InternalState* st = InternalState::Monitor();
    if (st == nullptr || !st->central_event_file) {
        qe_response("%s", "Central Event File not enabled, QEV_EMS_EVT_SEV not set");
        return kStatusNotAvailable;
    }
    st->central_event_file->SwitchFile();
    qe_response("%s", "Event file switched");
    return 0;
}

// SHOW CONFIGURATION is the command tool's: the monitor has no target process,
// so it lists the matching configuration variables.
const cmd_object_t kShowObjects[] = {
    {"VERSION", show_version}, {"CONFIGURATION", show_configuration}, {"COMMANDS", show_commands}};
const cmd_object_t kTerminateObjects[] = {{"PROCESS", terminate}};
const cmd_object_t kStopObjects[] = {{"PROCESS", stop}};
const cmd_object_t kRefreshObjects[] = {{"FILTER", refresh_filter}};
const cmd_object_t kEventsObjects[] = {{"OFF", events_off}, {"ON", events_on}};
const cmd_object_t kSwitchObjects[] = {{"EVENTFILE", switch_eventfile}};
// The counts 3, 1, 1, 1, 2 and 1 must equal the sizes of the object arrays, and monitor_command
// passes 6 for the verbs, so an added entry means changing both.
const cmd_verb_t kMonitorTable[] = {
    {"SHOW", kShowObjects, 3},       {"TERMINATE", kTerminateObjects, 1}, {"STOP", kStopObjects, 1},
    {"REFRESH", kRefreshObjects, 1}, {"EVENTS", kEventsObjects, 2},       {"SWITCH", kSwitchObjects, 1},
};

}  // namespace

// A null text is dispatched as an empty command, and a help command gets the command list instead
// of a table lookup.
int32_t monitor_command(char* text) {
    if (text == nullptr) return cmd_dispatch(kMonitorTable, 6, "");
    if (cmd_is_help_command(text)) return show_commands(nullptr);
    return cmd_dispatch(kMonitorTable, 6, text);
}
