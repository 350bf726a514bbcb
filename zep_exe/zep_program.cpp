#include "zep_exe/zep_program.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>

#include "drumvelle_common/module_trace_table.h"
#include "drumvelle_common/oal_registry.h"
#include "drumvelle_common/runtime_hooks.h"
#include "drumvelle_common/str_util.h"
#include "platform/environment.h"
#include "platform/service.h"
#include "platform/socket.h"
#include "qe_api.h"
#include "qev_zep_interface.h"
#include "zep_exe/agent/agent_start.h"
#include "zep_exe/commands/zep_commands.h"
#include "zep_exe/net/peer_allow_list.h"
#include "zep_exe/net/tcp_cnx.h"
#include "zep_exe/proxy/agent_table.h"
#include "zep_exe/proxy/zep_proxy.h"
#include "zep_exe/service/zep_service.h"
#include "zep_exe/zep_args.h"
#include "zep_exe/zep_settings.h"
#include "zep_exe/zep_stats.h"

namespace {

TraceTableRow g_trace_rows[] = {
    {&zep_state().trace.event, 1, "EVENT", "Event passing "},
    {&zep_state().trace.tcp, 1, "TCP", "TCP package trace"},
    {&zep_state().trace.protocol, 1, "PROTOCOL", "Trace ZEP level communication"},
    {&zep_state().trace.agents, 1, "AGENTS", "Trace Proxy's list of connected agents"},
    {nullptr, 0, nullptr, nullptr},
};

// Program-wide state of the entry.
struct Entry {
    bool as_service = false;
    std::atomic<bool> tcp_started{false};
    int32_t interface_version = 0;
    std::unique_ptr<ZepProxy> proxy;
    std::unique_ptr<ZepAgent> agent;
    bool proxy_lock_made = false;
    bool at_exit_registered = false;
    // Application names from the registry and the configuration.
    std::string proxy_appl, proxy_inst, agent_appl, agent_inst, qev_appl, qev_inst;
    bool proxy_appl_known = false, proxy_inst_known = false;
    bool agent_appl_known = false, agent_inst_known = false;
    bool qev_appl_known = false, qev_inst_known = false;
};

Entry& entry() {
    static Entry e;
    return e;
}

bool config(const char* name, std::string& out) {
    char buffer[256] = "";
    if (qe_getconfig(name, nullptr, buffer, sizeof buffer) != 0) return false;
    buffer[sizeof buffer - 1] = '\0';
    out = buffer;
    return true;
}

// The proxy's and the agent's application names: first the product's
// registry values, then the configuration; the instances only when the
// name came from the configuration.
void read_application_names() {
    Entry& e = entry();
    char buffer[256] = "";
    if (oal_get_product_registry_value("ZEP_PROXY_APPL_NAME", buffer, sizeof buffer) == 0) {
        e.proxy_appl = buffer;
        e.proxy_appl_known = true;
    }
    if (config("ZEP_PROXY_APPL_NAME", e.proxy_appl)) {
        e.proxy_appl_known = true;
        e.proxy_inst_known = config("ZEP_PROXY_APPL_INSTANCE", e.proxy_inst);
    }
    if (oal_get_product_registry_value("ZEP_AGENT_APPL_NAME", buffer, sizeof buffer) == 0) {
        e.agent_appl = buffer;
        e.agent_appl_known = true;
    }
    if (config("ZEP_AGENT_APPL_NAME", e.agent_appl)) {
        e.agent_appl_known = true;
        e.agent_inst_known = config("ZEP_AGENT_APPL_INSTANCE", e.agent_inst);
    }
    e.qev_appl_known = config("QEV_APPL_NAME", e.qev_appl);
    e.qev_inst_known = config("QEV_APPL_INSTANCE", e.qev_inst);
}

// Once the settings are read: the application to join, then the attach.
// 0, or the failing qe_init status.
int32_t join_application(const ZepArgs& args, bool proxy_role) {
    Entry& e = entry();
    const std::string& role_appl = proxy_role ? e.proxy_appl : e.agent_appl;
    const std::string& role_inst = proxy_role ? e.proxy_inst : e.agent_inst;
    const bool role_appl_known = proxy_role ? e.proxy_appl_known : e.agent_appl_known;
    const bool role_inst_known = proxy_role ? e.proxy_inst_known : e.agent_inst_known;
    std::string appl, inst;
    bool inst_known = false;
    if (!args.application.empty()) {
        appl = args.application;
        inst = args.instance;
        inst_known = !args.instance.empty();
    } else if (role_appl_known) {
        appl = role_appl;
        inst = role_inst;
        inst_known = role_inst_known;
    } else if (e.qev_appl_known) {
        appl = e.qev_appl;
        inst = e.qev_inst;
        inst_known = e.qev_inst_known;
    } else {
        appl = proxy_role ? "ZEP" : "MYAPP";
    }
    if (!args.instance.empty()) {
        inst = args.instance;
        inst_known = true;
    }
    // The runtime starts its local settings over at the first attach, so
    // the choice also goes into the environment, where the attach finds it.
    qe_setconfig("QEV_APPL_NAME", appl.c_str());
    platform::env_set("QEV_APPL_NAME", appl.c_str());
    if (inst_known) {
        qe_setconfig("QEV_APPL_INSTANCE", inst.c_str());
        platform::env_set("QEV_APPL_INSTANCE", inst.c_str());
    }
    // The role's own names are those it joined.
    if (proxy_role) {
        e.proxy_appl = appl;
        e.proxy_inst = inst_known ? inst : "";
    } else {
        e.agent_appl = appl;
        e.agent_inst = inst_known ? inst : "";
    }
    int32_t rc = qe_init("ZEP", proxy_role ? "ZEP_PROXY" : "ZEP_AGENT", 0, zep_command_callback);
    if (rc != 0) {
        qe_log('F', 0, "qe_init failed with status code: %d", rc);
        return rc;
    }
    zep_define_stats(proxy_role ? ZepRole::kProxy : ZepRole::kAgent);
    return 0;
}

int32_t computer_name(std::string& out) { return platform::socket_host_name(out); }

void at_exit() {
    Entry& e = entry();
    if (zep_state().role == ZepRole::kProxy) {
        if (e.proxy) e.proxy->stop();
        // A proxy whose loop ran has spent the pause reading its agents.
        if (!e.proxy || !e.proxy->finished()) std::this_thread::sleep_for(kProxyExitPause);
        if (e.tcp_started) {
            if (e.proxy) {
                int32_t rc = e.proxy->close_cnx();
                if (rc != 0) qe_log('W', 0, "Close failed with %d", rc);
            }
            qe_log('I', 0, "Shutdown of TCP/IP layer returned status=%d", tcp_layer_end());
            e.tcp_started = false;
        }
        qe_response("ZEP_PROXY stopped as requested.");
        e.proxy.reset();
        if (e.proxy_lock_made) {
            proxy_lock_destroy();
            e.proxy_lock_made = false;
        }
    } else {
        bool started = e.tcp_started;
        zep_agent_at_exit(e.agent, &started);
        e.tcp_started = started;
    }
}

// The proxy role once the connection layer runs: the proxy object,
// listening, mode, the loop. The bind status.
int32_t run_proxy(const ZepArgs& args) {
    Entry& e = entry();
    ZepSettings& s = zep_state().settings;
    if (proxy_lock_create(static_cast<uint32_t>(getpid())) == 0) e.proxy_lock_made = true;
    e.proxy = std::make_unique<ZepProxy>(s.proxy_port);
    e.proxy->set_multi_node(s.allow_multi_node_agents);
    e.proxy->set_application(e.proxy_appl, e.proxy_inst);
    e.proxy->init();
    PeerAllowList allow;
    std::string bad;
    if (!s.allowed_agents.empty() && !allow.parse(s.allowed_agents, &bad)) {
        // A list that cannot be read must not open the proxy to everyone.
        qe_log('E', 0, "ZEP_PROXY_ALLOWED_AGENTS: '%s' is not an address or block; no agent is accepted", bad.c_str());
        e.proxy->refuse_all_peers();
    } else if (s.allowed_agents.empty()) {
        qe_log('W', 0, "ZEP_PROXY_ALLOWED_AGENTS is not set: agents are not authenticated");
    }
    e.proxy->set_allow_list(allow);
    int32_t max_queue = e.proxy->max_queue(), batch = e.proxy->send_batch();
    zep_queue_limits(s, &max_queue, &batch);
    e.proxy->set_max_queue(max_queue);
    e.proxy->set_send_batch(batch);
    qe_log('I', 0, "Binding to port %d...", s.proxy_port);
    int32_t status = e.proxy->init_cnx();
    int32_t mode;
    if (status != 0) {
        qe_log('E', 0, "Failed to bind to port, status=%d", status);
        mode = QE_MODE_RUNNING;
    } else {
        mode = QE_MODE_SERVER;
    }
    const std::string& self_enable = s.proxy_self_enable;
    if (strn_equal_nocase(self_enable.c_str(), "MessageEvent", 12) && self_enable.size() >= 12) {
        qe_log('I', 0, "Enabling AutoEventOn to all agents (proxy_self_enable is set)!");
        e.proxy->event_on_all(kEventOnAuto);
    } else if (str_is_true(self_enable.c_str())) {
        e.proxy->event_on_all(kEventOnOn);
    }
    // The mode and the service's Running tell operators that the proxy
    // serves: it takes their commands before it shows either, so that a
    // command sent as soon as one shows (TERMINATE PROCESS) is carried out,
    // not refused as sent during the start. A stop taken here ends the loop
    // before its first poll.
    zep_state().startup_phase = false;
    if (zep_state().mode_last_set != mode) {
        qe_setmode(mode);
        zep_state().mode_last_set = mode;
    }
    zep_service_report(platform::kServiceRunning);
    e.proxy->run(s.proxy_mibstart_interval);
    (void)args;
    return status;
}

// The agent role once the connection layer runs: the agent object, its
// first connect, mode and loop. The connect status.
int32_t run_agent() {
    Entry& e = entry();
    e.agent = zep_agent_create(zep_state().settings);
    if (!e.agent) return -1;
    return zep_agent_connect_and_run(*e.agent, [] { zep_service_report(platform::kServiceRunning); });
}

}  // namespace

ModuleTraceTable& zep_trace_table() {
    static ModuleTraceTable table(g_trace_rows, "ZEP_TRACE");
    return table;
}

ZepProxy* zep_proxy() { return entry().proxy.get(); }

void zep_stop_callback() {
    if (zep_state().role == ZepRole::kProxy) {
        if (ZepProxy* proxy = entry().proxy.get()) proxy->stop();
    } else if (ZepAgent* agent = entry().agent.get()) {
        agent->request_exit();
    }
}

void zep_tcp_log_hook(char severity, int32_t status, const char* format, va_list args) {
    // W lines pass as well: they name peers that broke the frame bounds or
    // were refused, which an operator must see without a trace.
    if (severity == 'L' || severity == 'E' || severity == 'F' || severity == 'W') {
        qe_logv(severity, status, format, args);
        return;
    }
    char traced = zep_state().trace.tcp;
    if (traced != ' ') qe_logv(traced, status, format, args);
}

int zep_exit_code(int status) {
    if (status == 0) return 0;
    int low = status & 0xff;
    return low != 0 ? low : 1;
}

namespace {

// As a service the first argument names the role; else none is given.
ZepRole service_role_of(const std::vector<std::string>& args, bool as_service) {
    if (!as_service || args.empty()) return ZepRole::kUnspecified;
    if (str_equal_nocase(args[0].c_str(), "ZEP_PROXY")) return ZepRole::kProxy;
    if (str_equal_nocase(args[0].c_str(), "ZEP_AGENT")) return ZepRole::kAgent;
    return ZepRole::kUnspecified;
}

// The role the service name or the -runas switch gives.
ZepRole given_role(ZepRole service_role, const ZepArgs& parsed) {
    if (service_role != ZepRole::kUnspecified) return service_role;
    if (parsed.role == "proxy") return ZepRole::kProxy;
    if (parsed.role == "agent") return ZepRole::kAgent;
    return ZepRole::kUnspecified;
}

// What follows the attach in the role's application: the TRACE module
// callback, the interface version check, the at-exit function (once for
// the whole run), the settings and the console's stop control. False when
// the library is too old and the program has detached.
bool set_up_after_join(bool proxy_role) {
    Entry& e = entry();
    qe_installcb(0, "TRACE", zep_trace_callback);
    e.interface_version = f1();
    if (e.interface_version < 4) {
        qe_log('L', 0, "Exiting due to incompatible QE_API library (too old), please update");
        qe_exit(0);
        return false;
    }
    if (!e.at_exit_registered) {
        std::atexit(at_exit);
        e.at_exit_registered = true;
    }
    // The settings' lines go to the program's log.
    tcp_set_log_hook(zep_tcp_log_hook);
    int32_t rc = zep_read_settings(zep_state().settings, qe_getconfig, !proxy_role, computer_name,
                                   static_cast<int32_t>(getpid()));
    if (rc != 0) qe_log('W', 0, "Could not retrive configuration variables, status=%d", rc);
    // The system's shutdown stops the program unless it is to raise an alarm.
    if (!zep_state().settings.alarm_at_shutdown) zep_service_console_setup(zep_stop_callback);
    return true;
}

// Joins the application of the role and sets the program up there. Without
// a given role the agent's settings may say to run as the proxy: the agent's
// attach is then left and the proxy's application joined. 0 with
// *proxy_role the role taken (*too_old: the library is too old and the
// program ends with 0), or the failing attach status.
int32_t join_role(const ZepArgs& parsed, ZepRole given, bool* proxy_role, bool* too_old) {
    *proxy_role = given == ZepRole::kProxy;
    for (;;) {
        zep_state().role = *proxy_role ? ZepRole::kProxy : ZepRole::kAgent;
        int32_t rc = join_application(parsed, *proxy_role);
        if (rc != 0) return rc;
        if (!set_up_after_join(*proxy_role)) {
            *too_old = true;
            return 0;
        }
        if (given == ZepRole::kUnspecified && !*proxy_role && zep_state().settings.runas_proxy) {
            qe_exit(0);
            *proxy_role = true;
            continue;
        }
        return 0;
    }
}

// The port and proxy switches override the settings.
void apply_switch_overrides(const ZepArgs& parsed, ZepSettings& s) {
    if (parsed.port > 0) {
        s.proxy_port = parsed.port;
        s.agent_proxy_port = parsed.port;
    }
    if (parsed.port_standby > 0) s.agent_proxy_standby_port = parsed.port_standby;
    if (!parsed.proxy.empty()) s.agent_proxy = parsed.proxy;
    if (!parsed.proxy_standby.empty()) s.agent_proxy_standby = parsed.proxy_standby;
}

// Starts the connection layer with the settings' bounds: 0 or its status.
int32_t start_connection_layer(const ZepSettings& s) {
    tcp_set_max_payload(s.max_msg_size);
    int32_t rc = tcp_layer_start();
    if (rc != 0) {
        qe_log('E', 0, "Can't do startup of TCP/IP layer, status=%d", rc);
        return rc;
    }
    qe_log('I', 0, "Done startup of TCP/IP layer.");
    entry().tcp_started = true;
    return 0;
}

}  // namespace

int zep_main_body(const std::vector<std::string>& args, bool as_service) {
    Entry& e = entry();
    e.as_service = as_service;
    common_set_config_lookup(qe_getconfig);
    const ZepRole service_role = service_role_of(args, as_service);
    ZepArgs parsed =
        zep_parse_args(args, [](const std::string& line) { std::fprintf(stderr, "E: %s\n", line.c_str()); });
    if (parsed.action == ZepArgs::Action::kUsage) {
        std::fputs(zep_usage_text().c_str(), stdout);
        return 0;
    }
    if (parsed.action != ZepArgs::Action::kRun) return parsed.exit_code;
    read_application_names();

    bool proxy_role = false, too_old = false;
    int32_t rc = join_role(parsed, given_role(service_role, parsed), &proxy_role, &too_old);
    if (rc != 0 || too_old) return rc;
    ZepSettings& s = zep_state().settings;
    apply_switch_overrides(parsed, s);
    rc = start_connection_layer(s);
    if (rc != 0) return rc;
    const int32_t status = proxy_role ? run_proxy(parsed) : run_agent();
    // MIB access was set up by the role's loop.
    f4();
    qe_exit(status);
    zep_service_report(platform::kServiceStopped);
    return status;
}
