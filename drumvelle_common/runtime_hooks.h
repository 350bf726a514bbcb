// The runtime services the common helper classes use: the log writer and the
// configuration lookup. These classes are compiled into the runtime library
// and into programs beside it, so they cannot call the runtime directly: the
// runtime installs its functions here when it loads. Without them, log lines
// go to standard error and a configuration name is looked up in the
// environment (without its leading '/').
#pragma once

#include <cstdarg>
#include <cstdint>

// (severity letter, status code, format, arguments)
using CommonLogWriter = void (*)(int severity, int32_t code, const char* format, va_list args);
// (name, default or null, buffer, size) -> 0 found, negative when not.
using CommonConfigLookup = int32_t (*)(const char* name, const char* default_value, char* buffer, int32_t size);

void common_set_log_writer(CommonLogWriter writer);
void common_set_config_lookup(CommonConfigLookup lookup);

void common_log(int severity, int32_t code, const char* format, ...) __attribute__((format(printf, 3, 4)));
int32_t common_get_config(const char* name, const char* default_value, char* buffer, int32_t size);
