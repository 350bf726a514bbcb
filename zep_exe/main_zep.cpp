// zep: the agent and proxy program. This build has the command line, the
// settings and the connection and protocol layers; the agent and proxy
// roles need the runtime's ZEP interface and report that they cannot run.
#include "drumvelle_common/module_trace_table.h"
#include "drumvelle_common/runtime_hooks.h"
#include "qe_api.h"
#include "zep_exe/net/tcp_cnx.h"
#include "zep_exe/zep_args.h"
#include "zep_exe/zep_settings.h"

#include <cstdio>
#include <string>
#include <vector>

namespace {

TraceTableRow g_trace_rows[] = {
    {&zep_state().trace.event, 1, "EVENT", "Event passing "},
    {&zep_state().trace.tcp, 1, "TCP", "TCP package trace"},
    {&zep_state().trace.protocol, 1, "PROTOCOL", "Trace ZEP level communication"},
    {&zep_state().trace.agents, 1, "AGENTS", "Trace Proxy's list of connected agents"},
    {nullptr, 0, nullptr, nullptr},
};

// The connection layer writes L, E and F lines always, the others only
// under the TCP trace switch.
void tcp_log_to_runtime(char severity, int32_t status, const char* format, va_list args) {
    if (severity == 'L' || severity == 'E' || severity == 'F') {
        qe_logv(severity, status, format, args);
        return;
    }
    char traced = zep_state().trace.tcp;
    if (traced != ' ') qe_logv(traced, status, format, args);
}

}  // namespace

int main(int argc, char** argv) {
    ModuleTraceTable traces(g_trace_rows, "ZEP_TRACE");
    common_set_config_lookup(qe_getconfig);
    tcp_set_log_hook(tcp_log_to_runtime);

    std::vector<std::string> words(argv, argv + argc);
    ZepArgs args =
        zep_parse_args(words, [](const std::string& line) { std::fprintf(stderr, "E: %s\n", line.c_str()); });
    switch (args.action) {
        case ZepArgs::Action::kUsage:
            std::fputs(zep_usage_text().c_str(), stdout);
            return 0;
        case ZepArgs::Action::kExit:
            return args.exit_code;
        case ZepArgs::Action::kService:
        case ZepArgs::Action::kUnregService:
        case ZepArgs::Action::kRename:
            std::fprintf(stderr,
                         "zep: installing, removing and renaming the ZEP service is not available in this build\n");
            return 1;
        case ZepArgs::Action::kRun:
            break;
    }
    const char* role = args.role == "proxy" ? "proxy" : "agent";
    if (argc < 2)
        std::fprintf(stderr, "zep: running as a service is not available in this build\n");
    else
        std::fprintf(stderr, "zep: the %s role needs the runtime's ZEP interface, which this build does not have yet\n",
                     role);
    return 1;
}
