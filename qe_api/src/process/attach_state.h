// The process-wide attach state: the settings attach reads (waits, event
// limits, flags, versions) and the marker of the library's reset. Attach
// writes it; anything may read the settings.
#pragma once

#include <cstdint>
#include <string>

namespace qe {

struct AttachState {
    uint32_t marker = 0;
    bool command_tool = false;
    bool startup_attach = false;
    bool proxy = false;
    bool cache_config = true;
    bool parameters_always_update = false;
    int32_t command_wait = 20;
    int32_t process_wait = 10;
    int32_t max_events = 10;
    int32_t max_start_events = 10;
    std::string image_version;
    std::string client_version;
};

// The process's state, written by attach.
AttachState& attach_state();

// Settings read at attach.
int32_t attach_command_wait_seconds();   // /QEV_CMD_MAX_WAIT, default 20
int32_t attach_process_wait_seconds();   // /QEV_PROC_MAX_WAIT, default 10
int32_t attach_max_events();             // /QEV_MAX_EVENTS
int32_t attach_max_start_events();       // /QEV_MAX_START_EVENTS, default 10
bool attach_parameters_always_update();  // /QEV_REPORT_PAR_ALWAYS_UPDATE

}  // namespace qe
