// The countdown timer table of the agent's loop.
#include "zep_exe/timer_table.h"

#include "platform/event.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <set>
#include <thread>
#include <utility>
#include <vector>

TEST(TimerTable, TwoPeriodsExpireInOrderAndTogether) {
    CTimer timers(5);
    ASSERT_TRUE(timers.start(1, 20, false));
    ASSERT_TRUE(timers.start(2, 100, false));
    std::vector<uint32_t> ids;
    std::vector<uint32_t> clocks;  // the elapsed sum at each expiry
    uint32_t clock = 0;
    while (ids.size() < 6) {
        uint32_t id = 0, elapsed = 0;
        ASSERT_EQ(timers.WaitForTimer(&id, &elapsed, 0), 2);
        clock += elapsed;
        ids.push_back(id);
        clocks.push_back(clock);
    }
    // Timer 1 four times, then both at the 100 ms mark (in either order:
    // each is due one interval from its own start), never before their time.
    EXPECT_EQ(std::vector<uint32_t>(ids.begin(), ids.begin() + 4), std::vector<uint32_t>(4, 1));
    EXPECT_EQ(std::multiset<uint32_t>(ids.begin() + 4, ids.end()), (std::multiset<uint32_t>{1, 2}));
    const std::vector<uint32_t> due = {20, 40, 60, 80, 100, 100};
    for (size_t i = 0; i < due.size(); ++i) EXPECT_GE(clocks[i], due[i]) << "expiry " << i;
}

TEST(TimerTable, RestartKeepsOrResetsTheCountdown) {
    CTimer timers(5);
    ASSERT_TRUE(timers.start(7, 100, false));
    uint32_t id = 0, elapsed = 0;
    EXPECT_EQ(timers.WaitForTimer(&id, &elapsed, 30), 1);
    EXPECT_GE(elapsed, 30u);
    const int64_t left = timers.remaining(7);
    EXPECT_LE(left, 70);
    ASSERT_TRUE(timers.start(7, 100, false));  // same values: goes on
    EXPECT_LE(timers.remaining(7), left);
    ASSERT_TRUE(timers.start(7, 60000, false));  // new interval: full restart
    EXPECT_GT(timers.remaining(7), 59000);
    EXPECT_LE(timers.remaining(7), 60000);
    EXPECT_EQ(timers.WaitForTimer(&id, &elapsed, 300), 1);
    const int64_t later = timers.remaining(7);
    EXPECT_LE(later, 59700);
    ASSERT_TRUE(timers.start(7, 60000, true));  // new flag: full restart
    EXPECT_GT(timers.remaining(7), later);
}

TEST(TimerTable, OneShotExpiresOnceAndFreesItsEntry) {
    CTimer timers(1);
    ASSERT_TRUE(timers.start(3, 10, true));
    uint32_t id = 0, elapsed = 0;
    EXPECT_EQ(timers.WaitForTimer(&id, &elapsed, 0), 2);
    EXPECT_EQ(id, 3u);
    EXPECT_EQ(timers.remaining(3), -1);
    EXPECT_EQ(timers.WaitForTimer(&id, &elapsed, 0), 0);
    EXPECT_TRUE(timers.start(4, 10, false));  // the entry is free again
}

TEST(TimerTable, FullTableAndStops) {
    CTimer timers(5);
    for (uint32_t id = 1; id <= 5; ++id) ASSERT_TRUE(timers.start(id, 1000, false));
    EXPECT_FALSE(timers.start(6, 1000, false));
    EXPECT_TRUE(timers.stop(2));
    EXPECT_FALSE(timers.stop(2));
    EXPECT_TRUE(timers.start(6, 1000, false));
    uint32_t id = 99, elapsed = 99;
    CTimer empty(5);
    EXPECT_EQ(empty.WaitForTimer(&id, &elapsed, 0), 0);
    EXPECT_EQ(elapsed, 0u);
}

TEST(TimerTable, LongestWaitShorterThanEveryTimer) {
    CTimer timers(5);
    ASSERT_TRUE(timers.start(1, 200, false));
    ASSERT_TRUE(timers.start(2, 300, false));
    uint32_t id = 0, elapsed = 0;
    EXPECT_EQ(timers.WaitForTimer(&id, &elapsed, 50), 1);
    EXPECT_GE(elapsed, 50u);
    // Both counted down by the same time, at least the wait.
    const int64_t first = timers.remaining(1);
    const int64_t second = timers.remaining(2);
    EXPECT_LE(first, 150);
    EXPECT_NEAR(second - first, 100, 1);
}

// Other threads start and stop timers while the loop sleeps: they never wait
// for the sleep, and a timer stopped meanwhile is not reported.
TEST(TimerTable, StartAndStopFromAnotherThreadDuringTheSleep) {
    CTimer timers(5);
    ASSERT_TRUE(timers.start(1, 400, false));
    ASSERT_TRUE(timers.start(2, 600, false));
    std::thread other([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const auto start = std::chrono::steady_clock::now();
        EXPECT_TRUE(timers.stop(1));
        EXPECT_TRUE(timers.start(3, 5000, false));
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
    });
    uint32_t id = 0, elapsed = 0;
    EXPECT_EQ(timers.WaitForTimer(&id, &elapsed, 0), 2);
    other.join();
    EXPECT_EQ(id, 2u);
    EXPECT_GE(elapsed, 600u);
}

// A wake that becomes readable ends the wait before any timer; the timers
// keep the rest of their countdown and expire in their order afterwards.
TEST(TimerTable, AWakeEndsTheWaitAndTheTimersKeepTheirCountdown) {
    platform::LocalEvent wake;
    ASSERT_EQ(platform::LocalEvent::create(wake), 0);
    CTimer timers(5);
    timers.set_wake(wake.fd());
    const auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(timers.start(1, 60000, false));
    ASSERT_TRUE(timers.start(2, 30, false));
    ASSERT_EQ(wake.signal(), 0);
    uint32_t id = 0, elapsed = 0;
    EXPECT_EQ(timers.WaitForTimer(&id, &elapsed, 0), 3);
    EXPECT_TRUE(wake.drain());
    const int64_t left = timers.remaining(1);
    const auto passed = std::chrono::ceil<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    EXPECT_GE(left, 60000 - passed.count());
    EXPECT_GE(timers.remaining(2), 0);
    // Nothing signalled: the short timer expires as before.
    EXPECT_EQ(timers.WaitForTimer(&id, &elapsed, 0), 2);
    EXPECT_EQ(id, 2u);
    // With no timer left, only the wake ends the wait.
    ASSERT_TRUE(timers.stop(1));
    ASSERT_TRUE(timers.stop(2));
    std::thread other([&] { wake.signal(); });
    EXPECT_EQ(timers.WaitForTimer(&id, &elapsed, 0), 3);
    other.join();
    EXPECT_TRUE(wake.drain());
}

// Wakes that keep coming, faster than a millisecond, never hold a timer
// back: its deadline stays where start set it, so its countdown follows the
// clock through the wakes and it expires when due.
TEST(TimerTable, WakesThatKeepComingNeverHoldATimerBack) {
    using namespace std::chrono_literals;
    using Clock = std::chrono::steady_clock;
    platform::LocalEvent wake;
    ASSERT_EQ(platform::LocalEvent::create(wake), 0);
    CTimer timers(5);
    timers.set_wake(wake.fd());
    std::atomic<bool> done{false};
    std::thread waker([&] {
        while (!done) {
            wake.signal();
            std::this_thread::sleep_for(200us);
        }
    });
    const auto started = Clock::now();
    ASSERT_TRUE(timers.start(1, 100, false));
    int wakes = 0;
    uint32_t id = 0, elapsed = 0;
    // A spell of wakes alone: half the interval on the clock.
    int w = 3;
    while (w == 3 && Clock::now() - started < 50ms) {
        w = timers.WaitForTimer(&id, &elapsed, 0);
        if (w == 3) {
            wake.drain();
            ++wakes;
        }
    }
    const auto spell_ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count();
    if (w == 3) {
        EXPECT_LE(timers.remaining(1), 100 - spell_ms + 1) << wakes << " wakes in " << spell_ms << " ms";
    }
    // Then on until the timer expires, the wakes still coming; a real hang
    // alone reaches the bound.
    while (w == 3 && Clock::now() - started < 30s) {
        w = timers.WaitForTimer(&id, &elapsed, 0);
        if (w == 3) {
            wake.drain();
            ++wakes;
        }
    }
    const auto took = Clock::now() - started;
    done = true;
    waker.join();
    ASSERT_EQ(w, 2) << wakes << " wakes";
    EXPECT_EQ(id, 1u);
    EXPECT_GE(took, 100ms);
    EXPECT_GT(wakes, 0);
}
