/*
 * Implements detached threads and the recursive mutex on pthreads. start_detached_thread moves the
 * body to the heap and hands it to run_body, which frees it after running it. The mutex methods
 * negate pthread's error numbers into -errno statuses.
 */
#include "platform/thread.h"

#include <memory>
#include <new>

namespace platform {

// current_thread_id casts pthread_t to 64 bits, so this check ensures the cast loses nothing.
static_assert(sizeof(pthread_t) <= sizeof(std::uint64_t), "a thread id fits 64 bits");

namespace {

void* run_body(void* raw) {
    // Taking ownership here deletes the heap function once the body returns.
    std::unique_ptr<std::function<void()>> body(static_cast<std::function<void()>*>(raw));
    (*body)();
    return nullptr;
}

}  // namespace

int start_detached_thread(std::function<void()> body) {
    if (!body) return -EINVAL;
    // With nothrow new, a failed allocation becomes -ENOMEM instead of an exception.
    std::unique_ptr<std::function<void()>> owned(new (std::nothrow) std::function<void()>(std::move(body)));
    if (!owned) return -ENOMEM;
    pthread_attr_t attr;
    int err = pthread_attr_init(&attr);
    if (err != 0) return -err;
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_t thread;
    // If creation fails, `owned` still holds the function and frees it, so the body never runs.
    err = pthread_create(&thread, &attr, run_body, owned.get());
    pthread_attr_destroy(&attr);
    if (err != 0) return -err;
    owned.release();  // the thread owns it now
    return 0;
}

std::uint64_t current_thread_id() { return static_cast<std::uint64_t>(pthread_self()); }

// pthread returns error numbers rather than setting errno, so they are negated; a non-owner's
// unlock gives -EPERM, as the test shows.
int RecursiveMutex::lock() { return -pthread_mutex_lock(&mutex_); }

int RecursiveMutex::unlock() { return -pthread_mutex_unlock(&mutex_); }

}  // namespace platform
