// The agent's operator commands: the agent branches of the handlers both
// roles share (EVENT ON/OFF, REFRESH VIEW) and the handlers only the agent
// has; the agent's table in zep_commands.cpp names them. They run on the
// command thread and answer with qe_response, one call per line; each
// returns 0.
#pragma once

#include <cstdint>

#include "qe_api.h"

class ZepAgent;

// The agent the handlers act on; null while the connection layer is not
// started (the handlers then say so).
void agent_commands_set_agent(ZepAgent* agent);

// Agent branches of the shared handlers.
int32_t agent_event_on();
int32_t agent_event_off();
int32_t agent_refresh_view();

// Handlers only the agent has.
int32_t agent_connect_proxy(cmd_command_t* command);
int32_t agent_disconnect_proxy(cmd_command_t* command);
int32_t agent_switch_proxy(cmd_command_t* command);
int32_t agent_set_proxy(cmd_command_t* command);
int32_t agent_refresh_filter(cmd_command_t* command);
int32_t agent_show_applications(cmd_command_t* command);
int32_t agent_show_proxy(cmd_command_t* command);
int32_t agent_test_event(cmd_command_t* command);

// Milliseconds SWITCH PROXY waits between ending the operator's command and
// leaving the proxy.
constexpr int kSwitchProxyDelayMs = 3000;
