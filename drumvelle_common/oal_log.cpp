#include "drumvelle_common/oal_log.h"

#include <atomic>
#include <cstdio>

namespace {
std::atomic<oal_log_sink_t> g_sink{nullptr};
}

extern "C" void oal_set_log_sink(oal_log_sink_t sink) { g_sink.store(sink); }

extern "C" void oal_log(char severity, const char* format, ...) {
    char line[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    oal_log_sink_t sink = g_sink.load();
    if (sink) {
        sink(severity, line);
    } else {
        std::fputs(line, stderr);
        // Lines are written with or without their own line feed.
        if (line[0] == '\0' || line[__builtin_strlen(line) - 1] != '\n') std::fputc('\n', stderr);
    }
}
