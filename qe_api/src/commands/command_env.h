// What the command path uses of the process identity, the MIB and the OS
// layer, gathered in one place so that the command code reads as its own
// algorithm.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <string>

#include "drumvelle_common/thread_lock.h"
#include "mib/mib_manager.h"

class CMibProcess;

namespace cmdenv {

// Identity of this process.
int32_t own_slot();
int32_t response_id();
void set_response_id(int32_t id);
bool is_dispatcher();

// The record of a slot in a MIB (kCurrentMibIndex: the current one); null when
// the MIB is not connected or the slot is not a process slot.
CMibProcess* record(int32_t mib_index, int32_t slot);
bool mib_has_mutex(int32_t mib_index);

// Message table of a MIB (the caller holds its mutex). A command read has
// its trailing white space cut. A message that finds no room ends the
// command of `sender_slot` with the shortage status, which is returned.
int32_t store_message(int32_t mib_index, const std::string& text, int32_t type, int32_t id, int32_t sender_slot,
                      uint16_t command_tag = 0);
// The same without consequences: 0 when stored, else the type's shortage
// status with nothing stored, nothing logged and no command ended.
int32_t try_store_message(int32_t mib_index, const std::string& text, int32_t type, int32_t id,
                          uint16_t command_tag = 0);
bool read_message(int32_t mib_index, int32_t type, int32_t id, bool clear, std::string* text,
                  uint16_t* command_tag = nullptr);
int32_t delete_messages(int32_t mib_index, int32_t id, int32_t type);

// Name of the command event of a slot: "%s_%i" with the MIB's application
// instance (its application name when the instance is empty) and the slot.
std::string command_event_name(int32_t mib_index, int32_t slot);
void trigger_command_event(const std::string& name);

// Log lines of the library: `text` is never used as a format.
void log_text(char severity, int32_t status, const std::string& text);
// A COMMANDS trace line (written only while that trace is on).
void trace(const std::string& text);
// True when the COMMANDS trace is on: lines are formatted only then.
bool tracing();

// Configuration lookup (qe_getconfig).
int32_t get_config(const char* name, const char* default_value, std::string* value, int32_t size);

// Handles of the named thread locks that the command routine holds around
// each run (none until the MIB access interface or the dispatcher sets them).
using NamedLockHandle = oal_lock_t;
bool take_named_lock(NamedLockHandle handle);
bool release_named_lock(NamedLockHandle handle);
int32_t current_pid();

}  // namespace cmdenv

// printf-style composition into a std::string for log and trace texts built
// from the library's own formats.
std::string cmd_format(const char* format, ...) __attribute__((format(printf, 1, 2)));
