// The process environment behind one lock.
//
// getenv hands out a pointer into the environment that a concurrent setenv
// or unsetenv may free, so every read and write of the environment in the
// runtime goes through these calls, which copy under one process-wide lock.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

namespace platform {

// The lock every environment access takes; recursive so a caller can hold it
// around several reads and writes.
std::recursive_mutex& environment_mutex();

// The value of `name`, copied; nullopt when the variable is not set.
std::optional<std::string> env_get(const char* name);

// The value of `name`, or `fallback` when the variable is unset or empty.
std::string env_get_or(const char* name, const char* fallback);

// Sets `name` to `value`; an empty value removes the variable.
// Returns 0, or -errno from setenv/unsetenv.
int env_set(const char* name, const char* value);

// True when some variable's name starts with `prefix` (byte for byte), so
// that a caller about to try many names sharing a prefix can learn in one
// pass that none of them is set.
bool env_has_name_starting_with(const char* prefix);

// A value that changes whenever a variable is set, changed or removed (by any
// caller, env_set or not): a hash of the environment's entry pointers, which
// setenv, putenv and unsetenv replace. Costs one pass over the entries; lets
// a cache of answers derived from the environment notice that it is stale.
uint64_t env_fingerprint();

}  // namespace platform
