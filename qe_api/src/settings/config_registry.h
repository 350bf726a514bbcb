// Registry reads of the configuration lookup.
#pragma once

#include <cstdint>
#include <string>

// Reads the value named value_name under the key path (below
// HKEY_LOCAL_MACHINE, parts joined by '\'). 0 with the value; -2 key
// missing; -1 value missing; another negative status: a system error, negated.
int32_t config_registry_read(const std::string& key_path, const std::string& value_name, std::string* value);

// The installation root: the product registry value QEV_ROOT, else the
// environment variable QEV_ROOT (cut to the buffer). 0, or -1 when neither.
int32_t config_root_from_system(char* buffer, int32_t size);
