// Time of the definition compiler qev, run as a program, on generated
// message files: 1,000, 10,000 and 74,999 messages in one file (74,999 is
// the most one subsystem's number range holds with these severities:
// a file of 100,000 is refused as out of range), and 100,000 messages in ten
// files of ten subsystems (MDF file and C header per file). Time should grow
// linearly with the number of messages, within one file as over many.
//
// Run: build/bench/qev_compile_bench
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/process.h"
#include "platform/unique_fd.h"
#include "tests/support/temp_installation.h"

namespace {

// A message file of one subsystem with `count` messages of all severities.
std::string message_file(int subsystem, int count) {
    std::string text =
        "SUBSYSTEM: S" + std::to_string(subsystem) + " " + std::to_string(1000000 * (subsystem + 1)) + "\n";
    static const char* const kSeverities[] = {"INFORMATION", "WARNING", "ERROR"};
    for (int i = 0; i < count; ++i) {
        text += "CODE: M" + std::to_string(i) + "\nSEVERITY: " + kSeverities[i % 3] + "\nMESSAGE: Message number " +
                std::to_string(i) + " about %s\nEXPLANATION: What message " + std::to_string(i) +
                " means.\nACTION: None.\n";
    }
    return text;
}

// Runs qev in `dir`; false when it failed.
bool run_qev(const std::string& dir, const std::vector<std::string>& args) {
    const platform::UniqueFd devnull(open("/dev/null", O_WRONLY | O_CLOEXEC));
    if (devnull.get() < 0) return false;
    platform::SpawnOptions options;
    options.directory = dir;
    options.output_fd = devnull.get();
    std::vector<std::string> argv{std::string(CORVANE_BIN_DIR) + "/qev"};
    argv.insert(argv.end(), args.begin(), args.end());
    pid_t pid = -1;
    if (platform::spawn_process(argv, options, &pid) != 0) return false;
    // A blocking wait: a polling one would add its period to the time taken.
    int status = -1;
    return platform::wait_child(pid, -1, &status) == 0 && status == 0;
}

void BM_QevMessages(benchmark::State& state) {
    const int files = static_cast<int>(state.range(0));
    const int per_file = static_cast<int>(state.range(1));
    corvane_test::TempDir dir;
    std::vector<std::string> args{"-m"};
    for (int f = 0; f < files; ++f) {
        const std::string name = "s" + std::to_string(f) + ".mmf";
        dir.write(name, message_file(f, per_file));
        args.push_back(name);
    }
    for (auto _ : state) {
        if (!run_qev(dir.root(), args)) {
            state.SkipWithError("qev failed");
            break;
        }
    }
    state.counters["messages"] = files * per_file;
    state.counters["us_per_message"] =
        benchmark::Counter(static_cast<double>(files * per_file),
                           benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_QevMessages)
    ->Args({1, 1000})
    ->Args({1, 10000})
    ->Args({1, 74999})
    ->Args({10, 10000})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// A parameter file with `count` parameters, a tenth of them in classes.
std::string parameter_file(int count) {
    std::string text = "SUBSYSTEM: BENCH\n";
    for (int i = 0; i < count; ++i) {
        if (i == count * 9 / 10) text += "PARAM_CLASS: POOL\n";
        text += "PARAMETER: P" + std::to_string(i) +
                "\nTYPE: QUANTITY\nADDITIONAL_STAT: MIN, MAX, AVE\n"
                "DESCRIPTION: \"Parameter " +
                std::to_string(i) +
                " of the benchmark.\"\n"
                "B_MIN: 0\nB_MAX: 100\nB_STATE: OK\nA1_MIN: 80\nA1_MAX: 100\nA1_STATE: ALARM\n";
    }
    return text;
}

// The C output, or everything a parameter file gives besides it.
void BM_QevParameters(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    corvane_test::TempDir dir;
    dir.write("bench.pmf", parameter_file(count));
    std::vector<std::string> args{"-p", "bench.pmf"};
    if (state.range(1)) args = {"-p", "bench.pmf", "-d", "-java", "-yot"};
    for (auto _ : state) {
        if (!run_qev(dir.root(), args)) {
            state.SkipWithError("qev failed");
            break;
        }
    }
    state.counters["parameters"] = count;
}
BENCHMARK(BM_QevParameters)
    ->Args({1000, 0})
    ->Args({10000, 0})
    ->Args({1000, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
