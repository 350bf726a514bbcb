// The facility flag word of a process record: how the process's events are
// treated (framework process, attached, registered).
#pragma once

#include <cstdint>

namespace qe {

// Sets the facility flag word of the slot's record. Null value: from
// /QEV_FACILITY. Returns 0 or a status.
int32_t op_set_facility(int32_t slot, const char* value);
int32_t op_set_facility_number(int32_t slot, int32_t number);

}  // namespace qe
