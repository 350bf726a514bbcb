/*
 * Tests the OAL timer API through one callback, probe_fn, whose Probe records each call and can
 * change the next interval or block inside the first call. A timer made by oal_set_timer runs its
 * callback on its own thread. oal_stop_timer first asks it to stop and returns 0. Once that thread
 * has ended, a later call frees the timer, nulls the handle and returns 1, which wait_freed polls
 * for. oal_stop_all_timers ends every timer and makes later oal_set_timer calls fail.
 */
#include "oal/oal.h"

#include "tests/support/test_support.h"

#include <atomic>

using corvane_test::wait_until;

namespace {

// The test thread and the timer's thread share this, so everything the test polls is atomic;
// store_first is set before the timer starts and only read afterwards.
struct Probe {
    std::atomic<int> calls{0};
    std::atomic<uint32_t> seen[8]{};  // the next-interval value each call found
    uint32_t store_first = 0;         // stored on the first call
    std::atomic<bool> hold_first{false};
    std::atomic<bool> released{false};
    std::atomic<int> entered{0};
};

// On the first call only, it may overwrite *next with store_first (0 leaves it alone) and may
// block until released is set. entered counts at entry and calls at return, so a call in progress
// can be told from a finished one.
int32_t probe_fn(void* argument, uint32_t* next) {
    auto* probe = static_cast<Probe*>(argument);
    ++probe->entered;
    int n = probe->calls.load();
    // Only the first eight calls are recorded, the size of seen.
    if (n < 8) probe->seen[n] = *next;
    if (n == 0) {
        if (probe->store_first) *next = probe->store_first;
        if (probe->hold_first) wait_until([&] { return probe->released.load(); });
    }
    ++probe->calls;
    return 0;
}

// Waits until the timer's thread has ended: the stop call then frees it.
bool wait_freed(oal_timer_t** handle, int32_t skip_final) {
    return wait_until([&] { return oal_stop_timer(handle, skip_final) == 1; });
}

TEST(OalTimerTest, IntervalLimitAndImmediateFirstCall) {
    Probe probe;
    oal_timer_t* handle = nullptr;
    // 9 ms is below the accepted 10 and yields -200 without touching the handle.
    EXPECT_EQ(oal_set_timer(9, probe_fn, &probe, &handle), -200);
    EXPECT_EQ(handle, nullptr);
    ASSERT_EQ(oal_set_timer(10, probe_fn, &probe, &handle), 0);
    ASSERT_NE(handle, nullptr);
    EXPECT_TRUE(wait_until([&] { return probe.calls.load() >= 3; }));
    // Stop returns 0 while the thread still runs; the handle is freed only by a later call that
    // returns 1.
    EXPECT_EQ(oal_stop_timer(&handle, 1), 0);
    EXPECT_TRUE(wait_freed(&handle, 1));
    EXPECT_EQ(handle, nullptr);
}

TEST(OalTimerTest, StoredIntervalStaysInForce) {
    Probe probe;
    probe.store_first = 20;
    oal_timer_t* handle = nullptr;
    ASSERT_EQ(oal_set_timer(1000000, probe_fn, &probe, &handle), 0);
    // Without the stored 20 ms the second call would come after 1000 s.
    ASSERT_TRUE(wait_until([&] { return probe.calls.load() >= 3; }));
    // The first call finds 0 in *next; later calls find the stored 20, not the 1000000 passed in.
    EXPECT_EQ(probe.seen[0].load(), 0u);
    EXPECT_EQ(probe.seen[1].load(), 20u);
    EXPECT_EQ(probe.seen[2].load(), 20u);
    oal_stop_timer(&handle, 1);
    EXPECT_TRUE(wait_freed(&handle, 1));
}

TEST(OalTimerTest, FunctionStoppingItselfIsNotCalledAgain) {
    Probe probe;
    // After the first call stores 0xFFFFFFFF the timer's thread ends on its own, so wait_freed
    // succeeds with a single call made.
    probe.store_first = 0xFFFFFFFFu;
    oal_timer_t* handle = nullptr;
    ASSERT_EQ(oal_set_timer(10, probe_fn, &probe, &handle), 0);
    ASSERT_TRUE(wait_until([&] { return probe.calls.load() == 1; }));
    ASSERT_TRUE(wait_freed(&handle, 1));
    EXPECT_EQ(handle, nullptr);
    EXPECT_EQ(probe.calls.load(), 1);
}

TEST(OalTimerTest, StopAsksForOneFinalCall) {
    Probe probe;
    probe.hold_first = true;
    oal_timer_t* handle = nullptr;
    ASSERT_EQ(oal_set_timer(10, probe_fn, &probe, &handle), 0);
    // entered reaching 1 means the first call is blocked in probe_fn, so the stop below lands
    // during it.
    ASSERT_TRUE(wait_until([&] { return probe.entered.load() == 1; }));
    // skip_final 0 asks for one more call; the handle stays set until the thread ends.
    EXPECT_EQ(oal_stop_timer(&handle, 0), 0);  // during the first call
    EXPECT_NE(handle, nullptr);
    probe.released = true;
    ASSERT_TRUE(wait_until([&] { return probe.calls.load() >= 2; }));
    EXPECT_TRUE(wait_freed(&handle, 0));
    EXPECT_EQ(handle, nullptr);
    EXPECT_EQ(probe.calls.load(), 2);  // the first and the final call
}

TEST(OalTimerTest, StopWithoutTimer) {
    oal_timer_t* handle = nullptr;
    // A null handle, or a null pointer to one, counts as already freed and returns 1.
    EXPECT_EQ(oal_stop_timer(&handle, 0), 1);
    EXPECT_EQ(oal_stop_timer(nullptr, 0), 1);
}

TEST(OalTimerTest, AllTimersStopBeforeUnload) {
    Probe probe;
    oal_timer_t* handle = nullptr;
    ASSERT_EQ(oal_set_timer(1000000, probe_fn, &probe, &handle), 0);
    ASSERT_TRUE(wait_until([&] { return probe.calls.load() == 1; }));
    // Even a timer sleeping through a 1000000 interval ends here, so calls stays 1 and the next
    // stop only frees the handle.
    oal_stop_all_timers();  // cuts the long sleep short and waits for the thread
    EXPECT_EQ(oal_stop_timer(&handle, 1), 1);
    EXPECT_EQ(handle, nullptr);
    EXPECT_EQ(probe.calls.load(), 1);
    EXPECT_EQ(oal_set_timer(10, probe_fn, &probe, &handle), -202);
}

}  // namespace
