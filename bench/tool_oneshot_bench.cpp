// The one-shot command tool as a whole process: `qe DEMO_APP SHOW VERSION`
// against a live demo_app, beside a program that only attaches to the same
// application and detaches again (this benchmark started in that role).
// Goal: the tool within 110 ms of the attach and detach alone.
//
// Attach: the attaching program beside the same program (linked with the
// runtime) started in a role that does not attach, as whole processes
// side by side in each iteration: `attach_wall_ms` and `attach_cpu_ms` are
// what attaching and detaching add (wall and CPU time of the process).
// Goal: within 3 ms.
//
// Run: build/bench/tool_oneshot_bench
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_process.h"
#include "qe_api.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_installation.h"

namespace {

std::string g_self;

int64_t now_ns() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

std::string bin(const char* name) { return std::string(CORVANE_BIN_DIR) + "/" + name; }

pid_t start(const std::vector<std::string>& args) { return corvane_bench::start_process(args); }

// Waits at most 10 s for the child; its exit code, or -1 (then it is killed).
int finish(pid_t pid) {
    const int64_t give_up = now_ns() + 10000000000LL;
    int status = 0;
    for (;;) {
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        if (done < 0 || now_ns() > give_up) break;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return -1;
}

// Runs the program to its end; its run time in seconds, or -1 on failure.
double timed_run(const std::vector<std::string>& args) {
    const int64_t t0 = now_ns();
    const pid_t pid = start(args);
    if (pid < 0 || finish(pid) != 0) return -1;
    return static_cast<double>(now_ns() - t0) / 1e9;
}

void run_timed(benchmark::State& state, const std::vector<std::string>& args) {
    for (auto _ : state) {
        const double seconds = timed_run(args);
        if (seconds < 0) {
            state.SkipWithError("the program failed");
            break;
        }
        state.SetIterationTime(seconds);
    }
}

void BM_QeShowVersion(benchmark::State& state) { run_timed(state, {bin("qe"), "DEMO_APP", "SHOW", "VERSION"}); }
BENCHMARK(BM_QeShowVersion)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_AttachAndDetachOnly(benchmark::State& state) { run_timed(state, {g_self, "--attach-only"}); }
BENCHMARK(BM_AttachAndDetachOnly)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_AttachOverNotAttaching(benchmark::State& state) {
    double wall = 0, cpu = 0, base_wall = 0, base_cpu = 0;
    for (auto _ : state) {
        const corvane_bench::ProcessRun attach = corvane_bench::run_process({g_self, "--attach-only"});
        const corvane_bench::ProcessRun plain = corvane_bench::run_process({g_self, "--no-attach"});
        if (!attach.ok || !plain.ok) {
            state.SkipWithError("a program failed");
            break;
        }
        wall += attach.wall_s - plain.wall_s;
        cpu += attach.cpu_s - plain.cpu_s;
        base_wall += plain.wall_s;
        base_cpu += plain.cpu_s;
        state.SetIterationTime(std::max(attach.wall_s - plain.wall_s, 1e-9));
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["attach_wall_ms"] = wall / n * 1e3;
    state.counters["attach_cpu_ms"] = cpu / n * 1e3;
    state.counters["plain_wall_ms"] = base_wall / n * 1e3;
    state.counters["plain_cpu_ms"] = base_cpu / n * 1e3;
}
BENCHMARK(BM_AttachOverNotAttaching)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(30);

}  // namespace

int main(int argc, char** argv) {
    g_self = std::filesystem::read_symlink("/proc/self/exe");
    if (argc == 2 && std::strcmp(argv[1], "--no-attach") == 0) return 0;
    if (argc == 2 && std::strcmp(argv[1], "--attach-only") == 0) {
        const int32_t status = qe_init(nullptr, "ATTACHER", -2, nullptr);
        if (status == 0) qe_exit(0);
        return status == 0 ? 0 : 1;
    }
    corvane_test::TempInstallation inst{"ipc", "tmp"};
    inst.write("registry.reg", "Windows Registry Editor Version 5.00\n");
    inst.set_env("QEV_APPL_NAME", "O" + std::to_string(getpid() % 1000000));
    inst.set_env("QEV_LOG_TO_STDOUT", "NO");
    inst.set_env("QEV_LOG_DIR", inst.path("tmp"));
    unsetenv("QEV_APPL_INSTANCE");
    const pid_t demo = start({bin("demo_app"), "0"});
    bool ready = false;
    for (int i = 0; i < 100 && !ready; ++i) {
        ready = timed_run({bin("qe"), "DEMO_APP", "SHOW", "VERSION"}) >= 0;
        if (!ready) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    int rc = 1;
    if (!ready) {
        std::fprintf(stderr, "demo_app did not answer\n");
    } else {
        // What the tool prints, once, so that the timing is known to be of a real answer.
        const corvane_test::ProgramResult shown =
            corvane_test::run_program({bin("qe"), "DEMO_APP", "SHOW", "VERSION"}, {.timeout_ms = 10000});
        std::fprintf(stderr, "qe DEMO_APP SHOW VERSION (exit %d):\n%s", shown.exit_code, shown.output.c_str());
        benchmark::Initialize(&argc, argv);
        benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();
        rc = 0;
    }
    if (demo > 0) {
        kill(demo, SIGKILL);
        waitpid(demo, nullptr, 0);
    }
    return rc;
}
