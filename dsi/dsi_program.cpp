// The DSI program qev_dsi (see dsi_program.h).
#include "dsi/dsi_program.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>
#include <thread>

#include "drumvelle_common/oal_log.h"
#include "drumvelle_common/runtime_hooks.h"
#include "drumvelle_common/status_codes.h"
#include "platform/environment.h"
#include "platform/file_io.h"
#include "platform/last_error.h"
#include "platform/process.h"
#include "qe_api.h"

namespace {

// Set by the DsiProgram constructor. The C callbacks of the runtime and the command table reach
// the program only through this pointer, and the exit handler checks it for null.
DsiProgram* g_program = nullptr;

const char* const kUsage[] = {
    "",
    "Syntax:",
    "qev_dsi [arguments]",
    "",
    "where [arguments] can be (all optional):",
    "-ap(plication) <application> Set default to a specific application",
    "-in(stance) <application instance> Set default to a application instance",
};

// Writes the usage text to stdout and flushes it at once, because Main returns right after
// printing. Worked example: the empty first line becomes 69 blanks, while a line of 80 characters
// becomes 81.
void print_usage() {
    std::string text;
    for (const char* line : kUsage) {
        // Lines are padded to 69 characters; a longer one gets a single blank.
        std::string padded = line;
        padded.resize(std::max<size_t>(padded.size() + 1, 69), ' ');
        if (std::strlen(line) < 69) padded.resize(69);
        text += padded + "\n";
    }
    // Two empty lines end the usage text.
    text += "\n\n";
    std::fputs(text.c_str(), stdout);
    std::fflush(stdout);
}

// Given to qe_init in Main. It forwards every operator command to DsiProgram::Command, so
// g_program must be set before qe_init runs.
int32_t command_callback(char* text) { return g_program->Command(text); }
int32_t trace_callback(char* text) { return g_program->Trace(text); }

// The handlers of the command table answer through qe_response and return 0 whatever their
// outcome.
int32_t list_agents(cmd_command_t*) {
    g_program->ListAgents();
    return 0;
}
int32_t show_commands(cmd_command_t*) {
    static const char* const kLines[] = {
        "LIST AGENTS        -- Shows status for the agents from which remote metrics",
        "                      is being collected.",
        "UPDATE MWA         -- Updates the MWA configuration file with info",
        "                      about the DSI logfile sets updated by this program.",
        "SHOW COMMANDS      -- Shows the commands supported by this program.",
        "SHOW VERSION       -- Shows program version.",
        "TERMINATE PROCESS  -- Terminates program execution",
        "   [OPTION CLEAN]     - removes all files created by this program.",
    };
    for (const char* line : kLines) qe_response("%s", line);
    return 0;
}
// STOP PROCESS is listed in the table only to refuse it, so the program ends only through
// TERMINATE PROCESS.
int32_t stop_process(cmd_command_t*) {
    qe_response("Error: QEV_DSI terminates only with TERMINATE PROCESS");
    return 0;
}
// The status of the OPTION lookup is passed on unchanged. Terminate uses it to tell a missing
// option, a parse error and a given value apart. The buffer starts empty, so it is never read
// uninitialized.
int32_t terminate_process(cmd_command_t* command) {
    char option[32] = "";
    int32_t status = cmd_get_value(command, "OPTION", option, sizeof option, 1);
    g_program->Terminate(option, status);
    return 0;
}
int32_t update_mwa(cmd_command_t*) {
    g_program->UpdateMwa();
    return 0;
}

// Each verb has exactly one object, hence the count 1. cmd_dispatch matches the verb, then the
// object, and calls its handler.
const cmd_object_t kListObjects[] = {{"AGENTS", list_agents}};
const cmd_object_t kShowObjects[] = {{"COMMANDS", show_commands}};
const cmd_object_t kStopObjects[] = {{"PROCESS", stop_process}};
const cmd_object_t kTerminateObjects[] = {{"PROCESS", terminate_process}};
const cmd_object_t kUpdateObjects[] = {{"MWA", update_mwa}};
const cmd_verb_t kCommands[] = {
    {"LIST", kListObjects, 1},           {"SHOW", kShowObjects, 1},     {"STOP", kStopObjects, 1},
    {"TERMINATE", kTerminateObjects, 1}, {"UPDATE", kUpdateObjects, 1},
};

// Lines of the common helpers compiled into this program go to its log.
void log_sink(char severity, const char* text) { qe_log(severity, 0, "%s", text); }
// Handed to common_set_config_lookup so that the common helpers read configuration through the
// runtime.
int32_t config_lookup(const char* name, const char* default_value, char* buffer, int32_t size) {
    return qe_getconfig(name, default_value, buffer, size);
}

// Registered with atexit only after nodes_ exists. Status 1 makes Terminate only call Shutdown,
// which does nothing unless CLEAN was asked for and the nodes were not yet cleaned.
void shutdown_at_exit() {
    if (g_program != nullptr) g_program->Terminate(nullptr, 1);
}

bool is_white(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\n'; }

// Whole seconds since `since`. It is 0 in the same second and when the clock went back, so no
// negative time reaches the parameters.
int elapsed(time_t since) {
    time_t now = time(nullptr);
    return now > since ? static_cast<int>(now - since) : 0;
}

}  // namespace

// The first word of the first stage of the pipeline, trimmed. It is empty when the command text
// cannot be split, which CheckDsiStartup treats as a bad configuration value.
std::string CommandProgram(const std::string& command) {
    platform::SplitCommand split;
    std::string error;
    if (platform::split_command_line(command, {}, split, error) != 0) return std::string();
    std::string program = split.pipeline[0][0];
    size_t b = 0, e = program.size();
    while (b < e && is_white(program[b])) ++b;
    while (e > b && is_white(program[e - 1])) --e;
    return program.substr(b, e - b);
}

// Looks the program up through platform::find_program. False when it is not found or the file
// found is not executable.
bool FindProgramInPath(const std::string& program) {
    const std::string file = platform::find_program(program);
    return !file.empty() && platform::is_executable_file(file);
}

// Example: a PATH of "/usr/bin" becomes "/usr/bin:/opt/perf", and an empty PATH becomes just the
// directory. Commands started later inherit this environment, so they find the tools there.
bool AppendDirToPath(const std::string& dir) {
    std::string path = platform::env_get_or("PATH", "");
    if (!path.empty() && path.back() != ':') path += ':';
    path += dir;
    return platform::env_set("PATH", path.c_str()) == 0;
}

// Registers this instance for the C callbacks; the last one constructed receives them.
DsiProgram::DsiProgram() { g_program = this; }

// A command that matches no verb and object of the table is answered as not handled, not as an
// error.
int32_t DsiProgram::Command(const char* text) {
    int32_t status = cmd_dispatch(kCommands, sizeof kCommands / sizeof kCommands[0], text);
    return status == kStatusCommandNotFound ? kStatusNotHandled : status;
}

// A null text is treated as empty. Before Main creates trace_, the trace command is accepted but
// gets no answer.
int32_t DsiProgram::Trace(const char* text) {
    if (trace_) qe_response("%s", trace_->Command(text == nullptr ? "" : text).c_str());
    return 0;
}

void DsiProgram::ListAgents() {
    if (!settings.collect_remote || !nodes_) {
        qe_response("No remote metrics is being collected!");
        return;
    }
    for (const std::string& line : nodes_->ListAgents()) qe_response("%s", line.c_str());
}

// The local set's source name is its set name plus "_" and the node name. Example: "MYAPP_I1" on
// node "host1" gives "MYAPP_I1_host1", which MakeDataSourceName then upper-cases and cleans. An
// empty name tells the node manager to leave the local set out.
void DsiProgram::UpdateMwa() {
    if (!nodes_) return;
    std::string name = local_set.set_name;
    std::string node;
    if (!name.empty() && dsi_getconfig("QEV_DSI_LOCAL_NODE_NAME", "<<NODE()>>", &node) == 0 && !node.empty())
        name += "_" + node;
    const bool local = settings.collect_local && !local_set.base_path.empty();
    for (const std::string& line : nodes_->UpdateMwa(local ? name : std::string(), &local_set))
        qe_response("%s", line.c_str());
}

// option: the OPTION value; option_status: its lookup status (1: the exit handler).
void DsiProgram::Terminate(const char* option, int32_t option_status) {
    // Status 1 is reserved for the exit handler. It neither answers nor sets any flag.
    if (option_status == 1) {  // the exit handler: shut the nodes down (once)
        if (nodes_) nodes_->Shutdown();
        return;
    }
    bool clean = false;
    // No OPTION given: a plain terminate without cleaning.
    if (option_status == kStatusAttributeMissing) {
        qe_response("QEV_DSI terminating as requested");
    } else if (option_status < 0) {
        qe_response("Error:(%i) occured during parse of OPTION", option_status);
        qe_response("QEV_DSI terminating as requested");
    } else if (option[0] != '\0' && std::strncmp("CLEAN", option, std::strlen(option)) == 0 &&
               std::strlen(option) <= 5) {
        // Reached for any nonempty prefix of "CLEAN" up to five characters, such as "C" or "CLEA".
        // A longer value fails the length test, and the compare is case-sensitive.
        qe_response("QEV_DSI terminating with OPTION CLEAN as requested");
        clean = true;
    } else {
        qe_response("Error: bad OPTION value. Syntax: TERMINATE PROCESS [OPTION CLEAN]");
        qe_response("QEV_DSI terminating as requested");
    }
    // clean_ is only ever set, so a later TERMINATE without CLEAN keeps an earlier CLEAN.
    // RequestTerminate keeps the same rule for the nodes.
    if (clean) clean_ = true;
    if (nodes_) nodes_->RequestTerminate(clean);
    // terminate_ ends Loop and cuts any countdown short. stop_commands_ is the stop flag in the
    // command limits, so commands still running are stopped; Main clears it again before cleaning
    // up.
    terminate_ = true;
    stop_commands_ = true;
}

// Each check logs its own fatal code and stops at the first failure. The template is opened and
// closed at once, only to prove it readable. The perf directory must be in PATH before the tools
// are searched for, since they are looked up there.
bool DsiProgram::CheckDsiStartup() {
    {
        // Opened as the collection opens it: a FIFO or a device would hold the
        // program in the open.
        int error = 0;
        std::unique_ptr<FILE, int (*)(FILE*)> spec(platform::fopen_regular_for_reading(settings.spec_file, &error),
                                                   &std::fclose);
        if (!spec) {
            qe_log('E', kDsiTemplateNotOpened, "file (%s): %s", settings.spec_file.c_str(), platform::regular_open_error_text(error).c_str());
            return false;
        }
    }
    std::error_code ec;
    // The error_code form does not throw; any error counts as no directory.
    if (!std::filesystem::is_directory(settings.logfile_dir, ec)) {
        qe_log('F', kDsiNoLogfileDir, "directory (%s)", settings.logfile_dir.c_str());
        return false;
    }
    if (!AppendDirToPath(settings.perf_dir)) {
        qe_log('F', 0, "Can't add (%s) directory to PATH variable!", settings.perf_dir.c_str());
        return false;
    }
    // command refers to the string held in settings, so it sees the configured value as read.
    struct Tool {
        const char* variable;
        const std::string& command;
        int32_t missing;
    } tools[] = {{"QEV_DSI_DSILOG_CMD", settings.dsilog_cmd, kDsiNoDsilog},
                 {"QEV_DSI_SDLCOMP_CMD", settings.sdlcomp_cmd, kDsiNoSdlcomp}};
    for (const Tool& tool : tools) {
        std::string program = CommandProgram(tool.command);
        if (program.empty()) {
            qe_log('F', 0, "The configuration variable %s is not OK, current value is (%s)", tool.variable,
                   tool.command.c_str());
            return false;
        }
        if (!FindProgramInPath(program)) {
            qe_log('F', tool.missing, "program (%s)", program.c_str());
            return false;
        }
    }
    return true;
}

// A failed lookup leaves its nonzero status in *status, and Main returns that status. An invalid
// name leaves it 0, so Main takes the fatal path instead. Worked example: app "myapp", instance
// "i1", node "host1" and directory "/var/dsi" give %INST% " -inst i1", set name "MYAPP_I1" and
// base path "/var/dsi/MYAPP_I1_host1".
bool DsiProgram::NameLocalSet(int32_t* status) {
    *status = dsi_getconfig("QEV_APPL_NAME", "", &app_);
    if (*status != 0) {
        qe_log('F', 0, "Can't retrive configuration value for QEV_APPL_NAME");
        return false;
    }
    *status = dsi_getconfig("QEV_APPL_INSTANCE", "", &inst_);
    if (*status != 0) {
        qe_log('F', 0, "Can't retrieve configuration value for QEV_APPL_INSTANCE (the application instance)");
        return false;
    }
    std::string node;
    // The lookup status is ignored. An empty node name just leaves the node suffix off the path.
    dsi_getconfig("QEV_DSI_LOCAL_NODE_NAME", "<<NODE()>>", &node);
    // These names become file names and command arguments.
    if (!IsSafeClassName(app_) || (!inst_.empty() && !IsSafeClassName(inst_)) ||
        (!node.empty() && !IsSafeNodeName(node))) {
        qe_log('F', kDsiFatal, "Application (%s), instance (%s) or node (%s) is not a valid name", app_.c_str(),
               inst_.c_str(), node.c_str());
        return false;
    }
    // Without an instance, %INST% becomes " -noinst " and the set name is the upper-cased
    // application alone. The node part of the path keeps its case.
    std::string name = app_;
    for (std::string* cmd : {&settings.local_show_cmd, &settings.local_report_cmd}) {
        *cmd = platform::replace_all(*cmd, "%APP%", app_);
        *cmd = platform::replace_all(*cmd, "%INST%", inst_.empty() ? " -noinst " : " -inst " + inst_);
    }
    if (!inst_.empty()) name += "_" + inst_;
    for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    std::string path = name;
    if (!node.empty()) path += "_" + node;
    if (!settings.logfile_dir.empty())
        path = settings.logfile_dir + (settings.logfile_dir.back() == '/' ? "" : "/") + path;
    local_set.base_path = path;
    local_set.set_name = name;
    // A set name that settings.InNoPrefix accepts is collected by piping the show command into
    // dsilog. Any other name runs the report command and imports its output.
    local_prefix_ = !settings.InNoPrefix(name);
    return true;
}

// The root is joined to "bin/" directly, so "/opt/qev/" gives "/opt/qev/bin/". An empty root adds
// nothing and counts as success.
bool DsiProgram::AddBinDirToPath() {
    if (settings.root.empty()) return true;
    const std::string dir = settings.root + "bin/";
    if (!AppendDirToPath(dir)) {
        qe_log('F', 0, "Can't add QEV bin directory to PATH variable!");
        return false;
    }
    qe_log('D', 0, "Successfully added (%s) to PATH variable", dir.c_str());
    return true;
}

// Publishes the remaining seconds once a second. Example: 3 publishes 3, 2, 1, then 0. A terminate
// stops within about a second and leaves the remaining count published. A value of zero or less is
// published at once, without sleeping.
void DsiProgram::SleepWithCountdown(int seconds) {
    while (seconds > 0) {
        qe_updateprm(&parameters_.time_to_sleep, seconds);
        std::this_thread::sleep_for(std::chrono::milliseconds(1000));
        if (terminate_) break;
        --seconds;
    }
    qe_updateprm(&parameters_.time_to_sleep, seconds);
}

// Returns false on any failure, including a command stopped at termination. The report output and
// its error stream are redirected into the metric file, whose path replaces %METRIC_FILE% through
// values.inside.
bool DsiProgram::CollectLocalMetrics() {
    CDsiLogfileSet& set = local_set;
    if (local_prefix_) {
        const std::string metric = set.MetricReportFile();
        platform::CommandValues values;
        values.inside = {{"%METRIC_FILE%", metric}};
        std::string shown;
        int status = set.RunTool(settings.local_report_cmd + " > \"%METRIC_FILE%\" 2>&1", values, &shown);
        qe_log(dsi_trace::metric_file, 0, "Local metric cmd (%s) returned (%d), errno (%d)", shown.c_str(), status,
               set.error_number);
        if (status == -1) {
            qe_log('E', kDsiCommandNotStarted, "command (%s): %s", shown.c_str(), platform::error_text(set.error_number).c_str());
            return false;
        }
        // A command stopped because the program ends is not logged as an error; Loop then sees
        // terminate_.
        if (status != 0) {
            if (!set.last_run_stopped)
                qe_log('E', 0, "Failed updating local metrics: command (%s) returned (%d)", shown.c_str(), status);
            return false;
        }
        int rc = set.ImportMetricFile(metric);
        if (rc == CDsiLogfileSet::kImported) return true;
        if (rc == CDsiLogfileSet::kImportNotRead) {
            qe_log('E', 0, "Failed updating local metrics: can't find file (%s), reason: %s", metric.c_str(),
                   platform::error_text(set.error_number).c_str());
            return false;
        }
        // An "Error:" answer from the agent loses only this pass, so it counts as success.
        if (rc == CDsiLogfileSet::kImportErrorAnswer) {
            qe_log('I', 0, "Metric file (%s) contains \"Error:\" text, ignoring...", metric.c_str());
            return true;
        }
        // Import results above kImportShift are LogClassMetrics results shifted by 2. Example: rc
        // 4 is logged as kSpecNotCreated.
        LogSetFailure(set, rc - CDsiLogfileSet::kImportShift, shown);
        return false;
    }
    // The set name serves as the class of the piped metrics.
    const CDsiLogfileSet::Result rc = set.PipeToDsilog(settings.local_show_cmd, set.set_name);
    if (rc == CDsiLogfileSet::kDone) return true;
    LogSetFailure(set, rc, settings.local_show_cmd);
    return false;
}

// Each pass runs the remote part (refresh the list, then collect), then the local part, then
// sleeps the rest of poll_time. A kind that fails is disabled while the other remains, and is
// fatal when it is the only one. Example: with a poll of 60, remote taking 20 s and local 10 s,
// collect_time is 30 and the sleep is 30.
void DsiProgram::Loop() {
    const int poll = settings.poll_time;
    while (!terminate_) {
        const time_t t0 = time(nullptr);
        int remote_seconds = 0;
        if (settings.collect_remote) {
            // RefreshAgentList is false only when the list command cannot be started.
            if (!nodes_->RefreshAgentList()) {
                // The agent list cannot be had at all: a fatal failure.
                exit_status_ = kDsiFatal;
                failed_ = 1;
                break;
            }
            if (terminate_) break;
            // With local collection on, the pass goes on to the local part with remote_seconds
            // still 0.
            if (!nodes_->proxy_running()) {
                if (!settings.collect_local) {
                    qe_log('I', 0, "Proxy is not running, will sleep for %d seconds...", poll);
                    SleepWithCountdown(poll);
                    continue;
                }
                qe_log('I', 0, "Proxy is not running, no remote metrics collected!");
            } else if (nodes_->no_agents()) {
                if (!settings.collect_local) {
                    qe_log('I', 0, "No agents connected to proxy, will sleep for %d seconds...", poll);
                    SleepWithCountdown(poll);
                    continue;
                }
                qe_log('I', 0, "No agents connected to proxy, no remote metrics collected this poll interval...");
                if (terminate_) break;
            } else {
                qe_log('I', 0, "Collecting remote metrics...");
                // CollectRound is false when a worker thread cannot be created.
                if (!nodes_->CollectRound()) {
                    if (!settings.collect_local) {
                        exit_status_ = kDsiFatal;
                        failed_ = 1;
                        break;
                    }
                    qe_log('I', 0, "Disabling remote metric collection!");
                    // Disables remote collection for later passes only; this pass continues.
                    settings.collect_remote = false;
                }
                if (terminate_) break;
                // Measured from t0, so the time spent refreshing the agent list counts too.
                remote_seconds = elapsed(t0);
                const int listed = static_cast<int>(nodes_->listed());
                if (settings.collect_local) {
                    qe_log('I', 0, "Done %d nodes after %d seconds.", listed, remote_seconds);
                } else {
                    qe_updateprm(&parameters_.collect_time, remote_seconds);
                    // Remote only: a round of 70 s against a poll of 60 starts the next pass at
                    // once.
                    if (remote_seconds >= poll) {
                        qe_log('I', 0, "Done %d nodes after %d seconds, no time to sleep...", listed, remote_seconds);
                        continue;
                    }
                    qe_log('I', 0, "Done %d nodes after %d seconds, will sleep for %d seconds...", listed,
                           remote_seconds, poll - remote_seconds);
                    SleepWithCountdown(poll - remote_seconds);
                    if (terminate_) break;
                }
            }
        }
        if (settings.collect_local) {
            qe_log('I', 0, "Collecting local metrics...");
            const time_t t1 = time(nullptr);
            qe_updateprm(&parameters_.active_cmds, 1);
            bool ok = CollectLocalMetrics();
            qe_updateprm(&parameters_.total_cmds, 1);
            qe_updateprm(&parameters_.active_cmds, 0);
            // A stopped command ends the loop without disabling local collection.
            if (!ok && terminate_) break;  // its command was stopped
            if (!ok) {
                if (!settings.collect_remote) {
                    exit_status_ = kDsiFatal;
                    failed_ = 1;
                    break;
                }
                qe_log('I', 0, "Disabling local metric collection!");
                settings.collect_local = false;
            }
            const int local_seconds = elapsed(t1);
            // Success with local collection only sleeps here. With remote collection too, it falls
            // through to the combined total below.
            if (ok) {
                if (settings.collect_remote) {
                    qe_log('I', 0, "Collected local metrics in %d seconds.", local_seconds);
                } else {
                    qe_updateprm(&parameters_.collect_time, local_seconds);
                    if (local_seconds >= poll) {
                        qe_log('I', 0, "Collected local metrics in %d seconds, no time to sleep...", local_seconds);
                        continue;
                    }
                    qe_log('I', 0, "Collected local metrics in %d seconds, will sleep for %d seconds...", local_seconds,
                           poll - local_seconds);
                    SleepWithCountdown(poll - local_seconds);
                    continue;
                }
            }
            if (terminate_) break;
            // Reached only when both kinds are still enabled. Their two times are added against a
            // single poll interval.
            if (settings.collect_local && settings.collect_remote) {
                const int total = local_seconds + remote_seconds;
                qe_updateprm(&parameters_.collect_time, total);
                if (total >= poll) {
                    qe_log('I', 0, "Completed local and remote metric collection in %d seconds, no time to sleep...",
                           total);
                } else {
                    qe_log('I', 0,
                           "Completed local and remote metric collection in %d seconds, will sleep for %d seconds...",
                           total, poll - total);
                    SleepWithCountdown(poll - total);
                }
                continue;
            }
        }
        // Remote collection alone has already slept inside the remote branch.
        if (!settings.collect_local) {
            if (settings.collect_remote) continue;
            qe_log('I', 0, "Not configured to collect any local/remote metrics, will sleep for %d seconds...", poll);
            SleepWithCountdown(poll);
        }
    }
}

// The order matters: switches and environment come before qe_init, the log sink and configuration
// after it, and the node manager before every check, since Loop and the cleanup use it. qe_exit
// receives exit_status_, while failed_ (0 or 1) is the return value.
int DsiProgram::Main(int argc, char** argv) {
    std::string app, inst;
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        // Switches match on their first three letters, case-insensitively, so "-APPLICATION" and
        // "-inst" both work. A switch with no value is logged and skipped.
        if (a[0] == '-' && (strncasecmp(a, "-ap", 3) == 0 || strncasecmp(a, "-in", 3) == 0)) {
            const bool is_app = strncasecmp(a, "-ap", 3) == 0;
            if (i + 1 >= argc) {
                if (is_app)
                    qe_log('E', 0, "Expected application name for switch -application");
                else
                    qe_log('E', 0, "Expected application instance for switch -instance");
                continue;
            }
            (is_app ? app : inst) = argv[++i];
            continue;
        }
        // "-?", "/h" or "-H..." prints the usage and returns 0 before qe_init. Other unknown
        // arguments are ignored.
        if ((a[0] == '-' || a[0] == '/') && (a[1] == '?' || a[1] == 'h' || a[1] == 'H')) {
            print_usage();
            return 0;
        }
    }
    // The runtime's own settings do not outlive its attach, so the switches
    // also go into the environment, where attach and the collection
    // commands started later find them.
    if (!app.empty()) {
        qe_setconfig("QEV_APPL_NAME", app.c_str());
        platform::env_set("QEV_APPL_NAME", app.c_str());
    }
    if (!inst.empty()) {
        qe_setconfig("QEV_APPL_INSTANCE", inst.c_str());
        platform::env_set("QEV_APPL_INSTANCE", inst.c_str());
    }
    int32_t status = qe_init("QEV", "QEV_DSI", 0, command_callback);
    if (status != 0) {
        qe_log('F', 0, "qe_init failed with status code: %d", status);
        return status;
    }
    oal_set_log_sink(log_sink);
    common_set_config_lookup(config_lookup);
    trace_ = std::make_unique<ModuleTraceTable>(dsi_trace::kTable, nullptr);
    qe_installcb(0, "TRACE", trace_callback);
    parameters_.Register();
    status = ReadDsiConfiguration(settings);
    // Set before any collection command can run, even when the configuration failed.
    settings.command_limits.stop = &stop_commands_;
    if (status != 0) {
        qe_log('F', 0, "Reading configuration failed with status code: %d", status);
        qe_exit(status);
        return status;
    }
    nodes_ = std::make_unique<CDsiNodeManager>(&settings, &parameters_);
    auto fail = [this] {
        failed_ = 1;
        exit_status_ = kDsiFatal;
        terminate_ = true;
    };
    // fail() only sets flags. Each later step checks terminate_, so the first failure skips the
    // rest yet still reaches Shutdown and qe_exit.
    if (!CheckDsiStartup()) fail();
    if (!terminate_ && !nodes_->ReadConfiguration()) fail();
    if (!terminate_ && settings.collect_local) {
        int32_t name_status = 0;
        if (!NameLocalSet(&name_status)) {
            // A failed name lookup returns its status at once. An invalid name takes the fatal
            // path.
            if (name_status != 0) return name_status;
            fail();
        }
    }
    // Registered after nodes_ exists. The handler's Shutdown runs at most once, because cleaned_
    // is then set.
    std::atexit(shutdown_at_exit);
    if (!terminate_ && !AddBinDirToPath()) fail();
    qe_updateprm(&parameters_.collect_time, 0);
    if (!terminate_) {
        qe_setmode(QE_MODE_RUNNING);
        Loop();
    }
    // Every collection has ended; the commands of the cleaning up run to
    // their end.
    stop_commands_ = false;
    // Joins any worker still running and, with CLEAN, removes each node's set.
    nodes_->Shutdown();
    if (clean_) {
        // With CLEAN, the local set is removed, then its metric report file. The error_code form
        // does not throw, and a missing file is simply skipped.
        local_set.Remove();
        std::error_code ec;
        if (!local_set.base_path.empty()) std::filesystem::remove(local_set.MetricReportFile(), ec);
    }
    qe_exit(exit_status_);
    return failed_;
}
