#include "drumvelle_common/runtime_hooks.h"

#include "platform/environment.h"

#include <atomic>
#include <optional>
#include <string>
#include <cstdlib>
#include <cstring>

namespace {
std::atomic<CommonConfigLookup> g_lookup{nullptr};
constexpr int32_t kNotFound = -999011;
constexpr int32_t kValueCut = -999021;
constexpr int32_t kNoName = -999013;
}  // namespace

void common_set_config_lookup(CommonConfigLookup lookup) { g_lookup.store(lookup); }

int32_t common_get_config(const char* name, const char* default_value, char* buffer, int32_t size) {
    if (CommonConfigLookup l = g_lookup.load()) return l(name, default_value, buffer, size);
    if (!name || !*name) return kNoName;
    if (*name == '/') ++name;
    const std::optional<std::string> env = platform::env_get(name);
    const char* value = env ? env->c_str() : default_value;
    if (!value) return kNotFound;
    if (!buffer || size <= 0) return kValueCut;
    const size_t n = std::strlen(value);
    const size_t keep = n < static_cast<size_t>(size) ? n : static_cast<size_t>(size) - 1;
    std::memcpy(buffer, value, keep);
    buffer[keep] = '\0';
    return keep == n ? 0 : kValueCut;
}
