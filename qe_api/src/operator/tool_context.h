// Process-wide state of the command tool: the command context that the
// command language writes and the executors read, the PATROL output mode,
// and the tool's way of answering (its messages go through the response
// path, which prints them while the tool executes commands itself).
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "base/status.h"
#include "drumvelle_common/fixed_string.h"

struct ToolCommandContext {
    int32_t current_slot = 0;
    FixedString<15> target_name;
    int32_t target_instance = 0;
    bool tool_level_dispatch = false;
    bool header_pending = false;
    bool stop = false;
    bool condition_skip = false;
    bool no_record_pass_wanted = false;
    bool restart_requested = false;
    int32_t restart_slot = 0;
    bool restart_in_progress = false;
    int32_t command_wait_seconds = 20;
    int32_t options = 0;
};

ToolCommandContext& tool_context();

namespace qetool {

constexpr int32_t kNoTimeLimit = 2147483647;

bool patrol_mode();
void set_patrol_mode(bool on);

// One response of the running command: printed as a line while the tool
// executes commands itself (print mode); sets the response-given flag when
// not empty. The text is data, never a format.
void respond(const std::string& text);
// The status's message text (up to 255 characters), responded alone or as
// "<text> <extra>".
void print_status_text(int32_t status, const char* extra);

// A pause of the tool: what it printed so far is flushed first, so that it
// is out while the tool waits (responses may be held in a PrintBatch).
void pause(std::chrono::milliseconds time);

// A line on the COMMANDS (or another) trace switch; the text is data.
void trace(char trace_switch, const std::string& text);

// The number an operator's text starts with (0 for none or null); values
// beyond 32 bits are held at the nearest bound instead of wrapping.
int32_t number_of(const char* text);

// printf into a string of at most 2047 characters; for the tool's own
// formats only (received texts go in as %s arguments).
std::string format_text(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace qetool
