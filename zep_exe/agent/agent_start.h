// Starting and ending the agent role of zep: the agent object made from the
// settings, its first connect and its loop, and the at-exit path.
#pragma once

#include "zep_exe/agent/zep_agent.h"
#include "zep_exe/zep_settings.h"

#include <memory>

// The agent object from the settings: start check (event filter), queue
// limits, heartbeat interval and the five intervals; the operator commands
// act on it from now on. Null (after "Failed to create agent object") when
// it cannot be made.
std::unique_ptr<ZepAgent> zep_agent_create(const ZepSettings& settings);

// Connects once ("Connecting to proxy = %s, port = %d..."), sets the mode
// (Client, or Running after a failure), calls `report_running` when given
// (the service's Running report), clears the startup phase and runs the
// loop until it ends. The connect status.
int32_t zep_agent_connect_and_run(ZepAgent& agent, void (*report_running)());

// The agent's part of the at-exit function: agentDisconnecting when still
// connected, the connection layer's end when it was started, the agent
// object deleted (the operator commands no longer reach it).
void zep_agent_at_exit(std::unique_ptr<ZepAgent>& agent, bool* tcp_started);
