// Timers: a thread per timer that calls a function of the process, which
// itself decides on each call how long to wait before the next one.
#include "base/status.h"
#include "oal/oal.h"
#include "platform/never_destroyed.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <list>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <unistd.h>

struct oal_timer {
    oal_timer_fn_t fn = nullptr;
    void* argument = nullptr;
    std::atomic<bool> stop{false};  // read by the timer thread without the lock
    std::atomic<bool> ended{false};
    std::atomic<bool> final_call{false};
    std::atomic<uint32_t> interval{0};
};

namespace {

constexpr uint32_t kStopTimer = 0xFFFFFFFFu;

// Every timer record of the process (owned here; freed by oal_stop_timer
// once its thread has ended), so that all can be stopped at unload.
std::mutex g_registry_mutex;
std::list<std::unique_ptr<oal_timer>>& registry() {
    static auto* timers = new std::list<std::unique_ptr<oal_timer>>;  // outlives every timer thread
    return *timers;
}

// Sleeps of timer threads; cut short only when the library unloads.
std::mutex g_sleep_mutex;
platform::NeverDestroyed<std::condition_variable> g_sleep_cv_storage;
std::condition_variable& g_sleep_cv = *g_sleep_cv_storage;
bool g_unloading = false;

std::atomic<oal_lock_t> g_timer_lock{nullptr};
std::once_flag g_exit_hook;

void timer_sleep(uint32_t milliseconds) {
    std::unique_lock<std::mutex> lock(g_sleep_mutex);
    g_sleep_cv.wait_for(lock, std::chrono::milliseconds(milliseconds), [] { return g_unloading; });
}

// The process's timer lock, made on first use; null when it cannot be made.
oal_lock_t timer_lock() {
    oal_lock_t lock = g_timer_lock.load();
    if (lock) return lock;
    char name[40];
    std::snprintf(name, sizeof name, "Timer_Access_%u\n", static_cast<unsigned>(::getpid()));
    int32_t status = oal_create_named_lock(name, &lock);
    if (status != 0) {
        std::fprintf(stderr, "Failed to create named thread lock for Timer Thread, status = %d\n", status);
        return nullptr;
    }
    g_timer_lock = lock;
    return lock;
}

// Holds the timer lock (when there is one) for a block.
class TimerLockGuard {
  public:
    TimerLockGuard() : lock_(timer_lock()) {
        if (lock_) oal_get_named_lock(lock_);
    }
    ~TimerLockGuard() {
        if (lock_) oal_release_named_lock(lock_);
    }
    TimerLockGuard(const TimerLockGuard&) = delete;
    TimerLockGuard& operator=(const TimerLockGuard&) = delete;

  private:
    oal_lock_t lock_;
};

uint32_t timer_thread(void* raw) {
    auto* timer = static_cast<oal_timer*>(raw);
    uint32_t next = 0;  // kept between calls: a value stays in force
    while (!timer->stop.load()) {
        timer->fn(timer->argument, &next);
        if (next == kStopTimer) {
            TimerLockGuard guard;
            timer->stop = true;
            continue;
        }
        uint32_t wait = next;
        if (next != 0) {
            TimerLockGuard guard;
            timer->interval = next;
        } else {
            wait = timer->interval.load();
        }
        timer_sleep(wait);
    }
    if (timer->final_call.load()) timer->fn(timer->argument, &next);
    TimerLockGuard guard;
    timer->ended = true;
    return 0;
}

void stop_all_at_exit() { oal_stop_all_timers(); }

}  // namespace

extern "C" int32_t oal_set_timer(uint32_t interval, oal_timer_fn_t fn, void* argument, oal_timer_t** handle) {
    if (interval < 10) return kStatusTimerBadArgument;
    if (!fn || !handle) return kStatusTimerBadArgument;
    {
        std::lock_guard<std::mutex> lock(g_sleep_mutex);
        if (g_unloading) return kStatusTimerUnloading;  // the library is going away
    }
    std::unique_ptr<oal_timer> timer(new (std::nothrow) oal_timer);
    if (!timer) return kStatusTimerNotCreated;
    timer->fn = fn;
    timer->argument = argument;
    timer->interval = interval;
    std::call_once(g_exit_hook, [] { std::atexit(stop_all_at_exit); });
    TimerLockGuard guard;
    oal_timer* record = timer.get();
    {
        std::lock_guard<std::mutex> registry_guard(g_registry_mutex);
        registry().push_back(std::move(timer));
    }
    oal_handle_t thread = 0;
    int32_t rc = oal_create_thread(timer_thread, record, &thread);
    if (rc != 0) {
        std::fprintf(stderr, "Error: oal_set_timer(): oal_create_thread() returned %d\n", rc);
        std::lock_guard<std::mutex> registry_guard(g_registry_mutex);
        registry().remove_if([record](const std::unique_ptr<oal_timer>& t) { return t.get() == record; });
        return kStatusTimerUnloading;
    }
    oal_close_thread(&thread);  // the thread runs detached
    *handle = record;
    return 0;
}

extern "C" int32_t oal_stop_timer(oal_timer_t** handle, int32_t skip_final_call) {
    if (!handle || !*handle) return 1;
    TimerLockGuard guard;
    oal_timer* timer = *handle;
    if (!timer->ended.load()) {
        timer->stop = true;
        timer->final_call = skip_final_call == 0;
        return 0;
    }
    std::lock_guard<std::mutex> registry_guard(g_registry_mutex);
    registry().remove_if([timer](const std::unique_ptr<oal_timer>& t) { return t.get() == timer; });
    *handle = nullptr;
    return 1;
}

extern "C" void oal_stop_all_timers(void) {
    {
        std::lock_guard<std::mutex> lock(g_sleep_mutex);
        g_unloading = true;
    }
    {
        std::lock_guard<std::mutex> registry_guard(g_registry_mutex);
        for (auto& timer : registry()) timer->stop = true;
    }
    g_sleep_cv.notify_all();
    // Wait (bounded) for every thread to leave its function.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    for (;;) {
        bool running = false;
        {
            std::lock_guard<std::mutex> registry_guard(g_registry_mutex);
            for (auto& timer : registry()) running = running || !timer->ended.load();
        }
        if (!running || std::chrono::steady_clock::now() > deadline) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}
