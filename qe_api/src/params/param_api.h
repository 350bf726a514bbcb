// Defining and updating parameters in a MIB's parameter group: the
// process's own parameters, global ones and dynamic ones of class instances.
// Updates are made by the owner without the MIB mutex (see mib_parameter.h).
#pragma once

#include <cstdint>

#include "base/status.h"
#include "mib/mib_parameter.h"
#include "qe_api.h"

int32_t define_parameter_in_slot(int32_t mib_index, int32_t owner_slot, qe_prmdef_t* definition);
// Slot of the owner's parameter of that name, or 0.
int32_t find_parameter(int32_t mib_index, int32_t owner_slot, const char* name);
// Clears the owner's parameter records; returns how many.
int32_t op_reset_slot_parameters(int32_t mib_index, int32_t slot);
// The record of a parameter slot (1-based), or null.
CMibParameter* mib_parameter(int32_t mib_index, int32_t slot);
// An attaching process starts its own parameters afresh: statistics and
// values of the parameters the slot owns cleared, definitions kept.
void param_start_afresh(int32_t mib_index, int32_t slot);
