// The monitor's event path: the EMS connection through the hooks, the event
// pass (filter, threshold, EMS or log, central event file) and the start
// message that announces the MIB to the node's agent.
#include <cctype>
#include <cstring>
#include <string>

#include "base/process_identity.h"
#include "base/qev_trace.h"
#include "control/monitor/monitor.h"
#include "drumvelle_common/message_types.h"
#include "events/event_send.h"
#include "gen_op_api.h"
#include "mib/mib_manager.h"
#include "mib/mib_message_table.h"
#include "mib/mib_records.h"
#include "oal/oal.h"
#include "process/process_slots.h"
#include "control/monitor/ems_hooks.h"

namespace {

// Gives the MIB's header only when its descriptor exists and is connected. Otherwise it returns
// null, so each caller skips the header work.
CMibHeader* header_of(int32_t mib_index) {
    CMibDescriptor* d = mib_get_descriptor(mib_index);
    return d != nullptr && d->IsConnected() ? d->view_.header() : nullptr;
}

// Opens or closes the op_eventmsg event gate in the monitor's own MIB while holding that MIB's
// lock. The log line is written even when the header is unavailable and nothing changes.
void set_own_gate(bool open, const char* reason) {
    MonitorProcessState& ps = monitor_state();
    op_log('D', 0, "%s Message Events in MIB: %s (%s)", open ? "Enabling" : "Disabling",
           qe::node_record().application.c_str(), reason);
    CQEVMIBLock lock(ps.mib_index, "qev_monitor_main", __LINE__);
    if (CMibHeader* h = header_of(ps.mib_index)) {
        if (open)
            h->EnableEvents(op_eventmsg);
        else
            h->DisableEvents(op_eventmsg);
    }
}

}  // namespace

// Returns true without trying when the monitor is set not to connect to the EMS. It returns false
// when there is no monitor state or no open hook. ems_connected is set only when the open hook
// returns 0. first_attempt is passed to the hook unchanged: 1 at start, 0 on later reconnects.
bool connect_ems(int32_t first_attempt) {
    InternalState* st = InternalState::Monitor();
    if (st == nullptr) return false;
    if (!st->connect_to_ems) return true;
    op_log('L', 0, "Trying open connection to EMS Agent...");
    const EmsHooks& hooks = ems_hooks();
    if (hooks.open_connection == nullptr) return false;
    if (hooks.open_connection(first_attempt) == 0) {
        st->ems_connected = true;
        op_log('L', 0, "Successfully opened connection to EMS Agent");
        return true;
    }
    op_log('L', 0, "Failed to open connection to EMS Agent");
    return false;
}

// The own gate is closed first. If the connection fails, the gate is reopened only when
// continue_without_ems is set; otherwise start fails. When connect_to_ems is off, connect_ems
// reports success, so the gate stays closed.
bool monitor_ems_start(int32_t* last_send_result) {
    InternalState* st = InternalState::Monitor();
    MonitorProcessState& ps = monitor_state();
    if (st == nullptr) return false;
    set_own_gate(false, "by default due to event target = EMS");
    if (st->connect_to_ems) {
        op_log('L', 0,
               st->proxy_monitor ? "QEV_MONITOR will pass events from ZEP_PROXY to EMS Agent"
                                 : "QEV_MONITOR will pass events to EMS Agent");
    } else {
        op_log('L', 0, "QEV_MONITOR ordered to run without connection to EMS agent");
    }
    if (!connect_ems(1)) {
        if (st->continue_without_ems) {
            set_own_gate(true, "Failed to init EMS; but we should continue anyway");
            op_log('L', 0, "QEV_MONITOR running without connection to EMS agent");
        } else {
            op_log('L', 0, "QEV_MONITOR ordered to stop if no connection with agent");
            return false;
        }
    }
    {
        // The filter file is read under filter_lock, because report_events matches against the
        // same filter under that lock.
        std::lock_guard<std::mutex> guard(ps.filter_lock);
        ps.filter.ReadFilterFile();
    }
    *last_send_result = send_mibstart_to_ems(st->proxy_monitor);
    return true;
}

// A hook result of 0 counts one send in ems_sends. A result of 1 is a failed send that keeps the
// connection. Any other value marks the connection as lost, so later passes stop calling the hook
// until it is reconnected.
int32_t SendEventToEMS(EventObject& event) {
    InternalState* st = InternalState::Monitor();
    MonitorProcessState& ps = monitor_state();
    if (st == nullptr) return -1;
    const EmsHooks& hooks = ems_hooks();
    if (st->ems_mode && st->ems_connected && hooks.send_event != nullptr) {
        const OpString text = event.Text(false);
        const int result = hooks.send_event(text.CStr());
        if (result == 0) {
            qe_updateprm(&ps.ems_sends, 1);
        } else if (result == 1) {
            op_log('L', 0, "Event above was not sent to EMS Agent (send failed)");
        } else {
            op_log('L', 0, "Event above was not sent to EMS Agent (connection lost)");
            st->ems_connected = false;
        }
        return result;
    }
    // Reached when not in EMS mode, when disconnected, or when there is no send hook. The whole
    // event is written to the log instead.
    const char* prefix =
        st->ems_mode ? "Event is not sent to EMS Agent (no connection):\n" : "Event sent to log file:\n";
    op_log('L', 0, "%sclass %s, catalog %s, origin %s, node %s,\ntext: %s, fac: %i, sev: %c", prefix,
           event.ClassName().CStr(), event.catalogue.CStr(), event.SourcePath().CStr(), event.OriginNode().CStr(),
           event.message.CStr(), event.facility, event.severity != 0 ? event.severity : ' ');
    // In log mode, logging counts as success (0). In EMS mode, an unsent event gives -1, and any
    // nonzero value stored in last_send_result keeps the monitor in Running mode.
    return st->ems_mode ? -1 : 0;
}

// Only the process init and exit classes are turned into their proxy classes and moved to the
// proxy catalogue. Every other class passes unchanged.
void map_proxy_event(EventObject& event) {
    if (event.event_class == kEvClassProcInit) {
        event.event_class = kEvClassProxyInit;
        event.catalogue = "ZEP_PROXY_EVENTS";
    } else if (event.event_class == kEvClassProcExit) {
        event.event_class = kEvClassProxyExit;
        event.catalogue = "ZEP_PROXY_EVENTS";
    }
}

// Reads event messages from the own MIB one at a time and holds the lock only for each read. The
// pass ends when no message is found or the lock is not taken. Returns whether any event passed
// the severity check and opened a batch.
bool report_events(int32_t* last_send_result) {
    InternalState* st = InternalState::Monitor();
    MonitorProcessState& ps = monitor_state();
    if (st == nullptr) return false;
    const EmsHooks& hooks = ems_hooks();
    const int32_t mib = ps.mib_index;
    CMibDescriptor* d = mib_get_descriptor(mib);
    // The domain prefix is copied once so that each event of the pass gets the same prefix without
    // the descriptor being looked up again.
    const std::string domain_prefix = d != nullptr ? d->domain_prefix_ : std::string();
    bool batch_begun = false;
    for (;;) {
        std::string text;
        int32_t sender = 0;
        int32_t cursor = 0;
        bool found = false;
        {
            CQEVMIBLock lock(mib, "qev_monitor_main", __LINE__);
            if (!lock.IsLocked()) break;
            found = mib_access_read_message(mib, &text, &cursor, op_eventmsg, &sender, true, true);
        }
        if (!found) break;
        while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
        if (qev_trace_events != ' ')
            op_log(qev_trace_events, 0, "report events(): Fetched event from MIB for process in slot %i,\ntext = '%s'",
                   sender, text.c_str());
        EventObject event;
        // A text that parses but does not make a valid event is dropped
        // like one that does not parse.
        if (event.Parse(text.c_str()) != 0 || !event.IsValid()) {
            op_log('E', 0, "report_events(): Event message has invalid format: \"%s\"", text.c_str());
            continue;
        }
        bool suppressed = false;
        {
            std::lock_guard<std::mutex> guard(ps.filter_lock);
            suppressed = ps.filter.Match(event.ClassName().CStr()) != 0;
        }
        if (suppressed) {
            op_log('D', 0, "Suppressed event - filter match on event class \"%s\", full event: <%s>",
                   event.ClassName().CStr(), event.Text(true).CStr());
            continue;
        }
        // A pid of 0 means the event carries no identity. It is filled from the sender's slot, and
        // an event whose identity cannot be filled is dropped.
        if (event.pid == 0) {
            const int32_t status = op_fill_event_identity(mib, sender, event);
            if (status != 0) {
                op_log('W', 0, "report_events(): Could not detach event from MIB, error %d", status);
                continue;
            }
        }
        // With a proxy monitor, only events from the process named ZEP_PROXY have their class
        // remapped.
        if (st->proxy_monitor && std::strcmp(event.ProcName().CStr(), "ZEP_PROXY") == 0) map_proxy_event(event);
        if (!domain_prefix.empty()) event.SetDomainPrefix(domain_prefix.c_str());
        if (qev_trace_events != ' ')
            op_log(qev_trace_events, 0, "report events(): Calling SendEventToEMS(%s)", event.Text(true).CStr());
        // Only the severities D, E, F, I, S and W are compared with ems_event_severity. A zero or
        // any other letter always passes.
        const bool levelled = event.severity != 0 && std::strchr("DEFISW", event.severity) != nullptr;
        const bool passes = !levelled || event_severity_passes(st->ems_event_severity, event.severity);
        if (passes) {
            // begin_batch is called at most once per pass, just before the first event that
            // passes.
            if (!batch_begun && hooks.begin_batch != nullptr) {
                hooks.begin_batch();
                batch_begun = true;
            }
            *last_send_result = SendEventToEMS(event);
        }
        // Every event that reaches this point goes to the central event file, including events
        // that failed the severity check.
        if (st->central_event_file) st->central_event_file->WriteEvent(event);
    }
    // idle_pass is called only when no event passed in this pass and both the begin_batch and
    // idle_pass hooks exist.
    if (!batch_begun && hooks.begin_batch != nullptr && hooks.idle_pass != nullptr) hooks.idle_pass();
    return batch_begun;
}

// The start event is built completely before the checks. It is sent only when the target is the
// EMS and the connection is up; otherwise the result is -1. When sent, the result is
// SendEventToEMS's result.
int32_t send_mibstart_to_ems(int32_t proxy_flag) {
    InternalState* st = InternalState::Monitor();
    MonitorProcessState& ps = monitor_state();
    if (st == nullptr) return -1;
    op_log('D', 0, "Monitor sending mibStart to EMS");
    CMibDescriptor* d = mib_get_descriptor(ps.mib_index);
    ControlEvent event;
    event.msg_type = op_eventmsg;
    if (d != nullptr) {
        event.SetAppl(d->application_.c_str());
        event.SetApplInst(d->instance_.c_str());
    }
    event.SetSubsys("QEV");
    event.SetProcName(qe::process_identity().process_name_upper.c_str());
    event.proc_inst = qe::process_identity().instance;
    event.message = "Monitor connected to EMS";
    event.SetOriginNode(qe::node_record().node_name.c_str());
    event.pid = static_cast<int32_t>(::getpid());
    if (proxy_flag) {
        event.event_class = kEvClassZepStart;
        event.catalogue = "ZEP_PROXY_EVENTS";
    } else {
        event.event_class = kEvClassMibStart;
        // The catalogue is the application name plus "_NODE". For example, application "ABC" gives
        // "ABC_NODE".
        event.catalogue = (qe::node_record().application + "_NODE").c_str();
    }
    // The MM suffix is applied after the class and catalogue have been chosen.
    if (d != nullptr && !d->mm_suffix_.empty()) event.ApplyMMSuffix(d->mm_suffix_.c_str());
    if (st->target != monitor::kTargetEms) {
        op_log('L', 0, "Ignoring mibStart to EMS, monitor not EMS-enabled");
        return -1;
    }
    if (!st->ems_connected) {
        op_log('L', 0, "Ignoring mibStart to EMS - connection not OK");
        return -1;
    }
    return SendEventToEMS(event);
}

void monitor_agent_connect(int32_t* agent_mib_index, bool at_start) {
    InternalState* st = InternalState::Monitor();
    MonitorProcessState& ps = monitor_state();
    if (st == nullptr) return;
    if (at_start) {
        set_own_gate(false, "by default due to event target = ZEP");
        op_log('L', 0, "QEV_MONITOR will pass events to %s in application %s_%s", st->agent_process_name.c_str(),
               st->agent_appl_name.c_str(), st->agent_appl_instance.c_str());
    }
    // Connecting selects the new MIB; the monitor's own stays the current one.
    const int32_t current = mib_current_index();
    int32_t index = -1;
    const int32_t result = ConnectMib(st->agent_appl_name.c_str(), st->agent_appl_instance.c_str(), &index, false);
    // The MIB that was current before the connect is selected again, but only when there was one
    // (index 0 or above).
    if (current >= 0) SelectMib(current);
    if (result == 0) {
        *agent_mib_index = index;
        // A successful connect clears the version mismatch count and stores the index. On failure,
        // the caller's index is left unchanged.
        ps.version_mismatch_count = 0;
    } else if (result == kStatusMibOtherLayout) {
        // The layout error is logged at start and then on counts 0, 600, 1200 and so on. The count
        // grows only on later calls, about one per second from the main loop.
        if (at_start || ps.version_mismatch_count % 600 == 0)
            op_log('E', 0, "Error connecting to the MIB - MIB is of other version than the QE API shared library.");
        if (!at_start) ++ps.version_mismatch_count;
    } else if (result != kStatusMibMissing && at_start) {
        op_log('L', 0, "Error connecting ZEP MIB, status %d", result);
    }
    // The start message is sent here only at start. Later attempts come from the main loop.
    if (at_start && *agent_mib_index >= 0) send_mibstart_to_zep(*agent_mib_index);
}

namespace {

// The agent process of the agent's MIB when it is attached and alive, else
// null. The caller holds that MIB's lock.
CMibProcess* live_agent(const InternalState* st, int32_t agent_mib_index) {
    // A slot above 0 counts as found. A record that is detached, has no pid, or has a pid that is
    // no longer running counts as no live agent.
    const int32_t slot = qe::op_find_process(agent_mib_index, st->agent_process_name, 0);
    CMibProcess* agent = slot > 0 ? qe::process_record(agent_mib_index, slot) : nullptr;
    if (agent == nullptr || agent->IsDetached() || agent->GetPid() <= 0 || !oal_process_alive(agent->GetPid()))
        return nullptr;
    return agent;
}

}  // namespace

// While the agent's start gate is open and its agent is alive, the check only resets
// agent_lost_count and perhaps triggers a resend. Otherwise the agent's start gate and the
// monitor's own event gate are closed, and start_delivered is cleared.
void monitor_agent_check(int32_t agent_mib_index) {
    InternalState* st = InternalState::Monitor();
    MonitorProcessState& ps = monitor_state();
    if (st == nullptr) return;
    CMibHeader* h = header_of(agent_mib_index);
    if (h == nullptr) return;
    bool open = false;
    {
        CQEVMIBLock lock(agent_mib_index, "qev_monitor_main", __LINE__);
        open = h->EventsEnabled(op_startmsg);
        if (open) {
            if (CMibProcess* live = live_agent(st, agent_mib_index)) {
                ps.agent_lost_count = 0;
                // An agent that started since the start message went out (its
                // predecessor ended within the second) never read it: it is
                // sent again.
                if (st->start_delivered && live->GetPid() != st->start_delivered_to) {
                    op_log('D', 0, "ZEP agent (pid %d) started since the mibStart was sent, sending it again",
                           static_cast<int>(live->GetPid()));
                    st->start_delivered = false;
                }
                return;
            }
            // The record is looked up again so that an agent whose pid is no longer running can be
            // marked detached.
            const int32_t slot = qe::op_find_process(agent_mib_index, st->agent_process_name, 0);
            CMibProcess* agent = slot > 0 ? qe::process_record(agent_mib_index, slot) : nullptr;
            if (agent != nullptr && agent->GetPid() > 0 && !oal_process_alive(agent->GetPid())) agent->MarkDetached();
            // The dead agent cannot close its gate itself.
            h->DisableEvents(op_startmsg);
        }
    }
    // Reached when the agent's start gate is closed or its agent is gone. Clearing start_delivered
    // makes the main loop send the start message again.
    st->start_delivered = false;
    // The log line appears on lost counts 0, 60, 120 and so on.
    if (ps.agent_lost_count % 60 == 0)
        op_log('D', 0, "Disabling Message Events in MIB: %s (lost agent connection and event target = ZEP)",
               qe::node_record().application.c_str());
    ++ps.agent_lost_count;
    // The agent MIB's lock has been released before the own MIB's lock is taken here.
    CQEVMIBLock lock(ps.mib_index, "qev_monitor_main", __LINE__);
    if (CMibHeader* own = header_of(ps.mib_index)) own->DisableEvents(op_eventmsg);
}

// Returns -1 only when there is no monitor state or the agent application is not valid. Otherwise
// it returns 0, whether or not the message went out; start_delivered tells which.
int32_t send_mibstart_to_zep(int32_t agent_mib_index) {
    InternalState* st = InternalState::Monitor();
    MonitorProcessState& ps = monitor_state();
    if (st == nullptr) return -1;
    MibStartEvent event;
    event.msg_type = op_startmsg;
    event.catalogue = (qe::node_record().application + "_NODE").c_str();
    event.message = "Monitor connected";
    // The event's identity is taken from the monitor's own slot in its own MIB.
    op_fill_event_identity(ps.mib_index, ps.own_slot, event);
    event.subclass_data.SetInt(1, 1);
    if (!st->agent_appl_valid) return -1;
    CMibDescriptor* d = mib_get_descriptor(agent_mib_index);
    CMibHeader* h = header_of(agent_mib_index);
    // With no descriptor, a disconnected agent MIB, or a lock that is not taken, nothing is sent
    // and start_delivered is left as it was.
    if (d == nullptr || h == nullptr) return 0;
    CQEVMIBLock lock(agent_mib_index, "qev_monitor_main", __LINE__);
    if (!lock.IsLocked()) return 0;
    if (h->EventsEnabled(op_startmsg)) {
        op_log('L', 0, "Monitor sending mibStart to ZEP MIB: %s, index %d", d->section_name_.c_str(), agent_mib_index);
        const OpString text = event.Text(false);
        // The message is stored in the agent's MIB while its lock is held.
        mib::store_message(d->view_, text.CStr(), op_startmsg, 0, d->application_.c_str());
        st->start_delivered = true;
        const CMibProcess* agent = live_agent(st, agent_mib_index);
        // The pid is kept for monitor_agent_check. If no live agent is found it is 0, so any agent
        // later seen alive differs from it and the start message is sent again.
        st->start_delivered_to = agent != nullptr ? agent->GetPid() : 0;
        ps.start_gate_closed_count = 0;
    } else {
        st->start_delivered = false;
        // The "not open" note appears on counts 0, 60, 120 and so on.
        if (ps.start_gate_closed_count % 60 == 0)
            op_log('D', 0, " ZEP MIB (%s, index %d) not open for events, will try again later",
                   d->section_name_.c_str(), agent_mib_index);
        ++ps.start_gate_closed_count;
    }
    return 0;
}
