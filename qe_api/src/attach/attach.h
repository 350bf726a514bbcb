// Attaching a process to the MIB of its application, detaching it, and the
// process-wide attach state (settings read at attach, the initialisation
// marker, the exit handler).
//
// Later parts plug into attach and detach through AttachHandoffs: the
// command thread, the built-in module callbacks, memory logging, parameter
// resets and the event limits. A hand-off that is not set is left out.
#pragma once

#include <cstdint>
#include <string>

#include "qe_api.h"

namespace qe {

struct AttachHandoffs {
    // Creates the callback thread named `name` that runs the command routine
    // on each signal of the process's command event. 0, else a failure.
    int32_t (*start_command_thread)(const char* name) = nullptr;
    // Signals the command thread's exit event; with `wait_ms` above 0 waits at
    // most that long for it to end. True when it has ended (or never ran).
    bool (*close_command_thread)(int32_t wait_ms) = nullptr;
    // Installs the built-in modules CTRACE and QEV_CONFIG.
    void (*install_builtin_modules)() = nullptr;
    // Memory logging: the process's area number (0: log to a file), attaching
    // the log to that area (0, -999111 or another failure) and the module.
    int32_t (*memlog_area_number)(const char* program_name) = nullptr;
    int32_t (*memlog_attach)(int32_t area_number) = nullptr;
    void (*install_memlog_module)() = nullptr;
    // Resets, with clearing, the statistics of the parameters the slot owns.
    void (*reset_slot_parameters)(int32_t mib_index, int32_t slot) = nullptr;
    // The command handler op_program_init gives a process without callback.
    qe_command_callback_t default_command_handler = nullptr;
    // Event limit and start limit of the MIB's gates.
    void (*set_event_limits)(int32_t max_events, int32_t max_start_events) = nullptr;
    // True when the caller runs on the process's command thread.
    bool (*on_command_thread)() = nullptr;
    // The slot's log-file name, kept whole however long (a name wider than
    // the record's field is kept in a message of the MIB). 0 or a failure.
    int32_t (*store_logfile_name)(int32_t mib_index, int32_t slot, const char* name) = nullptr;
    int32_t (*get_logfile_name)(int32_t mib_index, int32_t slot, bool caller_holds_lock, std::string* name) = nullptr;
    // Stops the registered objects' clean-up timer (detach and exit).
    void (*stop_object_timer)() = nullptr;
};

// Replaces every hand-off that is set in `handoffs`.
void attach_set_handoffs(const AttachHandoffs& handoffs);
const AttachHandoffs& attach_handoffs();

// Resets the process state of the library when that has not happened yet
// (the first attach or the first configuration call does it).
void attach_ensure_reset();

// Settings read at attach.
int32_t attach_command_wait_seconds();   // /QEV_CMD_MAX_WAIT, default 20
int32_t attach_process_wait_seconds();   // /QEV_PROC_MAX_WAIT, default 10
int32_t attach_max_events();             // /QEV_MAX_EVENTS
int32_t attach_max_start_events();       // /QEV_MAX_START_EVENTS, default 10
bool attach_cache_config();              // /QEV_CACHE_CONFIG
bool attach_is_proxy();                  // attached as ZEP_PROXY
bool attach_is_command_tool();           // attached as QEV_CMD
bool attach_parameters_always_update();  // /QEV_REPORT_PAR_ALWAYS_UPDATE
const std::string& attach_client_version();

// Sets the facility flag word of the slot's record. Null value: from
// /QEV_FACILITY. Returns 0 or a status.
int32_t op_set_facility(int32_t slot, const char* value);
int32_t op_set_facility_number(int32_t slot, int32_t number);

// Detaches the process in `slot` of the current MIB with `status`.
void op_detach_process(int32_t mib_index, int32_t slot, int32_t status);

// op_check_root: 0 when QEV_ROOT can be resolved, else -999098.
int32_t op_check_root();

}  // namespace qe
