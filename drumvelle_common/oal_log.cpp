/*
 * Holds two installable sinks as atomics and routes each formatted line through them. oal_log goes
 * to the plain sink. oal_log_status tries the status sink first and otherwise falls back to the
 * plain path without the status. With no plain sink installed, lines go to standard error. Each
 * call formats into its own stack buffer, so concurrent callers share only the sink pointers.
 */
#include "drumvelle_common/oal_log.h"

#include <atomic>
#include <cstdio>

namespace {
std::atomic<oal_log_sink_t> g_sink{nullptr};
std::atomic<oal_log_status_sink_t> g_status_sink{nullptr};

void write_line(char severity, const char* line) {
    oal_log_sink_t sink = g_sink.load();
    if (sink) {
        sink(severity, line);
    } else {
        std::fputs(line, stderr);
        // Lines are written with or without their own line feed.
        if (line[0] == '\0' || line[__builtin_strlen(line) - 1] != '\n') std::fputc('\n', stderr);
    }
}
}  // namespace

extern "C" void oal_set_log_sink(oal_log_sink_t sink) { g_sink.store(sink); }

extern "C" void oal_log(char severity, const char* format, ...) {
    // vsnprintf cuts longer output to 1023 characters plus the terminator.
    char line[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    write_line(severity, line);
}

extern "C" void oal_set_log_status_sink(oal_log_status_sink_t sink) { g_status_sink.store(sink); }

extern "C" void oal_log_status(char severity, int32_t status, const char* format, ...) {
    char line[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    oal_log_status_sink_t sink = g_status_sink.load();
    if (sink) {
        sink(severity, status, line);
    } else {
        write_line(severity, line);
    }
}
