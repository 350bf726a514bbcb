/*
 * Forwards each lookup to the installed function when there is one. Otherwise it reads the
 * environment variable of that name without its leading '/', and falls back to the default. The
 * pointer is atomic, so it may be set while other threads look values up.
 */
#include "drumvelle_common/runtime_hooks.h"

#include "drumvelle_common/status_codes.h"
#include "platform/environment.h"

#include <atomic>
#include <optional>
#include <string>
#include <cstdlib>
#include <cstring>

namespace {
std::atomic<CommonConfigLookup> g_lookup{nullptr};
}  // namespace

void common_set_config_lookup(CommonConfigLookup lookup) { g_lookup.store(lookup); }

int32_t common_get_config(const char* name, const char* default_value, char* buffer, int32_t size) {
    if (CommonConfigLookup l = g_lookup.load()) return l(name, default_value, buffer, size);
    if (!name || !*name) return kStatusInvalidArgument;
    if (*name == '/') ++name;
    const std::optional<std::string> env = platform::env_get(name);
    const char* value = env ? env->c_str() : default_value;
    if (!value) return kStatusConfigNotFound;
    if (!buffer || size <= 0) return kStatusValueCut;
    const size_t n = std::strlen(value);
    // Keeps at most size - 1 characters. Example: "abcd" with size 4 keeps "abc" and returns
    // kStatusValueCut; with size 5 it keeps everything and returns 0.
    const size_t keep = n < static_cast<size_t>(size) ? n : static_cast<size_t>(size) - 1;
    std::memcpy(buffer, value, keep);
    buffer[keep] = '\0';
    return keep == n ? 0 : kStatusValueCut;
}
