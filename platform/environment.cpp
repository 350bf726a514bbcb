#include "platform/environment.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <unistd.h>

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

bool env_has_name_starting_with(const char* prefix) {
    if (prefix == nullptr) return false;
    const size_t length = std::strlen(prefix);
    std::lock_guard<std::recursive_mutex> guard(environment_mutex());
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        // Compared as getenv compares, entry text against the name: any entry
        // getenv could answer for a name with this prefix starts with it.
        // The first byte is tested inline: it rules out most entries.
        if (length == 0 || ((*entry)[0] == prefix[0] && std::strncmp(*entry, prefix, length) == 0)) return true;
    }
    return false;
}

uint64_t env_fingerprint() {
    std::lock_guard<std::recursive_mutex> guard(environment_mutex());
    uint64_t hash = 1469598103934665603ull;  // FNV-1a over the pointers and the count
    uint64_t count = 0;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry, ++count) {
        hash ^= static_cast<uint64_t>(reinterpret_cast<uintptr_t>(*entry));
        hash *= 1099511628211ull;
    }
    hash ^= count;
    hash *= 1099511628211ull;
    hash ^= static_cast<uint64_t>(reinterpret_cast<uintptr_t>(environ));
    return hash * 1099511628211ull;
}

}  // namespace platform
