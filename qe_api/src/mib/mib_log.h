// Where the MIB code sends its log lines, and how it reads its sizing values.
//
// Log lines go through one small sink so that the MIB code does not depend
// on the log writer above it; the runtime's wiring points the default sink
// at the log writer. Lines are dropped while there is no sink.
#pragma once

#include <cstdint>
#include <string>

namespace mib {

// Trace switches under which the MIB writes its detail lines.
enum class MibTrace { kMib, kInteraction, kConfiguration };

// One log line: severity character ('L' forced with the status's severity,
// else 'E', 'W', 'I', 'D'), status code (0 when none) and the text.
using LogSink = void (*)(char severity, int32_t status, const char* text);

void set_log_sink(LogSink sink);  // null restores the default
void set_default_log_sink(LogSink sink);

// Writes a formatted line (printf format) through the sink.
void log_line(char severity, int32_t status, const char* format, ...) __attribute__((format(printf, 3, 4)));
// Writes a formatted line while the trace switch is on, with the switch's
// byte as severity letter.
void trace_line(MibTrace which, const char* format, ...) __attribute__((format(printf, 2, 3)));
// True when lines of that trace are written: callers that build arguments
// for trace_line ask first, so nothing is built while the trace is off.
bool trace_on(MibTrace which);

// Looks up a configuration variable (written with its leading slash, such as
// "/QEV_PROCESSES") through the configuration lookup; the default when it is
// not found. *failed is set when the lookup failed for another reason.
std::string config_value(const char* name, const char* default_value, bool* failed = nullptr);

}  // namespace mib
