// The monitor's costs: events per second from 1 and from 8 sending
// processes through the MIB into the monitor's log target; beside it, as a
// yardstick, one process writing the same lines to the log file through the
// log call (no MIB, no second process); and one supervision pass over 200
// process records.
//
// The bench process attaches as the monitor of an application of its own in
// a temporary installation and runs the event pass itself, resetting the
// event count after each pass as the monitor does. Two pacings:
// - paced: a pass, then the monitor's pause of one second, as it runs;
// - back_to_back: passes without the pause, the path's capacity.
// The senders are this program again ("--sender ..."): they are started and
// attached before the clock starts, wait for the go, send their events
// (again when refused) and report how many were accepted and how many times
// one was refused. The clock runs from the go to the end of the first pass
// begun after every sender finished. Counted: events accepted (`sent`), the
// lines they made in the log file (`logged`), `lost` (sent but not logged)
// and `refusals` (sends refused and retried, not losses).
// Run by hand: build/bench/monitor_bench
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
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

// A sender: attaches as TST_SND<n>, says so on `report_fd`, waits for the go
// (the end of `go_fd`), sends its events, again when refused, and reports
// the events accepted and the refusals as two int32.
int run_sender(int number, int events, int report_fd, int go_fd) {
    const std::string program = "SND" + std::to_string(number);
    if (qe_init("TST", program.c_str(), 0, nullptr) != 0) return 1;
    const char ready = 'r';
    if (write(report_fd, &ready, 1) != 1) return 1;
    char go = 0;
    while (read(go_fd, &go, 1) > 0) {
    }
    int32_t counts[2] = {0, 0};  // accepted, refusals
    for (int i = 0; i < events; ++i) {
        for (int attempt = 0; attempt < 20000; ++attempt) {
            qe_event('I', 0, "EV %d %04d", number, i);
            if (event_last_insert_state() >= 0) {
                ++counts[0];
                break;
            }
            ++counts[1];
            usleep(200);
        }
    }
    const ssize_t written = write(report_fd, counts, sizeof counts);
    qe_exit(0);
    return written == static_cast<ssize_t>(sizeof counts) ? 0 : 1;
}

// The sender gets the ends it uses; the parent's ends are closed in it, so
// the go (the parent closing its end) reaches it.
pid_t spawn_sender(int number, int events, int report_fd, int go_fd, int parent_report_fd, int parent_go_fd) {
    const std::string n = std::to_string(number), e = std::to_string(events);
    const std::string r = std::to_string(report_fd), g = std::to_string(go_fd);
    char self[] = "/proc/self/exe";
    char flag[] = "--sender";
    std::vector<char*> argv{self,
                            flag,
                            const_cast<char*>(n.c_str()),
                            const_cast<char*>(e.c_str()),
                            const_cast<char*>(r.c_str()),
                            const_cast<char*>(g.c_str()),
                            nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclose(&actions, parent_report_fd);
    posix_spawn_file_actions_addclose(&actions, parent_go_fd);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, "/proc/self/exe", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return spawned == 0 ? pid : -1;
}

// The event lines in the log files so far.
int64_t logged_event_lines() {
    int64_t lines = 0;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(env().inst.path("tmp"), ec)) {
        const std::string text = corvane_test::read_file(entry.path().string());
        for (size_t at = text.find("text: EV "); at != std::string::npos; at = text.find("text: EV ", at + 1)) ++lines;
    }
    return lines;
}

// One pass of the monitor over the events, then the reset of the count.
void event_pass(int32_t* last) {
    report_events(last);
    MonitorProcessState& ps = monitor_state();
    CQEVMIBLock lock(ps.mib_index, __FILE__, __LINE__);
    if (lock.IsLocked()) mib_get_descriptor(ps.mib_index)->view_.header()->ResetEventCount(op_eventmsg);
}

enum Pacing { kPaced, kBackToBack };

// Events per second from `senders` processes into the log target.
void BM_EventsIntoLogTarget(benchmark::State& state) {
    if (env().status != 0) {
        state.SkipWithError("attach failed");
        return;
    }
    const int senders = static_cast<int>(state.range(0));
    const Pacing pacing = static_cast<Pacing>(state.range(1));
    int32_t last = 0;
    int64_t sent = 0, refusals = 0, logged = 0;
    for (auto _ : state) {
        state.PauseTiming();
        int report[2], go[2];
        if (pipe(report) != 0 || pipe(go) != 0) {
            state.SkipWithError("pipe failed");
            break;
        }
        const int64_t logged_before = logged_event_lines();
        std::vector<pid_t> pids;
        for (int s = 0; s < senders; ++s) pids.push_back(spawn_sender(s, kEventsPerSender, report[1], go[0], report[0], go[1]));
        close(report[1]);
        close(go[0]);
        int ready = 0;
        char byte = 0;
        while (ready < senders && read(report[0], &byte, 1) == 1) ++ready;
        state.ResumeTiming();
        close(go[1]);  // the go
        int finished = 0;
        fcntl(report[0], F_SETFL, O_NONBLOCK);
        for (;;) {
            // Every sender's counts are in before this pass begins: it is the last.
            int32_t counts[2];
            while (finished < ready && read(report[0], counts, sizeof counts) == static_cast<ssize_t>(sizeof counts)) {
                sent += counts[0];
                refusals += counts[1];
                ++finished;
            }
            const bool last_pass = finished == ready;
            event_pass(&last);
            if (last_pass) break;
            if (pacing == kPaced) std::this_thread::sleep_for(std::chrono::seconds(1));
        }
        state.PauseTiming();
        for (pid_t pid : pids) {
            if (pid > 0) waitpid(pid, nullptr, 0);
        }
        close(report[0]);
        logged += logged_event_lines() - logged_before;
        if (ready != senders) state.SkipWithError("a sender did not attach");
        state.ResumeTiming();
    }
    state.counters["sent"] = static_cast<double>(sent);
    state.counters["logged"] = static_cast<double>(logged);
    state.counters["lost"] = static_cast<double>(sent - logged);
    state.counters["refusals"] = static_cast<double>(refusals);
    state.SetItemsProcessed(sent);
    state.SetLabel(pacing == kPaced ? "paced" : "back_to_back");
}
BENCHMARK(BM_EventsIntoLogTarget)
    ->ArgsProduct({{1, 8}, {kPaced, kBackToBack}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

// The yardstick: the same lines written to the log file by one process
// through the log call.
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
    if (argc == 6 && std::string(argv[1]) == "--sender")
        return run_sender(std::atoi(argv[2]), std::atoi(argv[3]), std::atoi(argv[4]), std::atoi(argv[5]));
    signal(SIGPIPE, SIG_IGN);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
