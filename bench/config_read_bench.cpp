// Reading a configuration file of 10,000 and 100,000 entries whose names
// come in ascending, descending and scattered order, into a fresh store,
// sorted and ready for lookups. Goal: linear in the entries, 100,000 in
// under 0.2 s whatever the order.
//
// Run: build/bench/config_read_bench
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <utility>

#include "config/config_cache.h"
#include "tests/support/temp_installation.h"

namespace {

enum Order { kAscending, kDescending, kScattered };

corvane_test::TempDir& files() {
    static corvane_test::TempDir dir;
    return dir;
}

// The file of `count` entries in that order, written once.
std::string file_for(int64_t count, Order order) {
    static std::map<std::pair<int64_t, int>, std::string> made;
    const auto key = std::make_pair(count, static_cast<int>(order));
    if (auto it = made.find(key); it != made.end()) return it->second;
    const std::string path = files().path("c" + std::to_string(count) + "_" + std::to_string(order) + ".ini");
    std::ofstream out(path, std::ios::binary);
    for (int64_t i = 0; i < count; ++i) {
        int64_t k = i;
        if (order == kDescending) k = count - 1 - i;
        if (order == kScattered) k = (i * 7919) % count;  // 7919 is prime to 10^4 and 10^5
        char line[96];
        std::snprintf(line, sizeof line, "QEV_BENCH_VARIABLE_%08lld = value of entry %lld\n", static_cast<long long>(k),
                      static_cast<long long>(k));
        out << line;
    }
    made[key] = path;
    return path;
}

void BM_ReadIniFile(benchmark::State& state) {
    const int64_t count = state.range(0);
    const Order order = static_cast<Order>(state.range(1));
    const std::string path = file_for(count, order);
    for (auto _ : state) {
        ConfigCache cache;
        cache.SetLocal("QEV_LOG_TO_STDOUT", "FALSE", "");  // no per-file lines on stdout
        cache.ReadFile(path);
        if (cache.file_count() != count) state.SkipWithError("entries lost");
        benchmark::DoNotOptimize(cache.FindFile("QEV_BENCH_VARIABLE_00000007"));
    }
    state.SetItemsProcessed(state.iterations() * count);
    state.SetLabel(order == kAscending ? "ascending" : order == kDescending ? "descending" : "scattered");
}
BENCHMARK(BM_ReadIniFile)
    ->ArgsProduct({{10000, 100000}, {kAscending, kDescending, kScattered}})
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
