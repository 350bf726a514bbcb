// Log and configuration routing of the MIB code (see mib_log.h).
#include "mib/mib_log.h"

#include "base/status.h"
#include "settings/config_lookup.h"
#include "base/qev_trace.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <vector>

namespace mib {
namespace {

// Maps a trace switch to its byte in the trace settings; that one byte is both the on/off test and
// the severity letter that trace_line passes to the sink.
char trace_switch(MibTrace which) {
    switch (which) {
        case MibTrace::kMib:
            return qev_trace_mib;
        case MibTrace::kInteraction:
            return qev_trace_interaction;
        case MibTrace::kConfiguration:
            return qev_trace_configuration;
    }
    // Reached only for a value outside the enum; a blank reads as off.
    return ' ';
}

// Both sinks start null, so every line is dropped until the wiring sets one; being atomic, they
// can be swapped while other threads log.
std::atomic<LogSink> g_default_sink{nullptr};
std::atomic<LogSink> g_sink{nullptr};

// A va_list may be read only once, so a copy sizes the text first; the buffer is one byte longer
// for the NUL. A format that gives nothing or fails yields an empty text.
std::string format_text(const char* format, va_list args) {
    va_list copy;
    va_copy(copy, args);
    int needed = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (needed <= 0) return std::string();
    std::vector<char> buffer(static_cast<size_t>(needed) + 1);
    std::vsnprintf(buffer.data(), buffer.size(), format, args);
    return std::string(buffer.data(), static_cast<size_t>(needed));
}

}  // namespace

// Example: with default A also in use, setting default B puts B in use too; if a temporary sink C
// is in use, the compare fails and C stays.
void set_default_log_sink(LogSink sink) {
    LogSink previous = g_default_sink.exchange(sink);
    // A sink set for a while in place of the default stays.
    g_sink.compare_exchange_strong(previous, sink);
}

void set_log_sink(LogSink sink) { g_sink = sink ? sink : g_default_sink.load(); }

void log_line(char severity, int32_t status, const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string text = format_text(format, args);
    va_end(args);
    if (LogSink sink = g_sink.load()) sink(severity, status, text.c_str());
}

bool trace_on(MibTrace which) {
    const char severity = trace_switch(which);
    // Blank and NUL both count as off, the same test trace_line makes.
    return severity != ' ' && severity != '\0';
}

void trace_line(MibTrace which, const char* format, ...) {
    char severity = trace_switch(which);
    if (severity == ' ' || severity == '\0') return;
    va_list args;
    va_start(args, format);
    std::string text = format_text(format, args);
    va_end(args);
    // Trace lines carry no status (0).
    if (LogSink sink = g_sink.load()) sink(severity, 0, text.c_str());
}

// A value cut at 511 characters is still returned, not the default. *failed is only ever set,
// never cleared, and not-found leaves it alone.
std::string config_value(const char* name, const char* default_value, bool* failed) {
    char buffer[512];
    int32_t status = qe_getconfig(name, nullptr, buffer, sizeof(buffer));
    if (status == 0 || status == kStatusValueCut) return buffer;
    if (status != kStatusConfigNotFound && failed) *failed = true;
    return default_value ? default_value : "";
}

}  // namespace mib
