// Threads and a recursive mutex for the runtime.
//
// Threads started here are detached: nobody joins them, they end when their
// body returns and take their resources with them. Any thread may start
// one. A thread's identity is a number that is never 0 and stays unique
// while the thread lives (it may be reused after the thread has ended).
//
// RecursiveMutex is constant-initialised, so a global one can be used by
// static initialisers and by threads still running at process exit; it has
// no destructor to run. The thread that locked it must unlock it, once per
// lock.
#pragma once

#include <pthread.h>

#include <cstdint>
#include <functional>

namespace platform {

// Starts a detached thread that runs `body`. 0 or -errno (-EAGAIN when the
// system has no room for another thread); on failure `body` is not run.
int start_detached_thread(std::function<void()> body);

// The identity of the calling thread (never 0).
std::uint64_t current_thread_id();

class RecursiveMutex {
  public:
    constexpr RecursiveMutex() = default;
    RecursiveMutex(const RecursiveMutex&) = delete;
    RecursiveMutex& operator=(const RecursiveMutex&) = delete;

    // Waits for the mutex; the owner may lock it again. 0 or -errno.
    int lock();
    // Undoes one lock of the owner. 0, or -EPERM when the caller does not
    // own the mutex.
    int unlock();

  private:
    pthread_mutex_t mutex_ = PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP;
};

}  // namespace platform
