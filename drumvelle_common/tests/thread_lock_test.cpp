/*
 * Exercises the named thread lock table and the process-wide lock through their C functions and
 * through the CQEVThreadLock guard. All tests share the one static table of the process, so each
 * test destroys the locks it creates; the count in the first test holds only while no other entry
 * is in use. The fixture captures what oal_log writes, which lets the guard test compare the exact
 * failure line.
 */
#include "drumvelle_common/thread_lock.h"
#include "drumvelle_common/tests/oal_log_capture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

class ThreadLockTest : public ::testing::Test {
  protected:
    // Collects the lines oal_log writes during a test; only the guard test reads them.
    corvane_test::OalLogCapture oal_log_;
};

// With 64 entries and "A" holding one, names L0 to L62 succeed and L63 is the first refusal, so 63
// others plus "A" make kNamedLockCount; the ASSERT_LT stops the loop should creation never fail.
TEST_F(ThreadLockTest, NamesIdentifyLocksAndTheTableHolds64) {
    oal_lock_t a = nullptr, again = nullptr;
    ASSERT_EQ(oal_create_named_lock("A", &a), 0);
    ASSERT_EQ(oal_create_named_lock("A", &again), 0);
    EXPECT_EQ(a, again);
    std::vector<oal_lock_t> others;
    for (int i = 0;; ++i) {
        oal_lock_t h = nullptr;
        if (oal_create_named_lock(("L" + std::to_string(i)).c_str(), &h) != 0) break;
        others.push_back(h);
        ASSERT_LT(i, 100);
    }
    EXPECT_EQ(others.size() + 1, static_cast<size_t>(kNamedLockCount));
    oal_lock_t unchanged = a;
    // The handle is preset to a, so any write on refusal would have to match a to go unseen.
    EXPECT_EQ(oal_create_named_lock("one too many", &unchanged), -1);
    EXPECT_EQ(unchanged, a);
    EXPECT_EQ(oal_destroy_named_lock(a), 0);
    oal_lock_t fresh = nullptr;
    // Destroying "A" cleared the name of its entry, which is now the only free one, so the new
    // name lands at the same address.
    EXPECT_EQ(oal_create_named_lock("one too many", &fresh), 0);
    EXPECT_EQ(fresh, a);  // the freed entry
    for (auto h : others) EXPECT_EQ(oal_destroy_named_lock(h), 0);
    EXPECT_EQ(oal_destroy_named_lock(fresh), 0);
    // The entry's name is already empty, so destroy finds nothing to free and still returns 0.
    EXPECT_EQ(oal_destroy_named_lock(fresh), 0);  // name already free
}

TEST_F(ThreadLockTest, RefusesBadNamesAndHandles) {
    oal_lock_t h = nullptr;
    EXPECT_EQ(oal_create_named_lock(nullptr, &h), -1);
    EXPECT_EQ(oal_create_named_lock("", &h), -1);
    // 84 characters is one more than kNamedLockNameMax; 83 is accepted below. None of the refusals
    // touch the handle, which stays null.
    EXPECT_EQ(oal_create_named_lock(std::string(84, 'x').c_str(), &h), -1);
    EXPECT_EQ(h, nullptr);
    ASSERT_EQ(oal_create_named_lock(std::string(83, 'x').c_str(), &h), 0);
    EXPECT_EQ(oal_destroy_named_lock(h), 0);
    EXPECT_EQ(oal_get_named_lock(nullptr), -1);
    EXPECT_EQ(oal_release_named_lock(nullptr), -1);
    EXPECT_EQ(oal_destroy_named_lock(nullptr), -1);
    int bogus = 0;
    // The address of a local int is not an entry boundary inside the table, so the index check
    // rejects it before any mutex is used.
    EXPECT_EQ(oal_get_named_lock(reinterpret_cast<oal_lock_t>(&bogus)), -1);
}

TEST_F(ThreadLockTest, LocksAreRecursiveAndExcludeOtherThreads) {
    oal_lock_t h = nullptr;
    // The trailing newline is simply part of the name; only null, empty and over-long names are
    // refused.
    ASSERT_EQ(oal_create_named_lock("Timer_Access_1\n", &h), 0);
    ASSERT_EQ(oal_get_named_lock(h), 0);
    ASSERT_EQ(oal_get_named_lock(h), 0);
    std::atomic<bool> taken{false};
    std::atomic<int> foreign_release{0};
    std::thread other([&] {
        // Released before it was ever taken by this thread, so the result is negative.
        foreign_release = oal_release_named_lock(h);
        oal_get_named_lock(h);
        taken = true;
        oal_release_named_lock(h);
    });
    EXPECT_EQ(oal_release_named_lock(h), 0);
    // The main thread still holds the lock once after two entries and one release, so the other
    // thread stays blocked; the sleep gives it time to try.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(taken.load());  // still held once
    EXPECT_EQ(oal_release_named_lock(h), 0);
    other.join();
    EXPECT_TRUE(taken.load());
    EXPECT_LT(foreign_release.load(), 0);
    oal_destroy_named_lock(h);
}

TEST_F(ThreadLockTest, DestroyWhileHeldKeepsTheHolderSafe) {
    oal_lock_t h = nullptr;
    ASSERT_EQ(oal_create_named_lock("QEV_DISPATCHER_7", &h), 0);
    ASSERT_EQ(oal_get_named_lock(h), 0);
    EXPECT_EQ(oal_destroy_named_lock(h), 0);
    // Destroy freed only the name; the entry's mutex stays, so the holder can still leave it.
    EXPECT_EQ(oal_release_named_lock(h), 0);
}

TEST_F(ThreadLockTest, GuardHoldsForTheBlockAndLogsTheIndex) {
    oal_lock_t h = nullptr;
    ASSERT_EQ(oal_create_named_lock("YOTLOCK", &h), 0);
    {
        CQEVThreadLock guard(h, __FILE__, __LINE__);
        EXPECT_TRUE(guard.locked());
        std::atomic<int> other_status{1};
        std::thread([&] {
            // Another thread cannot leave a lock it does not hold.
            other_status = oal_release_named_lock(h);
        }).join();
        // A release from a thread that does not hold the lock fails, and the guard's hold is not
        // disturbed.
        EXPECT_NE(other_status.load(), 0);
    }
    std::atomic<bool> got{false};
    std::thread([&] {
        CQEVThreadLock guard(h);
        got = guard.locked();
    }).join();
    EXPECT_TRUE(got.load());
    {
        CQEVThreadLock none(nullptr, "f.cpp", 3);
        EXPECT_FALSE(none.locked());
    }
    // Successful guards and a guard without a handle log nothing.
    EXPECT_TRUE(oal_log_.lines().empty());

    // A guard whose lock is released behind its back reports the index.
    {
        CQEVThreadLock guard(h, "x.cpp", 12);
        // This leaves the guard's single entry, so the guard's own release at scope end is made by
        // a thread that no longer holds it and returns -EPERM.
        oal_release_named_lock(h);
    }
    const std::vector<std::string> lines = oal_log_.lines();
    ASSERT_EQ(lines.size(), 1u);
    std::string expected = "LFailed to release named thread lock in CQEVThreadLock destructor, lockhandle " +
                           std::to_string(oal_named_lock_index(h)) + ", status " + std::to_string(-EPERM) +
                           ", locked at file x.cpp, line 12";
    EXPECT_EQ(lines[0], expected);
    oal_destroy_named_lock(h);
}

TEST_F(ThreadLockTest, GlobalLockIsRecursive) {
    EXPECT_EQ(oal_init_global_lock(), 0);
    int32_t token = 5;
    oal_global_lock(&token);
    // The token is overwritten with 0 whatever it held.
    EXPECT_EQ(token, 0);
    oal_global_lock(&token);
    std::atomic<bool> taken{false};
    std::thread other([&] {
        int32_t t;
        oal_global_lock(&t);
        taken = true;
        oal_global_unlock(t);
    });
    oal_global_unlock(token);
    // No sleep is needed: the main thread still holds the lock once, so the other thread cannot
    // have taken it yet.
    EXPECT_FALSE(taken.load());
    oal_global_unlock(token);
    other.join();
    EXPECT_TRUE(taken.load());
}

}  // namespace
