// Attach, detach, exit and the exit handler (see attach.h).
#include "attach/attach.h"

#include <strings.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "base/status.h"
#include "commands/command_send.h"
#include "commands/command_thread.h"
#include "commands/default_commands.h"
#include "events/event_send.h"
#include "events/process_end.h"
#include "log/memlog_area.h"
#include "logging/memlog_client.h"
#include "objects/yot_objects.h"
#include "params/param_api.h"
#include "attach/attach_texts.h"
#include "process/process_facility.h"
#include "settings/attach_config.h"
#include "settings/config_cache.h"
#include "settings/config_hooks.h"
#include "settings/config_lookup.h"
#include "drumvelle_common/str_util.h"
#include "gen_op_api.h"
#include "logging/log_writer.h"
#include "mib/mib_manager.h"
#include "mib/mib_message_table.h"
#include "mib/mib_parameter.h"
#include "mib/mib_records.h"
#include "platform/process.h"
#include "process/module_callbacks.h"
#include "oal/oal.h"
#include "base/process_identity.h"
#include "process/process_modes.h"
#include "process/process_slots.h"
#include "attach/runtime_wiring.h"
#include "platform/named_object.h"
#include "log/qev_logfile_backend_handle.h"
#include "base/qev_trace.h"

namespace qe {
namespace {

constexpr uint32_t kResetMarker = 19870214;
// How long the exit handler waits for the command thread to end.
constexpr int32_t kExitThreadWaitMs = 2000;

// ---- wiring of the log writer and the configuration to this process ----

char severity_setting(const char* name, const char* def, char fallback) {
    std::string value;
    config_text(name, def, &value, 127);
    value = str_upper(value);
    if (value.empty()) return fallback;
    if (std::strchr("FEWSID", value[0]) != nullptr) return value[0];
    if (std::strncmp("NONE", value.c_str(), value.size()) == 0) return ' ';
    if (std::strncmp("ALL", value.c_str(), value.size()) == 0) return 'D';
    op_log('L', 0, "Bad value specified for %s: %s (use F,E,W,S,I or D)", name, value.c_str());
    return fallback;
}

int32_t number_setting(const char* name, const char* def, int32_t fallback, bool* found = nullptr) {
    std::string value;
    int32_t status = config_text(name, def, &value, 63);
    if (found != nullptr) *found = status_success(status);
    return status_success(status) ? config_number(value) : fallback;
}

// The exit handler: detaches a process that ends without qe_exit.
void exit_handler() {
    CProcessIdentity& id = process_identity();
    if (mib_view_of(kCurrentMibIndex) == nullptr || id.current_slot < 1) return;
    CMibProcess* p = process_record(kCurrentMibIndex, id.current_slot);
    if (p != nullptr && p->GetPid() == static_cast<int32_t>(getpid())) {
        op_log('L', 0, "exit via default exit handler");
        op_detach_process(kCurrentMibIndex, id.current_slot, kStatusExitWithoutDetach);
    } else {
        id.current_slot = 0;
    }
    // The MIB stays mapped: the command thread may still be reading it. Give
    // it a bounded time to end.
    command_thread_close(kExitThreadWaitMs);
}

void register_exit_handler() {
    static std::once_flag once;
    std::call_once(once, [] { std::atexit(exit_handler); });
}

std::string version_numbers(const std::string& client_version) {
    int32_t v[4] = {0, 0, 0, 0};
    parse_version(client_version.c_str(), v);  // numbers not read stay 0
    char text[64];
    std::snprintf(text, sizeof text, "%d.%d.%d.%d", v[0], v[1], v[2], v[3]);
    return text;
}

}  // namespace

void attach_ensure_reset() {
    if (attach_state().marker == kResetMarker) return;
    attach_state().marker = kResetMarker;
    wire_runtime();
    process_identity().Reset();
    SelectMib(-1);
    log_writer().SetDefaults();
    config_cache().Reset();
}

int32_t op_check_root() {
    config_detect_root();
    char root[256] = {0};
    int32_t status = qe_getconfig("QEV_ROOT", nullptr, root, sizeof root);
    if (!status_success(status) || root[0] == '\0') {
        op_log('L', 0, "Missing environment <%s>", "QEV_ROOT");
        return kStatusRootMissing;
    }
    return 0;
}

}  // namespace qe

namespace qe {
namespace {

// Node name from the system, cut at '.' and ':', at most 20 characters.
void read_node_name() {
    NodeRecord& node = node_record();
    char buffer[256] = {0};
    std::string name;
    int32_t status = oal_get_node_name(buffer, sizeof buffer, 1);
    if (status != 0) {
        op_log('L', 0, "Error(%i) from TCPIP node name", status);
        name = "UnknownNode";
        op_log('L', 0, "Running without node name using %s", name.c_str());
    } else {
        name = buffer;
        const std::string whole = name.substr(0, std::min(name.find('.'), name.find(':')));
        name = node_name_from_host(name);
        if (whole.size() > name.size())
            op_log('W', 0, "QEV_INFOTRUNCATED - Node name too long (max %i): %s", 20, whole.c_str());
    }
    node.raw_node_name = name;
    node.node_name = str_upper(name);
}

// Finds the slot this process takes, under the MIB mutex.
int32_t search_slot(const mib::MibView& view, const std::string& name, int32_t instance, int32_t instance_given,
                    qe_command_callback_t callback, qe_log_hook_t hook) {
    CProcessIdentity& id = process_identity();
    const int32_t pid = static_cast<int32_t>(getpid());
    for (int32_t slot = 1; slot <= view.counts().processes; ++slot) {
        CMibProcess* p = view.process(slot);
        if (p == nullptr || p->IsFree() || p->GetName() != name) continue;
        bool alive = process_alive(p->GetPid());
        bool candidate = p->instance_ == instance ||
                         (instance_given < 0 && (!alive || (p->GetPid() != pid && p->GetMode() == kModeStarting)));
        if (!candidate) continue;
        int32_t mode = p->GetMode();
        bool take = mode == kModeStarting || mode == kModeStopped || mode == kModeAlarm || mode == kModeTerminated ||
                    (mode == kModeUnmanaged && p->GetPid() == pid) || !alive ||
                    (p->instance_ == instance && p->GetPid() == pid);
        if (!take) {
            id.current_slot = slot;
            return kStatusSlotTaken;
        }
        op_tell_untold_end(kCurrentMibIndex, slot);
        p->Define(name.c_str(), instance, callback, hook, true, false);
        op_log(qev_trace_interaction, 0,
               "Defined new process in slot %d previously used by smilar process: prc %s, inst %d, no "
               "slot reset",
               slot, name.c_str(), instance);
        id.current_slot = slot;
        return 0;
    }
    // The last slots are kept for the command tool, which takes them first
    // (searching from the end) and leaves the others to the application.
    const int32_t count = view.counts().processes;
    const int32_t last = attach_state().command_tool ? count : mib::application_slots(view.counts());
    for (int32_t n = 1; n <= last; ++n) {
        const int32_t slot = attach_state().command_tool ? count + 1 - n : n;
        CMibProcess* p = view.process(slot);
        if (p == nullptr || !p->IsFree()) continue;
        p->Define(name.c_str(), instance, callback, hook, true, true);
        op_log(qev_trace_interaction, 0, "Defined new process in slot %d: prc %s, inst %d, slot reset", slot,
               name.c_str(), instance);
        id.current_slot = slot;
        return 0;
    }
    id.current_slot = 0;
    return 0;
}

// The instance an automatic attach takes.
int32_t automatic_instance(const std::string& name) {
    int32_t slot = op_find_process(kCurrentMibIndex, name, -2);
    CMibProcess* p = process_record(kCurrentMibIndex, slot);
    if (slot == 0 || p == nullptr) return 1;
    int32_t pid = p->GetPid();
    if (!process_alive(pid)) return p->instance_;
    if (pid == static_cast<int32_t>(getpid())) return p->instance_;
    return p->instance_ + 1;
}

void release_mib_mutex(int32_t index, const char* text) {
    int32_t status = mib_unlock(index);
    if (status != 0) op_log('L', kStatusMutexNotReleased, text, status);
}

// What the phases of an attach hand on to each other.
struct AttachRun {
    // The caller's arguments.
    const char* subsystem = nullptr;
    const char* program = nullptr;
    int32_t instance_given = 0;
    qe_command_callback_t callback = nullptr;
    qe_log_hook_t log_hook = nullptr;

    int32_t pid = static_cast<int32_t>(getpid());
    std::string name;         // the checked process name, upper case
    bool automatic = false;   // the instance is chosen from the live ones
    int32_t status = 0;       // the attach's result so far
    int32_t lock_index = -1;  // descriptor whose MIB mutex is held, -1 none
    const mib::MibView* view = nullptr;
    std::string log_name;
    int32_t log_status = 0;
    std::string cut_application_name;  // QEV_APPL_NAME as given, when cut to 7
};

// Who the process is: a slot that is no longer its own is given up, the
// library state is reset once, and the names, the instance and the
// application are settled. 0, or the status that ends the attach.
int32_t identify(AttachRun& run) {
    CProcessIdentity& id = process_identity();
    NodeRecord& node = node_record();
    if (id.current_slot > 0) {
        CMibProcess* p = process_record(kCurrentMibIndex, id.current_slot);
        if (p == nullptr || p->GetPid() != run.pid) {
            attach_state().marker = 0;
            id.current_slot = 0;
        }
    }
    if (op_check_root() != 0) return kStatusRootMissing;
    attach_ensure_reset();

    std::string value;
    config_text("QEV_LOG_TO_STDOUT", "TRUE", &value, 63);
    if (str_is_true(value.c_str()) == 0) log_writer().console = false;

    if (run.program == nullptr) {
        op_log('E', 0, "QEV_MISSINGARG - No program name given");
        return kStatusNoProgramName;
    }
    attach_state().command_tool = strcasecmp(run.program, "QEV_CMD") == 0;
    if (attach_state().command_tool) config_set_cache_flag(false);
    if (strcasecmp(run.program, "ZEP_PROXY") == 0) attach_state().proxy = true;
    attach_state().startup_attach = strcasecmp(run.program, "QEV_STARTUP") == 0;

    read_node_name();
    std::string version;
    read_version_file(&version);
    node.version = version.substr(0, 7);

    CheckedNames names = op_check_names(run.program, run.subsystem, true);
    if (!names.ok) {
        op_log('E', 0, "QEV_MISSINGARG - No program name given");
        return kStatusNoProgramName;
    }
    id.SetSubsystem(names.subsystem.c_str());
    id.SetGivenName(names.process_name.c_str());
    id.SetProcessName(names.process_name.c_str());
    run.name = id.process_name_upper;

    const int32_t given = run.instance_given;
    run.automatic = given < -2 || given > kMaxInstance;
    if (run.automatic)
        op_log('W', 0, "QEV_INFOTRUNCATED - Process instance out of bounds: %d [min=-2, max=%d]", given, kMaxInstance);
    if (given < 0) run.automatic = run.automatic || given == -2;
    id.SetInstance(given == -2 || run.automatic ? kMaxInstance : given);

    config_text("QEV_APPL_NAME", nullptr, &value, 255);
    std::string given_name;
    if (value.empty() || value.size() > 7) {
        given_name = value;
        value = value.empty() ? "MYAPP" : value.substr(0, 7);
        qe_setconfig("QEV_APPL_NAME", value.c_str());
    }
    node.application = str_upper(value);
    config_text("/QEV_APPL_INSTANCE", "", &value, 255);
    node.appl_instance = str_upper(value).substr(0, 7);
    if (given_name.size() > 7) run.cut_application_name = given_name;
    return 0;
}

// The attach's line for a MIB that could be neither connected nor created;
// the lines before it (from the MIB layer) name the directory and the
// system's error where one caused it.
void log_mib_failure(int32_t status) {
    switch (status) {
        case kStatusMibTableFull:
            op_log('E', status, "Failed to connect to MIB. Max number of applications already connected.");
            break;
        case kStatusMibCorrupt:
            op_log('E', status, "Error connecting to the MIB - MIB might be corrupt.");
            break;
        case kStatusMibOtherLayout:
            op_log('E', status,
                   "Error connecting to the MIB - MIB is of other version than the QE API shared "
                   "library.");
            break;
        case kStatusMibNotOpened:
            op_log('E', status, "Error connecting to the MIB - its shared memory could not be opened or created in %s.",
                   platform::ipc_dir().c_str());
            break;
        default:
            op_log('E', status, "Error connecting to the MIB");
            break;
    }
}

// Connects to the application's MIB, or creates it. The MIB mutex is held
// on the application's descriptor from here until the slot is settled,
// unless no descriptor could be had. A failure releases it and is the
// attach's result (false).
bool connect_or_create_mib(AttachRun& run) {
    CProcessIdentity& id = process_identity();
    const NodeRecord& node = node_record();
    int32_t index = -1;
    int32_t status = ConnectMib(node.application.c_str(), node.appl_instance.c_str(), &index, true);
    if (status != kStatusMibTableFull)
        AllocateMibDescriptor(node.application.c_str(), node.appl_instance.c_str(), &run.lock_index);
    if (status == 0) {
        SelectMib(index);
    } else if (status == kStatusMibMissing) {
        status = CreateMib(node.application.c_str(), node.appl_instance.c_str(), &index);
        if (status == 0 && attach_state().startup_attach) SelectMib(index);
    }
    if (status != 0) {
        log_mib_failure(status);
        SelectMib(-1);
        id.SetInstance(-1);
    }

    std::string value;
    config_text("QEV_DEBUG", "FALSE", &value, 255);
    if (!value.empty() && qev_trace_table() != nullptr) qev_trace_table()->Set(value, true);

    if (status == 0 && (run.instance_given < 0 || run.automatic)) id.SetInstance(automatic_instance(run.name));
    run.status = status;
    if (!status_success(status)) {
        if (run.lock_index >= 0)
            release_mib_mutex(run.lock_index, "Failed to release mutex after MIB map fail, res = %d");
        return false;
    }
    return true;
}

// Finds the slot the process takes (still under the MIB mutex).
void claim_slot(AttachRun& run) {
    CProcessIdentity& id = process_identity();
    run.view = mib_view_of(kCurrentMibIndex);
    if (id.current_slot <= 0 && run.view != nullptr)
        run.status = search_slot(*run.view, run.name, id.instance, run.instance_given, run.callback, run.log_hook);
    id.response_id = id.current_slot;
}

// Opens the process's log. A process refused its slot logs into a file of
// its own; the command tool opens none. The tool still takes its capture
// flag from the settings: left at its default (on until the settings are
// read) it would copy the tool's log lines into a standard output that is a
// disk file, after -silent or QEV_LOG_TO_STDOUT=NO too, among the answers.
void open_log(AttachRun& run) {
    if (attach_state().command_tool) {
        log_writer().ReadCaptureSetting();
        return;
    }
    const CProcessIdentity& id = process_identity();
    const NodeRecord& node = node_record();
    LogWriter::NameParts parts{node.application, node.appl_instance, id.subsystem_upper,
                               run.name,         node.node_name,     id.instance};
    CMibProcess* rec = process_record(kCurrentMibIndex, id.current_slot);
    if (run.status == kStatusSlotTaken) {
        op_make_logfile_name(parts.application.c_str(), parts.appl_instance.c_str(), parts.subsystem.c_str(),
                             run.name.c_str(), id.instance, node.node_name.c_str(), &run.log_name);
        size_t ext = run.log_name.rfind(".log");
        run.log_name.insert(ext == std::string::npos ? run.log_name.size() : ext, "_pid" + std::to_string(run.pid));
    } else if (rec != nullptr) {
        if (op_get_logfile_name(kCurrentMibIndex, id.current_slot, run.lock_index >= 0, &run.log_name) != 0)
            run.log_name = rec->GetLogfileName();
    }
    run.log_status = log_writer().Open(run.log_name, parts);
    run.log_name = log_writer().backend().GetFileName();
}

// Sets up the claimed slot's record (messages, parameters, log file name,
// mode, facility) and releases the MIB mutex.
void settle_slot(AttachRun& run) {
    const CProcessIdentity& id = process_identity();
    if (run.status == 0) {
        CMibProcess* rec = process_record(kCurrentMibIndex, id.current_slot);
        if (rec == nullptr) {
            run.status = kStatusNoRoom;
            op_log('L', run.status, "No space for process %s (/QEV_PROCESSES=%d)", run.name.c_str(),
                   run.view != nullptr ? mib::application_slots(run.view->counts()) : 0);
        } else {
            // What the slot's previous holder left of its commands goes; its
            // events stay for the event reader, under their own origin.
            mib::delete_holder_messages(*run.view, id.current_slot);
            if (!id.registration_attach) param_start_afresh(kCurrentMibIndex, id.current_slot);
            if (!attach_state().command_tool)
                op_store_logfile_name(kCurrentMibIndex, id.current_slot, run.log_name.c_str());
            rec->SetMode(run.instance_given == -1 ? kModeUnmanaged : 2);
            if (!attach_state().command_tool) run.status = op_set_facility(id.current_slot, nullptr);
        }
    }
    if (run.lock_index >= 0) release_mib_mutex(run.lock_index, " when released, status=%i");
}

// Reads the settings of an attached process into the library and its
// record. A failed attach gives up its slot. True when the attach ends here
// (the command tool keeps no slot and needs nothing further).
bool apply_settings(AttachRun& run) {
    CProcessIdentity& id = process_identity();
    char image[128] = {0};
    attach_state().image_version = oal_get_image_version(image) == 0 ? std::string(image) : "0.0.0";
    id.image_version = attach_state().image_version;

    if (run.status != 0) {
        id.current_slot = 0;
        return false;
    }
    attach_state().command_wait = number_setting("/QEV_CMD_MAX_WAIT", "20", 20);
    if (attach_state().command_tool) {
        id.current_slot = 0;
        id.SetInstance(-1);
        return true;
    }
    std::string value;
    config_text("/QEV_CACHE_CONFIG", "TRUE", &value, 63);
    attach_state().cache_config = str_is_true(value.c_str()) != 0;
    config_set_cache_flag(attach_state().cache_config);
    if (run.instance_given != -1) install_builtin_modules();
    CMibProcess* rec = process_record(kCurrentMibIndex, id.current_slot);
    char log_sev = severity_setting("/QEV_PROC_LOG_SEV", "I", 'I');
    char evt_sev = severity_setting("/QEV_PROC_EVT_SEV", "E", 'E');
    if (rec != nullptr) {
        rec->SetLogSeverity(log_sev);
        rec->SetEventSeverity(evt_sev);
    }
    const int32_t name_status = config_text("/QEV_LOGFILENAME", nullptr, &value, 255);
    if (name_status == kStatusValueCut) {
        op_log('L', name_status, "Log file name given by /QEV_LOGFILENAME is longer than 255 characters, not stored");
    } else if (status_success(name_status)) {
        if (rec != nullptr) op_store_logfile_name(kCurrentMibIndex, id.current_slot, value.c_str());
        op_log('L', 0, "Log file name (%s) given by process, stored!", value.c_str());
    }
    bool found = false;
    int32_t wait = number_setting("/QEV_PROC_MAX_WAIT", "10", 10, &found);
    if (found) attach_state().process_wait = wait == 0 ? 10 : wait;
    int32_t history = number_setting("/QEV_LOG_HISTORY", nullptr, 0, &found);
    if (found) {
        log_create_history(history);
        char flush = evt_sev;
        if (status_success(config_text("/QEV_LOG_HISTORY_FLUSH_SEV", nullptr, &value, 63)) && !value.empty())
            flush = value[0];
        else
            op_log('L', 0, "Configuration QEV_LOG_HISTORY_FLUSH_SEV is not set, defaults to %c", flush);
        if (rec != nullptr) rec->SetHistoryFlushSeverity(flush);
    }
    return false;
}

// Starts the command thread of an attached, managed process once; an
// unmanaged process (instance -1) gives up its slot instead.
void start_command_thread(AttachRun& run) {
    if (run.status != 0) return;
    CProcessIdentity& id = process_identity();
    const NodeRecord& node = node_record();
    if (run.instance_given != -1 && !id.has_command_thread && !id.registration_attach) {
        std::string thread_name = command_event_name(node.application, node.appl_instance, id.current_slot);
        if (command_thread_start(thread_name.c_str()) != 0) {
            op_log('L', 0, "Failed to create callback named %s", thread_name.c_str());
            run.status = kStatusThreadNotCreated;
            id.current_slot = 0;
        } else {
            id.has_command_thread = true;
            id.SetCommandThreadName(thread_name.c_str());
        }
    } else if (run.instance_given == -1) {
        op_log(qev_trace_interaction, 0, "Unmanaged process in slot %i instance %i", id.current_slot, id.instance);
        id.current_slot = 0;
        id.SetInstance(-1);
    }
}

// Memory logging, for every program but the memory logger itself.
void start_memory_logging(const AttachRun& run) {
    if (strcasecmp(run.program, "QEV_LOGGER") == 0) return;
    const CProcessIdentity& id = process_identity();
    int32_t area = memlog_area_number(run.name.c_str());
    if (area > 0) {
        if (!id.registration_attach) op_log('L', 0, "Process will log through shared memory.");
        int32_t mem_status = memlog_attach_number(area);
        if (mem_status == kStatusSharedMemoryFailed)
            op_log('W', kStatusPeerNotReady, "Using normal logging.");
        else if (mem_status != 0)
            op_log('E', 0,
                   "Process failed to initiate memory logging - Logger not running?. Using normal "
                   "logging.");
    } else {
        op_log(qev_trace_memlogging, 0, "Process will log to file directly.");
    }
    if (run.instance_given != -1) module_callbacks().Add("QEV_MEMLOG", 0, qev_memlog_client_cb);
}

// Settings every attach reads, attached or not: event limits, repeat
// interval, the parameters' always-update flag and the date texts.
void apply_process_settings(const AttachRun& run) {
    NodeRecord& node = node_record();
    bool found = false;
    int32_t max_events = number_setting("/QEV_MAX_EVENTS", nullptr, 0, &found);
    if (!found) max_events = run.name == "ZEP_PROXY" ? 1000 : run.name == "QEV_MONITOR" ? 100 : 10;
    attach_state().max_events = max_events;
    int32_t max_start = number_setting("/QEV_MAX_START_EVENTS", "10", 10);
    attach_state().max_start_events = max_start;
    event_set_limit(max_events);
    event_reset_state();

    log_set_repeat_interval(number_setting("/QEV_REPEAT_EVENT", "60", 60));
    std::string value;
    config_text("/QEV_REPORT_PAR_ALWAYS_UPDATE", "FALSE", &value, 63);
    // Only the word TRUE turns this on (not the other true words).
    attach_state().parameters_always_update = strcasecmp(value.c_str(), "TRUE") == 0;
    param_set_always_update(attach_state().parameters_always_update);
    std::string next_date, date;
    config_text("/QEV_NEXT_DATE", "999999", &next_date, 63);
    config_text("/QEV_DATE", "999999", &date, 63);
    node.next_date = next_date.substr(0, 9);
    node.date = date.substr(0, 7);
    set_date_texts(node.date, node.next_date);
}

// The attach's result line in the log and the header each new log file
// starts with; the log's flush timer starts.
void write_header_line(const AttachRun& run) {
    const CProcessIdentity& id = process_identity();
    const NodeRecord& node = node_record();
    const int32_t pid = run.pid;
    const int32_t status = run.status;
    attach_state().client_version = attach_state().image_version;
    if (run.log_status != 0)
        qe_log(0, kStatusLogNotOpened, "log=%s, error=%i", log_writer().backend().GetFileName().c_str(),
               run.log_status);

    std::string header;
    if (!id.registration_attach) {
        std::string numbers = version_numbers(attach_state().client_version);
        CMibDescriptor* d = mib_get_descriptor(kCurrentMibIndex);
        std::string mapping = d != nullptr ? d->section_name_ : "";
        std::string file = log_writer().backend().GetFileName();
        const char* os = "LINUX";
        if (status == 0 && run.instance_given != -1) {
            register_exit_handler();
            op_log(log_lifecycle_level(), 0,
                   "Process (%s %d PID 0x%x (%d)) successfully connected to MIB (%s) for instance (%s) "
                   "in slot %d (shared obj version %s), log file: %s, image version: %s on %s",
                   run.name.c_str(), id.instance, pid, pid, mapping.c_str(), node.appl_instance.c_str(),
                   id.current_slot, numbers.c_str(), file.c_str(), attach_state().client_version.c_str(), os);
            // Only the first 7 characters name the MIB, so every application
            // whose name starts with them shares it.
            if (!run.cut_application_name.empty())
                op_log('W', 0,
                       "QEV_APPL_NAME %s is cut to its first 7 characters: the process uses the MIB %s, shared by "
                       "every application whose name starts with %s",
                       run.cut_application_name.c_str(), mapping.c_str(), node.application.c_str());
            char text[2048];
            std::snprintf(text, sizeof text,
                          "Process (%s %d PID 0x%x (%d)) in MIB (%s)\nin slot %d (shared obj version "
                          "%s) switched logfile, log file:\n%s,\nimage version: %s on %s\n",
                          run.name.c_str(), id.instance, pid, pid, mapping.c_str(), id.current_slot, numbers.c_str(),
                          file.c_str(), attach_state().client_version.c_str(), os);
            header = text;
        } else if (status != 0) {
            op_log('L', status,
                   "Error %d when trying to connect process (%s %d PID 0x%x (%d)) to MIB (%s) for "
                   "instance (%s) (shared obj version %s), log file: %s, image version: %s on %s",
                   status, run.name.c_str(), id.instance, pid, pid, mapping.c_str(), node.appl_instance.c_str(),
                   numbers.c_str(), file.c_str(), attach_state().client_version.c_str(), os);
            char text[2048];
            std::snprintf(text, sizeof text,
                          "Process (%s %d PID 0x%x (%d)) in MIB (%s)\n(shared obj version %s) switched "
                          "logfile, log file:\n%s,\nimage version: %s on %s\n",
                          run.name.c_str(), id.instance, pid, pid, mapping.c_str(), numbers.c_str(), file.c_str(),
                          attach_state().client_version.c_str(), os);
            header = text;
        }
    }
    log_writer().backend().SetHeader(header.c_str());
    log_writer().backend().StartFlushTimer();
    if (attach_state().max_events != 10) op_log('I', 0, "Value of QEV_MAX_EVENTS set to %d", attach_state().max_events);
}

}  // namespace
}  // namespace qe

extern "C" {

int32_t op_init(const char* subsystem, const char* program, int32_t instance_given, qe_command_callback_t callback,
                qe_log_hook_t log_hook) {
    using namespace qe;
    wire_runtime();
    // A log that reaches a file-size limit fails its writes instead of
    // ending the process.
    platform::ignore_file_size_signal();
    if (qev_trace_table() == nullptr) qev_trace_table_create();
    if (command_thread_is_current()) return kStatusOnCommandThread;

    AttachRun run;
    run.subsystem = subsystem;
    run.program = program;
    run.instance_given = instance_given;
    run.callback = callback;
    run.log_hook = log_hook;
    if (int32_t refused = identify(run); refused != 0) return refused;
    if (!connect_or_create_mib(run)) return run.status;
    claim_slot(run);
    open_log(run);
    settle_slot(run);
    if (apply_settings(run)) return 0;
    start_command_thread(run);
    start_memory_logging(run);
    apply_process_settings(run);
    write_header_line(run);
    return run.status;
}

int32_t qe_init(const char* subsystem, const char* program, int32_t instance, qe_command_callback_t callback) {
    return op_init(subsystem, program, instance, callback, nullptr);
}

int32_t op_program_init(const char* program, int32_t instance, qe_command_callback_t callback) {
    using namespace qe;
    CProcessIdentity& id = process_identity();
    if (id.current_slot > 0) {
        CMibProcess* p = process_record(kCurrentMibIndex, id.current_slot);
        if (p == nullptr || p->GetPid() != static_cast<int32_t>(getpid())) {
            attach_state().marker = 0;
            id.current_slot = 0;
        }
    }
    attach_ensure_reset();
    id.SetGivenName(program);
    std::string subsystem = id.subsystem_upper;
    if (program != nullptr) {
        const char* underscore = std::strchr(program, '_');
        if (underscore != nullptr) subsystem = str_upper(std::string(program, underscore - program));
    }
    id.SetInstance(instance);
    qe_command_callback_t cb = callback != nullptr ? callback : command_thread_default_handler;
    std::string given = id.given_name_upper;
    return op_init(subsystem.c_str(), program != nullptr ? given.c_str() : nullptr, id.instance, cb, nullptr);
}

}  // extern "C"

namespace qe {

void op_detach_process(int32_t /*mib_index*/, int32_t slot, int32_t status) {
    CProcessIdentity& id = process_identity();
    yot_stop_clean_up_timer();
    if (slot >= 1) {
        // The record is written under the MIB mutex: the monitor and the
        // command tool read it at the same time.
        {
            CQEVMIBLock lock(kCurrentMibIndex, __FILE__, __LINE__);
            CMibProcess* p = process_record(kCurrentMibIndex, slot);
            if (p != nullptr) p->SetExitStatus(status_success(status) ? 0 : status);
        }
        char text[257] = {0};
        if (qe_msgtext(status, text, sizeof text) == 0 && text[0] != '\0')
            op_log(log_lifecycle_level(), 0, "%s instance %d terminates with status %d, message:\n %s",
                   id.process_name_upper.c_str(), id.instance, status, text);
        else
            op_log(log_lifecycle_level(), 0, "%s instance %d terminates with status %d", id.process_name_upper.c_str(),
                   id.instance, status);
        id.current_slot = 0;
    } else if (mib_view_of(0) != nullptr) {
        CQEVMIBLock lock(0, __FILE__, __LINE__);
        const mib::MibView* view = mib_view_of(0);
        const int32_t pid = static_cast<int32_t>(getpid());
        for (int32_t s = op_find_pid_slot(0, pid, 1); s > 0;) {
            op_log(qev_trace_configuration, 0, "Remove unmanaged proc, slot=%d,pid=%x", s, pid);
            CMibProcess* p = view->process(s);
            int32_t next_from = s + 1;
            if (p != nullptr && p->GetMode() == kModeUnmanaged) {
                p->Init();
                mib::delete_holder_messages(*view, s);
                next_from = s;
            }
            s = view->process(next_from) != nullptr ? op_find_pid_slot(0, pid, next_from) : 0;
        }
    }

    log_writer().backend().Close();
    command_thread_close(0);
    id.has_command_thread = false;
    id.command_thread_name.clear();
    module_callbacks().Clear();
    clear_cached_config();
    qev_trace_table_delete();
}

}  // namespace qe

extern "C" {

void op_exit_int(int32_t status) {
    qe::op_detach_process(kCurrentMibIndex, qe::process_identity().current_slot, status);
}

void op_exit(int32_t status) {
    using namespace qe;
    std::string value;
    bool exit_flag =
        status_success(config_text("/QEV_EXIT_ON_EXIT", "NO", &value, 63)) && str_is_true(value.c_str()) != 0;
    op_detach_process(kCurrentMibIndex, process_identity().current_slot, status);
    int exit_code = status_success(status) ? 0 : -1;
    if (!exit_flag) return;
    config_text("/QEV_SUPPRESS_EXIT_CODE", "FALSE", &value, 63);
    if (str_is_true(value.c_str()) != 0) {
        op_log(qev_trace_exitcodes, 0,
               "Exit code at QEV_EXIT_ON_EXIT suppressed by QEV_SUPPRESS_EXIT_CODE, exiting with 0");
        exit_code = 0;
    }
    std::exit(exit_code);
}

void qe_exit(int32_t status) { op_exit(status); }

}  // extern "C"
