// Importing a 10,000-line parameter report into DSI classes (the report
// read, every line parsed and grouped by class; the DSI tools not run),
// beside only reading the same file line by line.
//
// Run by hand: build/bench/dsi_import_bench
#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "drumvelle_common/text_file_reader.h"
#include "dsi/dsi_logfile_set.h"
#include "tests/support/temp_installation.h"

namespace {

constexpr int kLines = 10000;

// A logfile set whose classes are handed over but not logged.
class CountingSet : public CDsiLogfileSet {
  public:
    using CDsiLogfileSet::CDsiLogfileSet;
    Result LogClassMetrics(const std::string& text, const std::string&) override {
        bytes += text.size();
        ++classes;
        return kDone;
    }
    size_t bytes = 0;
    int classes = 0;
};

struct Report {
    Report() {
        std::string text;
        for (int i = 0; i < kLines; ++i) {
            // 20 applications, 50 processes each, in blocks as REPORT PARAMETERS gives them.
            const int app = i / 500, proc = (i / 10) % 50;
            text += "/APP" + std::to_string(app) + "_W/APP" + std::to_string(app) + ".WORKER" + std::to_string(proc) +
                    "/QUEUE_LEN_" + std::to_string(i % 10) + "/value   " + std::to_string(i) + "\n";
        }
        path = dir.write("report.txt", text);
    }
    corvane_test::TempDir dir;
    std::string path;
};

Report& report() {
    static Report r;
    return r;
}

void BM_ImportReport(benchmark::State& state) {
    DsiSettings settings;
    settings.no_prefix = {"CORVANE"};
    for (auto _ : state) {
        CountingSet set(&settings);
        set.base_path = report().dir.path("set");
        int rc = set.ImportMetricFile(report().path);
        if (rc != 0 || set.classes != 20) state.SkipWithError("import failed");
        benchmark::DoNotOptimize(set.bytes);
    }
    state.SetItemsProcessed(state.iterations() * kLines);
}
BENCHMARK(BM_ImportReport)->Unit(benchmark::kMicrosecond);

void BM_ReadLinesOnly(benchmark::State& state) {
    for (auto _ : state) {
        TextFileReader reader("!#");
        reader.Read(report().path.c_str());
        size_t bytes = 0;
        for (OpString line = reader.NextLine(); line.Length() > 0; line = reader.NextLine()) bytes += line.Length();
        benchmark::DoNotOptimize(bytes);
    }
    state.SetItemsProcessed(state.iterations() * kLines);
}
BENCHMARK(BM_ReadLinesOnly)->Unit(benchmark::kMicrosecond);

void BM_GetlineOnly(benchmark::State& state) {
    for (auto _ : state) {
        std::ifstream in(report().path);
        size_t bytes = 0;
        for (std::string line; std::getline(in, line);) bytes += line.size();
        benchmark::DoNotOptimize(bytes);
    }
    state.SetItemsProcessed(state.iterations() * kLines);
}
BENCHMARK(BM_GetlineOnly)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
