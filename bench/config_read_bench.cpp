// Reading a configuration file of 10,000 and 100,000 entries whose names
// come in ascending, descending and scattered order, the way MIB creation
// does it: the file found in its directory, read into a fresh store, sorted,
// sized and copied into a configuration area. Beside it, in the same
// iteration, the yardstick: `fgets` of the same file into strings and a
// `std::stable_sort` of them. Both are CPU times of this thread; `ratio` is
// the path over the yardstick. Goal: at most 3x whatever the order, and
// 10,000 to 100,000 growing at most 12x.
//
// BM_CreateMibProcess runs whole processes: one that creates the MIB with the
// entries in dat/corvane_private.ini, one that creates it with three entries,
// and `sort` of the same file (C locale). `extra_ms` is the CPU the entries
// cost the creating process (the first minus the second), `sort_ms` the
// CPU of the sort process, `ratio` the one over the other. Goal: at most 3x.
// Each of these processes starts cold, as MIB creation does, so 10,000 beside
// 100,000 shows the growth without the warm heap and caches a long-running
// benchmark process gives its smaller cases.
//
// Run: build/bench/config_read_bench
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "bench/bench_process.h"
#include "settings/config_cache.h"
#include "qe_api.h"
#include "tests/support/temp_installation.h"

namespace {

enum Order { kAscending, kDescending, kScattered };

const char* order_name(Order order) {
    return order == kAscending ? "ascending" : order == kDescending ? "descending" : "scattered";
}

std::string g_self;

corvane_test::TempDir& files() {
    static corvane_test::TempDir dir;
    return dir;
}

void write_entries(const std::string& path, int64_t count, Order order) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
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
}

// The directory (with a trailing '/') holding corvane_private.ini of `count`
// entries in that order, written once.
std::string dat_for(int64_t count, Order order) {
    static std::map<std::pair<int64_t, int>, std::string> made;
    const auto key = std::make_pair(count, static_cast<int>(order));
    if (auto it = made.find(key); it != made.end()) return it->second;
    const std::string dir = files().path("c" + std::to_string(count) + "_" + order_name(order) + "/dat/");
    write_entries(dir + "corvane_private.ini", count, order);
    made[key] = dir;
    return dir;
}

// The path MIB creation takes with the file: found in its directory, read,
// merged, sized and copied into a configuration area of that size.
bool read_for_mib(const std::string& dat, int64_t count) {
    ConfigCache cache;
    cache.SetLocal("QEV_LOG_TO_STDOUT", "FALSE", "");  // no per-file lines on stdout
    int32_t size = 0;
    if (cache.ReadFiles(dat, "corvane_private.ini", 0, &size) != 0) return false;
    if (cache.file_count() != count) return false;
    // Like a new MIB's area: zero-filled memory not touched before the copy.
    struct Free {
        void operator()(void* p) const { std::free(p); }
    };
    const std::unique_ptr<uint8_t, Free> area(static_cast<uint8_t*>(std::calloc(static_cast<size_t>(size), 1)));
    if (!area || cache.CopyToMib(area.get(), static_cast<uint32_t>(size), false) != 0) return false;
    return cache.Find("QEV_BENCH_VARIABLE_00000007") == "value of entry 7";
}

// The yardstick: the lines of the file read with fgets and stable-sorted.
size_t read_and_sort(const std::string& path) {
    std::vector<std::string> lines;
    std::FILE* file = std::fopen(path.c_str(), "r");
    if (file == nullptr) return 0;
    char buffer[600];
    while (std::fgets(buffer, sizeof buffer, file) != nullptr) lines.emplace_back(buffer);
    std::fclose(file);
    std::stable_sort(lines.begin(), lines.end());
    benchmark::DoNotOptimize(lines.data());
    return lines.size();
}

void BM_ReadConfigForMib(benchmark::State& state) {
    const int64_t count = state.range(0);
    const Order order = static_cast<Order>(state.range(1));
    const std::string dat = dat_for(count, order);
    double path_cpu = 0;
    double yard_cpu = 0;
    // One untimed pass first, so that every case, the first one run included,
    // is measured with the file cached and the heap grown.
    read_for_mib(dat, count);
    read_and_sort(dat + "corvane_private.ini");
    for (auto _ : state) {
        const double t0 = corvane_bench::thread_cpu_seconds();
        const bool ok = read_for_mib(dat, count);
        const double t1 = corvane_bench::thread_cpu_seconds();
        const size_t lines = read_and_sort(dat + "corvane_private.ini");
        const double t2 = corvane_bench::thread_cpu_seconds();
        if (!ok || lines != static_cast<size_t>(count)) {
            state.SkipWithError("entries lost");
            break;
        }
        path_cpu += t1 - t0;
        yard_cpu += t2 - t1;
        state.SetIterationTime(t1 - t0);
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["path_ms"] = path_cpu / n * 1e3;
    state.counters["yardstick_ms"] = yard_cpu / n * 1e3;
    state.counters["ratio"] = yard_cpu > 0 ? path_cpu / yard_cpu : 0;
    state.SetItemsProcessed(state.iterations() * count);
    state.SetLabel(order_name(order));
}
BENCHMARK(BM_ReadConfigForMib)
    ->ArgsProduct({{10000, 100000}, {kAscending, kDescending, kScattered}})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// An installation whose dat directory holds corvane_private.ini of `count`
// entries (three for the small one), made once.
const std::string& installation_for(int64_t count, Order order) {
    static std::map<std::pair<int64_t, int>, std::string> made;
    const auto key = std::make_pair(count, static_cast<int>(order));
    if (auto it = made.find(key); it != made.end()) return it->second;
    const std::string root = files().path("i" + std::to_string(count) + "_" + order_name(order));
    std::filesystem::create_directories(root + "/ipc");
    std::filesystem::create_directories(root + "/tmp");
    corvane_test::write_file(root + "/registry.reg", "Windows Registry Editor Version 5.00\n");
    write_entries(root + "/dat/corvane_private.ini", count, order);
    return made[key] = root;
}

// The creating process: a new application each time, so each run makes its MIB.
corvane_bench::ProcessRun create_mib(const std::string& root) {
    static int run = 0;
    const std::string application = "CM" + std::to_string(getpid() % 100000) + "_" + std::to_string(++run);
    return corvane_bench::run_process({g_self, "--create-mib"}, {{"QEV_ROOT", root},
                                                                 {"QEV_IPC_DIR", root + "/ipc"},
                                                                 {"QEV_REGISTRY_FILE", root + "/registry.reg"},
                                                                 {"QEV_SERVICE_DIR", root + "/services"},
                                                                 {"QEV_LOG_DIR", root + "/tmp"},
                                                                 {"QEV_LOG_TO_STDOUT", "NO"},
                                                                 {"QEV_APPL_NAME", application}});
}

void BM_CreateMibProcess(benchmark::State& state) {
    const int64_t count = state.range(0);
    const Order order = static_cast<Order>(state.range(1));
    const std::string& big = installation_for(count, order);
    const std::string& small = installation_for(3, kAscending);
    double extra = 0;
    double sorted = 0;
    for (auto _ : state) {
        const corvane_bench::ProcessRun with = create_mib(big);
        const corvane_bench::ProcessRun without = create_mib(small);
        const corvane_bench::ProcessRun sort = corvane_bench::run_process(
            {"sort", "-o", "/dev/null", big + "/dat/corvane_private.ini"}, {{"LC_ALL", "C"}});
        if (!with.ok || !without.ok || !sort.ok) {
            state.SkipWithError("a process failed");
            break;
        }
        extra += with.cpu_s - without.cpu_s;
        sorted += sort.cpu_s;
        state.SetIterationTime(with.cpu_s - without.cpu_s > 0 ? with.cpu_s - without.cpu_s : 1e-9);
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["extra_ms"] = extra / n * 1e3;
    state.counters["sort_ms"] = sorted / n * 1e3;
    state.counters["ratio"] = sorted > 0 ? extra / sorted : 0;
    state.SetLabel(order_name(order));
}
BENCHMARK(BM_CreateMibProcess)
    ->ArgsProduct({{10000, 100000}, {kAscending, kDescending, kScattered}})
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    g_self = std::filesystem::read_symlink("/proc/self/exe");
    if (argc == 2 && std::strcmp(argv[1], "--create-mib") == 0) {
        const int32_t status = qe_init(nullptr, "CREATOR", -2, nullptr);
        if (status == 0) qe_exit(0);
        return status == 0 ? 0 : 1;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
