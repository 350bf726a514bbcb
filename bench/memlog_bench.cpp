// Cost of a log line through a memory-log area (one and four slots) beside
// the same line written to a log file, and the reader's drain rate. The
// writer path must not allocate: every benchmark counts the allocations of
// its timed loop ("allocs/line").
//
// Runs in a temporary installation of its own; run by hand:
// build/bench/memlog_bench
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <unistd.h>

#include "log/memlog_area.h"
#include "log/qev_logfile_backend_handle.h"
#include "oal/shm_area.h"
#include "tests/support/temp_installation.h"

namespace {
std::atomic<int64_t> g_allocations{0};
}

// Counting replacements of the global allocation functions; GCC cannot see
// that new and delete below pair malloc with free.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

constexpr int32_t kSlots = 1000;

struct Environment {
    Environment() {
        inst.set_env("QEV_APPL_NAME", "MLB" + std::to_string(getpid() % 1000));
        SetupMemLogMutex();
        ShMemInit(&area);
        if (ShMemCreate(&area, "BENCH", memlog_data_size(kSlots), 0, "MLBENCHL001") != 0) return;
        ShMemAccess access{};
        if (GetShMemPtr(&area, &access) != 0) return;
        mem = access.mem;
        MemLogSlotArray(mem, memlog_data_size(kSlots)).Setup(kSlots);
        ShMemCommit(&area);
    }
    ~Environment() { ShMemRelease(&area); }
    corvane_test::TempInstallation inst{"ipc", "log"};
    ShMemHandle area{};
    void* mem = nullptr;
};

Environment& env() {
    static Environment e;
    return e;
}

struct NullOutput : MemLogOutput {
    void Write(const char*, size_t length, bool) override { bytes += length; }
    void Dropped(const char*) override { ++dropped; }
    size_t bytes = 0;
    int64_t dropped = 0;
};

// A log line that takes `slots` slots (with its terminator).
std::string line_of(int slots) {
    std::string text(static_cast<size_t>(slots == 1 ? 80 : 3 * kMemLogTextSize + 40), 'x');
    text.back() = '\n';
    return text;
}

// A line through the area. The ring is drained, outside the timing, before
// it fills, so that every timed line is stored.
void BM_AreaLine(benchmark::State& state) {
    Environment& e = env();
    if (e.mem == nullptr) {
        state.SkipWithError("area not created");
        return;
    }
    const int slots_per_line = static_cast<int>(state.range(0));
    const std::string text = line_of(slots_per_line);
    MemLogSlotArray ring(e.mem, memlog_data_size(kSlots));
    MemLogReader reader(e.mem, memlog_data_size(kSlots), kSlots);
    reader.Adopt();
    NullOutput out;
    const int batch = (kSlots - 1) / slots_per_line;
    int in_ring = 0;
    int64_t lost = 0;
    const int64_t before = g_allocations.load();
    for (auto _ : state) {
        if (ring.AddMessage(text.c_str()) != kSegmentStored) ++lost;
        if (++in_ring == batch) {
            state.PauseTiming();
            while (reader.DumpSlots(kSlots, &out) == 1) {
            }
            in_ring = 0;
            state.ResumeTiming();
        }
    }
    const int64_t allocations = g_allocations.load() - before;
    while (reader.DumpSlots(kSlots, &out) == 1) {
    }
    state.counters["allocs/line"] =
        benchmark::Counter(static_cast<double>(allocations) / static_cast<double>(state.iterations()));
    state.counters["lost"] = static_cast<double>(lost);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_AreaLine)->Arg(1)->Arg(4);

// The same line written to a log file by the process itself.
void BM_FileLine(benchmark::State& state) {
    Environment& e = env();
    const std::string text = line_of(static_cast<int>(state.range(0)));
    LogBackendHandle file;
    file.ReadLogSettings();
    file.SetFileName(e.inst.path("log/bench_file.log").c_str());
    if (file.OpenFile(false) != 0) {
        state.SkipWithError("log file not opened");
        return;
    }
    const int64_t before = g_allocations.load();
    for (auto _ : state) file.Write(text.c_str());
    const int64_t allocations = g_allocations.load() - before;
    state.counters["allocs/line"] =
        benchmark::Counter(static_cast<double>(allocations) / static_cast<double>(state.iterations()));
    state.SetItemsProcessed(state.iterations());
    file.Close();
}
BENCHMARK(BM_FileLine)->Arg(1)->Arg(4);

// The logger's output: the area's log file.
struct FileOutput : MemLogOutput {
    explicit FileOutput(LogBackendHandle* f) : file(f) {}
    void Write(const char* text, size_t length, bool line_end) override {
        char piece[kMemLogTextSize + 1];
        std::memcpy(piece, text, length);
        piece[length] = '\0';
        file->Write(piece, line_end);
    }
    void Dropped(const char* line) override { file->Write(line); }
    LogBackendHandle* file;
};

// The reader's drain of a full ring of one-slot lines into a null output
// (argument 0) or into a log file (1).
void BM_Drain(benchmark::State& state) {
    Environment& e = env();
    if (e.mem == nullptr) {
        state.SkipWithError("area not created");
        return;
    }
    const std::string text = line_of(1);
    MemLogSlotArray ring(e.mem, memlog_data_size(kSlots));
    MemLogReader reader(e.mem, memlog_data_size(kSlots), kSlots);
    reader.Adopt();
    NullOutput null_output;
    LogBackendHandle file;
    file.ReadLogSettings();
    file.SetFileName(e.inst.path("log/bench_drain.log").c_str());
    file.OpenFile(false);
    FileOutput file_output(&file);
    MemLogOutput& out = state.range(0) == 0 ? static_cast<MemLogOutput&>(null_output) : file_output;
    int64_t slots = 0;
    for (auto _ : state) {
        state.PauseTiming();
        for (int i = 0; i < kSlots - 1; ++i) ring.AddMessage(text.c_str());
        state.ResumeTiming();
        while (reader.DumpSlots(kSlots - 1, &out) == 1) {
        }
        slots += kSlots - 1;
    }
    state.SetItemsProcessed(slots);
    file.Close();
}
BENCHMARK(BM_Drain)->Arg(0)->Arg(1);

}  // namespace

BENCHMARK_MAIN();
