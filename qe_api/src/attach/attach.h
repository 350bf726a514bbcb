// Attaching a process to the MIB of its application, detaching it, and the
// exit handler. Attach stands above the services it starts and calls them
// directly: the command thread and the built-in modules, memory logging,
// the parameters' fresh start, the event limits and, at detach, the
// registered objects' timer. The settings it reads are kept in the attach
// state (process/attach_state.h).
#pragma once

#include <cstdint>
#include <string>

#include "process/attach_state.h"
#include "qe_api.h"

namespace qe {

// Resets the process state of the library when that has not happened yet
// (the first attach or the first configuration call does it).
void attach_ensure_reset();

// Detaches the process in `slot` of the current MIB with `status`.
void op_detach_process(int32_t mib_index, int32_t slot, int32_t status);

// op_check_root: 0 when QEV_ROOT can be resolved, else -999098.
int32_t op_check_root();

}  // namespace qe
