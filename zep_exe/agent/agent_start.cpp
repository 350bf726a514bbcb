// The agent role's start and end.
#include "zep_exe/agent/agent_start.h"

#include "qe_api.h"
#include "zep_exe/commands/agent_commands.h"

std::unique_ptr<ZepAgent> zep_agent_create(const ZepSettings& s) {
    // A standby proxy is used only when its name is set; otherwise the agent gets a null standby
    // name and port -1.
    const bool standby = !s.agent_proxy_standby.empty();
    std::unique_ptr<ZepAgent> agent;
    // Only std::bad_alloc is caught here, so the caller sees null and the logged line only when
    // memory runs out.
    try {
        agent = std::make_unique<ZepAgent>(s.node_name.c_str(), s.agent_proxy.c_str(), s.agent_proxy_port,
                                           s.agent_reconnect_time, s.agent_connect_retries,
                                           standby ? s.agent_proxy_standby.c_str() : nullptr,
                                           standby ? s.agent_proxy_standby_port : -1);
    } catch (const std::bad_alloc&) {
        qe_log('E', 0, "Failed to create agent object");
        return nullptr;
    }
    agent->start_check();
    // The agent's own limits are read first so that zep_queue_limits can adjust them from the
    // settings; the adjusted values are then written back.
    int32_t max_queue = agent->max_queue(), send_batch = agent->send_batch();
    zep_queue_limits(s, &max_queue, &send_batch);
    agent->set_max_queue(max_queue);
    agent->set_send_batch(send_batch);
    agent->set_heartbeat_interval(s.agent_heartbeat);
    agent->set_intervals(s.event_poll_interval, s.start_event_poll_interval, s.command_response_interval,
                        s.command_execution_interval, s.communication_interval);
    // From here on the operator commands act on this agent; zep_agent_at_exit clears the pointer
    // again before the object is deleted.
    agent_commands_set_agent(agent.get());
    return agent;
}

int32_t zep_agent_connect_and_run(ZepAgent& agent, void (*report_running)()) {
    std::string name;
    int32_t port = 0;
    agent.current_server(name, port);
    qe_log('I', 0, "Connecting to proxy = %s, port = %d...", name.c_str(), port);
    int32_t status = agent.init_cnx();
    if (status != 0)
        qe_log('I', 0, "Failed to connect to proxy = %s, port = %d, status=%d", name.c_str(), port, status);
    // A failed first connect still enters the loop, in Running mode; the loop's communication
    // timer then calls reconnect.
    const int32_t mode = status == 0 ? QE_MODE_CLIENT : QE_MODE_RUNNING;
    // Commands are taken before the mode and the service's Running show
    // that the agent runs (see the proxy's start in zep_program.cpp).
    zep_state().startup_phase = false;
    // mode_last_set is the same state that set_mode in zep_agent.cpp checks, so qe_setmode runs
    // only on a change.
    if (zep_state().mode_last_set != mode) {
        zep_state().mode_last_set = mode;
        qe_setmode(mode);
    }
    if (report_running) report_running();
    agent.run();
    return status;
}

void zep_agent_at_exit(std::unique_ptr<ZepAgent>& agent, bool* tcp_started) {
    qe_log('D', 0, "Leaving process through at-exit function");
    if (agent && agent->connected()) {
        int32_t rc = agent->send_agent_disconnecting();
        qe_log('I', 0, "Disconnect from proxy returned status=%d", rc);
    }
    // Cleared before the reset, so no command reaches an agent that is being deleted.
    agent_commands_set_agent(nullptr);
    agent.reset();
    // A null tcp_started, or one that is false, leaves the connection layer as it is.
    if (tcp_started && *tcp_started) {
        int32_t rc = tcp_layer_end();
        qe_log('I', 0, "Shutdown of TCP/IP layer returned status=%d", rc);
        *tcp_started = false;
    }
}
