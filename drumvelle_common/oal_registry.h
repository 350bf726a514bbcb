// Registry values and the installation root, for the runtime and for the
// programs that compile the common helpers in (the agent, the DSI program,
// the installation library). The registry is the file of platform/registry.h.
#pragma once

#include <cstdint>

extern "C" {

// The value `name` of the key `key_path` (below HKEY_LOCAL_MACHINE) into
// `buffer` (cut to `size` - 1 characters). 0; -2 key missing; -1 value
// missing (and for a null argument or a size below 1); another negative
// number is a system error negated. The buffer is empty unless 0.
int32_t oal_get_registry_value(const char* key_path, const char* name, char* buffer, int32_t size);

// The same under the product's key "SOFTWARE\Corvane".
int32_t oal_get_product_registry_value(const char* name, char* buffer, int32_t size);

// The installation root: the product's registry value QEV_ROOT, else the
// environment variable QEV_ROOT (cut to the buffer). 0, or -1 when neither
// is set.
int32_t oal_getQEVroot(char* buffer, int32_t size);
}

// The product's registry key.
constexpr const char* kProductRegistryKey = "SOFTWARE\\Corvane";
