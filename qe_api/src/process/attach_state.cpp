// The process-wide attach state (see attach_state.h).
#include "process/attach_state.h"
#include "platform/never_destroyed.h"

namespace qe {

// One state is shared by every caller; the function-local static is built on the first call, which
// C++ makes thread-safe.
AttachState& attach_state() {
    static platform::NeverDestroyed<AttachState> state;
    return *state;
}

// Each getter reads the live state, so a value written by a later attach is seen at once.
int32_t attach_command_wait_seconds() { return attach_state().command_wait; }
int32_t attach_process_wait_seconds() { return attach_state().process_wait; }
int32_t attach_max_events() { return attach_state().max_events; }
int32_t attach_max_start_events() { return attach_state().max_start_events; }
bool attach_parameters_always_update() { return attach_state().parameters_always_update; }

}  // namespace qe
