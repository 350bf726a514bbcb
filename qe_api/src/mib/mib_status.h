// Status codes and message definitions: the success rule and severity of a
// code, and the lookups of definitions in a MIB by code and by symbol.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "base/status.h"
#include "mib/mib_view.h"

namespace mib {

// Lookups on a given MIB; the exported functions use the current MIB.
CMibMessageDefinition* find_definition(const MibView& view, int32_t code);
int32_t find_code(const MibView& view, const char* symbol);
// The subsystem name of a code (see qe_msgsubsys2).
std::string subsystem_of(const MibView& view, int32_t code);
// Code of the next definition from *index on whose symbol matches the
// pattern ('*' any run, '%' one character); see msg_find_next_symbol.
int32_t find_next_symbol(const MibView& view, const char* pattern, int32_t* index);

}  // namespace mib

CMibMessageDefinition* msg_find_definition(int32_t code);
int32_t msg_find_next_symbol(const char* pattern, int32_t* index);
