// The command tool's fan-out: `qe DEMO_APP * SHOW VERSION` against 8 live
// demo_app processes (instances 1 to 8), as a whole process. Between two
// targets the tool pauses 500 ms by design; that pause is the yardstick.
// `per_target_ms` is the tool's wall time over the targets, `over_pause_ms`
// what each target costs beyond the pauses ((wall - 7 x 500 ms) / 8) and
// `answered` the targets whose answer the tool printed (every one must).
// Goal: at most 520 ms per target, every target answered.
//
// Run: build/bench/tool_fanout_bench
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_process.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_installation.h"

namespace {

constexpr int kTargets = 8;
constexpr double kPauseMs = 500;

std::string bin(const char* name) { return std::string(CORVANE_BIN_DIR) + "/" + name; }

// The targets that answered: one "DEMO_APP image version" line each.
int answers_in(const std::string& output) {
    const std::string line = "DEMO_APP image version";
    int answers = 0;
    for (size_t at = output.find(line); at != std::string::npos; at = output.find(line, at + 1)) ++answers;
    return answers;
}

void BM_FanOutShowVersion(benchmark::State& state) {
    double wall = 0;
    int answered = -1;  // the fewest answers of any run
    for (auto _ : state) {
        const int64_t t0 = corvane_bench::now_ns();
        const corvane_test::ProgramResult result =
            corvane_test::run_program({bin("qe"), "DEMO_APP", "*", "SHOW", "VERSION"}, {.timeout_ms = 60000});
        const double seconds = static_cast<double>(corvane_bench::now_ns() - t0) / 1e9;
        if (result.exit_code != 0 && result.output.empty()) {
            state.SkipWithError("the tool failed");
            break;
        }
        const int answers = answers_in(result.output);
        answered = answered < 0 ? answers : std::min(answered, answers);
        wall += seconds;
        state.SetIterationTime(seconds);
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["per_target_ms"] = wall / n / kTargets * 1e3;
    state.counters["over_pause_ms"] = (wall / n * 1e3 - (kTargets - 1) * kPauseMs) / kTargets;
    state.counters["answered"] = answered;
}
BENCHMARK(BM_FanOutShowVersion)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
    corvane_test::TempInstallation inst{"ipc", "tmp"};
    inst.write("registry.reg", "Windows Registry Editor Version 5.00\n");
    inst.set_env("QEV_APPL_NAME", "F" + std::to_string(getpid() % 1000000));
    inst.set_env("QEV_LOG_TO_STDOUT", "NO");
    inst.set_env("QEV_LOG_DIR", inst.path("tmp"));
    unsetenv("QEV_APPL_INSTANCE");
    std::vector<pid_t> targets;
    for (int i = 1; i <= kTargets; ++i) {
        targets.push_back(corvane_test::spawn_program({bin("demo_app"), std::to_string(i)}, {}, true));
    }
    // Each target answers on its own before the fan-out is timed.
    int ready = 0;
    for (int i = 1; i <= kTargets; ++i) {
        for (int attempt = 0; attempt < 300; ++attempt) {
            const corvane_test::ProgramResult r = corvane_test::run_program(
                {bin("qe"), "DEMO_APP", std::to_string(i), "SHOW", "VERSION"}, {.timeout_ms = 10000});
            if (r.exit_code == 0 && answers_in(r.output) > 0) {
                ++ready;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }
    int rc = 1;
    if (ready != kTargets) {
        std::fprintf(stderr, "only %d of %d targets answered\n", ready, kTargets);
    } else {
        const corvane_test::ProgramResult shown =
            corvane_test::run_program({bin("qe"), "DEMO_APP", "*", "SHOW", "VERSION"}, {.timeout_ms = 60000});
        std::fprintf(stderr, "qe DEMO_APP * SHOW VERSION (exit %d):\n%s", shown.exit_code, shown.output.c_str());
        benchmark::Initialize(&argc, argv);
        benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();
        rc = 0;
    }
    for (const pid_t pid : targets) {
        if (pid > 0) kill(pid, SIGKILL);
    }
    for (const pid_t pid : targets) {
        if (pid > 0) waitpid(pid, nullptr, 0);
    }
    return rc;
}
