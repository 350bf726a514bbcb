// The countdown table behind the agent's main loop.
#include "zep_exe/timer_table.h"

#include "platform/event.h"
#include "zep_exe/net/tcp_cnx.h"

#include <algorithm>
#include <chrono>
#include <new>
#include <thread>

// A negative count gives an empty table. If the allocation fails, count_ stays 0, so every loop
// below sees no entries and start() logs a full table and returns false.
CTimer::CTimer(int count) {
    if (count < 0) count = 0;
    // The nothrow form of new yields null instead of throwing, which the check below relies on.
    entries_.reset(new (std::nothrow) Entry[static_cast<size_t>(count)]);
    if (!entries_) {
        tcp_log('L', 0, "CTimer construction failed to create array of timer entries");
        return;
    }
    count_ = count;
}

// Takes no lock itself; the caller in WaitForTimer holds mutex_ when calling it.
CTimer::Entry* CTimer::find(uint32_t id) const {
    for (int i = 0; i < count_; ++i)
        if (entries_[i].used && entries_[i].id == id) return &entries_[i];
    return nullptr;
}

bool CTimer::start(uint32_t id, uint32_t interval_ms, bool one_shot) {
    std::lock_guard<std::mutex> hold(mutex_);
    Entry* slot = nullptr;
    for (int i = 0; i < count_; ++i) {
        Entry& entry = entries_[i];
        if (entry.used && entry.id == id) {
            // A running timer with identical interval and flag is left untouched, so repeated
            // starts do not push its expiry back.
            if (entry.interval == interval_ms && entry.one_shot == (one_shot ? 1 : 0)) return true;
            // A changed timer reuses its own slot, so one id never occupies two entries.
            slot = &entry;
            break;
        }
    }
    // Only reached when the id is not running; the lowest-index free slot is taken.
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
    slot->remaining = interval_ms;
    slot->one_shot = one_shot ? 1 : 0;
    // Cleared so that a wait already under way does not refund time to this fresh countdown.
    slot->counted = 0;
    return true;
}

bool CTimer::stop(uint32_t id) {
    std::lock_guard<std::mutex> hold(mutex_);
    for (int i = 0; i < count_; ++i) {
        if (entries_[i].used && entries_[i].id == id) {
            // Resetting to a default Entry frees the slot (used 0, id UINT32_MAX).
            entries_[i] = Entry();
            return true;
        }
    }
    return false;
}

int64_t CTimer::remaining(uint32_t id) const {
    std::lock_guard<std::mutex> hold(mutex_);
    for (int i = 0; i < count_; ++i)
        if (entries_[i].used && entries_[i].id == id) return entries_[i].remaining;
    // Remaining is unsigned 32-bit, so -1 can never clash with a real countdown.
    return -1;
}

void CTimer::rearm(Entry& entry) {
    // One-shot timers free their slot after firing; periodic ones reload the full interval.
    if (entry.one_shot)
        entry = Entry();
    else
        entry.remaining = entry.interval;
}

int CTimer::WaitForTimer(uint32_t* id, uint32_t* elapsed_ms, uint32_t longest_wait_ms) {
    *elapsed_ms = 0;
    for (;;) {
        uint32_t wait = longest_wait_ms;
        uint32_t chosen = UINT32_MAX;
        bool have_chosen = false;
        {
            std::lock_guard<std::mutex> hold(mutex_);
            for (int i = 0; i < count_; ++i) {
                // A timer already at zero is reported without sleeping, so *elapsed_ms stays 0;
                // the lowest index wins.
                if (entries_[i].used && entries_[i].remaining == 0) {
                    *id = entries_[i].id;
                    rearm(entries_[i]);
                    return 2;
                }
            }
            for (int i = 0; i < count_; ++i) {
                Entry& entry = entries_[i];
                // Picks the smallest countdown within the longest wait. For example, with a
                // longest wait of 1000 and timers at 300 and 500, wait becomes 300 and the 300
                // timer is chosen. With a longest wait of 0, the first used entry sets the bound.
                if (entry.used && (wait == 0 || entry.remaining <= wait)) {
                    wait = entry.remaining;
                    chosen = entry.id;
                    have_chosen = true;
                }
            }
            // Nothing would end an unbounded wait, so the call gives up at once.
            if (wait == 0 && wake_fd_ < 0) return 0;
            for (int i = 0; i < count_; ++i) {
                if (!entries_[i].used) continue;
                // Every running timer is charged the full wait before sleeping, and counted marks
                // it for a refund if the sleep is cut short.
                entries_[i].remaining -= wait;
                entries_[i].counted = 1;
            }
        }
        if (wake_fd_ >= 0) {
            const auto start = std::chrono::steady_clock::now();
            const int woken = platform::wait_readable(&wake_fd_, 1, wait == 0 ? -1 : static_cast<int>(wait));
            if (woken == 0) {
                // The timers that took the whole wait get back what was not
                // slept. The part of a millisecond slept is carried to the
                // next woken wait: wakes that come faster than every
                // millisecond still count down the timers.
                const auto slept_us =
                    std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start)
                        .count() +
                    slept_carry_us_;
                // Clipped to wait. Example: wait 300, 120400 µs slept and no carry give slept 120,
                // a carry of 400 µs, and 180 handed back to each charged timer.
                const uint32_t slept = wait == 0 ? 0 : static_cast<uint32_t>(std::min<int64_t>(slept_us / 1000, wait));
                slept_carry_us_ = wait == 0 || slept == wait ? 0 : slept_us - int64_t{slept} * 1000;
                std::lock_guard<std::mutex> hold(mutex_);
                for (int i = 0; i < count_; ++i) {
                    // Timers started during the sleep have counted 0 and were never charged, so
                    // they get nothing back.
                    if (entries_[i].used && entries_[i].counted) entries_[i].remaining += wait - slept;
                    entries_[i].counted = 0;
                }
                *elapsed_ms += slept;
                return 3;
            }
        } else {
            // sleep_for resumes after interruptions and sleeps at least the wait.
            std::this_thread::sleep_for(std::chrono::milliseconds(wait));
        }
        *elapsed_ms += wait;
        // No timer fit within the longest wait, so the longest wait itself has passed.
        if (!have_chosen) return 1;
        std::lock_guard<std::mutex> hold(mutex_);
        // Another thread may have stopped (or restarted) the timer meanwhile:
        // report it only when it is still due, else wait for the next one.
        if (Entry* entry = find(chosen); entry && entry->remaining == 0) {
            *id = chosen;
            rearm(*entry);
            return 2;
        }
    }
}
