// The agent's operator commands.
#include "zep_exe/commands/agent_commands.h"

#include "qev_zep_interface.h"
#include "zep_exe/agent/zep_agent.h"

#include <atomic>
#include <chrono>
#include <iterator>
#include <string>
#include <thread>

namespace {

std::atomic<ZepAgent*> g_agent{nullptr};

void answer(const char* line) { qe_response("%s", line); }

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

int32_t h_event_on(cmd_command_t*) { return agent_event_on(); }
int32_t h_event_off(cmd_command_t*) { return agent_event_off(); }
int32_t h_stop(cmd_command_t*) { return agent_stop_process(); }
int32_t h_terminate(cmd_command_t*) { return agent_terminate_process(); }
int32_t h_refresh_view(cmd_command_t*) { return agent_refresh_view(); }
int32_t h_show_commands(cmd_command_t*) { return agent_show_commands(); }

const cmd_object_t kEvent[] = {{"ON", h_event_on}, {"OFF", h_event_off}};
const cmd_object_t kStop[] = {{"PROCESS", h_stop}};
const cmd_object_t kTerminate[] = {{"PROCESS", h_terminate}};
const cmd_object_t kConnect[] = {{"PROXY", agent_connect_proxy}};
const cmd_object_t kDisconnect[] = {{"PROXY", agent_disconnect_proxy}};
const cmd_object_t kRefresh[] = {{"VIEW", h_refresh_view}, {"FILTER", agent_refresh_filter}};
const cmd_object_t kSwitch[] = {{"PROXY", agent_switch_proxy}};
const cmd_object_t kSet[] = {{"PROXY", agent_set_proxy}};
const cmd_object_t kShow[] = {
    {"COMMANDS", h_show_commands}, {"APPLICATIONS", agent_show_applications}, {"PROXY", agent_show_proxy}};
const cmd_object_t kTest[] = {{"EVENT", agent_test_event}};

#define AGENT_OBJECTS(table) table, static_cast<int32_t>(std::size(table))

const cmd_verb_t kAgentTable[] = {
    {"EVENT", AGENT_OBJECTS(kEvent)},
    {"STOP", AGENT_OBJECTS(kStop)},
    {"TERMINATE", AGENT_OBJECTS(kTerminate)},
    {"CONNECT", AGENT_OBJECTS(kConnect)},
    {"DISCONNECT", AGENT_OBJECTS(kDisconnect)},
    {"REFRESH", AGENT_OBJECTS(kRefresh)},
    {"SWITCH", AGENT_OBJECTS(kSwitch)},
    {"SET", AGENT_OBJECTS(kSet)},
    {"SHOW", AGENT_OBJECTS(kShow)},
    {"TEST", AGENT_OBJECTS(kTest)},
};

}  // namespace

void agent_commands_set_agent(ZepAgent* agent) { g_agent = agent; }
ZepAgent* agent_commands_agent() { return g_agent; }

const cmd_verb_t* agent_command_table(int32_t* verb_count) {
    if (verb_count) *verb_count = static_cast<int32_t>(std::size(kAgentTable));
    return kAgentTable;
}

int32_t agent_event_on() {
    ZepAgent* agent = g_agent;
    if (agent && agent->IsConnected()) {
        answer("Setting EVENT ON...");
        int32_t rc = agent->EventOn(1);
        if (rc != 0) qe_response("Error: Could not do EVENT ON, reason= %d", rc);
    } else {
        answer("Not connected to proxy!");
    }
    return 0;
}

int32_t agent_event_off() {
    ZepAgent* agent = g_agent;
    if (agent && agent->connected()) {
        answer("Setting EVENT OFF...");
        int32_t rc = agent->EventOff();
        if (rc != 0) qe_response("Error: Could not do EVENT OFF, reason= %d", rc);
    } else {
        answer("Error: Not connected to proxy!");
    }
    return 0;
}

int32_t agent_stop_process() {
    answer("Error: ZEP_AGENT terminates only with TERMINATE PROCESS");
    return 0;
}

int32_t agent_terminate_process(void (*stop)()) {
    answer("ZEP_AGENT terminating as requested");
    if (stop) {
        stop();
    } else if (ZepAgent* agent = g_agent) {
        agent->RequestExit();
    }
    return 0;
}

int32_t agent_refresh_view() {
    ZepAgent* agent = g_agent;
    if (agent && agent->IsConnected()) {
        answer("Refreshing the view presented by the proxy...");
        int32_t rc = agent->RefreshView(0, false);
        if (rc != 0) qe_response("Error: Could not refresh the view, reason= %d", rc);
    } else {
        answer("Not connected to proxy!");
    }
    return 0;
}

int32_t agent_show_commands() {
    for (const char* line : kAgentHelp) answer(line);
    return 0;
}

int32_t agent_connect_proxy(cmd_command_t*) {
    ZepAgent* agent = g_agent;
    if (!agent) {
        answer("Error: Can't connect to the proxy because TCP/IP layer not initialized!");
        return 0;
    }
    std::lock_guard<std::recursive_mutex> hold(agent->cnx_lock());
    std::string name;
    int32_t port = 0;
    agent->current_server(name, port);
    if (agent->IsConnected()) {
        qe_response("Error: Already connected to the proxy (%s), on port (%d)!", name.c_str(), port);
        return 0;
    }
    agent->SetReconnectEnabled(true);
    qe_response("Trying to connect to the proxy (%s) on port (%d)...", name.c_str(), port);
    int32_t rc = agent->init_cnx();
    if (rc == 0)
        answer("Successfully connected to proxy!");
    else
        qe_response("Error: Failed to connect to proxy, status=%d,", rc);
    return 0;
}

int32_t agent_disconnect_proxy(cmd_command_t*) {
    ZepAgent* agent = g_agent;
    if (!agent) {
        answer("Can't disconnect to proxy because TCP/IP layer not initialized!");
        return 0;
    }
    agent->SetReconnectEnabled(false);
    if (!agent->IsConnected()) {
        answer("Error: Already disconected from proxy!");
        return 0;
    }
    answer("Disconnecting proxy...");
    std::string name;
    int32_t port = 0;
    agent->current_server(name, port);
    int32_t rc = agent->SendAgentDisconnecting();
    if (rc == 0)
        qe_response("Successfully disconnected from proxy (%s) on port (%d)!", name.c_str(), port);
    else
        qe_response("Error when disconnecting from proxy, status=%d", rc);
    return 0;
}

int32_t agent_switch_proxy(cmd_command_t*) {
    ZepAgent* agent = g_agent;
    if (!agent) {
        answer("Can't switch proxy because TCP/IP layer not initialized!");
        return 0;
    }
    if (!agent->IsConnected()) {
        answer("Error: Not connected to proxy. Use CONNECT PROXY command instead");
        return 0;
    }
    agent->SetReconnectEnabled(true);
    agent->ForceSwitch();
    answer("Disconnecting from proxy, will reconnect in a short while");
    // The operator's command ends now; the runtime must not end it again.
    qe_continue();
    qe_end(0);
    std::this_thread::sleep_for(std::chrono::milliseconds(kSwitchProxyDelayMs));
    std::string name;
    int32_t port = 0;
    agent->current_server(name, port);
    int32_t rc = agent->SendAgentDisconnecting();
    if (rc == 0)
        qe_log('I', 0, "Successfully disconnected from proxy (%s) on port (%d)!", name.c_str(), port);
    else
        qe_log('W', rc, "Error when disconnecting from proxy, status=%d", rc);
    return 0;
}

int32_t agent_set_proxy(cmd_command_t*) { return 0; }

int32_t agent_refresh_filter(cmd_command_t*) {
    ZepAgent* agent = g_agent;
    if (!agent) return 0;
    return agent->RefreshFilter();
}

int32_t agent_show_applications(cmd_command_t* command) {
    f13();
    agent_show_proxy(command);
    answer("");
    return 0;
}

int32_t agent_show_proxy(cmd_command_t*) {
    ZepAgent* agent = g_agent;
    if (agent && agent->IsConnected()) {
        std::string name;
        int32_t port = 0;
        agent->current_server(name, port);
        qe_response("Connected to proxy (%s) on port (%d)", name.c_str(), port);
    } else {
        answer("Error: Not connected to any proxy at the moment!");
    }
    return 0;
}

int32_t agent_test_event(cmd_command_t*) {
    ZepAgent* agent = g_agent;
    if (agent && agent->IsConnected()) {
        answer("Sending a test event to proxy...");
        int32_t rc = agent->TestEvent(0);
        if (rc != 0) qe_response("Error: Could not send test event to proxy, reason = %d", rc);
    } else {
        answer("Not connected to proxy, no event sent!");
    }
    return 0;
}
