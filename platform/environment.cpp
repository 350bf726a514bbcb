#include "platform/environment.h"

#include <cerrno>
#include <cstdlib>

namespace platform {

std::recursive_mutex& environment_mutex() {
    static std::recursive_mutex mutex;
    return mutex;
}

std::optional<std::string> env_get(const char* name) {
    if (name == nullptr) return std::nullopt;
    std::lock_guard<std::recursive_mutex> guard(environment_mutex());
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

std::string env_get_or(const char* name, const char* fallback) {
    std::optional<std::string> value = env_get(name);
    return value && !value->empty() ? *value : std::string(fallback);
}

int env_set(const char* name, const char* value) {
    std::lock_guard<std::recursive_mutex> guard(environment_mutex());
    const int rc = (value == nullptr || *value == '\0') ? ::unsetenv(name) : ::setenv(name, value, 1);
    return rc == 0 ? 0 : -errno;
}

}  // namespace platform
