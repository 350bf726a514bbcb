// The monitor process: its state, its settings, its start, its one-second
// main loop and its exit.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <unistd.h>

#include "base/process_identity.h"
#include "commands/command_routing.h"
#include "logging/log_writer.h"
#include "control/monitor/monitor.h"
#include "drumvelle_common/str_util.h"
#include "gen_op_api.h"
#include "mib/mib_manager.h"
#include "mib/mib_records.h"
#include "oal/oal.h"
#include "params/param_api.h"
#include "process/process_slots.h"
#include "control/monitor/ems_hooks.h"
#include "platform/never_destroyed.h"

namespace {

platform::NeverDestroyed<std::unique_ptr<InternalState>> g_state_storage;
std::unique_ptr<InternalState>& g_state = *g_state_storage;
platform::NeverDestroyed<MonitorProcessState> g_process_state_storage;
MonitorProcessState& g_process_state = *g_process_state_storage;

constexpr int32_t kModeServer = 3;
constexpr int32_t kModeClient = 4;
constexpr int32_t kModeStandby = 6;
constexpr int32_t kModeShadow = 7;
constexpr int32_t kModeRunning = 8;

// A configuration value; the status of the lookup.
int32_t lookup(const char* name, const char* default_value, std::string* value) {
    char buffer[512] = "";
    const int32_t status = qe_getconfig(name, default_value, buffer, sizeof buffer);
    *value = buffer;
    return status;
}

int32_t lookup_number(const char* name, const char* default_value, int32_t* out) {
    std::string value;
    const int32_t status = lookup(name, default_value, &value);
    if (status >= 0) *out = static_cast<int32_t>(std::strtol(value.c_str(), nullptr, 10));
    return status;
}

bool name_part_valid(const char* text, size_t low, size_t high, const char* what, const char* label) {
    if (text == nullptr) return false;
    const size_t length = std::strlen(text);
    if (length < low || length > high) return false;
    if (std::strchr(text, '_') != nullptr || std::strchr(text, ' ') != nullptr) {
        op_log('L', 0, "An application %s may not contain an underscore '_' or space ' ': %s='%s'", what, label, text);
        return false;
    }
    return true;
}

std::string upper_trimmed(const char* text) { return str_upper(str_trimmed(text != nullptr ? text : "")); }

void define_monitor_parameters(MonitorProcessState& ps) {
    ps.free_msg_slots = {"QEV_FREEMSGSLOTS", 3, 0, -1};
    ps.free_prc_slots = {"QEV_FREEPRCSLOTS", 3, 0, -1};
    ps.free_prm_slots = {"QEV_FREEPRMSLOTS", 3, 0, -1};
    ps.monitor_sts = {"QEV_MONITOR_STS", 2, 0, -1};
    ps.ems_sends = {"QEV_PEMSENDS", 2, 0, -1};
    qe_getprmid(&ps.free_msg_slots);
    qe_getprmid(&ps.free_prc_slots);
    qe_getprmid(&ps.free_prm_slots);
    qe_getprmid(&ps.monitor_sts);
    qe_getprmid(&ps.ems_sends);
}

int32_t count_free_message_slots(int32_t mib_index) {
    CMibDescriptor* d = mib_get_descriptor(mib_index);
    if (d == nullptr || !d->IsConnected()) return 0;
    int32_t free_slots = 0;
    for (int32_t slot = 1; slot <= d->view_.counts().messages; ++slot) {
        const CMibMessageSlot* s = d->view_.message_slot(slot);
        if (s != nullptr && s->IsFree()) ++free_slots;
    }
    return free_slots;
}

// Closes the sampling interval of every counter and counts the free
// parameter records, under the MIB lock.
void sample_parameters(MonitorProcessState& ps) {
    CMibDescriptor* d = mib_get_descriptor(ps.mib_index);
    if (d == nullptr || !d->IsConnected()) return;
    if (mib_lock(ps.mib_index) != 0) {
        op_log('L', kStatusMutexNotTaken, " on report parameters, status=%i", kStatusMutexNotTaken);
        return;
    }
    int32_t free_records = 0;
    for (int32_t slot = 1; slot <= d->view_.counts().parameters; ++slot) {
        auto* p = static_cast<CMibParameter*>(d->view_.parameter(slot));
        if (p == nullptr) continue;
        if (p->type == kParamNumberOf) p->SampleInterval();
        if (p->type == kParamTypeFree) ++free_records;
    }
    qe_updateprm(&ps.free_prm_slots, free_records);
    if (mib_unlock(ps.mib_index) != 0)
        op_log('L', kStatusMutexNotReleased, " on get command, status=%i", kStatusMutexNotReleased);
}

CMibHeader* own_header(const MonitorProcessState& ps) {
    CMibDescriptor* d = mib_get_descriptor(ps.mib_index);
    return d != nullptr && d->IsConnected() ? d->view_.header() : nullptr;
}

bool own_gate_open(const MonitorProcessState& ps) {
    CMibHeader* h = own_header(ps);
    return h != nullptr && h->EventsEnabled(op_eventmsg);
}

}  // namespace

MonitorProcessState& monitor_state() { return g_process_state; }

InternalState* InternalState::Create(int32_t role) {
    g_state = std::make_unique<InternalState>();
    g_state->role = role;
    return g_state.get();
}

void InternalState::Destroy() { g_state.reset(); }

InternalState* InternalState::Monitor() {
    if (g_state && g_state->role == 1) return g_state.get();
    op_log('L', 0, "InternalState::Monitor() called by other than monitor, highly dangerous situation");
    return nullptr;
}

bool zep_appl_name_valid(const char* text) { return name_part_valid(text, 1, 7, "name", "appl_name"); }
bool zep_appl_instance_valid(const char* text) { return name_part_valid(text, 0, 7, "instance", "appl_inst"); }

bool InternalState::SetZepAppl(const char* name, const char* instance) {
    agent_appl_name = upper_trimmed(name);
    agent_appl_instance = upper_trimmed(instance);
    if (zep_appl_name_valid(agent_appl_name.c_str()) && zep_appl_instance_valid(agent_appl_instance.c_str())) {
        agent_appl_valid = true;
        return true;
    }
    agent_appl_name.clear();
    agent_appl_instance.clear();
    agent_appl_valid = false;
    return false;
}

int32_t read_monitor_settings() {
    InternalState* st = InternalState::Monitor();
    MonitorProcessState& ps = monitor_state();
    if (st == nullptr) return kStatusInvalidArgument;
    std::string value;
    int32_t status = lookup("/QEV_RESUME_ON_WAIT", "False", &value);
    if (status < 0) return status;
    ps.resume_on_wait = str_is_true(value.c_str()) != 0;

    if (CMibDescriptor* d = mib_get_descriptor(ps.mib_index); d != nullptr) {
        if (!d->mm_suffix_.empty())
            op_log('L', 0, "The current MIB is configured with MM Suffix '%s' (QEV_MM_SUFFIX)", d->mm_suffix_.c_str());
        if (!d->domain_prefix_.empty())
            op_log('L', 0, "The current MIB is configured with Domain Prefix '%s' (QEV_DOMAIN_PREFIX)",
                   d->domain_prefix_.c_str());
    }

    status = lookup("/QEV_ZEP_APPL_NAME", nullptr, &value);
    if (status >= 0) {
        std::string instance;
        status = lookup("/QEV_ZEP_APPL_INSTANCE", "", &instance);
        if (status >= 0 && !st->SetZepAppl(value.c_str(), instance.c_str())) {
            op_log('L', 0, "error in zep appl name or instance");
            status = kStatusInvalidArgument;
        }
    } else if (status == QE_CONFIG_NOT_FOUND) {
        status = 0;
    }
    if (status < 0) return status;

    status = lookup("/QEV_PROXY_MIB", "FALSE", &value);
    if (status < 0) return status;
    if (str_is_true(value.c_str())) {
        st->proxy_monitor = 1;
        op_log('L', 0, "Monitor will serve as an ZEP Proxy monitor");
    }

    if (!st->ems_mode) {
        status = lookup("/QEV_MONITOR_CONNECTION", "LOG", &value);
        if (status < 0) return status;
        const std::string target = str_upper(value);
        if (target == "ZEP") {
            if (st->agent_appl_valid) {
                st->target = monitor::kTargetZep;
            } else {
                op_log('L', 0, "QEV_MONITOR_CONNECTION setup to ZEP, but no ZEP appl name specified");
                return kStatusInvalidArgument;
            }
        } else if (target == "NONE") {
            st->target = monitor::kTargetNone;
        }
    } else {
        status = lookup("/QEV_MONITOR_CLIENT", "TRUE", &value);
        if (status < 0) return status;
        if (str_is_true(value.c_str())) {
            st->connect_to_ems = true;
            status = lookup("/QEV_MONITOR_RUNNING", "TRUE", &value);
            if (status < 0) return status;
            st->continue_without_ems = str_is_true(value.c_str()) != 0;
        } else {
            st->continue_without_ems = true;
        }
        int32_t seconds = -1;
        status = lookup_number("/QEV_MONITOR_RECONNECT_TIME", "-1", &seconds);
        if (status < 0) return status;
        if (seconds > 0) {
            st->reconnect_time = seconds;
            op_log('I', 0, "Time to reconnect to EMS after conneciton failure is set to %d seconds", seconds);
        } else {
            st->reconnect_time = -1;
        }
    }

    if ((status = lookup_number("/QEV_TERMINATE_LOOPS", "3", &ps.terminate_loops)) < 0) return status;
    if ((status = lookup_number("/QEV_PROC_MAX_IDLE", "60", &ps.max_idle)) < 0) return status;
    if ((status = lookup_number("/QEV_PROC_MAX_IACT", "10", &ps.max_iact)) < 0) return status;
    if ((status = lookup_number("/QEV_PROC_MAX_INIT", "30", &ps.max_init)) < 0) return status;
    st->warn_on_default_timeout =
        lookup("/QEV_YOT_WARN_ON_DEFAULT_TIMEOUT", "TRUE", &value) >= 0 && str_is_true(value.c_str());

    status = lookup("/QEV_EMS_EVT_SEV", "NONE", &value);
    if (status < 0) return status;
    const char letter = value.empty() ? '\0' : static_cast<char>(std::toupper(static_cast<unsigned char>(value[0])));
    if (letter != '\0' && std::strchr("DEFISW", letter) != nullptr) {
        st->ems_event_severity = letter;
        st->central_event_file = std::make_unique<CentralEventFile>();
        st->central_event_file->Open();
    }
    return status;
}

namespace {

// What the main loop carries from one second to the next.
struct MonitorLoop {
    int32_t last_send_result = 0;  // of the last pass of events to the EMS
    int32_t agent_mib_index = -1;
    int32_t reconnect_countdown = -1;  // seconds to the next connection attempt to the EMS
    int32_t stopping_countdown = -1;   // seconds left in Stopping; -1 while not stopping
};

// Opens the way to the event target: a log target enables the MIB's message
// events, an EMS is started and the agent connected. 0, or a failure status.
int32_t start_event_target(InternalState* st, MonitorLoop& loop) {
    MonitorProcessState& ps = monitor_state();
    int32_t status = 0;
    if (st->target == monitor::kTargetNone) {
        op_log('L', 0, "QEV_MONITOR will not pass events on");
    } else if (st->target == monitor::kTargetLog) {
        op_log('D', 0, "Enabling Message Events in MIB: %s (by default due to event target = Log)",
               qe::node_record().application.c_str());
        {
            CQEVMIBLock lock(ps.mib_index, "qev_monitor_main", __LINE__);
            if (CMibHeader* h = own_header(ps)) h->EnableEvents(op_eventmsg);
        }
        op_log('L', 0, "QEV_MONITOR will save all events to the log file");
    }
    if (st->ems_mode && !monitor_ems_start(&loop.last_send_result)) status = kStatusInvalidArgument;
    if (status == 0) {
        loop.reconnect_countdown = st->reconnect_time;
        if (st->target == monitor::kTargetZep) monitor_agent_connect(&loop.agent_mib_index, true);
    }
    return status;
}

// The mode the monitor wants for itself: Stopping once asked to stop; with
// the agent as target Shadow or Standby (by its start gate) once the agent
// took the start message; with an EMS Server or Client (by the gate) while
// connected. Else Running, also while the last pass of events failed. An
// unconnected EMS is tried again every reconnect time.
int32_t wanted_own_mode(InternalState* st, MonitorLoop& loop) {
    const MonitorProcessState& ps = monitor_state();
    int32_t wanted = kModeRunning;
    const bool gate_open = own_gate_open(ps);
    if (ps.stop) {
        wanted = kModeStopping;
    } else if (st->target == monitor::kTargetZep) {
        wanted = st->start_delivered ? (gate_open ? kModeShadow : kModeStandby) : kModeRunning;
    } else if (st->target == monitor::kTargetEms) {
        if (st->ems_connected) {
            wanted = gate_open ? kModeServer : kModeClient;
        } else {
            wanted = kModeRunning;
            if (loop.reconnect_countdown >= 0) {
                --loop.reconnect_countdown;
                if (loop.reconnect_countdown <= 0) {
                    connect_ems(0);
                    loop.reconnect_countdown = st->reconnect_time;
                }
            } else {
                loop.reconnect_countdown = st->reconnect_time;
            }
        }
    }
    if (!ps.stop && loop.last_send_result != 0) wanted = kModeRunning;
    return wanted;
}

// Enters the wanted mode; entering Stopping starts the countdown of the
// terminate loops, after which the main loop ends.
void enter_own_mode(CMibProcess* own, int32_t wanted, MonitorLoop& loop) {
    const MonitorProcessState& ps = monitor_state();
    if (own != nullptr && own->GetMode() != wanted) {
        qe_setmode(wanted);
        if (wanted == kModeStopping) {
            op_log('L', 0, "QEV_MONITOR enters stopping mode... (stopping in %d seconds)", ps.terminate_loops + 1);
            loop.stopping_countdown = ps.terminate_loops + 1;
        }
    }
    if (loop.stopping_countdown > 0) --loop.stopping_countdown;
}

// While its gate is open, or while it stops, the monitor supervises the
// processes and registrations and passes events to an EMS or its log; with
// the gate closed it only takes note of its own change of mode.
void supervise_and_pass_events(InternalState* st, CMibProcess* own, int32_t wanted, MonitorLoop& loop) {
    MonitorProcessState& ps = monitor_state();
    const bool active = own_gate_open(ps) || wanted == kModeStopping;
    if (active) {
        supervise_processes();
        check_yot_timeouts();
    } else if (own != nullptr && own->GetPreviousMode() != 0) {
        own->NoteModeChange();
    }
    if (active && (st->ems_mode || st->target == monitor::kTargetLog)) {
        report_events(&loop.last_send_result);
        CQEVMIBLock lock(ps.mib_index, "qev_monitor_main", __LINE__);
        if (lock.IsLocked()) {
            if (CMibHeader* h = own_header(ps)) h->ResetEventCount(op_eventmsg);
        }
    }
}

// Until the agent took the start message of the MIB, the monitor connects
// to the agent and sends it again every second.
void deliver_start_to_agent(InternalState* st, MonitorLoop& loop) {
    if (st->target != monitor::kTargetZep || st->start_delivered) return;
    if (loop.agent_mib_index < 0) monitor_agent_connect(&loop.agent_mib_index, false);
    if (loop.agent_mib_index >= 0) {
        send_mibstart_to_zep(loop.agent_mib_index);
        if (st->start_delivered) op_log('L', 0, "Connecting to ZEP (mibStart)");
    }
}

// The monitor's slot still holds this process (another monitor may have
// taken it over).
bool still_registered() {
    const MonitorProcessState& ps = monitor_state();
    CMibProcess* own = qe::process_record(ps.mib_index, ps.own_slot);
    return own != nullptr && own->GetPid() == static_cast<int32_t>(::getpid());
}

// One second of the monitor.
void monitor_second(InternalState* st, const EmsHooks& hooks, MonitorLoop& loop) {
    MonitorProcessState& ps = monitor_state();
    const int32_t wanted = wanted_own_mode(st, loop);
    if (st->target == monitor::kTargetZep && loop.agent_mib_index >= 0) monitor_agent_check(loop.agent_mib_index);

    CMibProcess* own = qe::process_record(ps.mib_index, ps.own_slot);
    enter_own_mode(own, wanted, loop);
    qe_updateprm(&ps.free_msg_slots, count_free_message_slots(ps.mib_index));
    sample_parameters(ps);
    supervise_and_pass_events(st, own, wanted, loop);

    // An EMS connection found broken is marked so: the coming seconds try
    // to connect again.
    if (st->ems_mode && st->ems_connected && hooks.check_connection != nullptr && hooks.check_connection() != 0) {
        st->ems_connected = false;
    }
    deliver_start_to_agent(st, loop);
}

}  // namespace

int32_t monitor_switch(int32_t ems_flag) {
    qe::log_set_lifecycle_level('L');
    command_flags().print_mode = false;
    qe_setconfig("QEV_CACHE_CONFIG", "FALSE");
    return monitor_main(ems_flag);
}

int32_t monitor_main(int32_t ems_flag) {
    MonitorProcessState& ps = monitor_state();
    InternalState* st = InternalState::Create(1);
    qe_setconfig("QEV_REPEAT_EVENT", "0");
    const EmsHooks& hooks = ems_hooks();
    if (ems_flag > 0 && hooks.initialise != nullptr) hooks.initialise();

    // A failed attach ends the monitor with its status (nothing to detach),
    // so that the program exits with the reason the attach named.
    const int32_t attached = op_init("QEV", "QEV_MONITOR", 0, monitor_command, nullptr);
    if (attached != 0) {
        InternalState::Destroy();
        return attached;
    }
    ps.mib_index = mib_current_index();
    ps.own_slot = qe::process_identity().current_slot;
    if (ems_flag > 0 && hooks.set_node_name != nullptr) {
        const std::string node = qe::node_record().raw_node_name.substr(0, 20);
        hooks.set_node_name(node.c_str());
    }
    ps.control_catalogue = qe::node_record().application + "_NODE";
    define_monitor_parameters(ps);
    if (ems_flag > 0) {
        st->ems_mode = true;
        st->target = monitor::kTargetEms;
    }

    MonitorLoop loop;
    int32_t status = read_monitor_settings();
    if (status >= 0) status = start_event_target(st, loop);

    bool taken_over = false;
    while (status == 0 && loop.stopping_countdown != 0) {
        monitor_second(st, hooks, loop);
        oal_sleep(1000);
        if (!still_registered()) {
            op_log('L', 0, "This QEV_MONITOR is not the registered one, exiting");
            taken_over = true;
            break;
        }
    }
    // The central event file is closed on every way out, also when the slot
    // was taken over, so that its last lines are never lost.
    st->central_event_file.reset();
    if (st->ems_mode && st->ems_connected && hooks.close_connection != nullptr) hooks.close_connection();
    // The slot belongs to another process now: detaching must not write the
    // exit status and final mode into that process's record.
    if (taken_over) qe::process_identity().current_slot = 0;
    qe_exit(status);
    InternalState::Destroy();
    return status;
}
