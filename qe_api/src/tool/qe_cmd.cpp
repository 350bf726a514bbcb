// Entry of the operator command tool: switch parsing, attach, main switches,
// one command or command file, the interactive prompt, and the exit status.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "base/status.h"
#include "attach/attach.h"
#include "attach/runtime_wiring.h"
#include "commands/cmd_procedure.h"
#include "tool/command_line_editor.h"
#include "commands/command_routing.h"
#include "settings/config_lookup.h"
#include "drumvelle_common/str_util.h"
#include "control/monitor/ems_hooks.h"
#include "control/monitor/monitor.h"
#include "base/exit_code.h"
#include "gen_op_api.h"
#include "logging/log_writer.h"
#include "mib/mib_status.h"
#include "base/process_identity.h"
#include "qe_api.h"
#include "base/qev_trace.h"
#include "control/dispatcher/dispatcher.h"
#include "control/memlog/memlog.h"
#include "control/startup/startup.h"
#include "operator/tool_context.h"
#include "operator/tool_language.h"
#include "operator/tool_process.h"
#include "operator/tool_switches.h"

namespace {

using namespace qetool;
constexpr size_t kCommandTextMax = 256;
constexpr int kPromptBufferSize = 257;

void trace_commands(const std::string& text) { trace(qev_trace_commands, text); }
void trace_exitcodes(const std::string& text) { trace(qev_trace_exitcodes, text); }

// Joins the command words (from element 1) into one text of at most 256
// characters. A command that does not fit is refused whole: nothing of it
// runs, `*status` says why.
std::string join_command(const std::vector<std::string>& words, int32_t* status) {
    std::string text;
    size_t room = kCommandTextMax;
    for (size_t i = 1; i < words.size(); ++i) {
        if (words[i].size() >= room) {
            respond(
                format_text("Error: command line too long from arg %d on (counting from 0), max length %d; "
                            "nothing run",
                            static_cast<int>(i), static_cast<int>(kCommandTextMax)));
            *status = kStatusTextTooLong;
            return std::string();
        }
        if (i > 1) text.push_back(' ');
        text += words[i];
        room -= words[i].size() + 1;
    }
    return text;
}

// The text after blanks and an optional "QE "; empty for a "!" comment.
std::string command_part(const std::string& text) {
    const char* p = text.c_str();
    if (!skip_qe_word(&p)) return std::string();
    return p;
}

int32_t run_repeat(const SwitchValues& v, std::vector<std::string>& words) {
    const int32_t interval = v.interval > 0 ? v.interval : 60;
    int32_t status = 0;
    const std::string text = join_command(words, &status);
    words.resize(1);
    if (!status_success(status)) return status;
    if (command_part(text).empty()) return 0;
    for (int64_t run = 0; v.repeat == 0 || run < v.repeat; ++run) {
        if (run > 0) std::this_thread::sleep_for(std::chrono::seconds(interval));
        run_command_line(text.c_str());
        std::fflush(stdout);
    }
    return 0;
}

int32_t attach_tool(const SwitchValues& v) {
    if (v.silent) qe_setconfig("QEV_LOG_TO_STDOUT", "NO");
    if (!v.file_logging) qe_setconfig("QEV_LOG_TO_FILE", "NO");
    qe::process_identity().current_slot = 0;
    qe_setconfig("QEV_CACHE_CONFIG", "FALSE");
    const int32_t status = op_init(nullptr, v.attach_name.c_str(), v.attach_instance, nullptr, nullptr);
    if (status == 0) {
        if (v.attach_instance == 0) qe_setmode(QE_MODE_SERVER);
        tool_context().command_wait_seconds = qe::attach_command_wait_seconds();
        return 0;
    }
    if (patrol_mode()) respond("@@@");
    respond(format_text("Error:(%i) in %s from op_init().", status, v.attach_name.c_str()));
    respond("MIB not available. Can not access processes.");
    if (patrol_mode()) respond("@");
    return status;
}

int32_t run_main_switch(const SwitchValues& v, std::vector<std::string>& words) {
    const SwitchRow& row = kSwitchTable[v.main_index];
    trace_commands(std::string("Execute main switch ") + row.name);
    switch (row.id) {
        case kSwMonitor:
            return monitor_switch(ems_flag());
        case kSwDispatcher:
            dispatcher_switch();
        case kSwStartup:
            return startup_switch(v.first, v.second, v.application, v.instance);
        case kSwExecLogger:
            memlogger_switch();
        case kSwConfiguration: {
            char value[512] = "";
            const int32_t status =
                qe_getconfig(v.first.c_str(), v.has_default ? v.second.c_str() : nullptr, value, sizeof value);
            if (status == 0) {
                respond(value);
            } else {
                respond("Error: configuration variable not found");
            }
            return status;
        }
        default:
            break;
    }
    switch (row.id) {
        case kSwAttach:
            return do_attach(v.first.c_str(), v.second.c_str(), v.third.c_str(), v.pid.c_str(), v.restart.c_str(),
                             v.subsystem.c_str());
        case kSwMessage:
            return do_message(v.first.c_str(), str_upper(v.second).c_str(), v.third.c_str(), v.pid.c_str());
        case kSwTerminate:
            return do_terminate(str_upper(v.first).c_str(), v.second.c_str(), v.pid.c_str());
        case kSwRepeat:
            return run_repeat(v, words);
        default:
            trace_commands(std::string("Unknown main switch ") + row.name);
            return 0;
    }
}

int32_t prompt() {
    int32_t status = 0;
    char buffer[kPromptBufferSize] = "";
    CommandLineEditor editor;
    editor.Init(buffer, sizeof buffer, !patrol_mode());
    for (;;) {
        std::printf("\n%s> ", "QE");
        std::fflush(stdout);
        const int read = editor.ReadLine();
        if (read == 0) break;
        if (patrol_mode()) std::printf("@@@\n");
        // A plain read gives the line's length + 1: a shorter text ends at a
        // NUL byte, and the text before it is not the line that was given.
        if (!editor.editing() && read <= kPromptBufferSize && std::strlen(buffer) + 1 < static_cast<size_t>(read)) {
            respond("Error: line with a NUL character in the input; nothing run");
            status = kStatusCommandUnparsable;
            if (patrol_mode()) std::printf("@\n");
            continue;
        }
        if (cmd_is_exit_text(buffer)) {
            status = 0;
            break;
        }
        if (cmd_is_help_text(buffer)) {
            print_usage();
        } else {
            status = run_command_line(buffer);
        }
        if (patrol_mode()) std::printf("@\n");
        trace_exitcodes(format_text("Would return exit code %d to the shell (but is interactive)", status));
    }
    return status;
}

// Standard output closed at the start: /dev/null takes its descriptor, so
// that no file the tool opens later (a log, a MIB) gets its output; the
// run then fails as its output went nowhere. True when it was closed.
bool reserve_closed_output() {
    if (::fcntl(STDOUT_FILENO, F_GETFD) != -1 || errno != EBADF) return false;
    const int fd = ::open("/dev/null", O_WRONLY);
    if (fd >= 0 && fd != STDOUT_FILENO) {
        ::dup2(fd, STDOUT_FILENO);
        ::close(fd);
    }
    return true;
}

}  // namespace

extern "C" int QE_CMD(int argc, char** argv, int ems_flag, qe_ems_void_hook_t initialise,
                      qe_ems_node_hook_t set_node_name, qe_ems_open_hook_t open_connection,
                      qe_ems_check_hook_t check_connection, qe_ems_void_hook_t begin_batch,
                      qe_ems_send_hook_t send_event, qe_ems_void_hook_t idle_pass,
                      qe_ems_void_hook_t close_connection) {
    const bool output_closed = reserve_closed_output();
    if (qev_trace_table() == nullptr) qev_trace_table_create();
    qe::wire_runtime();
    set_ems_hooks(ems_flag, EmsHooks{initialise, set_node_name, open_connection, check_connection, begin_batch,
                                     send_event, idle_pass, close_connection});
    tool_context().tool_level_dispatch = false;
    command_flags().print_mode = true;
    // The library's process state starts over now, not at the attach, so that
    // the settings the switches make locally are kept.
    qe::attach_ensure_reset();
    if (qe::op_check_root() != 0) std::exit(tool_exit_code(kExitRootMissing));

    std::vector<std::string> words;
    for (int i = 0; i < argc && argv != nullptr && argv[i] != nullptr; ++i) words.emplace_back(argv[i]);
    if (words.empty()) words.emplace_back("qe");

    qe::log_set_lifecycle_level(' ');
    SwitchValues values;
    int32_t status = SwitchParser(words, values).Parse();
    if (status_success(status) && values.help) {
        status = print_usage();
    } else {
        if (status_success(status) && values.attach) status = attach_tool(values);
        bool main_ran = false;
        if (status_success(status) && values.main_index >= 0) {
            main_ran = true;
            status = run_main_switch(values, words);
        }
        std::string text;
        if (status_success(status)) text = join_command(words, &status);
        const std::string command = command_part(text);
        // A main switch is the run's action: with or without command words left
        // the tool does not go on to a command or the prompt.
        if (!status_success(status) || main_ran) {
            if (main_ran && !command.empty()) {
                respond("Error: ignored command due to switch <" + text + ">");
            }
            trace_exitcodes(format_text("Returning exit code %d to the shell", status));
        } else if (command.empty()) {
            status = prompt();
        } else {
            if (cmd_is_help_text(command)) {
                status = print_usage();
            } else {
                status = run_command_line(text.c_str());
                if (patrol_mode()) std::printf("@\n");
            }
            trace_exitcodes(format_text("Returning exit code %d to the shell", status));
        }
    }

    // Output that could not be written fails the run, whatever its command did.
    if ((std::fflush(stdout) != 0 || std::ferror(stdout) != 0 || output_closed) && status_success(status)) {
        status = kStatusOutputFailed;
        trace_exitcodes(format_text("Standard output could not be written, exit code %d", status));
    }
    op_exit(status);
    char suppress[16] = "";
    qe_getconfig("/QEV_SUPPRESS_EXIT_CODE", "FALSE", suppress, sizeof suppress);
    if (status != 0 && str_is_true(suppress) != 0) {
        trace_exitcodes("Exit code return suppressed by QEV_SUPPRESS_EXIT_CODE, returning 0");
        return 0;
    }
    return status;
}
