// Latency of a command between two real processes: from storing the command
// for the target to the start of the target's callback, measured beside a
// pipe round trip between the same two processes.
//
// Run: build/bench/command_latency_bench
#include <benchmark/benchmark.h>

#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "commands/command_send.h"
#include "mib/mib_manager.h"
#include "mib/mib_records.h"
#include "tests/support/temp_installation.h"
#include "base/process_identity.h"
#include "process/process_slots.h"
#include "qe_api.h"

namespace {

int64_t now_ns() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

bool read_all(int fd, void* data, size_t size) {
    char* p = static_cast<char*>(data);
    while (size > 0) {
        ssize_t n = read(fd, p, size);
        if (n <= 0) return false;
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

struct Peer {
    pid_t pid = -1;
    int32_t slot = 0;
    int stamp_fd = -1;  // callback start times from the server
    int ping_fd = -1;   // to the server's echo loop
    int pong_fd = -1;   // from the server's echo loop
};
Peer g_peer;
int g_stamp_write = -1;

int32_t stamp_callback(char*) {
    int64_t t = now_ns();
    ssize_t ignored = write(g_stamp_write, &t, sizeof t);
    (void)ignored;
    return 0;
}

[[noreturn]] void run_server(int stamp_write, int ping_read, int pong_write, int ready_write) {
    g_stamp_write = stamp_write;
    int32_t status = qe_init("BEN", "SERVER", 1, stamp_callback);
    int32_t slot = status == 0 ? qe::process_identity().current_slot : 0;
    ssize_t ignored = write(ready_write, &slot, sizeof slot);
    (void)ignored;
    char c;
    while (read(ping_read, &c, 1) == 1) {
        if (write(pong_write, &c, 1) != 1) break;
    }
    _exit(0);
}

bool start_peer() {
    int stamp[2], ping[2], pong[2], ready[2];
    if (pipe(stamp) || pipe(ping) || pipe(pong) || pipe(ready)) return false;
    pid_t pid = fork();
    if (pid < 0) return false;
    if (pid == 0) {
        close(stamp[0]);
        close(ping[1]);
        close(pong[0]);
        close(ready[0]);
        run_server(stamp[1], ping[0], pong[1], ready[1]);
    }
    close(stamp[1]);
    close(ping[0]);
    close(pong[1]);
    close(ready[1]);
    g_peer.pid = pid;
    g_peer.stamp_fd = stamp[0];
    g_peer.ping_fd = ping[1];
    g_peer.pong_fd = pong[0];
    bool ok = read_all(ready[0], &g_peer.slot, sizeof g_peer.slot) && g_peer.slot > 0;
    close(ready[0]);
    return ok;
}

void wait_for_command_end() {
    for (;;) {
        int32_t status = 0;
        {
            CQEVMIBLock lock(kCurrentMibIndex, __FILE__, __LINE__);
            if (qe::process_record(kCurrentMibIndex, g_peer.slot)->GetCommandResult(&status)) return;
        }
        std::this_thread::yield();
    }
}

void BM_CommandToCallback(benchmark::State& state) {
    for (auto _ : state) {
        int64_t t0 = now_ns();
        if (op_send_command(kCurrentMibIndex, g_peer.slot, "T") != 0) {
            state.SkipWithError("send failed");
            break;
        }
        int64_t t1 = 0;
        if (!read_all(g_peer.stamp_fd, &t1, sizeof t1)) {
            state.SkipWithError("no callback stamp");
            break;
        }
        state.SetIterationTime(static_cast<double>(t1 - t0) / 1e9);
        wait_for_command_end();
    }
}
BENCHMARK(BM_CommandToCallback)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_PipeRoundTrip(benchmark::State& state) {
    for (auto _ : state) {
        char c = 'x';
        int64_t t0 = now_ns();
        if (write(g_peer.ping_fd, &c, 1) != 1 || !read_all(g_peer.pong_fd, &c, 1)) {
            state.SkipWithError("pipe failed");
            break;
        }
        state.SetIterationTime(static_cast<double>(now_ns() - t0) / 1e9);
    }
}
BENCHMARK(BM_PipeRoundTrip)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    corvane_test::TempInstallation inst{"ipc"};
    inst.set_env("QEV_APPL_NAME", "B" + std::to_string(getpid() % 1000000));
    inst.set_env("QEV_LOG_TO_STDOUT", "FALSE");

    int rc = 1;
    if (!start_peer()) {
        std::fprintf(stderr, "server process did not attach\n");
    } else if (qe_init("BEN", "CLIENT", 1, nullptr) != 0) {
        std::fprintf(stderr, "attach failed\n");
    } else {
        benchmark::Initialize(&argc, argv);
        benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();
        qe_exit(0);
        rc = 0;
    }
    if (g_peer.pid > 0) {
        kill(g_peer.pid, SIGKILL);
        waitpid(g_peer.pid, nullptr, 0);
    }
    return rc;
}
