// zep's process-wide state: trace switches, settings, application names,
// statistics parameter names, role, node name and the startup-phase flag.
// The entry fills it once on the main thread before other threads read it.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

// (name, default or null, buffer, size) -> 0 when a value or the default was copied.
using ZepConfigLookup = int32_t (*)(const char* name, const char* default_value, char* buffer, int32_t size);

enum class ZepRole { kUnspecified, kProxy, kAgent };

// Trace switch bytes: ' ' off, 'L' on; passed as the severity of the lines they govern.
struct ZepTrace {
    char event = ' ';
    char tcp = ' ';
    char protocol = ' ';
    char agents = ' ';
};

struct ZepSettings {
    std::string trace;
    bool alarm_at_shutdown = true;
    int32_t proxy_port = 6711;
    std::string proxy_self_enable = "EventOff";
    int32_t proxy_mibstart_interval = 0;
    bool allow_multi_node_agents = false;
    bool runas_proxy = false;
    int32_t agent_heartbeat = 60;
    int32_t agent_proxy_port = 6711;
    std::string agent_proxy;
    std::string agent_proxy_standby;
    int32_t agent_proxy_standby_port = 6711;
    int32_t agent_connect_retries = 3;
    int32_t agent_reconnect_time = 60;
    int32_t event_poll_interval = 1000;
    int32_t start_event_poll_interval = 350;
    int32_t command_response_interval = 300;
    int32_t command_execution_interval = 250;
    int32_t communication_interval = 200;
    std::string node_name;
    int32_t queue_length = 0;  // 0: the connection defaults
    int32_t send_batch = 0;    // 0: from the queue length, else the default
    uint64_t max_msg_size = 1024 * 1024;
    std::string allowed_agents;  // empty: every peer is accepted
};

struct ZepState {
    ZepRole role = ZepRole::kUnspecified;
    ZepTrace trace;
    int32_t mode_last_set = -1;
    std::atomic<bool> startup_phase{true};  // read by the command thread
    ZepSettings settings;
};

ZepState& zep_state();

// The default host of ZEP_AGENT_PROXY.
constexpr const char* kZepDefaultProxyHost = "localhost";

// Reads every setting in order into `out`; in the agent role also builds
// the node name. `node_name` gives the full host name, domain included
// (0 or a failure code); the node name takes it up to its first dot unless
// ZEP_AGENT_USE_NODE_DOMAIN is true;
// `pid` names a node whose computer name cannot be had. 0, or the first
// failing lookup's status (that setting and the later ones keep their
// built-in values).
int32_t zep_read_settings(ZepSettings& out, ZepConfigLookup lookup, bool agent_role,
                          int32_t (*node_name)(std::string& out), int32_t pid);

// Queue maximum and send batch of a role object's own connection from the
// settings: n and n/3 for a positive queue length, then a positive batch
// setting; the batch is at least 1.
void zep_queue_limits(const ZepSettings& settings, int32_t* max_queue, int32_t* send_batch);

// The statistics parameter names of a role, in definition order, and
// whether each is a counter (true) or a level.
struct ZepStatParam {
    const char* name;
    bool counter;
};
extern const ZepStatParam kZepAgentParams[10];
extern const ZepStatParam kZepProxyParams[13];
