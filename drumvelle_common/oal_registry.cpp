/*
 * Reads values through platform::registry_read and copies them, cut to the caller's buffer, into C
 * buffers. The product lookup and the installation-root lookup are layers over the general one.
 * oal_getQEVroot tries the product registry value first and reads the environment only when that
 * lookup fails for any reason.
 */
#include "drumvelle_common/oal_registry.h"

#include "drumvelle_common/oal_log.h"
#include "platform/environment.h"
#include "platform/file_io.h"
#include "platform/registry.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Copies at most size - 1 characters and always terminates. Callers check size >= 1 first, so size
// - 1 cannot wrap. Example: "abcdef" with size 4 gives "abc".
void copy_cut(const std::string& text, char* buffer, int32_t size) {
    size_t n = text.size() < static_cast<size_t>(size - 1) ? text.size() : static_cast<size_t>(size - 1);
    std::memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
}

}  // namespace

extern "C" int32_t oal_get_registry_value(const char* key_path, const char* name, char* buffer, int32_t size) {
    if (!buffer || size < 1) return -1;
    // Cleared before the null checks, so every failure returned below leaves an empty text in the
    // buffer.
    buffer[0] = '\0';
    if (!key_path || !name) return -1;
    std::string value;
    int rc = platform::registry_read(key_path, name, value);
    if (rc == platform::kNotRegularFile) {
        // Said once per process: every lookup falls back to its other sources.
        static std::atomic<bool> said{false};
        if (!said.exchange(true))
            oal_log('L', "Registry file %s is not a regular file: skipped, no registry values are read",
                    platform::registry_file().c_str());
    }
    // Any nonzero result of registry_read is passed through unchanged, including the
    // not-a-regular-file case, and nothing is copied.
    if (rc != 0) return rc;
    copy_cut(value, buffer, size);
    return 0;
}

extern "C" int32_t oal_get_product_registry_value(const char* name, char* buffer, int32_t size) {
    return oal_get_registry_value(kProductRegistryKey, name, buffer, size);
}

extern "C" int32_t oal_getQEVroot(char* buffer, int32_t size) {
    if (!buffer || size < 1) return -1;
    if (oal_get_product_registry_value("QEV_ROOT", buffer, size) == 0) return 0;
    const std::optional<std::string> env = platform::env_get("QEV_ROOT");
    if (!env) return -1;
    copy_cut(env->c_str(), buffer, size);
    return 0;
}
