/*
 * Checks the thread service: a detached thread runs its body on a thread other than the caller's,
 * an empty body is refused, and the recursive mutex counts nested locks, rejects unlocks by a
 * non-owner and excludes concurrent holders.
 */
#include "platform/thread.h"

#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <thread>

namespace {

TEST(Thread, DetachedThreadRunsItsBodyOnAThreadOfItsOwn) {
    std::atomic<std::uint64_t> seen{0};
    std::atomic<bool> done{false};
    ASSERT_EQ(platform::start_detached_thread([&] {
                  seen = platform::current_thread_id();
                  done = true;
              }),
              0);
    // A detached thread cannot be joined, so the test polls the flag for up to 10 s.
    ASSERT_TRUE(corvane_test::wait_until([&] { return done.load(); }, 10000));
    EXPECT_NE(seen.load(), 0u);
    EXPECT_NE(seen.load(), platform::current_thread_id());
    EXPECT_EQ(platform::current_thread_id(), platform::current_thread_id());
}

TEST(Thread, AnEmptyBodyIsRefused) { EXPECT_EQ(platform::start_detached_thread({}), -EINVAL); }

TEST(Thread, RecursiveMutexIsReentrantExclusiveAndOwned) {
    // constinit makes the compiler reject this unless the mutex is constant-initialised.
    static constinit platform::RecursiveMutex mutex;  // usable without construction at run time
    ASSERT_EQ(mutex.lock(), 0);
    ASSERT_EQ(mutex.lock(), 0);  // the owner locks again
    int other_unlock = 0;
    std::thread([&] { other_unlock = mutex.unlock(); }).join();
    EXPECT_EQ(other_unlock, -EPERM);  // only the owner unlocks
    EXPECT_EQ(mutex.unlock(), 0);
    EXPECT_EQ(mutex.unlock(), 0);
    EXPECT_EQ(mutex.unlock(), -EPERM);  // no lock left

    // Exclusion: unsynchronised increments under the lock lose nothing.
    long counter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 20000; ++i) {
                // lock_guard works because the class has lock and unlock; their statuses are
                // ignored here.
                std::lock_guard<platform::RecursiveMutex> guard(mutex);
                counter = counter + 1;
            }
        });
    }
    for (auto& t : threads) t.join();
    // 4 threads × 20000 increments = 80000; any lost update would show as less.
    EXPECT_EQ(counter, 80000);
}

}  // namespace
