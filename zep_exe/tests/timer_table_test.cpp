// The countdown timer table of the agent's loop.
#include "zep_exe/timer_table.h"

#include "platform/event.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <utility>
#include <vector>

TEST(TimerTable, TwoPeriodsExpireInOrderAndTogether) {
    CTimer timers(5);
    ASSERT_TRUE(timers.start(1, 20, false));
    ASSERT_TRUE(timers.start(2, 100, false));
    std::vector<std::pair<uint32_t, uint32_t>> seen;  // (id, elapsed)
    uint32_t clock = 0;
    while (clock < 100 || seen.size() < 6) {
        uint32_t id = 0, elapsed = 0;
        ASSERT_EQ(timers.WaitForTimer(&id, &elapsed, 0), 2);
        clock += elapsed;
        seen.push_back({id, clock});
        if (seen.size() > 10) break;
    }
    std::vector<std::pair<uint32_t, uint32_t>> expected = {{1, 20}, {1, 40}, {1, 60}, {1, 80}, {2, 100}, {1, 100}};
    EXPECT_EQ(seen, expected);
}

TEST(TimerTable, RestartKeepsOrResetsTheCountdown) {
    CTimer timers(5);
    ASSERT_TRUE(timers.start(7, 100, false));
    uint32_t id = 0, elapsed = 0;
    EXPECT_EQ(timers.WaitForTimer(&id, &elapsed, 30), 1);
    EXPECT_EQ(elapsed, 30u);
    EXPECT_EQ(timers.remaining(7), 70);
    ASSERT_TRUE(timers.start(7, 100, false));  // same values: goes on
    EXPECT_EQ(timers.remaining(7), 70);
    ASSERT_TRUE(timers.start(7, 200, false));  // new interval: full restart
    EXPECT_EQ(timers.remaining(7), 200);
    ASSERT_TRUE(timers.start(7, 200, true));  // new flag: full restart
    EXPECT_EQ(timers.remaining(7), 200);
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
    EXPECT_EQ(elapsed, 50u);
    EXPECT_EQ(timers.remaining(1), 150);
    EXPECT_EQ(timers.remaining(2), 250);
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
    EXPECT_EQ(elapsed, 600u);
}

// A wake that becomes readable ends the wait before any timer; the timers
// keep the rest of their countdown and expire in their order afterwards.
TEST(TimerTable, AWakeEndsTheWaitAndTheTimersKeepTheirCountdown) {
    platform::LocalEvent wake;
    ASSERT_EQ(platform::LocalEvent::create(wake), 0);
    CTimer timers(5);
    timers.set_wake(wake.fd());
    ASSERT_TRUE(timers.start(1, 60000, false));
    ASSERT_TRUE(timers.start(2, 30, false));
    ASSERT_EQ(wake.signal(), 0);
    uint32_t id = 0, elapsed = 0;
    EXPECT_EQ(timers.WaitForTimer(&id, &elapsed, 0), 3);
    EXPECT_TRUE(wake.drain());
    EXPECT_GE(timers.remaining(1), static_cast<int64_t>(60000 - elapsed));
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

// Wakes that come faster than every millisecond still let the timers count
// down by the time slept: the timer expires, and the time reported over the
// calls is its interval.
TEST(TimerTable, WakesThatKeepComingStillCountDown) {
    using Clock = std::chrono::steady_clock;
    platform::LocalEvent wake;
    ASSERT_EQ(platform::LocalEvent::create(wake), 0);
    CTimer timers(5);
    timers.set_wake(wake.fd());
    std::atomic<bool> done{false};
    std::thread waker([&] {
        while (!done) {
            wake.signal();
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    ASSERT_TRUE(timers.start(1, 100, false));
    const auto bound = Clock::now() + std::chrono::seconds(10);
    uint32_t id = 0, elapsed = 0, total = 0;
    int result = 3;
    int wakes = 0;
    while (result == 3 && Clock::now() < bound) {
        result = timers.WaitForTimer(&id, &elapsed, 0);
        total += elapsed;
        if (result == 3) {
            wake.drain();
            ++wakes;
        }
    }
    done = true;
    waker.join();
    EXPECT_EQ(result, 2) << wakes << " wakes";
    EXPECT_EQ(id, 1u);
    EXPECT_EQ(total, 100u) << wakes << " wakes";
}
