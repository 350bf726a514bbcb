// zep: the agent and proxy program. Without arguments it runs as a service;
// the usage, service installation, removal and renaming are handled here;
// every other command line runs the main body.
#include <cstdio>
#include <string>
#include <vector>

#include "drumvelle_common/module_trace_table.h"
#include "zep_exe/zep_args.h"
#include "zep_exe/zep_program.h"

int main(int argc, char** argv) {
    // The trace table first, so that ZEP_TRACE takes effect at once.
    zep_trace_table();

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
        case ZepArgs::Action::kUnregService:
        case ZepArgs::Action::kRename:
            std::fprintf(stderr,
                         "zep: installing, removing and renaming the ZEP service is not available in this build\n");
            return 1;
        case ZepArgs::Action::kRun:
            break;
    }
    if (argc < 2) {
        std::fprintf(stderr, "zep: running as a service is not available in this build\n");
        return 1;
    }
    return zep_exit_code(zep_main_body(words, false));
}
