// The agent's operator commands.
#include "zep_exe/commands/agent_commands.h"

#include "qev_zep_interface.h"
#include "zep_exe/agent/zep_agent.h"

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

namespace {

// The agent every handler acts on. Each handler loads it once into a local, so one call works with
// a single pointer even if agent_commands_set_agent stores another. While it is null, the handlers
// answer that the TCP/IP layer is not initialized or that no proxy is connected.
std::atomic<ZepAgent*> g_agent{nullptr};

// Sends the line as the argument of a "%s" format, so a '%' in the text is printed as written
// instead of being read as a conversion.
void answer(const char* line) { qe_response("%s", line); }

}  // namespace

void agent_commands_set_agent(ZepAgent* agent) { g_agent = agent; }

// Answers before acting, so the operator sees the progress line first. Mode 1 is passed to
// event_on. Only a nonzero result adds an error line. The handler returns 0 in every case, so the
// outcome reaches the operator only as text.
int32_t agent_event_on() {
    ZepAgent* agent = g_agent;
    if (agent && agent->is_connected()) {
        answer("Setting EVENT ON...");
        int32_t rc = agent->event_on(1);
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
        int32_t rc = agent->event_off();
        if (rc != 0) qe_response("Error: Could not do EVENT OFF, reason= %d", rc);
    } else {
        answer("Error: Not connected to proxy!");
    }
    return 0;
}

int32_t agent_refresh_view() {
    ZepAgent* agent = g_agent;
    if (agent && agent->is_connected()) {
        answer("Refreshing the view presented by the proxy...");
        int32_t rc = agent->refresh_view(0, false);
        if (rc != 0) qe_response("Error: Could not refresh the view, reason= %d", rc);
    } else {
        answer("Not connected to proxy!");
    }
    return 0;
}

int32_t agent_connect_proxy(cmd_command_t*) {
    ZepAgent* agent = g_agent;
    if (!agent) {
        answer("Error: Can't connect to the proxy because TCP/IP layer not initialized!");
        return 0;
    }
    // Holds the agent's recursive lock over the check and the connect. A reconnect of the loop on
    // the main thread then cannot connect between the is_connected test and init_cnx, and the
    // connect can take the same lock again inside without blocking.
    std::lock_guard<std::recursive_mutex> hold(agent->cnx_lock());
    std::string name;
    int32_t port = 0;
    // Fills the name and port of the server the connection is aimed at; they are used only in the
    // answer lines.
    agent->current_server(name, port);
    if (agent->is_connected()) {
        qe_response("Error: Already connected to the proxy (%s), on port (%d)!", name.c_str(), port);
        return 0;
    }
    // Turns reconnect back on, since DISCONNECT PROXY turns it off; after this connect the loop
    // may reconnect again when the link drops.
    agent->set_reconnect_enabled(true);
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
    // Reconnect is disabled before the state check. Even when already disconnected, the loop then
    // stops trying to reconnect.
    agent->set_reconnect_enabled(false);
    if (!agent->is_connected()) {
        answer("Error: Already disconected from proxy!");
        return 0;
    }
    answer("Disconnecting proxy...");
    std::string name;
    int32_t port = 0;
    agent->current_server(name, port);
    // Sends message 700. Only a zero result is reported as a successful disconnect.
    int32_t rc = agent->send_agent_disconnecting();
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
    if (!agent->is_connected()) {
        answer("Error: Not connected to proxy. Use CONNECT PROXY command instead");
        return 0;
    }
    // Reconnect is enabled so that, after the forced switch and the disconnect below, the loop
    // reconnects as the answer line promises.
    agent->set_reconnect_enabled(true);
    agent->force_switch();
    answer("Disconnecting from proxy, will reconnect in a short while");
    // The operator's command ends now; the runtime must not end it again.
    qe_continue();
    qe_end(0);
    // The wait runs after qe_end, so the operator is not held for kSwitchProxyDelayMs (3000 ms).
    // The results that follow go to the log, because no command is left to answer.
    std::this_thread::sleep_for(std::chrono::milliseconds(kSwitchProxyDelayMs));
    std::string name;
    int32_t port = 0;
    agent->current_server(name, port);
    int32_t rc = agent->send_agent_disconnecting();
    if (rc == 0)
        qe_log('I', 0, "Successfully disconnected from proxy (%s) on port (%d)!", name.c_str(), port);
    else
        qe_log('W', 0, "Error when disconnecting from proxy, status=%d", rc);
    return 0;
}

int32_t agent_set_proxy(cmd_command_t*) { return 0; }

int32_t agent_refresh_filter(cmd_command_t*) {
    ZepAgent* agent = g_agent;
    // refresh_filter answers the operator itself; with a null agent the handler returns 0
    // silently.
    if (!agent) return 0;
    return agent->refresh_filter();
}

int32_t agent_show_applications(cmd_command_t* command) {
    f13();
    // Reuses SHOW PROXY's handler for the connection line, and an empty line closes the output.
    agent_show_proxy(command);
    answer("");
    return 0;
}

int32_t agent_show_proxy(cmd_command_t*) {
    ZepAgent* agent = g_agent;
    if (agent && agent->is_connected()) {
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
    if (agent && agent->is_connected()) {
        answer("Sending a test event to proxy...");
        // Send option 0; as with the other handlers, only a failure adds an error line.
        int32_t rc = agent->test_event(0);
        if (rc != 0) qe_response("Error: Could not send test event to proxy, reason = %d", rc);
    } else {
        answer("Not connected to proxy, no event sent!");
    }
    return 0;
}
