// zep's statistics parameters: defined right after attaching, in the order
// of kZepAgentParams or kZepProxyParams, and updated by name.
#pragma once

#include <cstdint>

#include "zep_exe/zep_settings.h"

// Defines the role's parameters with qe_getprmid; results are ignored.
void zep_define_stats(ZepRole role);
// Adds to a counter (one of the role's counters); unknown names do nothing.
void zep_stat_add(const char* name, int32_t delta = 1);
// Sets a level.
void zep_stat_set(const char* name, int32_t value);
