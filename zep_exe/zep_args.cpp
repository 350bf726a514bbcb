// Switch parsing and usage text of zep.
#include "zep_exe/zep_args.h"

#include <cctype>
#include <cstdlib>
#include <strings.h>

namespace {

// Uses the POSIX strcasecmp, so the comparison ignores ASCII case.
bool equal_nocase(const std::string& a, const char* b) { return ::strcasecmp(a.c_str(), b) == 0; }

// The switch matches `name` on its first n characters (any case) and is at
// least n characters long and no longer than the name.
bool prefix_nocase(const std::string& word, const char* name, size_t n) {
    std::string full(name);
    // A word shorter than n cannot match. For example, "-in" matches "-instance", but "-i" does
    // not.
    if (word.size() < n) return false;
    return ::strncasecmp(word.c_str(), full.c_str(), n) == 0;
}

// Uses strtol in base 10. Non-numeric text gives 0, and trailing characters are ignored, so
// "8080x" gives 8080.
int to_port(const std::string& text) { return static_cast<int>(std::strtol(text.c_str(), nullptr, 10)); }

}  // namespace

// Names -application and -instance by their shortest accepted prefixes, "-ap" and "-in".
std::string zep_usage_text() {
    return "\n"
           "Syntax:\n"
           "ZEP [arguments]\n"
           "\n"
           "where [arguments] can be (all optional):\n"
           "-ap(plication) <application> Set default to a specific application\n"
           "-in(stance) <application instance> Set default to a application instance\n"
           "-runas <Proxy | Agent> Run ZEP as an Agent (default) or Proxy\n"
           "-port <port number> Port which Proxy listen on and Agent connects to\n"
           "-service <Proxy | Agent> Install the Proxy or Agent as a service\n"
           "-unregservice <Proxy | Agent> Uninstall the Proxy or Agent service\n"
           "-rename <Proxy | Agent> <NewName> Renames the Proxy or Agent service\n"
           "\n"
           "arguments specific for the ZEP Agent:\n"
           "-proxy <Proxy name> Proxy machine to connect to\n"
           "-proxy_standby <Proxy name> Standby Proxy machine\n"
           "-port_standby <port number> Port to connect to on standby Proxy\n"
           "\n";
}

// Index 0 is skipped as the program name. Each problem is passed to report, and most of them let
// parsing go on.
ZepArgs zep_parse_args(const std::vector<std::string>& argv, const std::function<void(const std::string&)>& report) {
    ZepArgs args;
    size_t n = argv.size();
    // True when a value word follows position i, which the value-taking switches consume by
    // advancing i.
    auto has_next = [&](size_t i) { return i + 1 < n; };
    // Maps either role, in any case, to its lower-case form. Anything else gives an empty string.
    auto role_of = [](const std::string& text) -> std::string {
        if (equal_nocase(text, "proxy")) return "proxy";
        if (equal_nocase(text, "agent")) return "agent";
        return "";
    };
    for (size_t i = 1; i < n; ++i) {
        const std::string& word = argv[i];
        // Words that are not switches, such as stray values, are skipped silently.
        if (word.size() < 2 || (word[0] != '-' && word[0] != '/')) continue;
        char c = static_cast<char>(std::tolower(static_cast<unsigned char>(word[1])));
        // Any switch whose second character is ? or h, such as "/?" or "-HELP", ends parsing at
        // once and asks for usage.
        if (c == '?' || c == 'h') {
            args.action = ZepArgs::Action::kUsage;
            return args;
        }
        // Other slash-prefixed switches are ignored.
        if (word[0] != '-') continue;
        // Accepts any case of "-ap" followed by more characters, for example "-APPL".
        if (prefix_nocase(word, "-application", 3) && equal_nocase(word.substr(0, 3), "-ap")) {
            if (has_next(i))
                args.application = argv[++i];
            else
                report("Expected application name for switch -application");
        } else if (prefix_nocase(word, "-instance", 3)) {
            if (has_next(i))
                args.instance = argv[++i];
            else
                report("Expected application instance for switch -instance");
        } else if (equal_nocase(word, "-port")) {
            if (has_next(i))
                args.port = to_port(argv[++i]);
            else
                report("Expected port number for switch -port");
        } else if (word == "-runas") {
            if (has_next(i)) {
                std::string role = role_of(argv[++i]);
                if (!role.empty()) args.role = role;
            } else {
                report("Expected 'Agent' or 'Proxy' specifier for switch -runas");
            }
        } else if (equal_nocase(word, "-proxy")) {
            // A missing proxy name ends parsing with exit code -1, unlike the port switches, which
            // only report.
            if (!has_next(i)) {
                report("Expected proxy name for switch -proxy");
                args.action = ZepArgs::Action::kExit;
                args.exit_code = -1;
                return args;
            }
            args.proxy = argv[++i];
        } else if (equal_nocase(word, "-proxy_standby")) {
            if (!has_next(i)) {
                report("Expected proxy name for switch -proxy_standby");
                args.action = ZepArgs::Action::kExit;
                args.exit_code = -1;
                return args;
            }
            args.proxy_standby = argv[++i];
        } else if (equal_nocase(word, "-port_standby")) {
            if (has_next(i))
                args.port_standby = to_port(argv[++i]);
            else
                report("Expected port number for switch -port_standby");
        } else if (equal_nocase(word, "-service") || equal_nocase(word, "-unregservice") ||
                   equal_nocase(word, "-unregserver")) {
            // "-unregserver" is handled the same as "-unregservice".
            bool install = equal_nocase(word, "-service");
            const char* name = install ? "-Service" : "-UnregService";
            // Set before the role is checked, so a missing or unknown role still ends the program,
            // with exit code 0.
            args.action = ZepArgs::Action::kExit;
            args.exit_code = 0;
            if (!has_next(i)) {
                report(std::string("Expected 'Agent' or 'Proxy' specifier for switch ") + name);
                return args;
            }
            args.service_role = role_of(argv[++i]);
            if (args.service_role.empty()) {
                report(std::string("Expected 'Proxy' or 'Agent' specifier for switch ") + name);
                return args;
            }
            // Returns at once; switches after this one are not parsed.
            args.action = install ? ZepArgs::Action::kService : ZepArgs::Action::kUnregService;
            return args;
        } else if (word == "-rename") {
            // Stays at exit code -1 until both values have been read.
            args.action = ZepArgs::Action::kExit;
            args.exit_code = -1;
            if (!has_next(i)) {
                report(
                    "Expected 'Agent' or 'Proxy' specifier and DisplayName for switch -rename, e.g. -rename agent "
                    "MyDisplayName");
                return args;
            }
            args.service_role = role_of(argv[++i]);
            if (args.service_role.empty()) {
                report(
                    "Expected 'Proxy' or 'Agent' specifier and DisplayName for switch -rename, e.g. -rename agent "
                    "MyDisplayName");
                return args;
            }
            if (!has_next(i)) {
                report(
                    "Expected service DisplayName in addition to Proxy/Agent for switch -rename, e.g. -rename agent "
                    "MyDisplayName");
                return args;
            }
            // The display name is taken as given, even when it begins with a dash.
            args.display_name = argv[++i];
            args.action = ZepArgs::Action::kRename;
            args.exit_code = 0;
            return args;
        }
    }
    // Without a switch that ends parsing, the collected values are returned with the action
    // ZepArgs starts with.
    return args;
}
