// Operations on the MIB's process table: finding a process by name and
// instance, a class instance, a slot by process id; defining slots for
// processes and class instances; toggling the identity to another slot;
// checking that a slot is still held.
#pragma once

#include <cstdint>
#include <string>

namespace mib {
class MibView;
}
class CMibProcess;

namespace qe {

// The view of a MIB index (kCurrentMibIndex: the current MIB); null when the
// index names no connected MIB.
const mib::MibView* mib_view_of(int32_t mib_index);
// The record of a slot in a MIB, or null.
CMibProcess* process_record(int32_t mib_index, int32_t slot);

bool process_alive(int32_t pid);

int32_t op_find_process(int32_t mib_index, const std::string& name, int32_t instance);
int32_t find_class(int32_t mib_index, const std::string& name, int32_t owning_slot, bool instance_flag);
int32_t classinst_get_owning_proc(int32_t mib_index, int32_t slot, int32_t* owning_slot);
int32_t op_find_pid_slot(int32_t mib_index, int32_t pid, int32_t first_slot);
int32_t op_define_process_slot(int32_t mib_index, const std::string& name, int32_t instance,
                               bool keep_logfile_name = false);
int32_t op_define_class_instance(int32_t mib_index, const std::string& name, int32_t instance, const char* text256,
                                 const char* text80, int32_t facility, int32_t* kind, int32_t* slot);
void op_toggle_current_process(int32_t slot);
int32_t op_check_slot_access(int32_t mib_index, int32_t slot);
int32_t op_check_own_slot_access();
bool name_has_wildcard(const std::string& name);

// Clears the configuration values cached by lookups (toggling and detach).
void clear_cached_config();

}  // namespace qe
