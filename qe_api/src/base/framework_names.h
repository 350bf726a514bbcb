// The names of the framework's own processes, told apart from the
// application's (log file defaults, which processes STOP spares).
#pragma once

namespace qe {

// True for a framework process: a name of the exact list, or, unless
// `exact`, a name beginning with QEV_, ZEP_, FEX_ or YOT_ (any case).
bool op_is_framework_process(const char* name, bool exact);

}  // namespace qe
