// Entry of the operator command tool: switch parsing, attach, main switches,
// one command or command file, the interactive prompt, and the exit status.
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "base/status.h"
#include "process/attach.h"
#include "process/runtime_wiring.h"
#include "commands/cmd_procedure.h"
#include "tool/command_line_editor.h"
#include "commands/command_routing.h"
#include "config/config_lookup.h"
#include "drumvelle_common/str_util.h"
#include "tool/ems_hooks.h"
#include "base/exit_code.h"
#include "gen_op_api.h"
#include "log/log_writer.h"
#include "mib/mib_status.h"
#include "base/process_identity.h"
#include "qe_api.h"
#include "base/qev_trace.h"
#include "tool/tool_context.h"
#include "tool/tool_language.h"
#include "tool/tool_process.h"
#include "tool/tool_switches.h"

namespace {

using namespace qetool;
constexpr size_t kCommandTextMax = 256;
constexpr int kPromptBufferSize = 257;

void trace_commands(const std::string& text) { trace(qev_trace_commands, text); }
void trace_exitcodes(const std::string& text) { trace(qev_trace_exitcodes, text); }

std::string cut(const std::string& text, size_t length) { return text.substr(0, length); }

bool all_digits(const std::string& text) {
    return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

// A word asking for the usage text rather than naming a switch.
bool is_help_word(const std::string& word) {
    size_t i = 0;
    while (i < word.size() && word[i] == '-') ++i;
    const std::string rest = str_upper(word.substr(i));
    return i > 0 && (rest == "H" || rest == "HELP" || rest == "?");
}

// Values collected while parsing the switches.
struct SwitchValues {
    std::string first;                    // 127
    std::string second;                   // 127
    std::string pid;                      // 127
    std::string restart;                  // 127
    std::string subsystem;                // 127
    std::string third;                    // 255: message text or log-file name
    std::string application;              // 15
    std::string instance;                 // 15
    std::string attach_name = "QEV_CMD";  // 31
    int32_t attach_instance = -1;
    int32_t main_index = -1;
    int32_t last_index = -1;
    bool has_default = false;
    bool file_logging = false;
    bool silent = false;
    bool attach = true;
    bool help = false;
    int32_t repeat = 0;
    int32_t interval = 0;
};

class SwitchParser {
  public:
    SwitchParser(std::vector<std::string>& words, SwitchValues& values) : words_(words), v_(values) {}

    int32_t Parse() {
        int32_t status = 0;
        while (words_.size() > 1 && !ended_ && status_success(status)) {
            const std::string word = words_[1];
            trace_commands("Parse switch=" + word);
            const int32_t index = find_switch(word.c_str());
            if (index == kNotASwitch) break;
            if (index == kUnknownSwitch) {
                if (is_help_word(word)) {
                    v_.help = true;
                    words_.erase(words_.begin() + 1);
                    break;
                }
                respond("Error: unrecognized switch <" + word + ">");
                status = kStatusUnknownSwitch;
                v_.last_index = -1;  // an unknown word has no help line
                break;
            }
            v_.last_index = index;
            const SwitchRow& row = kSwitchTable[index];
            trace_commands(std::string("Parse switch handles ") + row.name);
            status = CheckKind(index, word);
            if (!status_success(status)) break;
            status = CheckArgument(row, word);
            if (!status_success(status)) break;
            consumed_ = has_argument_ ? 1 : 0;
            status = Act(row, word);
            words_.erase(words_.begin() + 1, words_.begin() + 1 + std::min<size_t>(1 + consumed_, words_.size() - 1));
        }
        if (!status_success(status) && v_.last_index >= 0) {
            const char* help = kSwitchTable[v_.last_index].help;
            if (help[0] != '\0') respond(help);
            if (v_.main_index >= 0 && v_.main_index != v_.last_index) {
                const char* main_help = kSwitchTable[v_.main_index].help;
                if (main_help[0] != '\0') respond(main_help);
            }
        }
        return status;
    }

  private:
    // Word after the switch and the words it consumed so far (null when none).
    const std::string* Following(size_t offset) const {
        const size_t at = 2 + offset;
        return at < words_.size() ? &words_[at] : nullptr;
    }
    // An argument: present and not a switch (an unknown switch counts as one).
    bool IsArgument(size_t offset) const {
        const std::string* word = Following(offset);
        return word != nullptr && find_switch(word->c_str()) < 0;
    }

    int32_t CheckKind(int32_t index, const std::string& word) {
        const SwitchRow& row = kSwitchTable[index];
        if (row.admitted == kSubSwitch) {
            if (v_.main_index < 0) {
                respond("Error: parsing subswitch <" + word + ">, no main switch seen");
                return kStatusSubSwitchFirst;
            }
        } else if (row.admitted != kMinorSwitch) {
            if (v_.main_index >= 0) {
                respond("Error: parsing switch <" + word + ">, already seen a main switch");
                return kStatusSecondMainSwitch;
            }
            v_.main_index = index;
        } else if (v_.main_index >= 0 && (kSwitchTable[v_.main_index].admitted & row.bit) == 0) {
            respond("Error: switch <" + word + "> not allowed to main switch");
            respond("Minor switches should be placed before a main switch");
            return kStatusSwitchNotAdmitted;
        }
        return 0;
    }

    int32_t CheckArgument(const SwitchRow& row, const std::string& word) {
        has_argument_ = false;
        if (row.id == kSwEnd) return 0;  // END takes no argument: what follows is the command
        const bool argument = IsArgument(0);
        if (row.argument == kArgNone && argument) {
            respond("Error: parsing switch <" + word + ">, cannot have an argument");
            return kStatusSwitchArgumentUnwanted;
        }
        if (row.argument == kArgRequired && !argument) {
            respond("Error: parsing switch <" + word + ">, must have an argument");
            return kStatusSwitchArgumentMissing;
        }
        has_argument_ = row.argument != kArgNone && argument;
        return 0;
    }

    std::string Argument() const { return has_argument_ ? words_[2] : std::string(); }

    int32_t Act(const SwitchRow& row, const std::string& word) {
        const std::string arg = Argument();
        switch (row.id) {
            case kSwMode: {
                const int32_t status = mode_switch(arg.c_str());
                if (!status_success(status)) return status;
                if (words_.size() > 3) respond("@@@");
                if (IsArgument(1)) {
                    v_.attach_name = cut(*Following(1), 31);
                    v_.attach_instance = 0;
                    ++consumed_;
                }
                return 0;
            }
            case kSwApplication:
                v_.application = cut(arg, 15);
                return qe_setconfig("QEV_APPL_NAME", arg.c_str());
            case kSwInstance:
                v_.instance = cut(arg, 15);
                return qe_setconfig("QEV_APPL_INSTANCE", arg.c_str());
            case kSwNoInstance:
                v_.instance.clear();
                return qe_setconfig("QEV_APPL_INSTANCE", "");
            case kSwTimeout:
                return qe_setconfig("/QEV_CMD_MAX_WAIT", arg.c_str());
            case kSwLog:
                if (v_.main_index >= 0 && kSwitchTable[v_.main_index].id == kSwAttach) {
                    if (!has_argument_) {
                        respond("Error: no file name given in <-log>");
                        return kStatusNoLogFile;
                    }
                    v_.third = cut(arg, 255);
                } else {
                    v_.file_logging = true;
                }
                return 0;
            case kSwDebug:
                v_.file_logging = true;
                return qe_setconfig("QEV_DEBUG", has_argument_ ? arg.c_str() : "ALL");
            case kSwSilent:
                v_.silent = true;
                return 0;
            case kSwInput:
                return 0;
            case kSwEnd:
                ended_ = true;
                return 0;
            case kSwConfiguration:
                v_.first = cut(arg, 127);
                return 0;
            case kSwDefault:
                v_.second = cut(arg, 127);
                v_.has_default = true;
                return 0;
            case kSwSubsystem:
                v_.subsystem = cut(arg, 127);
                return 0;
            case kSwRestart:
                v_.restart = cut(arg, 127);
                return 0;
            case kSwPid:
                v_.pid = cut(arg, 127);
                return 0;
            case kSwAttach:
                v_.first = cut(arg, 127);
                if (IsArgument(1)) {
                    const std::string instance = *Following(1);
                    ++consumed_;
                    if (!all_digits(instance) || qetool::number_of(instance.c_str()) <= 0) {
                        respond("Error: instance <" + instance + "> in <-attach>, must be >0");
                        return kStatusBadAttachInstance;
                    }
                    v_.second = cut(instance, 127);
                }
                return 0;
            case kSwMessage: {
                v_.first = cut(arg, 127);
                bool complete = false;
                if (const std::string* identity = Following(1)) {
                    v_.second = cut(*identity, 127);
                    ++consumed_;
                    const std::string* text = Following(2);
                    if (text != nullptr && find_switch(text->c_str()) != kNotASwitch &&
                        find_switch(text->c_str()) != kUnknownSwitch) {
                        text = nullptr;
                    }
                    if (text != nullptr) {
                        v_.third = cut(*text, 255);
                        ++consumed_;
                        complete = true;
                    }
                }
                if (!complete) {
                    respond("Error: not found <severity>, <identity> and <message> (within quotes)");
                    return kStatusMessageIncomplete;
                }
                return 0;
            }
            case kSwTerminate:
                v_.first = cut(arg, 127);
                if (IsArgument(1)) {
                    v_.second = cut(*Following(1), 127);
                    ++consumed_;
                }
                return 0;
            case kSwStartup:
                // Words given to -startup are collected like those of -attach; the
                // startup process takes -application and -instance.
                if (has_argument_) {
                    v_.first = cut(arg, 127);
                    if (IsArgument(1)) {
                        v_.second = cut(*Following(1), 127);
                        ++consumed_;
                    }
                }
                v_.attach = false;
                return 0;
            case kSwMonitor:
            case kSwDispatcher:
            case kSwExecLogger:
                v_.attach = false;
                return 0;
            case kSwRepeat: {
                if (!all_digits(arg) || arg.size() > 10 || std::atoll(arg.c_str()) > 2147483647LL) {
                    respond("Error: -repeat <times> not a positive integer (or zero): " + arg);
                    return kStatusBadValue;
                }
                v_.repeat = static_cast<int32_t>(std::atoll(arg.c_str()));
                return 0;
            }
            case kSwInterval: {
                if (!all_digits(arg) || arg.size() > 10 || std::atoll(arg.c_str()) > 2147483647LL ||
                    std::atoll(arg.c_str()) <= 0) {
                    respond("Error: -interval <seconds> not a positive integer: " + arg);
                    return kStatusBadValue;
                }
                v_.interval = static_cast<int32_t>(std::atoll(arg.c_str()));
                return 0;
            }
            default:
                (void)word;
                return 0;
        }
    }

    std::vector<std::string>& words_;
    SwitchValues& v_;
    bool ended_ = false;
    bool has_argument_ = false;
    size_t consumed_ = 0;
};

// Joins the command words (from element 1) into one text of at most 256
// characters; the first word that does not fit and all after it are dropped.
std::string join_command(const std::vector<std::string>& words) {
    std::string text;
    size_t room = kCommandTextMax;
    for (size_t i = 1; i < words.size(); ++i) {
        if (words[i].size() >= room) {
            std::printf("Command line truncated from arg %d and on (counting from 0), max length %d\n",
                        static_cast<int>(i), static_cast<int>(kCommandTextMax));
            std::fflush(stdout);
            break;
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
    const std::string text = join_command(words);
    words.resize(1);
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
        case kSwDispatcher:
        case kSwStartup:
        case kSwExecLogger:
            respond(std::string("Error: switch -") + row.name + " is not available in this build");
            return kStatusNotAvailable;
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
        if (editor.ReadLine() == 0) break;
        if (patrol_mode()) std::printf("@@@\n");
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

}  // namespace

extern "C" int QE_CMD(int argc, char** argv, int ems_flag, qe_ems_void_hook_t initialise,
                      qe_ems_node_hook_t set_node_name, qe_ems_open_hook_t open_connection,
                      qe_ems_check_hook_t check_connection, qe_ems_void_hook_t begin_batch,
                      qe_ems_send_hook_t send_event, qe_ems_void_hook_t idle_pass,
                      qe_ems_void_hook_t close_connection) {
    if (qev_trace_table() == nullptr) qev_trace_table_create();
    qe::wire_runtime();
    set_ems_hooks(ems_flag, EmsHooks{initialise, set_node_name, open_connection, check_connection, begin_batch,
                                     send_event, idle_pass, close_connection});
    tool_context().tool_level_dispatch = false;
    command_flags().print_mode = true;
    install_mib_response_sink();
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
        if (status_success(status)) text = join_command(words);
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

    std::fflush(stdout);
    op_exit(status);
    char suppress[16] = "";
    qe_getconfig("/QEV_SUPPRESS_EXIT_CODE", "FALSE", suppress, sizeof suppress);
    if (status != 0 && str_is_true(suppress) != 0) {
        trace_exitcodes("Exit code return suppressed by QEV_SUPPRESS_EXIT_CODE, returning 0");
        return 0;
    }
    return status;
}
