// Cost of a parameter update by its owner on a quantity with minimum,
// maximum, average and sum, by 1 and by 4 threads on one parameter, beside
// the cheapest lock-free form of the same work by the same threads: relaxed
// atomic adds for sum and count, a relaxed store for the value and
// compare-exchange minimum and maximum, all on one shared cache line.
// Goal: the update within 2x of that baseline. Also the cost of sending one
// event into a MIB with an open event gate.
//
// Two figures for each: `ns_per_update`, the cost of one update as each
// thread sees it (its own wall time over its own updates, averaged over the
// threads: at 4 threads this is one update while three others contend), and
// `updates_per_second`, the throughput of all threads together (every update
// over the wall time of the run). The Time column is Google Benchmark's wall
// time per iteration.
//
// Runs as an attached process of its own application in a temporary
// directory; run by hand: build/bench/param_update_bench
#include <benchmark/benchmark.h>

#include <time.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

#include "events/event_send.h"
#include "mib/mib_manager.h"
#include "mib/mib_message_table.h"
#include "base/process_identity.h"
#include "params/param_api.h"
#include "tests/support/temp_installation.h"
#include "qe_api.h"

namespace {

struct Environment {
    Environment() {
        inst.set_env("QEV_APPL_NAME", "BENCH" + std::to_string(getpid() % 100));
        inst.set_env("QEV_LOG_DIR", inst.path("tmp"));
        inst.set_env("QEV_PARAMETERS", "100");
        inst.set_env("QEV_MESSAGES", "4000");
        status = qe_init(nullptr, "bench", -2, nullptr);
    }
    ~Environment() { qe_exit(0); }
    corvane_test::TempInstallation inst{"ipc", "tmp"};
    int32_t status = 0;
};

Environment& env() {
    static Environment e;
    return e;
}

// The values each thread feeds: a spread of 1024 values, different per thread.
inline int32_t next_value(int32_t v) { return (v + 7) & 1023; }

int64_t now_ns() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// Runs `update(v)` for every iteration and sets both figures.
template <typename Update>
void run_updates(benchmark::State& state, Update update) {
    int32_t v = static_cast<int32_t>(state.thread_index()) * 131;
    const int64_t t0 = now_ns();
    for (auto _ : state) {
        update(v);
        v = next_value(v);
    }
    const int64_t elapsed = now_ns() - t0;
    const double updates = static_cast<double>(state.iterations());
    state.counters["ns_per_update"] =
        benchmark::Counter(updates > 0 ? static_cast<double>(elapsed) / updates : 0, benchmark::Counter::kAvgThreads);
    state.counters["updates_per_second"] = benchmark::Counter(updates, benchmark::Counter::kIsRate);
}

void BM_QeUpdatePrmQuantity(benchmark::State& state) {
    if (env().status != 0) {
        state.SkipWithError("attach failed");
        return;
    }
    static qe_prmdef_t def{"BENCH_LEVEL", qe_quantity, QE_STAT_MIN | QE_STAT_MAX | QE_STAT_AVE | QE_STAT_SUM, -1};
    if (state.thread_index() == 0 && def.id < 0) qe_getprmid(&def);
    run_updates(state, [](int32_t v) { qe_updateprm(&def, v); });
}
BENCHMARK(BM_QeUpdatePrmQuantity)->Threads(1)->Threads(4)->UseRealTime();

struct alignas(64) SharedStatistics {
    std::atomic<int32_t> value{0};
    std::atomic<int32_t> sum{0};
    std::atomic<int32_t> count{0};
    std::atomic<int32_t> minimum{INT32_MAX};
    std::atomic<int32_t> maximum{0};
};
SharedStatistics g_baseline;

void BM_RelaxedAtomicAddCasMinMax(benchmark::State& state) {
    SharedStatistics& s = g_baseline;
    run_updates(state, [&s](int32_t v) {
        s.value.store(v, std::memory_order_relaxed);
        s.sum.fetch_add(v, std::memory_order_relaxed);
        s.count.fetch_add(1, std::memory_order_relaxed);
        int32_t low = s.minimum.load(std::memory_order_relaxed);
        while (v < low && !s.minimum.compare_exchange_weak(low, v, std::memory_order_relaxed)) {
        }
        int32_t high = s.maximum.load(std::memory_order_relaxed);
        while (v > high && !s.maximum.compare_exchange_weak(high, v, std::memory_order_relaxed)) {
        }
    });
    benchmark::DoNotOptimize(s.sum.load());
}
BENCHMARK(BM_RelaxedAtomicAddCasMinMax)->Threads(1)->Threads(4)->UseRealTime();

void BM_QeEventOpenGate(benchmark::State& state) {
    if (env().status != 0) {
        state.SkipWithError("attach failed");
        return;
    }
    CMibDescriptor* d = mib_get_descriptor(kCurrentMibIndex);
    event_set_limit(INT32_MAX);
    {
        CQEVMIBLock lock(kCurrentMibIndex, __FILE__, __LINE__);
        d->view_.header()->EnableEvents(op_eventmsg);
    }
    int n = 0;
    for (auto _ : state) {
        qe_event('W', 0, "benchmark event %d", n);
        // Keep the table from filling: empty it now and then, outside the timing.
        if (++n % 200 == 0) {
            state.PauseTiming();
            CQEVMIBLock lock(kCurrentMibIndex, __FILE__, __LINE__);
            mib_access_delete_messages(kCurrentMibIndex, qe::process_identity().current_slot, 8);
            d->view_.header()->ResetEventCount(op_eventmsg);
            state.ResumeTiming();
        }
    }
}
BENCHMARK(BM_QeEventOpenGate);

}  // namespace

BENCHMARK_MAIN();
