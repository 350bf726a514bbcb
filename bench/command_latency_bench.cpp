// Round trip of a command between two real processes: from storing the
// command for the target until the issuer has read the target's answer and
// seen the command's end, measured beside a 64-byte echo over pipes between
// the same two processes (write 64 bytes, read the 64 bytes sent back).
//
// Each is measured with the issuer waiting in two ways:
// - Blocking (the headline pair): the echo's issuer blocks in read(); the
//   command's issuer waits as the command tool waits for a command it sent
//   (process_wait: it looks at the target's record, sleeps on the record's
//   command end word until the target ends the command, and prints the
//   answer, here to a file checked at the end).
// - Spinning: the echo's issuer polls a non-blocking pipe with yield(); the
//   command's issuer looks at the record with yield() in between.
// The target and the echo's server block in both forms. Goal: the blocking
// command round trip within 3x the blocking pipe echo.
//
// Run: build/bench/command_latency_bench
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "commands/command_send.h"
#include "mib/mib_manager.h"
#include "mib/mib_message_table.h"
#include "mib/mib_records.h"
#include "tests/support/temp_installation.h"
#include "base/process_identity.h"
#include "process/process_slots.h"
#include "qe_api.h"
#include "operator/tool_process.h"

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
    int ping_fd = -1;  // to the server's echo loop
    int pong_fd = -1;  // from the server's echo loop
};
Peer g_peer;

constexpr size_t kEchoBytes = 64;

// The server's command callback: one answer of 64 characters.
int32_t answer_callback(char*) {
    qe_response("%s", std::string(kEchoBytes, 'a').c_str());
    return 0;
}

[[noreturn]] void run_server(int ping_read, int pong_write, int ready_write) {
    int32_t status = qe_init("BEN", "SERVER", 1, answer_callback);
    int32_t slot = status == 0 ? qe::process_identity().current_slot : 0;
    ssize_t ignored = write(ready_write, &slot, sizeof slot);
    (void)ignored;
    char block[kEchoBytes];
    while (read_all(ping_read, block, sizeof block)) {
        if (write(pong_write, block, sizeof block) != static_cast<ssize_t>(sizeof block)) break;
    }
    _exit(0);
}

bool start_peer() {
    int ping[2], pong[2], ready[2];
    if (pipe(ping) || pipe(pong) || pipe(ready)) return false;
    pid_t pid = fork();
    if (pid < 0) return false;
    if (pid == 0) {
        close(ping[1]);
        close(pong[0]);
        close(ready[0]);
        run_server(ping[0], pong[1], ready[1]);
    }
    close(ping[0]);
    close(pong[1]);
    close(ready[1]);
    g_peer.pid = pid;
    g_peer.ping_fd = ping[1];
    g_peer.pong_fd = pong[0];
    bool ok = read_all(ready[0], &g_peer.slot, sizeof g_peer.slot) && g_peer.slot > 0;
    close(ready[0]);
    return ok;
}

enum Wait { kBlocking, kSpinning };
const char* wait_name(Wait wait) { return wait == kBlocking ? "blocking" : "spinning"; }

// The spinning issuer's side after the send: watches the target's record
// for the command's end without the MIB lock (as the tool's wait reads a
// record), yielding in between, then takes the lock once to read and remove
// the answer, which the target stored before it ended the command. False
// after 5 s.
bool spin_for_answer_and_end(std::string* answer) {
    const int64_t give_up = now_ns() + 5000000000LL;
    CMibProcess* target = qe::process_record(kCurrentMibIndex, g_peer.slot);
    int32_t status = 0;
    while (!target->GetCommandResult(&status)) {
        if (now_ns() > give_up) return false;
        std::this_thread::yield();
    }
    CQEVMIBLock lock(kCurrentMibIndex, __FILE__, __LINE__);
    int32_t id = qe::process_identity().response_id;
    int32_t cursor = 0;
    std::string text;
    bool answered = false;
    while (mib_access_read_message(kCurrentMibIndex, &text, &cursor, op_responsemsg, &id, false, true)) {
        *answer = text;
        answered = true;
        cursor = 0;
    }
    target->ResetCommandState();
    return answered;
}

// The blocking issuer's side: the command tool's own wait for the command,
// which prints the answer to standard output (a file while it runs).
bool wait_as_the_tool(int32_t limit_seconds) {
    int32_t status = -1;
    return process_wait(g_peer.slot, true, &status, false, 0, true, limit_seconds, 0) == 0 && status == 0;
}

// Standard output goes to a file while it lives; the file's text stays.
class OutputToFile {
  public:
    explicit OutputToFile(const std::string& path) {
        std::fflush(stdout);
        saved_ = dup(1);
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(fd, 1);
        close(fd);
    }
    ~OutputToFile() {
        std::fflush(stdout);
        dup2(saved_, 1);
        close(saved_);
    }
    OutputToFile(const OutputToFile&) = delete;
    OutputToFile& operator=(const OutputToFile&) = delete;

  private:
    int saved_;
};

std::string g_output_path;

void BM_CommandRoundTrip(benchmark::State& state) {
    const Wait wait = static_cast<Wait>(state.range(0));
    state.SetLabel(wait_name(wait));
    std::string answer;
    std::optional<OutputToFile> printed;
    if (wait == kBlocking) printed.emplace(g_output_path);
    for (auto _ : state) {
        int64_t t0 = now_ns();
        if (op_send_command(kCurrentMibIndex, g_peer.slot, "T") != 0) {
            state.SkipWithError("send failed");
            break;
        }
        const bool done = wait == kBlocking ? wait_as_the_tool(5) : spin_for_answer_and_end(&answer);
        if (!done) {
            state.SkipWithError("no answer or no end");
            break;
        }
        state.SetIterationTime(static_cast<double>(now_ns() - t0) / 1e9);
    }
    printed.reset();
    if (wait == kBlocking) {
        // The last line the tool printed is the last answer.
        std::ifstream in(g_output_path);
        std::string line;
        while (std::getline(in, line)) answer = line;
    }
    if (answer.compare(0, kEchoBytes, std::string(kEchoBytes, 'a')) != 0) state.SkipWithError("wrong answer");
}
BENCHMARK(BM_CommandRoundTrip)->Arg(kBlocking)->Arg(kSpinning)->UseManualTime()->Unit(benchmark::kMicrosecond);

// Reads the echo back polling the non-blocking pipe with yield() in between.
bool read_all_spinning(int fd, char* p, size_t size) {
    while (size > 0) {
        const ssize_t n = read(fd, p, size);
        if (n > 0) {
            p += n;
            size -= static_cast<size_t>(n);
        } else if (n == 0 || errno != EAGAIN) {
            return false;
        } else {
            std::this_thread::yield();
        }
    }
    return true;
}

void BM_PipeEcho64(benchmark::State& state) {
    const Wait wait = static_cast<Wait>(state.range(0));
    state.SetLabel(wait_name(wait));
    const int flags = fcntl(g_peer.pong_fd, F_GETFL);
    fcntl(g_peer.pong_fd, F_SETFL, wait == kSpinning ? flags | O_NONBLOCK : flags & ~O_NONBLOCK);
    char block[kEchoBytes];
    std::memset(block, 'x', sizeof block);
    for (auto _ : state) {
        int64_t t0 = now_ns();
        const bool echoed = write(g_peer.ping_fd, block, sizeof block) == static_cast<ssize_t>(sizeof block) &&
                            (wait == kSpinning ? read_all_spinning(g_peer.pong_fd, block, sizeof block)
                                               : read_all(g_peer.pong_fd, block, sizeof block));
        if (!echoed) {
            state.SkipWithError("pipe failed");
            break;
        }
        state.SetIterationTime(static_cast<double>(now_ns() - t0) / 1e9);
    }
    fcntl(g_peer.pong_fd, F_SETFL, flags);
}
BENCHMARK(BM_PipeEcho64)->Arg(kBlocking)->Arg(kSpinning)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    corvane_test::TempInstallation inst{"ipc"};
    inst.set_env("QEV_APPL_NAME", "B" + std::to_string(getpid() % 1000000));
    inst.set_env("QEV_LOG_TO_STDOUT", "FALSE");
    inst.set_env("QEV_LOG_DIR", inst.path("ipc"));
    g_output_path = inst.path("ipc") + "/printed_answers";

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
