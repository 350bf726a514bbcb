// Configuration lookup: local storage, then qualified candidate names in the
// environment, the configuration store and the registry, then the caller's
// default; functions and references inside values are expanded.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "base/status.h"
#include "gen_op_api.h"
#include "qe_api.h"

// Limits of names and values.
inline constexpr size_t kConfigMaxName = 63;
inline constexpr size_t kConfigMaxValue = 511;
inline constexpr size_t kConfigMaxDefault = 511;
inline constexpr size_t kConfigMaxPiece = 255;     // text before or behind a reference
inline constexpr size_t kConfigMaxReference = 79;  // reference or function argument
inline constexpr int32_t kConfigMaxDepth = 10;
inline constexpr size_t kConfigPathSize = 256;  // 255 characters and the NUL

// Internal to the library (not exported):
// Looks up variable_object, then variable_prefix (the object name before its
// first '_'), each without default, then the variable itself with it.
int32_t op_get_qualified_config(const char* object_name, const char* variable, const char* default_value, char* buffer,
                                int32_t size);
// Root detection, once per process: a root from the registry value QEV_ROOT
// (else the environment) is stored with qe_setconfig, so lookups of
// QEV_ROOT meet it first.
void config_detect_root();
// The installation root and the subdirectory, each followed by '/'. 0; a
// failed lookup's status; -999013 without buffer; -999021 when the path was
// cut to the buffer.
int32_t op_get_root_dir(const char* subdirectory, char* buffer, int32_t size);
// The directory NAME_TMP names (result 0), else the root's tmp directory
// (result 1; always for QEV); -999021 when cut; a failed lookup's status.
int32_t op_get_tmp_dir(const char* name, char* buffer, int32_t size, int32_t add_separator);

// The lookup without the "/QEV_" rule; buffer may be null. depth is 0 at the
// top and grows with each reference.
int32_t get_environment(const char* name, const char* default_value, char* buffer, int32_t size, int32_t depth);

// The process-wide flag: values found by the candidate search are cached in
// local storage while it is set (initially set).
void config_set_cache_flag(bool on);
bool config_cache_flag();

// The one lock around every read and write of the process environment
// (getenv may not run while another thread changes the environment).
std::recursive_mutex& environment_mutex();

// Reads an environment variable under the environment lock.
std::optional<std::string> config_getenv(const std::string& name);
// Sets (an empty value removes) a variable under the environment lock,
// through oal_putenv; its result.
int32_t config_setenv(const std::string& name, const std::string& value);

// Forgets the registry path and the root flag (the process starts over).
void config_lookup_reset();

// The registry probe without qualifiers: the value named `name` under the
// registry path and the installation version. nullopt when not found.
std::optional<std::string> config_registry_probe(const std::string& name);

// Expands functions and references in a value as a lookup does (depth 0).
int32_t config_expand(std::string* value);
