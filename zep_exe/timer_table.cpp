// The countdown table behind the agent's main loop.
#include "zep_exe/timer_table.h"

#include "platform/event.h"
#include "zep_exe/net/tcp_cnx.h"

#include <algorithm>
#include <chrono>
#include <new>
#include <thread>

CTimer::CTimer(int count) {
    if (count < 0) count = 0;
    entries_.reset(new (std::nothrow) Entry[static_cast<size_t>(count)]);
    if (!entries_) {
        tcp_log('L', 0, "CTimer construction failed to create array of timer entries");
        return;
    }
    count_ = count;
}

CTimer::Entry* CTimer::find(uint32_t id) const {
    for (int i = 0; i < count_; ++i)
        if (entries_[i].used && entries_[i].id == id) return &entries_[i];
    return nullptr;
}

namespace {

// Milliseconds from now until `until`, rounded up so that a sleep of that
// length never ends before it; 0 when it has passed.
int64_t ms_until(CTimer::Clock::time_point until, CTimer::Clock::time_point now) {
    if (until <= now) return 0;
    return std::chrono::ceil<std::chrono::milliseconds>(until - now).count();
}

}  // namespace

bool CTimer::start(uint32_t id, uint32_t interval_ms, bool one_shot) {
    std::lock_guard<std::mutex> hold(mutex_);
    Entry* slot = nullptr;
    for (int i = 0; i < count_; ++i) {
        Entry& entry = entries_[i];
        if (entry.used && entry.id == id) {
            if (entry.interval == interval_ms && entry.one_shot == (one_shot ? 1 : 0)) return true;
            slot = &entry;
            break;
        }
    }
    for (int i = 0; !slot && i < count_; ++i)
        if (!entries_[i].used) slot = &entries_[i];
    if (!slot) {
        tcp_log('L', 0,
                "Tried to insert new timer entry, but all timer entris are already in use, miss in configuration "
                "(number of timer entries: %d",
                count_);
        return false;
    }
    slot->used = 1;
    slot->id = id;
    slot->interval = interval_ms;
    slot->deadline = Clock::now() + std::chrono::milliseconds(interval_ms);
    slot->one_shot = one_shot ? 1 : 0;
    return true;
}

bool CTimer::stop(uint32_t id) {
    std::lock_guard<std::mutex> hold(mutex_);
    if (Entry* entry = find(id)) {
        *entry = Entry();
        return true;
    }
    return false;
}

int64_t CTimer::remaining(uint32_t id) const {
    std::lock_guard<std::mutex> hold(mutex_);
    const Entry* entry = find(id);
    return entry ? ms_until(entry->deadline, Clock::now()) : -1;
}

CTimer::Entry* CTimer::earliest() const {
    Entry* best = nullptr;
    for (int i = 0; i < count_; ++i) {
        Entry& entry = entries_[i];
        if (entry.used && (!best || entry.deadline <= best->deadline)) best = &entry;
    }
    return best;
}

void CTimer::rearm(Entry& entry, Clock::time_point now) {
    if (entry.one_shot) {
        entry = Entry();
        return;
    }
    // The period keeps its cadence; a loop a whole interval late starts it
    // afresh rather than expiring it again at once for each missed period.
    const auto interval = std::chrono::milliseconds(entry.interval);
    entry.deadline += interval;
    if (entry.deadline <= now) entry.deadline = now + interval;
}

uint32_t CTimer::take_elapsed(Clock::time_point now) {
    if (now <= mark_) return 0;
    const auto whole = std::chrono::floor<std::chrono::milliseconds>(now - mark_);
    mark_ += whole;
    return static_cast<uint32_t>(std::min<int64_t>(whole.count(), UINT32_MAX));
}

int CTimer::WaitForTimer(uint32_t* id, uint32_t* elapsed_ms, uint32_t longest_wait_ms) {
    *elapsed_ms = 0;
    const bool bounded = longest_wait_ms > 0;
    const Clock::time_point give_up = Clock::now() + std::chrono::milliseconds(longest_wait_ms);
    for (;;) {
        int64_t wait_ms = -1;  // no limit
        {
            std::lock_guard<std::mutex> hold(mutex_);
            const Clock::time_point now = Clock::now();
            Entry* next = earliest();
            // A timer due by the longest wait's end wins over it.
            if (next && next->deadline <= now) {
                *id = next->id;
                rearm(*next, now);
                *elapsed_ms = take_elapsed(now);
                return 2;
            }
            if (bounded && give_up <= now) {
                *elapsed_ms = take_elapsed(now);
                return 1;
            }
            if (!next && !bounded && wake_fd_ < 0) return 0;
            if (next) wait_ms = ms_until(next->deadline, now);
            if (bounded) {
                const int64_t left = ms_until(give_up, now);
                if (wait_ms < 0 || left < wait_ms) wait_ms = left;
            }
        }
        // Another thread may start or stop timers meanwhile: each pass looks
        // at the table afresh, so a stopped timer is not reported and the
        // deadlines stay where they were set.
        if (wake_fd_ >= 0) {
            const int timeout = static_cast<int>(std::min<int64_t>(wait_ms, INT32_MAX));
            if (platform::wait_readable(&wake_fd_, 1, timeout) == 0) {
                *elapsed_ms = take_elapsed(Clock::now());
                return 3;
            }
        } else {
            // sleep_for resumes after interruptions and sleeps at least the wait.
            std::this_thread::sleep_for(std::chrono::milliseconds(wait_ms));
        }
    }
}
