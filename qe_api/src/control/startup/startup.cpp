// The startup process (see startup.h).
#include "control/startup/startup.h"

#include <cctype>
#include <string>
#include <vector>

#include "base/process_identity.h"
#include "base/status.h"
#include "settings/config_cache.h"
#include "settings/config_lookup.h"
#include "gen_op_api.h"
#include "logging/log_writer.h"
#include "qe_api.h"
#include "operator/tool_context.h"
#include "operator/tool_language.h"
#include "operator/tool_start_stop.h"

namespace {

using qetool::format_text;

// The text is passed as a "%s" argument, so a '%' inside it is printed as it stands and never read
// as a format directive.
void log_line(char severity, const std::string& text) { qe_log(severity, 0, "%s", text.c_str()); }

std::string upper(std::string text) {
    // Each char is cast to unsigned char before std::toupper, because a negative char value is
    // undefined for it; non-letters pass through unchanged.
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// START PROCESS of a framework process with its own image and options
// unless its settings name others.
std::string start_line(const std::string& name) {
    // Example: with no image and no options in the settings, "QEV_MONITOR" gives ".QEV_MONITOR
    // start process"; with image "img" and options "-x" it gives ".QEV_MONITOR start process image
    // img -x".
    const FrameworkStartDefaults d = framework_start_defaults(name);
    std::string line = "." + name + " start process";
    if (!d.image.empty()) line += " image " + d.image;
    if (!d.options.empty()) line += " " + d.options;
    return line;
}

// Callers treat 0 as attached and any other status as a failed attach.
int32_t attach_startup() { return op_init("QEV", "QEV_STARTUP", 0, nullptr, nullptr); }

// One instance lives through a whole startup_main run and is shared by every start_application
// call in it.
struct StartupState {
    bool attached = false;      // attached to some MIB right now
    bool any_attached = false;  // an application was attached
    int32_t last_status = 0;
    int32_t failure = 0;  // the first failed attach or start, the program's exit status

    void Note(int32_t status) {
        // Only the first unsuccessful status is kept. Statuses ok, X, Y leave failure at X, and it
        // stays 0 when all succeed.
        if (failure == 0 && !status_success(status)) failure = status;
    }
};

// Attaches to the application's MIB as QEV_STARTUP and starts its
// dispatcher and monitor. The attach status.
int32_t start_application(const std::string& name, const std::string& instance, StartupState& state) {
    // At most one attachment is held at a time, so the previous application is left before the
    // next one is attached.
    if (state.attached) {
        log_line('I', "detaching from QEV_STARTUP");
        qe_exit(0);
        state.attached = false;
    }
    // The application's name and instance are set before the attach; op_init itself always gets
    // the fixed "QEV"/"QEV_STARTUP" pair.
    qe_setconfig("QEV_APPL_NAME", name.c_str());
    qe_setconfig("QEV_APPL_INSTANCE", instance.c_str());
    const int32_t status = attach_startup();
    state.last_status = status;
    state.Note(status);
    // After a failed attach, attached stays false and neither the dispatcher nor the monitor is
    // started for this application.
    if (status != 0) {
        log_line('E', format_text("op_init(%s, %s) for appl %s, inst %s failed", "QEV", "QEV_STARTUP", name.c_str(),
                                  instance.c_str()));
        return status;
    }
    state.attached = true;
    state.any_attached = true;
    bool dispatcher = true, monitor = true;
    read_autostart(&dispatcher, &monitor);
    // The start results only feed state.failure; the return value stays the attach status, so a
    // failed start does not stop later applications.
    if (dispatcher) state.Note(run_command_line(start_line("QEV_DISPATCHER").c_str()));
    if (monitor) state.Note(run_command_line(start_line("QEV_MONITOR").c_str()));
    return status;
}

// Items "NAME[_INSTANCE]" separated by ','.
std::vector<std::pair<std::string, std::string>> application_list(const std::string& text) {
    std::vector<std::pair<std::string, std::string>> items;
    size_t start = 0;
    // Using "<=" lets the text after the last comma, even when empty, be read as an item. Example:
    // "app1_a, ,app2" gives ("APP1","A") and ("APP2",""), and the blank item is skipped.
    while (start <= text.size()) {
        size_t end = text.find(',', start);
        if (end == std::string::npos) end = text.size();
        std::string item = text.substr(start, end - start);
        start = end + 1;
        const size_t first = item.find_first_not_of(" \t");
        if (first == std::string::npos) continue;
        item = item.substr(first, item.find_last_not_of(" \t") - first + 1);
        // The split is at the first underscore, so "MY_APP_X" gives ("MY","APP_X").
        const size_t underscore = item.find('_');
        if (underscore == std::string::npos) {
            items.emplace_back(upper(item), "");
        } else {
            items.emplace_back(upper(item.substr(0, underscore)), upper(item.substr(underscore + 1)));
        }
    }
    return items;
}

}  // namespace

void read_autostart(bool* start_dispatcher, bool* start_monitor) {
    *start_dispatcher = true;
    *start_monitor = true;
    char value[64] = "";
    // If the setting cannot be read, both processes stay enabled.
    if (qe_getconfig("/QEV_STARTUP_AUTOSTART", "BOTH", value, sizeof value) != 0) return;
    const std::string setting = upper(value);
    if (setting == "BOTH") return;
    if (setting == "QEV_MONITOR" || setting == "MONITOR") {
        *start_dispatcher = false;
        log_line('L', "QEV_STARTUP: Only autostart QEV_MONITOR");
    } else if (setting == "QEV_DISPATCHER" || setting == "DISPATCHER") {
        *start_monitor = false;
        log_line('L', "QEV_STARTUP: Only autostart QEV_DISPATCHER");
    } else {
        *start_dispatcher = false;
        *start_monitor = false;
        log_line('L', "QEV_STARTUP: Start neither QEV_DISPATCHER, nor QEV_MONITOR");
    }
}

int32_t startup_main(const std::string& application, const std::string& instance) {
    qe_setconfig("QEV_EXIT_ON_EXIT", "NO");
    // A positive current slot means the process was already attached when it entered.
    const bool attached_at_entry = qe::process_identity().current_slot > 0;
    StartupState state;
    state.attached = attached_at_entry;
    if (!attached_at_entry) {
        const int32_t status = attach_startup();
        if (status != 0) return status;
        state.attached = true;
    }
    qe_setmode(QE_MODE_SERVER);

    if (!application.empty()) {
        const int32_t status = start_application(application, instance, state);
        // With a single application, a failed attach is returned at once. A failed dispatcher or
        // monitor start only shows in state.failure, which this path never returns.
        if (status != 0) return status;
        qe_exit(status);
        state.attached = false;
    } else {
        char list[1024] = "";
        int32_t status = qe_getconfig("QEV_STARTUP_APPL", nullptr, list, sizeof list);
        // If the setting is not configured, the key is looked up in qev_startup.ini under the
        // "dat" root directory. An empty value, or one that merely repeats the key name, counts as
        // not found.
        if (status == QE_CONFIG_NOT_FOUND) {
            char dat[64] = "";
            status = op_get_root_dir("dat", dat, sizeof dat);
            if (status == 0) {
                char value[1024] = "";
                status = op_find_key_in_files(dat, "qev_startup.ini", "QEV_STARTUP_APPL", value, sizeof value);
                if (status == 0 && (value[0] == '\0' || upper(value) == "QEV_STARTUP_APPL"))
                    status = QE_CONFIG_NOT_FOUND;
                if (status == 0) snprintf(list, sizeof list, "%s", value);
            }
        }
        if (status != 0) {
            log_line('I', "configuration not set for startup (QEV_STARTUP_APPL)");
        } else {
            // Applications are attached one after another. A failure in one does not stop the
            // loop, and its status reaches the result only through state.failure.
            for (const auto& [name, inst] : application_list(list)) start_application(name, inst, state);
        }
        if (state.any_attached && state.attached) {
            qe_exit(state.last_status);
            state.attached = false;
        }
    }
    // The startup attachment was given up for the applications, so it is restored under the name
    // "QEV" with an empty instance.
    if (attached_at_entry && state.any_attached) {
        qe_setconfig("QEV_APPL_NAME", "QEV");
        qe_setconfig("QEV_APPL_INSTANCE", "");
        if (attach_startup() == 0) {
            log_line('I', "reattaching to QEV_STARTUP");
        } else {
            log_line('E', "Failed to reattach to QEV_STARTUP");
        }
    }
    // The first failed attach or start of the list path, or 0 when none failed.
    return state.failure;
}

int32_t startup_switch(const std::string& switch_application, const std::string& switch_instance,
                       const std::string& application, const std::string& instance) {
    qe::log_set_lifecycle_level('L');
    const bool given = !switch_application.empty();
    if (given) {
        qe_setconfig("QEV_APPL_NAME", switch_application.c_str());
        qe_setconfig("QEV_APPL_INSTANCE", switch_instance.c_str());
    }
    // A given switch application replaces both the application and the instance, and either one is
    // uppercased before use.
    return startup_main(upper(given ? switch_application : application), upper(given ? switch_instance : instance));
}
