#include "mib/mib_parameter.h"
#include "param_report.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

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
    p.Define("A_NAME_THAT_IS_LONGER_THAN_26_CHARS", kParamQuantity, kParamStatMin, 4);
    EXPECT_EQ(p.GetName(), "A_NAME_THAT_IS_LONGER_THAN");
    EXPECT_EQ(p.changes, -1);
    EXPECT_EQ(p.GetOwnerSlot(), 4);
    p.Update(3);
    p.Define("X", kParamQuantity, 0, 4);  // a changed record stays marked changed
    EXPECT_EQ(p.changes, 1);
    EXPECT_TRUE(p.NameEquals("X"));
    EXPECT_FALSE(p.NameEquals("x"));
}

TEST(MibParameter, QuantityMeanAndInterval) {
    CMibParameter p = fresh();
    p.Define("LEVEL", kParamQuantity, kParamStatMin | kParamStatMax | kParamStatAve | kParamStatSum | kParamStatInt, 2);
    EXPECT_TRUE(report(p).empty());  // never updated, not forced
    p.Update(10);
    p.Update(20);
    Lines lines = report(p);
    Lines expect = {{"LEVEL", 20},     {"LEVEL_MIN", 10}, {"LEVEL_MAX", 20},
                    {"LEVEL_AVE", 15}, {"LEVEL_SUM", 30}, {"LEVEL_INT", 30}};
    EXPECT_EQ(lines, expect);
    EXPECT_EQ(p.changes, 0);
    EXPECT_EQ(p.period_count, 2);
    // The next period: the same value twice counts one change, sums both.
    p.Update(40);
    p.Update(40);
    EXPECT_EQ(p.changes, 1);
    lines = report(p);
    expect = {{"LEVEL", 40},     {"LEVEL_MIN", 40},  {"LEVEL_MAX", 40},
              {"LEVEL_AVE", 40}, {"LEVEL_SUM", 110}, {"LEVEL_INT", 80}};
    EXPECT_EQ(lines, expect);
    // Forced report without updates: no minimum line, average 0.
    lines = report(p, true);
    expect = {{"LEVEL", 40}, {"LEVEL_MAX", 0}, {"LEVEL_AVE", 0}, {"LEVEL_SUM", 110}, {"LEVEL_INT", 0}};
    EXPECT_EQ(lines, expect);
}

TEST(MibParameter, AlwaysUpdateCountsEqualValues) {
    CMibParameter p = fresh();
    p.Define("Q", kParamQuantity, kParamStatSum, 1);
    param_set_always_update(true);
    p.Update(5);
    p.Update(5);
    param_set_always_update(false);
    EXPECT_EQ(p.changes, 2);
    EXPECT_EQ(p.sum, 10);
}

TEST(MibParameter, CounterSamplingAndReport) {
    CMibParameter p = fresh();
    p.Define("HITS", kParamNumberOf, kParamStatMin | kParamStatMax | kParamStatInt, 3);
    p.Update(1);
    p.Update(1);
    EXPECT_EQ(p.SampleInterval(), 2);
    p.Update(1);
    EXPECT_EQ(p.SampleInterval(), 3);
    Lines lines = report(p);
    Lines expect = {{"HITS", 3}, {"HITS_MIN", 1}, {"HITS_MAX", 2}, {"HITS_INT", 3}};
    EXPECT_EQ(lines, expect);
}

TEST(MibParameter, WrapsAsUnsigned) {
    CMibParameter p = fresh();
    p.Define("BIG", kParamQuantity, kParamStatSum | kParamStatAve | kParamStatInt, 1);
    p.Update(INT32_MAX);
    p.Update(INT32_MAX - 1);
    p.Update(3);  // sum wraps past 2^32 without overflow
    EXPECT_EQ(static_cast<uint32_t>(p.sum), static_cast<uint32_t>(INT32_MAX) * 2u - 1u + 3u);
    Lines lines = report(p);
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[3].first, "BIG_INT");
    EXPECT_EQ(lines[3].second, p.sum);

    CMibParameter c = fresh();
    c.Define("C", kParamNumberOf, 0, 1);
    c.value = INT32_MAX;
    c.changes = INT32_MAX;
    c.Update(1);
    EXPECT_EQ(c.value, INT32_MIN);
    EXPECT_EQ(c.changes, 1);  // skips 0 and negatives
}

TEST(MibParameter, UnreportableTypeIsFreedByReport) {
    CMibParameter p = fresh();
    p.Define("MEAN", kParamMeanValue, kParamStatAve, 1);
    p.Update(9);
    EXPECT_EQ(p.GetValue(), 0);
    EXPECT_TRUE(report(p, true).empty());
    EXPECT_EQ(p.GetType(), 0);
}

TEST(MibParameter, ResetStatistics) {
    CMibParameter p = fresh();
    p.Define("Q", kParamQuantity, kParamStatMin | kParamStatSum, 1);
    p.Update(4);
    report(p);
    p.ResetStatistics(false);
    EXPECT_EQ(p.changes, 1);
    EXPECT_EQ(p.GetValue(), 4);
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
    int64_t reported = 0;
    std::thread reporter([&] {
        while (!done.load()) {
            Lines lines = report(p, true);
            for (auto& l : lines)
                if (l.first == "N_INT") reported += l.second;
            CMibParameter s = p.Snapshot();
            EXPECT_EQ(s.update_seq % 2, 0);
            EXPECT_EQ(s.GetName(), "N");
        }
    });
    for (int i = 0; i < kUpdates; ++i) p.Update(1);
    done.store(true);
    reporter.join();
    for (auto& l : report(p, true))
        if (l.first == "N_INT") reported += l.second;
    EXPECT_EQ(p.GetValue(), kUpdates);
    EXPECT_EQ(reported, kUpdates);
}

}  // namespace
