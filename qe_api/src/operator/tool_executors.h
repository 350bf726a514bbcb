// Executors of the command tool's verb table that show and change what the
// MIB holds: SHOW PROCESSES / CLASSES / MO, SHOW OBJECTS, SHOW MESSAGES,
// SHOW CONFIGURATION, REFRESH MESSAGES / CONFIGURATION, SET PROCESS / CLASS /
// MO, SHOW PARAMETERS and REPORT PARAMETERS. Each reads the tool command
// context (current slot, tool-level dispatch flag) and answers through the
// tool's response path.
#pragma once

#include <cstdint>
#include <string>

#include "qe_api.h"

int32_t show_processes(cmd_command_t* command);
int32_t show_objects(cmd_command_t* command);
int32_t show_messages(cmd_command_t* command);
int32_t show_configuration(cmd_command_t* command);
int32_t refresh_messages(cmd_command_t* command);
int32_t refresh_configuration(cmd_command_t* command);
int32_t set_process(cmd_command_t* command);
int32_t show_parameters(cmd_command_t* command);
int32_t show_parameters_columns(cmd_command_t* command, bool header, bool verbose, const char* delimiter);
int32_t report_parameters(cmd_command_t* command);

// The restart messages (kind 2) or the log file of the given version (kind
// 3) of the current slot, as "Message=<text>": responded, or with respond
// false written to *out.
inline constexpr int32_t kMessageKindRestart = 2;
inline constexpr int32_t kMessageKindLog = 3;
int32_t find_process_message(int32_t kind, int32_t version, bool respond, std::string* out);

class CMibProcess;

namespace qetool {

// The object path of a process record (the PATROL lines of SHOW PROCESSES;
// REPORT PARAMETERS uses the report variant). `node` is the command's NODE
// value (may be empty). False when the facility number is unknown (the line
// "Unknown facility" has then been logged).
bool object_path(const CMibProcess* record, const std::string& node, bool report_variant, std::string* out);

// The first value of the keyword, at most width characters: 0, -999002
// when absent, or the read status.
int32_t first_value(const cmd_command_t* command, const char* keyword, size_t width, std::string* out);

}  // namespace qetool
