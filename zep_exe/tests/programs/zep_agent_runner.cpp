// The agent role as a program of its own for the agent's tests: attaches
// as ZEP_AGENT to the application of QEV_APPL_NAME (AGT when unset), reads
// zep's settings, takes -proxy, -port, -proxy_standby and -port_standby, and
// runs the agent until TERMINATE PROCESS or SIGTERM. Exit code 0 after an
// orderly end.
#include "drumvelle_common/runtime_hooks.h"
#include "platform/socket.h"
#include "qe_api.h"
#include "qev_zep_interface.h"
#include "zep_exe/agent/agent_start.h"
#include "zep_exe/commands/agent_commands.h"
#include "zep_exe/net/tcp_cnx.h"
#include "zep_exe/zep_settings.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Log, error and fatal messages always reach the runtime log. Other messages are logged only when
// the tcp trace holds a non-blank letter, and that letter then replaces their severity.
void tcp_log_to_runtime(char severity, int32_t status, const char* format, va_list args) {
    if (severity == 'L' || severity == 'E' || severity == 'F') {
        qe_logv(severity, status, format, args);
        return;
    }
    char traced = zep_state().trace.tcp;
    if (traced != ' ') qe_logv(traced, status, format, args);
}

// A command that arrives before startup completes gets a two-line refusal and status 0. Otherwise
// it is dispatched through the agent table, and -999004 is reported as QE_STATUS_NOT_HANDLED.
int32_t command_callback(char* text) {
    if (zep_state().startup_phase) {
        qe_response("Error: ZEP agent startup phase not completed, command: \"%s\"", text ? text : "");
        qe_response("could not be executed now, please try again.");
        return 0;
    }
    int32_t count = 0;
    const cmd_verb_t* table = agent_command_table(&count);
    int32_t rc = cmd_dispatch(table, count, text ? text : "");
    return rc == -999004 ? QE_STATUS_NOT_HANDLED : rc;
}

int32_t host_name(std::string& out) { return platform::socket_host_name(out); }

int32_t lookup(const char* name, const char* default_value, char* buffer, int32_t size) {
    return qe_getconfig(name, default_value, buffer, size);
}

// The SIGTERM handler only asks the agent to exit. It does nothing while no agent is registered
// with the commands.
void on_term(int) {
    if (ZepAgent* agent = agent_commands_agent()) agent->RequestExit();
}

}  // namespace

int main(int argc, char** argv) {
    common_set_config_lookup(qe_getconfig);
    tcp_set_log_hook(tcp_log_to_runtime);
    zep_state().role = ZepRole::kAgent;
    // The AGT default is set before qe_init, so the attach uses it.
    if (!std::getenv("QEV_APPL_NAME")) setenv("QEV_APPL_NAME", "AGT", 1);
    int32_t rc = qe_init("ZEP", "ZEP_AGENT", 0, command_callback);
    if (rc != 0) {
        std::fprintf(stderr, "qe_init failed with status code: %d\n", rc);
        return 2;
    }
    ZepAgent::DefineStatistics();
    ZepSettings& s = zep_state().settings;
    zep_read_settings(s, lookup, true, host_name, static_cast<int32_t>(getpid()));
    // A 'P' anywhere in the trace setting turns on protocol tracing at severity L.
    if (std::strchr(s.trace.c_str(), 'P')) zep_state().trace.protocol = 'L';
    // Switches are read in pairs. An unknown switch is skipped together with its value, and a last
    // switch without a value is ignored. atoi turns a non-numeric port into 0.
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string sw = argv[i], value = argv[i + 1];
        if (sw == "-proxy") s.agent_proxy = value;
        if (sw == "-port") s.agent_proxy_port = std::atoi(value.c_str());
        if (sw == "-proxy_standby") s.agent_proxy_standby = value;
        if (sw == "-port_standby") s.agent_proxy_standby_port = std::atoi(value.c_str());
    }
    tcp_set_max_payload(s.max_msg_size);
    // The start result is handed to zep_agent_at_exit at the end.
    bool tcp_started = tcp_layer_start() == 0;
    std::signal(SIGTERM, on_term);
    std::unique_ptr<ZepAgent> agent = zep_agent_create(s);
    // The exit code is 3 when no agent can be created, 2 when qe_init fails, and otherwise 0
    // whatever the connect status.
    if (!agent) return 3;
    int32_t status = zep_agent_connect_and_run(*agent, nullptr);
    f4();
    zep_agent_at_exit(agent, &tcp_started);
    std::printf("agent ended, connect status %d\n", status);
    qe_exit(0);
    return 0;
}
