// Diagnostic lines of the OS layer and the common helpers.
//
// The OS layer and the thread locks write a few lines of their own (failed
// lock calls, events that could not be signalled). They all go through
// oal_log, which hands them to a sink: the runtime's log writer installs
// itself as the sink; until then, and in programs without the runtime, the
// lines go to standard error as they are.
#pragma once

#include <cstdarg>
#include <cstdint>

extern "C" {

// Receives one formatted line and the severity character it was written
// with ('L' forced, 'D' debug). May be called on any thread.
typedef void (*oal_log_sink_t)(char severity, const char* text);

// Installs the sink; null restores standard error.
void oal_set_log_sink(oal_log_sink_t sink);

// Formats (bounded to 1023 characters) and hands the line to the sink.
void oal_log(char severity, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Receives a line that carries a status code with it.
typedef void (*oal_log_status_sink_t)(char severity, int32_t status, const char* text);

// Installs the sink of lines with a status; null sends them to the plain
// sink (without their status).
void oal_set_log_status_sink(oal_log_status_sink_t sink);

// As oal_log, for a line that reports a status.
void oal_log_status(char severity, int32_t status, const char* format, ...) __attribute__((format(printf, 3, 4)));
}
