// Default command table and the built-in modules CTRACE and QEV_CONFIG.
#include "commands/default_commands.h"

#include <cstdio>
#include <string>
#include <unistd.h>

#include "base/status.h"
#include "commands/cmd_procedure.h"
#include "settings/config_cache.h"
#include "settings/config_lookup.h"
#include "drumvelle_common/str_util.h"
#include "gen_op_api.h"
#include "process/module_callbacks.h"
#include "oal/oal.h"
#include "qe_api.h"
#include "base/qev_trace.h"

namespace {

constexpr const char kLibraryVersion[] = "3.5.0.737 - Built: 2004-01-13";

// Ends the process without its exit handlers. The named objects it holds
// are let go, as no handler does it now. Only the output streams are
// flushed: the main thread may be blocked in a read of standard input,
// holding that stream's lock, and fflush(nullptr) would wait for it for ever.
void exit_at_once() {
    oal_release_object_holds();
    std::fflush(stdout);
    std::fflush(stderr);
    _exit(0);
}

int32_t show_commands(cmd_command_t*) {
    qe_response("%s", "Supported commands:\n\nSHOW {COMMANDS, VERSION}\nSTOP PROCESS");
    return 0;
}

int32_t show_version(cmd_command_t*) {
    const char* program = op_get_program_name();
    qe_response("QE_API shared object version: %s %s", kLibraryVersion, "");
    char image[128];
    bool image_shown = false;
    if (oal_get_image_version(image) == 0) {
        qe_response("%s image version: %s %s", program, image, "");
        image_shown = true;
    }
    char client[129] = "";
    int32_t status = qe_getconfig("/QEV_CLIENT_VERSION", nullptr, client, sizeof client);
    if (status != kStatusConfigNotFound) {
        qe_response("%s version: %s", program, client);
    } else if (!image_shown) {
        qe_response("%s image version unknown - consider using QEV_CLIENT_VERSION configuration", program);
    }
    return 0;
}

int32_t stop_process(cmd_command_t*) {
    const char* program = op_get_program_name();
    int32_t instance = op_get_instance();
    qe_response("%s instance %d terminating as requested", program, instance);
    op_log('L', 0, "%s instance %d terminating as requested", program, instance);
    // The command has done its work: it ends with success before the process
    // goes (a command still open at detach is reported as cut short).
    op_command_exit(0);
    // Detach here (the record gets status 0 and its final mode, which also
    // ends the command for the issuer), then end the program from this
    // thread without running exit handlers concurrently with the main thread.
    op_exit_int(0);
    exit_at_once();
    return 0;
}

int32_t no_operation(cmd_command_t*) { return 0; }

const cmd_object_t kShowObjects[] = {{"COMMANDS", show_commands}, {"VERSION", show_version}};
const cmd_object_t kStopObjects[] = {{"PROCESS", stop_process}};
const cmd_object_t kNoObjects[] = {{"OPERATION", no_operation}};
const cmd_verb_t kDefaultTable[] = {
    {"SHOW", kShowObjects, 2},
    {"STOP", kStopObjects, 1},
    {"NO", kNoObjects, 1},
};

}  // namespace

int32_t op_default_command(const char* text) {
    if (text == nullptr) text = "";
    if (cmd_is_help_command(text)) return op_default_command("SHOW COMMANDS");
    if (cmd_is_exit_text(text)) return op_default_command("STOP PROCESS");
    int32_t status = cmd_dispatch(kDefaultTable, 3, text);
    if (!QE_STATUS_SUCCESS(status)) op_log('E', status, "Error %d when executing command \"%s\"", status, text);
    return status;
}

int32_t ctrace_module_callback(char* text) {
    ModuleTraceTable* table = qev_trace_table();
    if (table == nullptr) {
        qe_response("%s", "No module callback object present");
        return 0;
    }
    std::string answer = table->Command(text != nullptr ? text : "");
    qe_response("%s", answer.c_str());
    return 0;
}

int32_t qev_config_module_callback(char* text) {
    std::string t = text != nullptr ? text : "";
    if (str_prefix_nocase("SHO", t.c_str())) {
        size_t pos = 0;
        while (pos < t.size() && !str_is_space(static_cast<unsigned char>(t[pos]))) ++pos;
        while (pos < t.size() && str_is_space(static_cast<unsigned char>(t[pos]))) ++pos;
        std::string pattern = t.substr(pos);
        if (pattern.empty()) {
            qe_response("%s", "Error: no <symbol> on SHOW command");
            return 0;
        }
        std::string name, tag;
        int32_t index = -1;
        while (auto value = config_cache().FindNextLocalVariable(pattern, &name, &tag, &index)) {
            if (!tag.empty() && tag != name) {
                qe_response("%s[%s]=%s", name.c_str(), tag.c_str(), value->c_str());
            } else {
                qe_response("%s=%s", name.c_str(), value->c_str());
            }
        }
        return 0;
    }
    if (str_prefix_nocase("UPD", t.c_str())) {
        qe_response("%s", "Error: not yet implemented");
        return 0;
    }
    qe_response("%s", "Error: no command to execute");
    return 0;
}

void install_builtin_modules() {
    module_callbacks().Add("CTRACE", 0, ctrace_module_callback);
    module_callbacks().Add("QEV_CONFIG", 0, qev_config_module_callback);
}
