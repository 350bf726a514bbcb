// The dispatcher process (see dispatcher.h). Its command thread serves one
// command at a time under the dispatcher lock, which the main thread holds
// until the startup command file has run.
#include "control/dispatcher/dispatcher.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "base/exit_code.h"
#include "base/process_identity.h"
#include "base/qev_trace.h"
#include "base/status.h"
#include "commands/cmd_procedure.h"
#include "commands/cmd_routine.h"
#include "commands/command_routing.h"
#include "logging/log_writer.h"
#include "commands/default_commands.h"
#include "drumvelle_common/str_util.h"
#include "gen_op_api.h"
#include "mib/mib_records.h"
#include "oal/oal.h"
#include "process/process_slots.h"
#include "operator/tool_context.h"
#include "operator/tool_language.h"
#include "operator/tool_process.h"
#include "operator/tool_start_stop.h"

namespace {

using qetool::format_text;
using qetool::respond;

// The text goes through "%s", so percent signs in it are logged literally.
void log_line(char severity, const std::string& text) { qe_log(severity, 0, "%s", text.c_str()); }

// Delegates to the framework's default handler for SHOW VERSION.
int32_t show_version(cmd_command_t*) { return op_default_command("SHOW VERSION"); }

// SHOW CONFIGURATION is the command tool's own.
int32_t show_configuration(cmd_command_t*) {
    return cmd_dispatch(tool_verb_table(), tool_verb_count(), "SHOW CONFIGURATION");
}

// Each object name under a verb is paired with the handler for that verb and object.
const cmd_object_t kShowObjects[] = {
    {"VERSION", show_version}, {"CONFIGURATION", show_configuration}, {"COMMANDS", dispatcher_show_commands}};
const cmd_object_t kTerminateObjects[] = {{"PROCESS", dispatcher_terminate_process}};
const cmd_object_t kStopObjects[] = {{"PROCESS", dispatcher_stop_process}};
const cmd_object_t kCreateObjects[] = {{"PROCESS", dispatcher_create_process}};
const cmd_object_t kKillObjects[] = {{"PROCESS", dispatcher_kill_process}};
const cmd_object_t kExecuteObjects[] = {{"COMMAND", dispatcher_execute_command}};

// Expands to a table and its element count, so the counts follow the table sizes.
#define OBJECTS(table) table, static_cast<int32_t>(sizeof table / sizeof table[0])
const cmd_verb_t kDispatcherVerbs[] = {
    {"SHOW", OBJECTS(kShowObjects)}, {"TERMINATE", OBJECTS(kTerminateObjects)},
    {"STOP", OBJECTS(kStopObjects)}, {"CREATE", OBJECTS(kCreateObjects)},
    {"KILL", OBJECTS(kKillObjects)}, {"EXECUTE", OBJECTS(kExecuteObjects)},
};
#undef OBJECTS

// The first value of a keyword, refused when longer than `size` - 1.
int32_t value_of(const cmd_command_t* command, const char* keyword, size_t size, std::string* out) {
    // The buffer holds up to size characters, so a value reaching size characters is seen and
    // refused with kStatusAttributeValueCut. With size 512, up to 511 characters pass.
    std::string buffer(size + 1, '\0');
    int32_t status = cmd_get_value(command, keyword, buffer.data(), static_cast<int32_t>(buffer.size()), 1);
    if (status != 0) return status;
    // Shrinks to the text before the first NUL.
    buffer.resize(std::char_traits<char>::length(buffer.c_str()));
    if (buffer.size() >= size) return kStatusAttributeValueCut;
    *out = buffer;
    return 0;
}

// A slot number of the process table, else -999013.
int32_t slot_of(const std::string& text, int32_t* slot) {
    *slot = 0;
    // Only plain decimal digits pass, so an empty value, a sign or a space is refused before
    // conversion.
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) return kStatusInvalidArgument;
    *slot = qetool::number_of(text.c_str());
    // Slot 0, and any slot with no MIB process record, is refused too.
    if (*slot < 1 || qetool::record_of(0, *slot) == nullptr) return kStatusInvalidArgument;
    return 0;
}

std::string own_name() { return qe::process_identity().process_name_upper; }

void request_terminate() {
    respond(
        format_text("%s instance %d terminating as requested", own_name().c_str(), qe::process_identity().instance));
    // The main loop in dispatcher_main sees this flag within one 200 ms tick and ends.
    qetool::terminate_requested() = true;
}

}  // namespace

// op_init is given this callback. A null text is ignored, a help command lists the commands, and
// anything else is dispatched through the verb table.
int32_t dispatcher_command_callback(char* text) {
    if (text == nullptr) return 0;
    if (cmd_is_help_command(text)) {
        dispatcher_show_commands(nullptr);
        return 0;
    }
    return cmd_dispatch(kDispatcherVerbs, static_cast<int32_t>(sizeof kDispatcherVerbs / sizeof kDispatcherVerbs[0]),
                        text);
}

int32_t dispatcher_show_commands(cmd_command_t*) {
    respond("");
    respond("SHOW VERSION      -- show current version of QEV_DISPATCHER image file");
    respond("SHOW COMMANDS     -- show commands handled by QEV_DISPATCHER (shows this text)");
    respond("STOP PROCESS      -- will only take affect from EMS");
    respond("TERMINATE PROCESS -- stop execution of QEV_DISPATCHER");
    respond("CREATE PROCESS    -- spawns new process");
    respond("");
    return 0;
}

int32_t dispatcher_terminate_process(cmd_command_t*) {
    request_terminate();
    return 0;
}

int32_t dispatcher_stop_process(cmd_command_t*) {
    // Outside patrol mode, STOP PROCESS is refused and only TERMINATE PROCESS ends the dispatcher.
    if (!qetool::patrol_mode()) {
        respond(format_text("Error: %s instance %d terminates only with TERMINATE PROCESS", own_name().c_str(),
                            qe::process_identity().instance));
        return kStatusCommandIncomplete;
    }
    request_terminate();
    return 0;
}

int32_t dispatcher_create_process(cmd_command_t* command) {
    std::string subsystem, image, line, directory, capture, slot_text;
    int32_t slot = 0;
    int32_t status = 0;
    const struct {
        const char* keyword;
        std::string* out;
    } fields[] = {{"SUBSYSTEM", &subsystem},    {"IMAGE", &image},   {"COMMAND", &line}, {"DIRECTORY", &directory},
                  {"CAPTURE_STDOUT", &capture}, {"SLOT", &slot_text}};
    // Stops at the first keyword that is missing, too long or otherwise failing. Its status goes
    // into the error reply, and the remaining strings stay empty.
    for (const auto& field : fields) {
        status = value_of(command, field.keyword, 512, field.out);
        if (status != 0) break;
    }
    if (status == 0) status = slot_of(slot_text, &slot);
    std::string service_value;
    // SERVICE acts as a flag. Any result but a missing keyword, including a value too long, counts
    // as set.
    const bool service = value_of(command, "SERVICE", 512, &service_value) != kStatusAttributeMissing;
    if (status != 0) {
        respond(format_text("Error:(%i) when creating process in slot %i", status, slot));
    } else if (line.size() > qetool::kCommandLineMax) {
        status = kStatusBadValue;
        respond(format_text("Error:(%i) when creating process in slot %i", status, slot));
    } else {
        CMibProcess* record = qetool::record_of(0, slot);
        const std::string name = record ? qetool::record_name(record) : std::string();
        // The slot must hold an in-use record with a name. That name and the record's instance are
        // what the new process is created as.
        if (record == nullptr || record->IsFree() || name.empty()) {
            status = kStatusInvalidArgument;
            log_line('L', format_text("Error retrieving process name in slot %i", slot));
        } else {
            const int32_t instance = record->instance_;
            int32_t pid = 0;
            status = local_create_process(slot, subsystem.c_str(), image.c_str(), line.c_str(), directory.c_str(),
                                          name.c_str(), instance, &pid, service, str_is_true(capture.c_str()) != 0);
            // A negative status is stored on the record. A zero pid is only traced. Otherwise the
            // pid is stored if the record has none, and a record already holding a different pid
            // keeps it, with a reply naming both.
            if (status < 0) {
                record->SetCommandStatus(status);
                respond(format_text("Error:(%i) when creating process %s %i", status, name.c_str(), instance));
            } else if (pid == 0) {
                qetool::trace(qev_trace_commands,
                              format_text("Got process identity zero in dispatcher to update %i", slot));
            } else if (record->GetPid() == 0) {
                record->SetPid(pid);
            } else if (record->GetPid() != pid) {
                respond(format_text("Spawned process pid %d replaced with actual pid %d", pid, record->GetPid()));
            }
        }
    }
    // Logged for every outcome, with the values read so far.
    log_line('L',
             format_text("Create process, status %i, in slot %i, subsystem %s,\nimage %s, directory %s,\ncommand: %s",
                         status, slot, subsystem.c_str(), image.c_str(), directory.c_str(), line.c_str()));
    return status;
}

int32_t dispatcher_kill_process(cmd_command_t* command) {
    std::string slot_text, timeout_text, option_text, service;
    int32_t slot = 0, timeout = 0, options = 0;
    // Each later step runs only while status is still 0, so the first failure is the one returned
    // and logged.
    int32_t status = value_of(command, "SLOT", 64, &slot_text);
    if (status == 0) status = slot_of(slot_text, &slot);
    if (status == 0) {
        CMibProcess* record = qetool::record_of(0, slot);
        if (record == nullptr || record->IsFree()) status = kStatusInvalidArgument;
    }
    if (status == 0) status = value_of(command, "TIMEOUT", 64, &timeout_text);
    if (status == 0) status = value_of(command, "OPTION", 64, &option_text);
    if (status == 0) {
        // SERVICE is optional here. Any failure reading it gives an empty service name.
        if (value_of(command, "SERVICE", 64, &service) != 0) service.clear();
        timeout = qetool::number_of(timeout_text.c_str());
        options = qetool::number_of(option_text.c_str());
        status = local_kill_process(slot, timeout, options, service.c_str(), 0, true);
    }
    log_line('L', format_text("Kill process in slot %i rc=%d, timeout[%i], option_i[%i], service[%s]", slot, status,
                              timeout, options, service.c_str()));
    return status;
}

int32_t dispatcher_execute_command(cmd_command_t* command) {
    std::string text;
    // The STRING value, up to 1023 characters, is handed to do_parse as a command line of its own.
    const int32_t status = value_of(command, "STRING", 1024, &text);
    if (status != 0) return status;
    return do_parse(text.c_str());
}

void dispatcher_switch() {
    qe::log_set_lifecycle_level('L');
    command_flags().print_mode = false;
    qe_setconfig("QEV_CACHE_CONFIG", "FALSE");
    dispatcher_main();
}

void dispatcher_main() {
    int32_t pid = 0;
    oal_get_pid(&pid);
    // The name carries the pid, so each dispatcher process gets its own lock, e.g. pid 4711 gives
    // QEV_DISPATCHER_4711.
    const std::string lock_name = format_text("QEV_DISPATCHER_%u", static_cast<unsigned>(pid));
    oal_lock_t lock = nullptr;
    // A failed create leaves lock null, so commands run without a dispatcher lock. A failed get
    // still hands the lock to the command routine.
    if (oal_create_named_lock(lock_name.c_str(), &lock) != 0 || lock == nullptr) {
        log_line('L', "Failed to create named thread lock: " + lock_name);
        lock = nullptr;
    } else if (oal_get_named_lock(lock) != 0) {
        log_line('L', "Failed to get named thread lock: " + lock_name);
    }
    // Set before op_init, so the lock is in place by the time commands can arrive.
    cmd_routine_set_dispatcher_lock(lock);
    // Cleared so the main loop starts with no terminate request pending.
    qetool::terminate_requested() = false;

    int32_t status = op_init("QEV", "QEV_DISPATCHER", 0, dispatcher_command_callback, nullptr);
    if (status == 0) {
        qe_setmode(QE_MODE_SERVER);
        char file[1024] = "";
        // Runs only when the lookup succeeds and names a non-empty file. The name is passed with
        // an '@' prefix as a command-file reference.
        if (qe_getconfig("/QEV_STARTUP_FILE", nullptr, file, sizeof file) == 0 && file[0] != '\0') {
            log_line('I', format_text("executing startup file %s", file));
            run_command_line((std::string("@") + file).c_str());
        }
        // Released only after the startup file has run. From then on, waiting commands can take
        // the lock.
        if (lock != nullptr && oal_release_named_lock(lock) != 0) {
            log_line('L', "Failed to release named thread lock: " + lock_name);
        }
        // The main loop counts an activity every 10 s; a terminate request
        // is seen within a fifth of a second.
        const int32_t own_slot = qe::process_identity().current_slot;
        int ticks = 0;
        // own_slot is read once, but the record is looked up again on each count, and a missing
        // record is skipped.
        while (!qetool::terminate_requested()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            if (++ticks % 50 == 0) {
                if (CMibProcess* record = qetool::record_of(0, own_slot)) record->CountActivity();
            }
        }
        // The loop ends only on request, which counts as success.
        status = 0;
    } else if (lock != nullptr) {
        oal_release_named_lock(lock);
    }
    // Cleared before the lock is destroyed, so the command routine no longer holds the handle.
    cmd_routine_set_dispatcher_lock(nullptr);
    if (lock != nullptr) oal_destroy_named_lock(lock);
    std::fflush(stdout);
    // qe_exit gets the framework status. The process exit code is derived from it by
    // tool_exit_code.
    qe_exit(status);
    std::exit(tool_exit_code(status));
}
