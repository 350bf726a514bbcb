// The monitor's costs: events per second from 1 and from 8 sending
// processes through the MIB into the monitor's log target, beside writing
// the same lines to the log file from one process; and one supervision pass
// over 200 process records.
//
// The bench process attaches as the monitor of an application of its own in
// a temporary installation and runs the event pass itself without the
// one-second sleep; the senders are this program again, started with
// "--sender <number> <events>". Run by hand: build/bench/monitor_bench
#include <benchmark/benchmark.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/process_identity.h"
#include "control/monitor/monitor.h"
#include "drumvelle_common/message_types.h"
#include "events/event_send.h"
#include "gen_op_api.h"
#include "mib/mib_manager.h"
#include "mib/mib_records.h"
#include "process/process_slots.h"
#include "qe_api.h"
#include "tests/support/temp_installation.h"

extern char** environ;

namespace {

constexpr int kEventsPerSender = 2000;
constexpr int kRecords = 200;

struct Environment {
    Environment() {
        inst.set_env("QEV_APPL_NAME", "MB" + std::to_string(getpid() % 100000));
        inst.set_env("QEV_LOG_DIR", inst.path("tmp"));
        inst.set_env("QEV_LOG_TO_STDOUT", "NO");
        inst.set_env("QEV_LOG_ALWAYS_CREATE", "TRUE");
        inst.set_env("QEV_PROC_EVT_SEV", "NONE");
        inst.set_env("QEV_PROCESSES", std::to_string(kRecords + 20));
        inst.set_env("QEV_MESSAGES", "60000");
        inst.set_env("QEV_MAX_EVENTS", "60000");
        status = qe_init("QEV", "QEV_MONITOR", 0, nullptr);
        if (status != 0) return;
        InternalState::Create(1);
        MonitorProcessState& ps = monitor_state();
        ps.mib_index = mib_current_index();
        ps.own_slot = qe::process_identity().current_slot;
        ps.control_catalogue = qe::node_record().application + "_NODE";
        ps.max_idle = ps.max_iact = ps.max_init = 1 << 30;  // no pings while measuring
        CQEVMIBLock lock(ps.mib_index, __FILE__, __LINE__);
        mib_get_descriptor(ps.mib_index)->view_.header()->EnableEvents(op_eventmsg);
    }
    ~Environment() {
        if (status == 0) qe_exit(0);
    }
    corvane_test::TempInstallation inst{"ipc", "tmp"};
    int32_t status = 0;
};

Environment& env() {
    static Environment e;
    return e;
}

// A sender: attaches as TST_SND<n> and sends its events, again when refused.
int run_sender(int number, int events) {
    const std::string program = "SND" + std::to_string(number);
    if (qe_init("TST", program.c_str(), 0, nullptr) != 0) return 1;
    for (int i = 0; i < events; ++i) {
        for (int attempt = 0; attempt < 20000; ++attempt) {
            qe_event('I', 0, "EV %d %04d", number, i);
            if (event_last_insert_state() >= 0) break;
            usleep(200);
        }
    }
    qe_exit(0);
    return 0;
}

pid_t spawn_sender(int number, int events) {
    const std::string n = std::to_string(number), e = std::to_string(events);
    char self[] = "/proc/self/exe";
    char flag[] = "--sender";
    std::vector<char*> argv{self, flag, const_cast<char*>(n.c_str()), const_cast<char*>(e.c_str()), nullptr};
    pid_t pid = -1;
    if (posix_spawn(&pid, "/proc/self/exe", nullptr, nullptr, argv.data(), environ) != 0) return -1;
    return pid;
}

// Events per second from `senders` processes into the log target.
void BM_EventsIntoLogTarget(benchmark::State& state) {
    if (env().status != 0) {
        state.SkipWithError("attach failed");
        return;
    }
    const int senders = static_cast<int>(state.range(0));
    int32_t last = 0;
    for (auto _ : state) {
        std::vector<pid_t> pids;
        for (int s = 0; s < senders; ++s) pids.push_back(spawn_sender(s, kEventsPerSender));
        size_t running = pids.size();
        while (running > 0) {
            report_events(&last);
            running = 0;
            for (pid_t& pid : pids) {
                if (pid > 0 && waitpid(pid, nullptr, WNOHANG) == pid) pid = -1;
                if (pid > 0) ++running;
            }
        }
        report_events(&last);  // what came after the last look
    }
    state.SetItemsProcessed(state.iterations() * senders * kEventsPerSender);
}
BENCHMARK(BM_EventsIntoLogTarget)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// The same lines written to the log file by one process.
void BM_SameLinesToTheLogFile(benchmark::State& state) {
    if (env().status != 0) {
        state.SkipWithError("attach failed");
        return;
    }
    int i = 0;
    for (auto _ : state) {
        op_log('L', 0,
               "Event sent to log file:\nclass QEV_INFORMATION, catalog QEV, origin MB.TST.TST_SND0, node VM,\ntext: "
               "EV 0 %04d, fac: 0, sev: I",
               i++ % 10000);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SameLinesToTheLogFile);

// One supervision pass over 200 running process records.
void BM_SupervisionPass(benchmark::State& state) {
    if (env().status != 0) {
        state.SkipWithError("attach failed");
        return;
    }
    const int32_t mib = monitor_state().mib_index;
    static bool defined = false;
    if (!defined) {
        for (int r = 0; r < kRecords; ++r) {
            const int32_t slot = qe::op_define_process_slot(mib, "TST_REC" + std::to_string(r), 0);
            if (CMibProcess* p = qe::process_record(mib, slot)) {
                p->SetPid(static_cast<int32_t>(getpid()));
                p->SetMode(8);
            }
        }
        defined = true;
        supervise_processes();  // the first pass reports every start
        int32_t last = 0;
        report_events(&last);
    }
    for (auto _ : state) supervise_processes();
}
BENCHMARK(BM_SupervisionPass)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::string(argv[1]) == "--sender") return run_sender(std::atoi(argv[2]), std::atoi(argv[3]));
    signal(SIGPIPE, SIG_IGN);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
