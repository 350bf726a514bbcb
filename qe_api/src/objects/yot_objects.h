// Registered objects: each one a register record of the MIB, grouped in
// class records of mode Registered, kept by key in a per-process list.
#pragma once

#include <cstdint>

#include "objects/yot_context.h"

struct YotObject {
    int32_t register_slot = -1;
    YotContextStack context;
    int32_t class_slot = 0;
    int32_t timer_index = 0, events_index = 0, objects_index = 0;
};

// The class slot (0 when none could be found or made); fills the object's
// class slot and parameter indexes.
int32_t qe_class_init(const char* class_name, YotObject* object);
// True when the register record belongs to the key.
bool registerSlotOwned(int32_t register_slot, const char* key);
// Resets the three class parameters of the class slot.
void qe_class_reset_parameters(int32_t class_slot);
// Stops the registered objects' clean-up timer (detach and exit).
void yot_stop_clean_up_timer();
