// Loading message and subsystem definitions from MDF files into a MIB.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "mib/mib_view.h"

namespace mib {

struct LoadedDefinitions {
    std::vector<CMibSubsystem> subsystems;           // sorted by name
    std::vector<CMibMessageDefinition> definitions;  // sorted by code
};

// Reads every MDF file of the directory list. Failures are logged and the
// file (or the rest of it) skipped.
void load_message_definitions(const char* directory_list, LoadedDefinitions* loaded);

// Definition records a new MIB gets for this many definitions read:
// (extra + 100) percent of them, at least `minimum`; -1 when that does not
// fit in 32 bits.
int32_t definition_records_for(int32_t read, int32_t extra_percent, int32_t minimum);

// Overwrites the subsystem and definition records of the MIB: the loaded
// ones first, as many as fit, then empty records. Returns false when some
// did not fit.
bool write_definitions(const MibView& view, const LoadedDefinitions& loaded);

}  // namespace mib
