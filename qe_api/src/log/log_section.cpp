// The library's log section (see log_section.h).
#include "log/log_section.h"

#include <cstdint>
#include <mutex>

#include "oal/oal.h"

namespace qe {

void LogSection::lock() {
    int32_t token = 0;
    oal_global_lock(&token);
}

void LogSection::unlock() { oal_global_unlock(0); }

// A function-local static: it is built on the first call, and every caller then shares that one
// section.
LogSection& log_section() {
    static LogSection section;
    return section;
}

void log_locked(void (*fn)(void*), void* arg) {
    // The guard unlocks the section when fn returns or throws.
    std::lock_guard<LogSection> guard(log_section());
    fn(arg);
}

}  // namespace qe
