// zep's operator commands: the command callback handed to qe_init, the
// TRACE module callback, the handlers both roles share, and the proxy's
// handlers. Everything here runs on the process's command thread and
// answers with qe_response, one call per line.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "qe_api.h"

class ZepProxy;

// The program's command callback: refuses commands during the start-up
// phase, passes "ON ..." to the proxy's remote command, dispatches the rest
// through the role's table. 999077 when no table entry matches.
int32_t zep_command_callback(char* command);
// The TRACE module callback: the trace table's answer as one response. 0.
int32_t zep_trace_callback(char* command);

// ---- proxy side (proxy_commands.cpp) -----------------------------------------

int32_t proxy_event_on();
int32_t proxy_event_off();
int32_t proxy_refresh_view();
int32_t proxy_list_agents(cmd_command_t* command);
int32_t proxy_delete_agent(cmd_command_t* command);
int32_t proxy_show_info(cmd_command_t* command);
int32_t proxy_refresh_configuration(cmd_command_t* command);
// ON <node> COMMAND | PATROL_COMMAND | BRIEF_COMMAND <command>.
int32_t proxy_remote_command(const char* text);

// LIST AGENTS option bits.
constexpr uint32_t kListNone = 0x01;
constexpr uint32_t kListBrief = 0x02;
constexpr uint32_t kListPatrol = 0x04;
constexpr uint32_t kListIncludeLost = 0x08;
constexpr uint32_t kListTrueNames = 0x10;
constexpr uint32_t kListOnlyExpected = 0x20;
constexpr uint32_t kListOnlyMissing = 0x40;
constexpr uint32_t kListOnlyUnexpected = 0x80;

// The option bit of one OPTION value (leading white space skipped); 0x01
// (NONE) for an empty value or one that matches no keyword.
uint32_t list_option_bit(const char* value);
// The LIST AGENTS answer lines of the proxy for the option bits; takes the
// proxy lock.
std::vector<std::string> proxy_list_lines(ZepProxy& proxy, uint32_t bits);
// Removes the node's record when it is in `required` status (or Pending,
// which stays) and tells the EMS; the answer text.
std::string proxy_delete_agent_node(ZepProxy& proxy, const std::string& node, int32_t required, bool report);
// "YES", "NO" or why not, for the node's capability.
std::string proxy_capability(ZepProxy& proxy, const std::string& node, const std::string& capability);

// A remote command parsed: node, keyword kind and the text the agent runs.
struct RemoteCommand {
    enum Kind { kPlain, kPatrol, kBrief };
    std::string node;
    Kind kind = kPlain;
    std::string text;  // without the -PATROL / -BRIEF prefix
    // Answer lines when the command is malformed (then nothing is sent).
    std::vector<std::string> errors;
};
RemoteCommand parse_remote_command(const char* text);
