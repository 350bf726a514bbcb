// The command tool's side of commands to processes (send, busy and
// not-controlled messages, responses, FORCE COMMAND), its one-shot switches
// that act on process records (-terminate, -message, -attach, -mode), the
// wait for a process (command end, mode, run-down), and the tool's view of
// the process records of the current MIB.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "qe_api.h"

// Sends a command to the process in the slot of a MIB. Returns 0, -999064
// (the mode refuses it), -999040 (busy) or another send status. `report`
// responds the not-controlled and busy texts; `force` sends also to a
// process in mode Terminated, Alarm, Timeout or Lost.
int32_t send_to_process(int32_t mib_index, int32_t slot, const char* text, bool report, bool force);
// One try of send_to_process (neither report nor force): -999040 at once
// when the process is busy, for a caller that tries again on its own pace.
int32_t try_send_to_process(int32_t mib_index, int32_t slot, const char* text);
// Prints (and removes) the responses addressed to the tool in the current
// MIB; true when it printed any. With a command tag, responses tagged for
// another command are removed unprinted.
bool op_print_responses(uint16_t command_tag = 0);
// Sends to a slot of the current MIB, retrying every 3 s while it is busy (up to the
// command wait time, then -999125), and waits for the command's end.
int32_t send_and_wait(int32_t slot, const char* text);
// Executor of FORCE COMMAND.
int32_t force_command(cmd_command_t* command);
// The one-shot switches -terminate, -message and -attach, and -mode.
int32_t do_terminate(const char* status_text, const char* keep, const char* pid_text);
int32_t do_message(const char* severity, const char* identity, const char* message, const char* pid_text);
int32_t do_attach(const char* name, const char* instance_text, const char* log_file, const char* pid_text,
                  const char* restart, const char* subsystem);
int32_t mode_switch(const char* argument);

// Watches the record of a slot of the current MIB (0: looked up by the tool
// context's target name and instance) until the command sent to it has
// ended, its mode is or is no longer the given one, and the process has run
// down. 0 when all were met in time, -999075 on timeout, -999070 when the
// process ended while a mode only a running process enters was awaited.
int32_t process_wait(int32_t slot, bool command, int32_t* command_status, bool mode_flag, int32_t mode, bool equal,
                     int32_t time_limit, int32_t pid);

class CMibProcess;

namespace qetool {

// The record of a slot of a MIB (null when the MIB is not connected or the
// slot is outside its process table) and its trimmed name.
CMibProcess* record_of(int32_t mib_index, int32_t slot);
std::string record_name(const CMibProcess* record);
// The upper-case name of a record with its instance (when above 0), as
// errors about a process name it; empty for no record.
std::string process_label(const CMibProcess* record);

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
std::vector<TargetRecord> matching_records(const std::string& pattern, int32_t instance, bool all_instances);
// Slot of the record of that name (upper case) and instance, or 0.
int32_t find_slot(const std::string& name, int32_t instance);
// Defines the record of a process of that name and instance in a MIB
// afresh (op_define_process_slot), having first told the end of the
// process that held it when no pass of the monitor has told it yet. The
// caller holds the MIB's lock. The slot, or 0.
int32_t define_record(int32_t mib_index, const std::string& name, int32_t instance, bool keep_logfile_name);
// Whether the process of the record of a slot of the current MIB runs.
bool slot_process_alive(int32_t slot);
void select_mib(int32_t mib_index);

// SHOW VERSION of the tool itself (the library's and the image's versions).
int32_t show_version();

}  // namespace qetool
