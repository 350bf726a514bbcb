// Cost of the command tool's SHOW PROCESSES over 50 to 200 process records and
// of REPORT PARAMETERS over 100, 1,000 and 10,000 parameters, each beside its
// yardstick: the same lines formatted into one buffer and written once. Lines
// go to /dev/null. The process records belong to live processes of their own
// (children that wait), so each line's liveness check asks about a process of
// its own, as in a real application. Goal for SHOW PROCESSES: at most 2x its
// yardstick.
//
// BM_ShowProcesses repeats the listing in one process, as an interactive
// tool or a repeated command does: the liveness of its records comes from
// one poll over the process descriptors held since the first listing.
// BM_ListingLiveness shows that check alone, for a first listing in a process
// (a descriptor opened for each process, one poll, and the descriptors
// closed) and for later ones;
// BM_LivenessChecksAlone is the single check other commands make per record.
//
// Runs as an attached process of its own application in a temporary
// directory; run by hand: build/bench/tool_report_bench
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "commands/command_routing.h"
#include "commands/cmd_procedure.h"
#include "commands/command_send.h"
#include "gen_op_api.h"
#include "mib/mib_manager.h"
#include "mib/mib_parameter.h"
#include "mib/mib_records.h"
#include "process/process_slots.h"
#include "platform/process.h"
#include "qe_api.h"
#include "tests/support/temp_installation.h"
#include "operator/tool_context.h"
#include "operator/tool_executors.h"

namespace {

constexpr int32_t kProcesses = 200;
constexpr int32_t kParameters = 10000;

struct Environment {
    Environment() {
        inst.set_env("QEV_APPL_NAME", "TBENCH" + std::to_string(getpid() % 100));
        inst.set_env("QEV_LOG_DIR", inst.path("tmp"));
        inst.set_env("QEV_PROCESSES", std::to_string(kProcesses + 8));
        inst.set_env("QEV_PARAMETERS", std::to_string(kParameters + 8));
        status = qe_init(nullptr, "bench", -2, nullptr);
        if (status != 0) return;
        command_flags().print_mode = true;
        const mib::MibView& view = mib::current_view();
        // Records after the bench's own: 200 processes, each a live child.
        int32_t slot = 1;
        for (int32_t made = 0; made < kProcesses && slot <= view.counts().processes; ++slot) {
            CMibProcess* p = view.process(slot);
            if (!p->IsFree()) continue;
            const pid_t child = fork();
            if (child == 0) {
                for (;;) pause();
            }
            if (child < 0) {
                status = -1;
                return;
            }
            children.push_back(child);
            const std::string name = "SUB_PROC" + std::to_string(made);
            p->Define(name.c_str(), made % 3, nullptr, nullptr, true, true);
            p->SetPid(child);
            p->SetMode(QE_MODE_RUNNING);
            p->SetLogSeverity('I');
            p->SetEventSeverity('E');
            slots[made++] = slot;
        }
    }
    ~Environment() {
        qe_exit(0);
        for (const pid_t child : children) kill(child, SIGKILL);
        for (const pid_t child : children) waitpid(child, nullptr, 0);
    }
    // Exactly `count` parameters defined, spread over the processes.
    void DefineParameters(int32_t count) {
        const mib::MibView& view = mib::current_view();
        for (int32_t i = 1; i <= view.counts().parameters; ++i) {
            CMibParameter* prm = static_cast<CMibParameter*>(view.parameter(i));
            if (i > count) {
                prm->Reset();
                continue;
            }
            const std::string name = "PRM_" + std::to_string(i);
            prm->Define(name.c_str(), kParamNumberOf, kParamStatSum, slots[(i - 1) % kProcesses]);
        }
    }
    corvane_test::TempInstallation inst{"ipc", "tmp"};
    int32_t status = 0;
    int32_t slots[kProcesses] = {};
    std::vector<pid_t> children;
};

Environment& env() {
    static Environment e;
    return e;
}

// Standard output goes to /dev/null while it lives.
class Silenced {
  public:
    Silenced() {
        std::fflush(stdout);
        saved_ = dup(1);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        close(null);
    }
    ~Silenced() {
        std::fflush(stdout);
        dup2(saved_, 1);
        close(saved_);
    }

  private:
    int saved_;
};

// The yardsticks' output: every line into one buffer, written once.
class LineBuffer {
  public:
    void Add(const char* text) {
        text_ += text;
        text_ += '\n';
    }
    void Write() {
        std::fwrite(text_.data(), 1, text_.size(), stdout);
        std::fflush(stdout);
        text_.clear();
    }

  private:
    std::string text_;
};

void BM_ShowProcesses(benchmark::State& state) {
    Environment& e = env();
    const int32_t n = static_cast<int32_t>(state.range(0));
    if (e.status != 0) return state.SkipWithError("attach failed");
    cmd_command_s command;
    command.verb = "SHOW";
    command.object = "PROCESSES";
    ToolCommandContext& ctx = tool_context();
    Silenced quiet;
    for (auto _ : state) {
        // As the tool runs a command: its lines go out in blocks.
        PrintBatch batch;
        ctx.header_pending = true;
        for (int32_t i = n - 1; i >= 0; --i) {
            ctx.current_slot = e.slots[i];
            show_processes(&command);
        }
    }
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_ShowProcesses)->Arg(50)->Arg(100)->Arg(kProcesses)->Unit(benchmark::kMicrosecond);

void BM_ShowProcessLinesAlone(benchmark::State& state) {
    Environment& e = env();
    const int32_t n = static_cast<int32_t>(state.range(0));
    if (e.status != 0) return state.SkipWithError("attach failed");
    const mib::MibView& view = mib::current_view();
    Silenced quiet;
    LineBuffer lines;
    for (auto _ : state) {
        for (int32_t i = n - 1; i >= 0; --i) {
            const std::string line = view.process(e.slots[i])->FormatShowLine(1, op_xlate_mode);
            char out[200];
            std::snprintf(out, sizeof out, "%4i %s", e.slots[i], line.c_str());
            lines.Add(out);
        }
        lines.Write();
    }
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_ShowProcessLinesAlone)->Arg(50)->Arg(100)->Arg(kProcesses)->Unit(benchmark::kMicrosecond);

// The liveness check each SHOW PROCESSES line needs (its marker), alone.
void BM_LivenessChecksAlone(benchmark::State& state) {
    Environment& e = env();
    if (e.status != 0) return state.SkipWithError("attach failed");
    const int32_t n = static_cast<int32_t>(state.range(0));
    const mib::MibView& view = mib::current_view();
    for (auto _ : state) {
        for (int32_t i = n - 1; i >= 0; --i)
            benchmark::DoNotOptimize(qe::process_alive(view.process(e.slots[i])->GetPid()));
    }
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_LivenessChecksAlone)->Arg(kProcesses)->Unit(benchmark::kMicrosecond);

// The listing's liveness check for every record: `first` with a new watch
// each time (the first listing of a process), else one kept across listings.
void BM_ListingLiveness(benchmark::State& state) {
    Environment& e = env();
    if (e.status != 0) return state.SkipWithError("attach failed");
    const bool first = state.range(0) != 0;
    const mib::MibView& view = mib::current_view();
    platform::ProcessWatch kept;
    std::vector<pid_t> pids;
    for (int32_t i = 0; i < kProcesses; ++i) pids.push_back(view.process(e.slots[i])->GetPid());
    for (auto _ : state) {
        // As the tool's record matching starts a listing: all pids at once.
        platform::ProcessWatch fresh;
        platform::ProcessWatch& watch = first ? fresh : kept;
        watch.Watch(pids);
        for (int32_t i = kProcesses - 1; i >= 0; --i)
            benchmark::DoNotOptimize(watch.Alive(view.process(e.slots[i])->GetPid()));
    }
    state.SetItemsProcessed(state.iterations() * kProcesses);
    state.SetLabel(first ? "first listing" : "later listings");
}
BENCHMARK(BM_ListingLiveness)->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);

void BM_ReportParameters(benchmark::State& state) {
    Environment& e = env();
    if (e.status != 0) return state.SkipWithError("attach failed");
    const int32_t n = static_cast<int32_t>(state.range(0));
    e.DefineParameters(n);
    cmd_command_s command;
    command.verb = "REPORT";
    command.object = "PARAMETERS";
    command.attributes.push_back({"INCLUDE", {"ALL"}, {}});
    Silenced quiet;
    for (auto _ : state) {
        PrintBatch batch;
        report_parameters(&command);
    }
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_ReportParameters)->Arg(100)->Arg(1000)->Arg(kParameters)->Unit(benchmark::kMicrosecond);

void BM_ReportLinesAlone(benchmark::State& state) {
    Environment& e = env();
    if (e.status != 0) return state.SkipWithError("attach failed");
    const int32_t n = static_cast<int32_t>(state.range(0));
    e.DefineParameters(n);
    const mib::MibView& view = mib::current_view();
    CMibDescriptor* d = mib_get_descriptor(0);
    const std::string app = d->application_;
    Silenced quiet;
    LineBuffer lines;
    for (auto _ : state) {
        for (int32_t i = 1; i <= n; ++i) {
            const CMibParameter* prm = static_cast<const CMibParameter*>(view.parameter(i));
            const CMibProcess* owner = view.process(prm->owner);
            const std::string name = owner->GetName();
            const std::string prm_name = prm->GetName();
            // The value line and the _SUM line, as the report writes them.
            char out[256];
            std::snprintf(out, sizeof out, "/%s_%s/%s.%s/%s/value   %d", app.c_str(), "SUB", app.c_str(), name.c_str(),
                          prm_name.c_str(), prm->value);
            lines.Add(out);
            std::snprintf(out, sizeof out, "/%s_%s/%s.%s/%s_SUM/value   %lld", app.c_str(), "SUB", app.c_str(),
                          name.c_str(), prm_name.c_str(), static_cast<long long>(prm->sum));
            lines.Add(out);
        }
        lines.Write();
    }
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_ReportLinesAlone)->Arg(100)->Arg(1000)->Arg(kParameters)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
