// The library's log section: the process-wide lock the log writer holds
// while it writes the lines of one call, so that they stay together and the
// log file is never switched or closed under a write.
#pragma once

namespace qe {

class LogSection {
  public:
    void lock();
    void unlock();
};

LogSection& log_section();

// Runs `fn` under the log section.
void log_locked(void (*fn)(void*), void* arg);

}  // namespace qe
