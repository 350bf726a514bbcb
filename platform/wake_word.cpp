#include "platform/wake_word.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <ctime>
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace platform {

namespace {

// The word is in memory shared between processes: the futex operations are
// the shared (not process-private) ones.
long futex(const uint32_t* word, int op, uint32_t value, const timespec* timeout) {
    return ::syscall(SYS_futex, word, op, value, timeout, nullptr, 0);
}

}  // namespace

uint32_t load_wake_word(const uint32_t* word) {
    return __atomic_load_n(word, __ATOMIC_ACQUIRE);
}

bool wait_wake_word(const uint32_t* word, uint32_t seen, int timeout_ms) {
    if (timeout_ms < 0) timeout_ms = 0;
    const timespec timeout{timeout_ms / 1000, static_cast<long>(timeout_ms % 1000) * 1000000L};
    if (futex(word, FUTEX_WAIT, seen, &timeout) == 0) return true;
    return errno != ETIMEDOUT;  // EAGAIN: moved on already; EINTR: look again
}

void advance_wake_word(uint32_t* word) { std::atomic_ref<uint32_t>(*word).fetch_add(1, std::memory_order_acq_rel); }

void wake_word_sleepers(uint32_t* word) { futex(word, FUTEX_WAKE, INT_MAX, nullptr); }

}  // namespace platform
