// Internals of the command procedure library: the parsed command, the
// parser, and the word tests the command tool and the default command table
// share.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/status.h"
#include "qe_api.h"

namespace cmdproc {

constexpr size_t kProcedureBufferSize = 2048;
constexpr size_t kProcedureLineMax = 1023;

}  // namespace cmdproc

struct CmdAttribute {
    std::string keyword;
    std::vector<std::string> values;  // in written order
    // A single value as it was typed, before upper-casing (a path is used as
    // typed); empty for a list, and when the text was parsed without it.
    std::string value_as_typed;
};

struct cmd_command_s {
    std::string verb;
    std::string object;
    std::vector<CmdAttribute> attributes;  // in written order
    bool comment = false;                  // nothing parsed: a comment line
};

// Parses an already upper-cased command text into `out`. Returns 0 (also
// for a comment line, which sets out.comment) or a cmdproc status.
// `as_typed`, when given, is the same text before upper-casing (of the same
// length): single attribute values keep their written case beside.
int32_t cmd_parse(std::string_view text, cmd_command_s& out, std::string_view as_typed = {});

// The single value of the attribute `keyword` (matched as cmd_get_value
// does) as it was typed; false when there is none.
bool cmd_value_as_typed(const cmd_command_s* command, const char* keyword, std::string* value);

// Word tests after leading blanks, tabs, carriage returns, vertical tabs and
// newlines: EXIT, BYE, QUIT / HELP, '?' (any case).
bool cmd_is_exit_text(std::string_view text);
bool cmd_is_help_text(std::string_view text);

// Index of the first `c` in the text, or -1.
int find_char_index(std::string_view text, char c);

// True for the statuses with which the command tool decides that a text was
// not a command it could parse.
bool is_parse_error_status(int32_t status);

// Skips blanks, tabs and newlines and an optional leading "QE " (any case);
// returns false without moving the cursor when only white space is left or
// the first visible character is '!'.
bool skip_qe_word(const char** cursor);
