// zep's command line: the switches, the usage text and what they ask for.
#pragma once

#include <functional>
#include <string>
#include <vector>

struct ZepArgs {
    enum class Action { kRun, kUsage, kService, kUnregService, kRename, kExit };
    Action action = Action::kRun;
    int exit_code = 0;  // for kExit and the service actions
    std::string application, instance;
    int port = -1, port_standby = -1;
    std::string role;  // "proxy", "agent" or empty
    std::string proxy, proxy_standby;
    std::string service_role, display_name;
};

// The usage text, lines ended by LF, with a blank line before and after.
std::string zep_usage_text();

// Reads the switches (argv[0] is the program); missing or wrong arguments
// are reported through `report` (an E line each) as the program goes on
// or ends.
ZepArgs zep_parse_args(const std::vector<std::string>& argv, const std::function<void(const std::string&)>& report);
