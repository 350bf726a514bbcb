// The command tool's side of commands to processes (send, busy and
// not-controlled messages, responses, FORCE COMMAND), its one-shot switches
// that act on process records (-terminate, -message, -attach, -mode), the
// wait for a process (command end, mode, run-down), and the few runtime
// services the tool reaches through the MIB and the attach code.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "qe_api.h"

// Defined with the MIB code of the tool; declared weak so that the tool
// reports "not available" in a build without it.
#define QETOOL_WEAK __attribute__((weak))

// Sends a command to the process in the slot of a MIB. Returns 0, -999064
// (the mode refuses it), -999040 (busy) or another send status.
QETOOL_WEAK int32_t send_to_process(int32_t mib_index, int32_t slot, const char* text, bool report,
                        bool force);
// Prints (and removes) the responses addressed to the tool; true when it
// printed any.
QETOOL_WEAK bool op_print_responses();
QETOOL_WEAK int32_t send_and_wait(int32_t slot, const char* text);
QETOOL_WEAK int32_t force_command(cmd_command_t* command);
QETOOL_WEAK int32_t do_terminate(const char* status_text, const char* keep, const char* pid_text);
QETOOL_WEAK int32_t do_message(const char* severity, const char* identity, const char* message,
                   const char* pid_text);
QETOOL_WEAK int32_t do_attach(const char* name, const char* instance_text, const char* log_file,
                  const char* pid_text, const char* restart, const char* subsystem);
int32_t mode_switch(const char* argument);

// Watches the record of a slot (0: looked up by the tool context's target
// name and instance) until the command sent to it has ended, its mode is or
// is no longer the given one, and the process has run down. 0 when all were
// met in time, -999075 on timeout.
QETOOL_WEAK int32_t process_wait(int32_t slot, bool command, int32_t* command_status, bool mode_flag,
                     int32_t mode, bool equal, int32_t time_limit, int32_t pid);

class CMibProcess;

namespace qetool {

// The record of a slot of a MIB (null when the MIB is not connected or the
// slot is outside its process table) and its trimmed name.
CMibProcess* record_of(int32_t mib_index, int32_t slot);
std::string record_name(const CMibProcess* record);

// A process record of the current MIB that a target selects.
struct TargetRecord {
  int32_t slot = 0;
  std::string name;  // trimmed
  int32_t instance = 0;
  int32_t pid = 0;
  bool dead = true;
};
// Records in use whose name matches the pattern ('*', '%') and whose
// instance is the given one (or any), from the highest slot down.
QETOOL_WEAK std::vector<TargetRecord> matching_records(const std::string& pattern, int32_t instance,
                                           bool all_instances);
// Slot of the record of that name (upper case) and instance, or 0.
QETOOL_WEAK int32_t find_slot(const std::string& name, int32_t instance);
QETOOL_WEAK bool slot_process_alive(int32_t slot);
QETOOL_WEAK void select_mib(int32_t mib_index);

// SHOW VERSION of the tool itself.
QETOOL_WEAK int32_t show_version();

// Attach-side services of the tool's entry: the root check, the attach as
// the command tool (name, instance), detach at the end.
QETOOL_WEAK int32_t tool_check_root();
QETOOL_WEAK int32_t tool_attach(const char* name, int32_t instance);
QETOOL_WEAK void tool_set_file_logging(bool on);
QETOOL_WEAK int32_t tool_command_wait_seconds();
QETOOL_WEAK void tool_set_lifecycle_level(char severity);
QETOOL_WEAK void tool_detach(int32_t status);
// -terminate: ends the slot with the code (in mode Stopping first with keep),
// acting as that process.
QETOOL_WEAK void tool_terminate_slot(int32_t slot, int32_t code, bool keep);
// -message: sends the event in the name of the slot (0: the tool's own).
QETOOL_WEAK void tool_send_event_as(int32_t slot, int severity, int32_t code, const char* text);
// -attach: defines the slot of a process that does not link the runtime, in
// mode Attached, with its pid, restart command and log-file name (either may
// be null); the caller holds the MIB's lock. Returns the slot or 0; *status
// is the facility status.
QETOOL_WEAK int32_t tool_define_attached_slot(const char* name, int32_t instance, int32_t pid,
                                  const char* restart, const char* log_file, int32_t* status);

}  // namespace qetool
