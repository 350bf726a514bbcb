// Process-wide table of connected MIBs and the current MIB.
#pragma once

#include "mib_view.h"

namespace mib {
// View of the current MIB (invalid when the process has none).
const MibView& current_view();
}  // namespace mib
