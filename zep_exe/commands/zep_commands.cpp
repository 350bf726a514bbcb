/*
 * Routes operator command text to handlers according to the role stored in zep_state().
 * zep_command_callback refuses all text during the start-up phase. Otherwise it hands proxy text
 * that begins with "ON" to proxy_remote_command and passes everything else to cmd_dispatch with
 * the proxy or the agent verb table. Each verb entry points at an object array, and each object
 * names a handler that receives the parsed cmd_command_t. Handlers shared by both roles test the
 * role when they run and forward to the proxy_* or agent_* function. Answers go out through
 * qe_response, one call per line.
 */
#include "zep_exe/commands/zep_commands.h"

#include <cstring>
#include <iterator>
#include <string>

#include "drumvelle_common/module_trace_table.h"
#include "drumvelle_common/status_codes.h"
#include "drumvelle_common/str_util.h"
#include "platform/service.h"
#include "zep_exe/commands/agent_commands.h"
#include "zep_exe/service/zep_service.h"
#include "zep_exe/zep_program.h"
#include "zep_exe/zep_settings.h"

namespace {

// The role is read on every call, so shared handlers follow zep_state() as it is when the command
// runs, not when the tables were built.
bool is_proxy() { return zep_state().role == ZepRole::kProxy; }

// The line is passed as the argument of a "%s" format, so a '%' inside help or trace text is
// printed as it stands rather than taken as a conversion.
void answer(const char* line) { qe_response("%s", line); }

// ---- handlers both roles share ---------------------------------------------------

int32_t cmd_event_on(cmd_command_t*) { return is_proxy() ? proxy_event_on() : agent_event_on(); }

int32_t cmd_event_off(cmd_command_t*) { return is_proxy() ? proxy_event_off() : agent_event_off(); }

// STOP PROCESS is routed in both roles only to answer with a refusal. Returning 0 means the caller
// passes the status on as handled, not as an unknown command.
int32_t cmd_stop_process(cmd_command_t*) {
    answer(is_proxy() ? "Error: ZEP_PROXY terminates only with TERMINATE PROCESS"
                      : "Error: ZEP_AGENT terminates only with TERMINATE PROCESS");
    return 0;
}

// The reply is sent first, then the service status is set to stop-pending, and only then is
// zep_stop_callback called.
int32_t cmd_terminate_process(cmd_command_t*) {
    answer(is_proxy() ? "ZEP_PROXY terminating as requested" : "ZEP_AGENT terminating as requested");
    zep_service_report(platform::kServiceStopPending);
    zep_stop_callback();
    return 0;
}

int32_t cmd_refresh_view(cmd_command_t*) { return is_proxy() ? proxy_refresh_view() : agent_refresh_view(); }

// One string per answer line, sent in order by cmd_show_commands. The empty first and last entries
// give a blank line before and after the list. Continuation lines start with spaces so that they
// line up under the description column.
const char* const kProxyHelp[] = {
    "",
    "EVENT OFF                 -- Disable events to EMS agent.",
    "EVENT ON                  -- Enable events to EMS agent.",
    "LIST AGENTS               -- List the ZEP Agents that are currently connected.",
    "    [OPTION TRUENAMES]       Lists the Proxy's default name for the agent.",
    "    Commands options to be used when ZEP_PROXY_AGENT_CONFIGURATION_FILE ",
    "    is configured:",
    "    [OPTION ONLYEXPECTED]    List only expected agents currently connected. ",
    "    [OPTION ONLYMISSING]     List only expected agents NOT currently connected.",
    "    [OPTION ONLYUNEXPECTED]  List only agents which are not in expected agents",
    "                             config, but are currently connected.",
    "    [OPTION EXPECTED]        The union of the three ONLY* above.",
    "SHOW AGENTS               -- An alias for LIST AGENTS.",
    "ON <node> COMMAND <cmd>   -- Sends the <cmd> string to agent <agent>.",
    "REFRESH CONFIGURATION     -- Refreshes the Proxy configuration (Expected ",
    "                             Agents file etc.).",
    "REFRESH VIEW              -- Refreshes the ZEP view displayed in EMS console.",
    "SHOW VERSION              -- Show current version of Proxy image file.",
    "SHOW COMMANDS             -- Show commands handled by the Proxy ",
    "                             (shows this text).",
    "TERMINATE PROCESS         -- Stops the Proxy.",
    "DELETE AGENT NODE <node>  -- Removes an agent in Lost state.",
    "",
};

// Agent counterpart of kProxyHelp, chosen whenever the role is not proxy, with the same column
// layout.
const char* const kAgentHelp[] = {
    "",
    "CONNECT PROXY             -- Connects to the Proxy.",
    "DISCONNECT PROXY          -- Disconnects from the Proxy.",
    "REFRESH FILTER            -- Reread contents of the event filter file",
    "SHOW APPLICATIONS         -- Shows information about connected applications ",
    "                             and ongoing commands.",
    "SHOW COMMANDS             -- Show commands handled by the Agent",
    "                             (shows this text).",
    "SHOW PROXY                -- Show which Proxy this Agent is currently connected to.",
    "SHOW VERSION              -- Show current version of Agent image file.",
    "SWITCH PROXY              -- Switch to the other <primary> Proxy.",
    "TERMINATE PROCESS         -- Stops the Agent.",
    "TEST EVENT                -- Sends a test event to the Proxy.",
    "",
};

// The help array is picked by role when the command runs. The range-for takes its bounds from the
// array type, so adding or removing a line needs no count to be updated.
int32_t cmd_show_commands(cmd_command_t*) {
    if (is_proxy())
        for (const char* line : kProxyHelp) answer(line);
    else
        for (const char* line : kAgentHelp) answer(line);
    return 0;
}

// ---- proxy-only handlers ---------------------------------------------------------

int32_t cmd_list_agents(cmd_command_t* c) { return proxy_list_agents(c); }
// These wrappers give the proxy functions the handler signature the object arrays expect. They
// appear only in kProxyTable, so the agent role never reaches them.
int32_t cmd_refresh_configuration(cmd_command_t* c) { return proxy_refresh_configuration(c); }
int32_t cmd_show_info(cmd_command_t* c) { return proxy_show_info(c); }
int32_t cmd_delete_agent(cmd_command_t* c) { return proxy_delete_agent(c); }

// ---- tables --------------------------------------------------------------------------

const cmd_object_t kEventObjects[] = {{"ON", cmd_event_on}, {"OFF", cmd_event_off}};
// Both roles map STOP PROCESS and TERMINATE PROCESS to the same shared handlers. Only the
// TERMINATE handler stops the process.
const cmd_object_t kStopObjects[] = {{"PROCESS", cmd_stop_process}};
const cmd_object_t kTerminateObjects[] = {{"PROCESS", cmd_terminate_process}};
const cmd_object_t kListObjects[] = {{"AGENTS", cmd_list_agents}};
// REFRESH VIEW goes through the shared handler that checks the role, while CONFIGURATION reaches
// the proxy function directly.
const cmd_object_t kProxyRefreshObjects[] = {{"VIEW", cmd_refresh_view}, {"CONFIGURATION", cmd_refresh_configuration}};
// SHOW AGENTS and LIST AGENTS name the same handler, so both accept the same OPTION values.
const cmd_object_t kProxyShowObjects[] = {
    {"COMMANDS", cmd_show_commands}, {"INFO", cmd_show_info}, {"AGENTS", cmd_list_agents}};
const cmd_object_t kDeleteObjects[] = {{"AGENT", cmd_delete_agent}};

// Expands to the last two fields of a cmd_verb_t entry: the object array and its element count.
// Because the count is taken from the array itself, it cannot drift from the array's contents.
#define ZEP_OBJECTS(table) table, static_cast<int32_t>(std::size(table))

// Verb table for the proxy role. Text starting with "ON" is routed to proxy_remote_command before
// cmd_dispatch is reached, so it never gets to this table.
const cmd_verb_t kProxyTable[] = {
    {"EVENT", ZEP_OBJECTS(kEventObjects)},          {"STOP", ZEP_OBJECTS(kStopObjects)},
    {"TERMINATE", ZEP_OBJECTS(kTerminateObjects)},  {"LIST", ZEP_OBJECTS(kListObjects)},
    {"REFRESH", ZEP_OBJECTS(kProxyRefreshObjects)}, {"SHOW", ZEP_OBJECTS(kProxyShowObjects)},
    {"DELETE", ZEP_OBJECTS(kDeleteObjects)},
};

// The agent's table: the shared handlers and the agent's own
// (commands/agent_commands.h).
const cmd_object_t kConnectObjects[] = {{"PROXY", agent_connect_proxy}};
const cmd_object_t kDisconnectObjects[] = {{"PROXY", agent_disconnect_proxy}};
// The agent's REFRESH shares VIEW with the proxy but has FILTER where the proxy has CONFIGURATION.
const cmd_object_t kAgentRefreshObjects[] = {{"VIEW", cmd_refresh_view}, {"FILTER", agent_refresh_filter}};
const cmd_object_t kSwitchObjects[] = {{"PROXY", agent_switch_proxy}};
const cmd_object_t kSetObjects[] = {{"PROXY", agent_set_proxy}};
const cmd_object_t kAgentShowObjects[] = {
    {"COMMANDS", cmd_show_commands}, {"APPLICATIONS", agent_show_applications}, {"PROXY", agent_show_proxy}};
const cmd_object_t kTestObjects[] = {{"EVENT", agent_test_event}};
// Verb table for any role other than proxy. EVENT, STOP and TERMINATE reuse the same object arrays
// as the proxy table.
const cmd_verb_t kAgentTable[] = {
    {"EVENT", ZEP_OBJECTS(kEventObjects)},           {"STOP", ZEP_OBJECTS(kStopObjects)},
    {"TERMINATE", ZEP_OBJECTS(kTerminateObjects)},   {"CONNECT", ZEP_OBJECTS(kConnectObjects)},
    {"DISCONNECT", ZEP_OBJECTS(kDisconnectObjects)}, {"REFRESH", ZEP_OBJECTS(kAgentRefreshObjects)},
    {"SWITCH", ZEP_OBJECTS(kSwitchObjects)},         {"SET", ZEP_OBJECTS(kSetObjects)},
    {"SHOW", ZEP_OBJECTS(kAgentShowObjects)},        {"TEST", ZEP_OBJECTS(kTestObjects)},
};

}  // namespace

int32_t zep_command_callback(char* command) {
    // A null command is handled as empty text, so the dispatch, the refusal message and the prefix
    // test below never read through a null pointer.
    const char* text = command != nullptr ? command : "";
    // While start-up is in progress nothing is dispatched. The refusal is two answer lines plus a
    // status of its own, distinct from "not handled".
    if (zep_state().startup_phase) {
        qe_response("Error: ZEP %s startup phase not completed, command: \"%s\"", is_proxy() ? "proxy" : "agent",
                    text);
        answer("could not be executed now, please try again.");
        return kZepStartupPhase;  // the command did not run: its sender may try again
    }
    int32_t rc;
    if (is_proxy()) {
        // Only the first two characters are compared, without regard to case, so "on node1 command
        // x" and any other text with that prefix goes to proxy_remote_command. That function's own
        // parsing then rejects malformed text. Its status is returned unchanged.
        if (std::strlen(text) >= 2 && strn_equal_nocase(text, "ON", 2)) {
            return proxy_remote_command(text);
        }
        rc = cmd_dispatch(kProxyTable, static_cast<int32_t>(std::size(kProxyTable)), text);
    } else {
        rc = cmd_dispatch(kAgentTable, static_cast<int32_t>(std::size(kAgentTable)), text);
    }
    // Only kStatusCommandNotFound, returned when no verb or object matches, becomes
    // QE_STATUS_NOT_HANDLED. Any other status a handler returns, including errors, passes through
    // as it is.
    return rc == kStatusCommandNotFound ? QE_STATUS_NOT_HANDLED : rc;
}

int32_t zep_trace_callback(char* command) {
    // The trace table interprets the text. Its whole answer, however many lines it holds, goes out
    // in a single response, and the callback returns 0 in every case.
    std::string out = zep_trace_table().Command(command != nullptr ? command : "");
    answer(out.c_str());
    return 0;
}
