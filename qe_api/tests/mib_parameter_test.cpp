/*
 * Tests the CMibParameter statistics record. Each test builds a record with fresh(), names and
 * types it with Define, feeds it samples with Update, and reads it back through report() from
 * param_report.h, which yields name/value lines. A report closes an interval, so later lines
 * describe only the samples since then; a forced report emits lines even when nothing was updated.
 * The last two tests run updaters against a reporter and check that counts and sums summed over
 * every report come out exact, with Snapshot giving a copy to inspect while updates run.
 */
#include "mib/mib_parameter.h"
#include "param_report.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

// Value-initialises the record, then Reset sets its own defaults (type 0, empty name, minimum
// kParamNoMinimum) before it is returned by value.
CMibParameter fresh() {
    CMibParameter p{};
    p.Reset();
    return p;
}

TEST(MibParameter, ResetAndDefine) {
    CMibParameter p = fresh();
    EXPECT_EQ(p.GetType(), 0);
    EXPECT_EQ(p.minimum, kParamNoMinimum);
    EXPECT_EQ(p.GetName(), "");
    // The name is cut to 26 characters, and a fresh definition sets changes to -1.
    p.Define("A_NAME_THAT_IS_LONGER_THAN_26_CHARS", kParamQuantity, kParamStatMin, 4);
    EXPECT_EQ(p.GetName(), "A_NAME_THAT_IS_LONGER_THAN");
    EXPECT_EQ(p.changes, -1);
    EXPECT_EQ(p.GetOwnerSlot(), 4);
    p.Update(3);
    // After Update(3) changes is 1; redefining keeps that count instead of setting it back to -1.
    p.Define("X", kParamQuantity, 0, 4);  // a changed record stays marked changed
    EXPECT_EQ(p.changes, 1);
    EXPECT_TRUE(p.NameEquals("X"));
    // Name comparison is case sensitive.
    EXPECT_FALSE(p.NameEquals("x"));
}

TEST(MibParameter, QuantityMeanAndInterval) {
    CMibParameter p = fresh();
    p.Define("LEVEL", kParamQuantity, kParamStatMin | kParamStatMax | kParamStatAve | kParamStatSum | kParamStatInt, 2);
    // A record with no updates gives no lines unless the report is forced.
    EXPECT_TRUE(report(p).empty());  // never updated, not forced
    p.Update(10);
    p.Update(20);
    // Samples 10 and 20: the value is the last sample 20, MIN 10, MAX 20, AVE (10+20)/2 = 15, SUM
    // and INT 30.
    Lines lines = report(p);
    Lines expect = {{"LEVEL", 20},     {"LEVEL_MIN", 10}, {"LEVEL_MAX", 20},
                    {"LEVEL_AVE", 15}, {"LEVEL_SUM", 30}, {"LEVEL_INT", 30}};
    EXPECT_EQ(lines, expect);
    // The report resets changes and leaves period_count at the two samples it covered.
    EXPECT_EQ(p.changes, 0);
    EXPECT_EQ(p.period_count, 2);
    // The next period: the same value twice counts one change, sums both.
    p.Update(40);
    p.Update(40);
    EXPECT_EQ(p.changes, 1);
    lines = report(p);
    // SUM is cumulative across reports (30 + 80 = 110), while INT holds only this interval's 40 +
    // 40 = 80.
    expect = {{"LEVEL", 40},     {"LEVEL_MIN", 40},  {"LEVEL_MAX", 40},
              {"LEVEL_AVE", 40}, {"LEVEL_SUM", 110}, {"LEVEL_INT", 80}};
    EXPECT_EQ(lines, expect);
    // Forced report without updates: no minimum or maximum line, average 0.
    lines = report(p, true);
    // An empty interval gives AVE 0 and INT 0, while SUM keeps its running total.
    expect = {{"LEVEL", 40}, {"LEVEL_AVE", 0}, {"LEVEL_SUM", 110}, {"LEVEL_INT", 0}};
    EXPECT_EQ(lines, expect);
}

TEST(MibParameter, AlwaysUpdateCountsEqualValues) {
    CMibParameter p = fresh();
    p.Define("Q", kParamQuantity, kParamStatSum, 1);
    // The switch is process wide, so it is turned off again before the checks to keep other tests
    // unaffected.
    param_set_always_update(true);
    p.Update(5);
    p.Update(5);
    param_set_always_update(false);
    // With the switch on, the equal value 5 counts as a change both times and is summed twice.
    EXPECT_EQ(p.changes, 2);
    EXPECT_EQ(p.sum, 10);
}

TEST(MibParameter, CounterSamplingAndReport) {
    CMibParameter p = fresh();
    p.Define("HITS", kParamNumberOf, kParamStatMin | kParamStatMax | kParamStatInt, 3);
    p.Update(1);
    p.Update(1);
    // For a counter each Update adds to the value; SampleInterval tracks the updates so far, here
    // 2 and then 3.
    EXPECT_EQ(p.SampleInterval(), 2);
    p.Update(1);
    EXPECT_EQ(p.SampleInterval(), 3);
    Lines lines = report(p);
    Lines expect = {{"HITS", 3}, {"HITS_MIN", 1}, {"HITS_MAX", 2}, {"HITS_INT", 3}};
    EXPECT_EQ(lines, expect);
}

// A counter's _SUM is the increments since the previous report.
TEST(MibParameter, CounterSumIsTheIncrementsSinceTheLastReport) {
    CMibParameter p = fresh();
    p.Define("HITS", kParamNumberOf, kParamStatSum, 3);
    p.Update(2);
    p.Update(3);
    // Increments 2 and 3 give value 5; the next report shows value 9 but SUM only the 4 added
    // since, and a forced empty report shows SUM 0.
    EXPECT_EQ(report(p), (Lines{{"HITS", 5}, {"HITS_SUM", 5}}));
    p.Update(4);
    EXPECT_EQ(report(p), (Lines{{"HITS", 9}, {"HITS_SUM", 4}}));
    EXPECT_EQ(report(p, true), (Lines{{"HITS", 9}, {"HITS_SUM", 0}}));
}

// Sums of 32-bit updates are kept in 64 bits: they never wrap within a
// report interval, and the mean is the true one. Minimum and maximum start
// as none, so negative samples and INT32_MAX are reported as they are.
TEST(MibParameter, SumsMeansAndExtremesOfLargeValues) {
    constexpr int32_t kAll = kParamStatMin | kParamStatMax | kParamStatAve | kParamStatSum | kParamStatInt;
    // Widened to 64 bits so the expected sums like 3 * INT32_MAX are computed without overflow.
    const int64_t big = INT32_MAX;
    struct Case {
        const char* what;
        int32_t type;
        std::vector<int32_t> updates;
        Lines expect;
    };
    const Case cases[] = {
        {"latencies of 50 ms in ns", kParamMeanValue, {50000000, 50000000, 50000000, 50000000, 50000000},
         {{"P", 50000000}, {"P_MIN", 50000000}, {"P_MAX", 50000000}, {"P_AVE", 50000000}, {"P_SUM", 250000000},
          {"P_INT", 250000000}}},
        {"mean of INT32_MAX values", kParamMeanValue, {INT32_MAX, INT32_MAX, INT32_MAX},
         {{"P", INT32_MAX}, {"P_MIN", INT32_MAX}, {"P_MAX", INT32_MAX}, {"P_AVE", INT32_MAX}, {"P_SUM", 3 * big},
          {"P_INT", 3 * big}}},
        {"mean of INT32_MIN values", kParamMeanValue, {INT32_MIN, INT32_MIN},
         {{"P", INT32_MIN}, {"P_MIN", INT32_MIN}, {"P_MAX", INT32_MIN}, {"P_AVE", INT32_MIN},
          {"P_SUM", -2 * big - 2}, {"P_INT", -2 * big - 2}}},
        {"quantity only negative", kParamQuantity, {-5},
         {{"P", -5}, {"P_MIN", -5}, {"P_MAX", -5}, {"P_AVE", -5}, {"P_SUM", -5}, {"P_INT", -5}}},
        {"quantity past 2^32", kParamQuantity, {INT32_MAX, INT32_MAX - 1, 3},
         {{"P", 3}, {"P_MIN", 3}, {"P_MAX", INT32_MAX}, {"P_AVE", (2 * big + 2) / 3}, {"P_SUM", 2 * big + 2},
          {"P_INT", 2 * big + 2}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CMibParameter p = fresh();
        p.Define("P", c.type, kAll, 1);
        for (const int32_t v : c.updates) p.Update(v);
        // Each case uses a fresh record, so this first report covers exactly the listed updates.
        EXPECT_EQ(report(p), c.expect);
        // The next interval starts from none: without a sample a forced
        // report shows no minimum or maximum.
        for (const auto& line : report(p, true)) {
            EXPECT_NE(line.first, "P_MIN");
            EXPECT_NE(line.first, "P_MAX");
        }
    }
}

TEST(MibParameter, CounterWrapsAsUnsigned) {
    CMibParameter c = fresh();
    c.Define("C", kParamNumberOf, 0, 1);
    // Fields are set directly to put both counts at their limit before one increment.
    c.value = INT32_MAX;
    c.changes = INT32_MAX;
    c.Update(1);
    // Counter arithmetic wraps, so INT32_MAX + 1 becomes INT32_MIN.
    EXPECT_EQ(c.value, INT32_MIN);
    // The change count restarts at 1 instead of passing through 0 or negative values.
    EXPECT_EQ(c.changes, 1);  // skips 0 and negatives
}

TEST(MibParameter, MeanValueReportsTheMeanOfItsInterval) {
    CMibParameter p = fresh();
    p.Define("MEAN", kParamMeanValue, kParamStatMin | kParamStatMax | kParamStatAve | kParamStatSum | kParamStatInt, 1);
    EXPECT_TRUE(report(p).empty());  // never updated, not forced
    p.Update(10);
    // For a mean value the value is the running mean of the interval, here 10 after one sample.
    EXPECT_EQ(p.GetValue(), 10);  // the mean so far
    p.Update(14);
    p.Update(12);
    // (10 + 14 + 12) / 3 = 12.
    EXPECT_EQ(p.GetValue(), 12);
    Lines lines = report(p);
    Lines expect = {{"MEAN", 12},     {"MEAN_MIN", 10}, {"MEAN_MAX", 14},
                    {"MEAN_AVE", 12}, {"MEAN_SUM", 36}, {"MEAN_INT", 36}};
    EXPECT_EQ(lines, expect);
    EXPECT_EQ(p.period_count, 3);
    // A new interval starts with the report.
    p.Update(20);
    // After a report the mean restarts from the new sample alone, not 10..14 plus 20.
    EXPECT_EQ(p.GetValue(), 20);
    p.Update(30);
    lines = report(p);
    // 20 and 30 give mean 25 and INT 50, while SUM carries on from 36 to 86.
    expect = {{"MEAN", 25}, {"MEAN_MIN", 20}, {"MEAN_MAX", 30}, {"MEAN_AVE", 25}, {"MEAN_SUM", 86}, {"MEAN_INT", 50}};
    EXPECT_EQ(lines, expect);
    // Forced without updates: the last mean stands, the record stays.
    lines = report(p, true);
    expect = {{"MEAN", 25}, {"MEAN_AVE", 0}, {"MEAN_SUM", 86}, {"MEAN_INT", 0}};
    EXPECT_EQ(lines, expect);
    EXPECT_EQ(p.GetType(), kParamMeanValue);
    EXPECT_EQ(p.GetOwnerSlot(), 1);
}

TEST(MibParameter, ReportNeverFreesARecord) {
    // The unknown types 7 and -1 are included to show that reporting keeps even those records
    // defined.
    for (const int32_t type : {int32_t{kParamMeanValue}, int32_t{kParamNumberOf}, int32_t{kParamQuantity}, 7, -1}) {
        CMibParameter p = fresh();
        p.Define("KEPT", type, kParamStatAve, 5);
        report(p, true);
        report(p);
        EXPECT_EQ(p.GetType(), type);
        EXPECT_EQ(p.GetOwnerSlot(), 5);
        EXPECT_TRUE(p.NameEquals("KEPT"));
    }
}

TEST(MibParameter, ResetStatistics) {
    CMibParameter p = fresh();
    p.Define("Q", kParamQuantity, kParamStatMin | kParamStatSum, 1);
    p.Update(4);
    report(p);
    // With false only statistics go; value 4 and the change count stay.
    p.ResetStatistics(false);
    EXPECT_EQ(p.changes, 1);
    EXPECT_EQ(p.GetValue(), 4);
    // With true the value, sum and minimum go back to their Reset defaults.
    p.ResetStatistics(true);
    EXPECT_EQ(p.GetValue(), 0);
    EXPECT_EQ(p.sum, 0);
    EXPECT_EQ(p.minimum, kParamNoMinimum);
}

// The owner's updates and a concurrent reader/reporter lose nothing.
TEST(MibParameter, ConcurrentUpdatesAndReports) {
    CMibParameter p = fresh();
    p.Define("N", kParamNumberOf, kParamStatInt, 1);
    constexpr int kUpdates = 200000;
    std::atomic<bool> done{false};
    // Accumulated only on the reporter thread until join, then once more on the main thread.
    int64_t reported = 0;
    std::thread reporter([&] {
        while (!done.load()) {
            // Each forced report takes the interval's increments, so adding every N_INT line must
            // give the total with none counted twice or lost.
            Lines lines = report(p, true);
            for (auto& l : lines)
                if (l.first == "N_INT") reported += l.second;
            CMibParameter s = p.Snapshot();
            // An even update_seq is what every snapshot taken during updates is expected to show;
            // the name must also come through intact.
            EXPECT_EQ(s.update_seq % 2, 0);
            EXPECT_EQ(s.GetName(), "N");
        }
    });
    for (int i = 0; i < kUpdates; ++i) p.Update(1);
    done.store(true);
    reporter.join();
    // A final report picks up increments made after the reporter's last pass.
    for (auto& l : report(p, true))
        if (l.first == "N_INT") reported += l.second;
    EXPECT_EQ(p.GetValue(), kUpdates);
    EXPECT_EQ(reported, kUpdates);
}

// Four threads update one quantity 1,000,000 times in all; a reporter reads
// and resets its statistics meanwhile. Counts, sums, minimum and maximum
// summed over the reports and the final state come out exact.
TEST(MibParameter, FourThreadsOnOneQuantityLoseNothing) {
    constexpr int kThreads = 4;
    constexpr int kPerThread = 250000;
    struct Case {
        bool with_reporter;
    };
    for (const Case c : {Case{false}, Case{true}}) {
        SCOPED_TRACE(c.with_reporter ? "with a reporter" : "updates alone");
        CMibParameter p = fresh();
        p.Define("Q", kParamQuantity, kParamStatMin | kParamStatMax | kParamStatAve | kParamStatInt, 1);
        std::atomic<bool> done{false};
        int64_t reported_sum = 0;
        int64_t reported_count = 0;
        // Start at the no-sample sentinels so std::min and std::max take the first reported
        // extreme.
        int64_t reported_min = kParamNoMinimum;
        int64_t reported_max = kParamNoMaximum;
        auto take_report = [&] {
            for (auto& l : report(p, true)) {
                if (l.first == "Q_INT") reported_sum += l.second;
                if (l.first == "Q_MIN") reported_min = std::min(reported_min, l.second);
                if (l.first == "Q_MAX") reported_max = std::max(reported_max, l.second);
            }
            // period_count after a report is expected to hold the samples that report covered, so
            // the sum over reports equals all updates.
            reported_count += p.Snapshot().period_count;  // written by reports only
        };
        std::thread reporter([&] {
            while (c.with_reporter && !done.load()) take_report();
        });
        std::vector<std::thread> updaters;
        std::vector<int64_t> sums(kThreads, 0);
        for (int t = 0; t < kThreads; ++t) {
            updaters.emplace_back([&, t] {
                for (int i = 0; i < kPerThread; ++i) {
                    // 5 .. 1004, neighbours differ; thread 0 also gives 5 and 1004.
                    const int32_t v = 5 + (i * 7 + t * 13) % 1000;
                    p.Update(v);
                    // Each thread writes only its own element, so the sums need no locking.
                    sums[t] += v;
                }
            });
        }
        for (std::thread& u : updaters) u.join();
        done.store(true);
        reporter.join();
        int64_t expected_sum = 0;
        for (int64_t s : sums) expected_sum += s;
        if (!c.with_reporter) {
            const CMibParameter s = p.Snapshot();
            // With no report in between, report_mark, sum, minimum and maximum cover all 1,000,000
            // updates.
            EXPECT_EQ(s.report_mark, kThreads * kPerThread);
            EXPECT_EQ(s.sum, expected_sum);
            EXPECT_EQ(s.minimum, 5);
            EXPECT_EQ(s.maximum, 1004);
        }
        // A final report closes the last interval so its counts join the totals.
        take_report();
        EXPECT_EQ(reported_count, kThreads * kPerThread);
        EXPECT_EQ(reported_sum, expected_sum);
        EXPECT_EQ(reported_min, 5);
        EXPECT_EQ(reported_max, 1004);
    }
}

}  // namespace
