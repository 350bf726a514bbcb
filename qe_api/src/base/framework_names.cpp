// The framework's process names (see framework_names.h).
#include "base/framework_names.h"

#include <strings.h>

namespace {

// Each name is compared without regard to case, so "qev_logger" counts as a listed name even when
// `exact` is set.
const char* const kFrameworkNames[] = {
    "QEV_MONITOR",   "QEV_DISPATCHER", "QEV_LOGGER", "ZEP_AGENT", "ZEP_PROXY", "QEV_SWEEP",
    "ZEP_LOGVIEWER", "ZEP_EVENT",      "ZEP_NT_MON", "ZEP_WDOG",  "ZEP_SYS",   "YOT_MANAGER",
};

// Every prefix is four characters long, which is why the prefix test compares exactly 4
// characters; "fex_reader" is a framework process only when `exact` is false.
const char* const kFrameworkPrefixes[] = {"QEV_", "ZEP_", "FEX_", "YOT_"};

}  // namespace

namespace qe {

bool op_is_framework_process(const char* name, bool exact) {
    if (name == nullptr) return false;
    for (const char* known : kFrameworkNames)
        if (strcasecmp(name, known) == 0) return true;
    if (exact) return false;
    for (const char* prefix : kFrameworkPrefixes)
        if (strncasecmp(name, prefix, 4) == 0) return true;
    return false;
}

}  // namespace qe
