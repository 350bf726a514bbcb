// The command language of the command tool: command lines and command
// files, commands for the tool itself, commands about target processes
// (leading dot) and commands sent to target processes, the tool's verb
// table, and the attribute parsers its executors share.
#pragma once

#include <cstdint>
#include <string>

#include "commands/cmd_procedure.h"
#include "drumvelle_common/fixed_string.h"
#include "qe_api.h"

// Runs one command line: a command, or "@file" for a command file.
int32_t run_command_line(const char* text);
// Parses and runs one command (no command file).
int32_t do_parse(const char* text);
int32_t run_on_targets(const FixedString<15>& target, int32_t instance, bool all_instances, bool dot, const char* text,
                       bool* parse_error);
// Runs a tool command in another MIB (for the agent program's interface).
int32_t run_in_mib(int32_t mib_index, const char* text, bool patrol);

// Every value of the keyword, joined with ",". -999002 when there is none.
int32_t collect_attribute_values(const cmd_command_t* command, const char* keyword, std::string* out);

// Attribute parsers. The default attribute text (or null) is a second source
// of attribute-value pairs used when the command has no such attribute.
// ON, FOR, IF, OS: 0 when the command applies, else -14, -16, -18, -20.
int32_t parse_on_attribute(const cmd_command_t* command, const char* defaults);
int32_t parse_for_attribute(const cmd_command_t* command, const char* defaults);
int32_t parse_if_attribute(const cmd_command_t* command, const char* defaults);
int32_t parse_os_attribute(const cmd_command_t* command, const char* defaults);
int32_t parse_timeout_attribute(const cmd_command_t* command, int32_t* seconds, const char* defaults);
int32_t parse_wait_attribute(const cmd_command_t* command, int32_t* mode, bool* equal, const char* defaults);
int32_t parse_option_attribute(const cmd_command_t* command, int32_t* bits, const char* defaults);
int32_t parse_mode_attribute(const cmd_command_t* command, int32_t* mode, bool* equal);

// OPTION bits.
constexpr int32_t kOptionNone = 0x1;
constexpr int32_t kOptionKill = 0x2;
constexpr int32_t kOptionRestart = 0x4;
constexpr int32_t kOptionWaitPid = 0x8;
constexpr int32_t kOptionKeep = 0x10;
constexpr int32_t kOptionEnforce = 0x20;
constexpr int32_t kOptionClassInst = 0x40;
constexpr int32_t kOptionUseTerminate = 0x80;

// The value of an attribute in a default attribute text ("KEYWORD value"
// pairs; quotes or brackets around a value are dropped): the first pair whose
// upper-cased attribute word is a leading part of the keyword. False when
// there is none.
bool default_attribute_value(const char* defaults, const char* keyword, std::string* value);

// The tool's verb table.
const cmd_verb_t* tool_verb_table();
int32_t tool_verb_count();
