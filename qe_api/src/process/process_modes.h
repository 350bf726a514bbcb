// Process modes: names, abbreviations and the framework process names.
#pragma once

#include <cstdint>

namespace qe {

constexpr int32_t kModeCount = 18;

// True for a framework process: a name of the exact list, or, unless
// `exact`, a name beginning with QEV_, ZEP_, FEX_ or YOT_ (any case).
bool op_is_framework_process(const char* name, bool exact);

}  // namespace qe
