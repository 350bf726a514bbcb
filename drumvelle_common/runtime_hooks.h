// The configuration lookup of the common helper classes. These classes are
// compiled into the runtime library and into programs beside it, so they
// cannot call the runtime's lookup directly: the runtime installs it here
// when it is wired (at attach or when the command tool starts). Without it,
// a name is looked up in the environment (without its leading '/'). Their
// log lines go through oal_log.
#pragma once

#include <cstdint>

// (name, default or null, buffer, size) -> 0 found, negative when not.
using CommonConfigLookup = int32_t (*)(const char* name, const char* default_value, char* buffer, int32_t size);

void common_set_config_lookup(CommonConfigLookup lookup);
int32_t common_get_config(const char* name, const char* default_value, char* buffer, int32_t size);
