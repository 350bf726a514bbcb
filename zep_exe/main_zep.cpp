// zep: the agent and proxy program. Without arguments it runs as a service;
// the usage, service installation, removal and renaming are handled here;
// every other command line runs the main body.
#include <cstdio>
#include <string>
#include <vector>

#include "drumvelle_common/module_trace_table.h"
#include "qe_api.h"
#include "zep_exe/service/zep_service.h"
#include "zep_exe/zep_args.h"
#include "zep_exe/zep_program.h"

namespace {

void service_log_to_runtime(char severity, const char* format, va_list args) { qe_logv(severity, 0, format, args); }

// The installed service of a role, and its display name.
const char* service_name_of(const std::string& role) { return role == "proxy" ? "ZEP_PROXY" : "ZEP_AGENT"; }
const char* display_name_of(const std::string& role) { return role == "proxy" ? "ZEP Proxy" : "ZEP Agent"; }

}  // namespace

int main(int argc, char** argv) {
    // The trace table first, so that ZEP_TRACE takes effect at once.
    zep_trace_table();
    zep_service_set_log_hook(service_log_to_runtime);

    // Without arguments zep runs as a service, which only the service
    // database may start; the service name chooses the role.
    if (argc < 2) {
        bool ran = zep_service_start_dispatcher(
            "", [](const std::vector<std::string>& args) { return zep_main_body(args, true); }, zep_stop_callback);
        if (!ran) {
            qe_log('E', 0, "Failed to start service");
            return zep_exit_code(-1);
        }
        return 0;
    }

    std::vector<std::string> words(argv, argv + argc);
    std::vector<std::string> reported;
    ZepArgs args = zep_parse_args(words, [&](const std::string& line) { reported.push_back(line); });
    if (args.action != ZepArgs::Action::kRun)
        for (const std::string& line : reported) std::fprintf(stderr, "E: %s\n", line.c_str());
    switch (args.action) {
        case ZepArgs::Action::kUsage:
            std::fputs(zep_usage_text().c_str(), stdout);
            return 0;
        case ZepArgs::Action::kExit:
            return zep_exit_code(args.exit_code);
        case ZepArgs::Action::kService:
            zep_service_install(service_name_of(args.service_role), display_name_of(args.service_role));
            return 0;
        case ZepArgs::Action::kUnregService:
            zep_service_remove(service_name_of(args.service_role));
            return 0;
        case ZepArgs::Action::kRename:
            zep_service_rename(service_name_of(args.service_role), args.display_name);
            return 0;
        case ZepArgs::Action::kRun:
            break;
    }
    return zep_exit_code(zep_main_body(words, false));
}
