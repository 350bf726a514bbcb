// The monitor of an application: the framework process QEV_MONITOR that
// supervises the attached processes of its MIB once a second, passes their
// events on to its target (an EMS through eight hooks, its own log, or the
// node's agent) and answers its own commands.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "drumvelle_common/event_filter.h"
#include "drumvelle_common/event_object.h"
#include "base/status.h"
#include "log/central_event_file.h"
#include "qe_api.h"

namespace monitor {

inline constexpr int32_t kTargetZep = 0;
inline constexpr int32_t kTargetEms = 1;
inline constexpr int32_t kTargetLog = 2;
inline constexpr int32_t kTargetNone = 3;

}  // namespace monitor

// The monitor's state object, one per process.
class InternalState {
  public:
    // The object when the process is the monitor; else logs and gives null.
    static InternalState* Monitor();
    // Creates the process's object with the role (1: monitor).
    static InternalState* Create(int32_t role);
    static void Destroy();

    // Copies, upper-cases and trims the pair; true when both are valid.
    bool SetZepAppl(const char* name, const char* instance);

    int32_t role = 0;
    int32_t proxy_monitor = 0;
    bool agent_appl_valid = false;
    bool ems_mode = false;
    int32_t target = monitor::kTargetLog;
    std::atomic<bool> ems_connected{false};
    bool start_delivered = false;
    int32_t start_delivered_to = 0;  // pid of the agent then running (0: none found)
    std::string agent_appl_name;
    std::string agent_appl_instance;
    bool continue_without_ems = false;
    bool connect_to_ems = false;
    std::string agent_process_name = "ZEP_AGENT";
    int32_t reconnect_time = -1;
    bool warn_on_default_timeout = true;
    std::unique_ptr<CentralEventFile> central_event_file;
    char ems_event_severity = 'D';
};

// Process-wide settings and state of the monitor besides InternalState.
struct MonitorProcessState {
    std::atomic<bool> stop{false};
    bool resume_on_wait = false;
    int32_t max_idle = 60;
    int32_t max_iact = 10;
    int32_t max_init = 30;
    int32_t terminate_loops = 3;
    EventFilterClass filter;
    std::mutex filter_lock;  // the event pass and REFRESH FILTER exclude each other
    std::string control_catalogue;
    int32_t mib_index = 0;  // the monitor's own MIB
    int32_t own_slot = 0;
    qe_prmdef_t free_msg_slots{};
    qe_prmdef_t free_prc_slots{};
    qe_prmdef_t free_prm_slots{};
    qe_prmdef_t monitor_sts{};
    qe_prmdef_t ems_sends{};
    // Log counters of the agent path.
    int32_t agent_lost_count = 0;
    int32_t start_gate_closed_count = 0;
    int32_t version_mismatch_count = 0;
};
MonitorProcessState& monitor_state();

// Runs the monitor until it stops; the status of qe_exit.
int32_t monitor_main(int32_t ems_flag);
// The command tool's switch -monitor: lifecycle lines logged, responses no
// longer printed, no configuration cache, then monitor_main.
int32_t monitor_switch(int32_t ems_flag);
int32_t read_monitor_settings();
bool zep_appl_name_valid(const char* text);
bool zep_appl_instance_valid(const char* text);

// Supervision (one pass each).
void supervise_processes();
void check_yot_timeouts();
bool ping_process(int32_t mib_index, int32_t mode, int32_t remembered, int32_t slot);
int32_t compare_and_set_mode(int32_t slot, int32_t expected, int32_t new_mode);
int32_t reset_instance_parameters(int32_t mib_index, int32_t slot);

// Event forwarding.
bool connect_ems(int32_t first_attempt);
bool report_events(int32_t* last_send_result);
int32_t SendEventToEMS(EventObject& event);
int32_t send_mibstart_to_ems(int32_t proxy_flag);
int32_t send_mibstart_to_zep(int32_t agent_mib_index);
void map_proxy_event(EventObject& event);
// The EMS start (false: the start fails) and the agent start and checks.
bool monitor_ems_start(int32_t* last_send_result);
void monitor_agent_connect(int32_t* agent_mib_index, bool at_start);
void monitor_agent_check(int32_t agent_mib_index);

// The monitor's command callback.
int32_t monitor_command(char* text);
