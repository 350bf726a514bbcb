// The eight EMS hooks that an EMS-specific monitor program hands to the
// command tool's entry, kept for the monitor, which calls them.
#pragma once

#include "qe_api.h"

struct EmsHooks {
    qe_ems_void_hook_t initialise = nullptr;
    qe_ems_node_hook_t set_node_name = nullptr;
    qe_ems_open_hook_t open_connection = nullptr;
    qe_ems_check_hook_t check_connection = nullptr;
    qe_ems_void_hook_t begin_batch = nullptr;
    qe_ems_send_hook_t send_event = nullptr;
    qe_ems_void_hook_t idle_pass = nullptr;
    qe_ems_void_hook_t close_connection = nullptr;
};

// Stored once on the tool's thread before anything else runs.
void set_ems_hooks(int ems_flag, const EmsHooks& hooks);
const EmsHooks& ems_hooks();
int ems_flag();
