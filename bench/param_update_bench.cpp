// Cost of a parameter update by its owner, beside the cheapest lock-free
// alternative (a relaxed atomic add with a min/max compare), and of sending
// one event into a MIB with an open event gate.
//
// Runs as an attached process of its own application in a temporary
// directory; run by hand: build/bench/param_update_bench
#include <benchmark/benchmark.h>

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

void BM_QeUpdatePrmQuantity(benchmark::State& state) {
    if (env().status != 0) {
        state.SkipWithError("attach failed");
        return;
    }
    qe_prmdef_t def{"BENCH_LEVEL", qe_quantity, QE_STAT_MIN | QE_STAT_MAX | QE_STAT_AVE, -1};
    qe_getprmid(&def);
    int32_t v = 0;
    for (auto _ : state) {
        qe_updateprm(&def, v);
        v = (v + 7) & 1023;
    }
}
BENCHMARK(BM_QeUpdatePrmQuantity);

void BM_RelaxedAtomicAddMinMax(benchmark::State& state) {
    alignas(64) static std::atomic<int32_t> sum{0}, count{0}, minimum{INT32_MAX}, maximum{0}, value{0};
    int32_t v = 0;
    for (auto _ : state) {
        value.store(v, std::memory_order_relaxed);
        sum.fetch_add(v, std::memory_order_relaxed);
        count.fetch_add(1, std::memory_order_relaxed);
        if (v < minimum.load(std::memory_order_relaxed)) minimum.store(v, std::memory_order_relaxed);
        if (v > maximum.load(std::memory_order_relaxed)) maximum.store(v, std::memory_order_relaxed);
        v = (v + 7) & 1023;
    }
    benchmark::DoNotOptimize(sum.load());
}
BENCHMARK(BM_RelaxedAtomicAddMinMax);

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
