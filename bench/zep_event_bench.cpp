// Events per second from an application through the zep agent and proxy
// into the proxy's MIB, beside plain framed TCP of the same payload sizes on
// loopback between two processes, in one run: one way (every frame sent,
// the reader's end of them awaited) and echoed (each frame sent back, 50 in
// flight). Goal: within 2x of the echo, no event lost.
//
// The sender counts the events the MIB accepted and the sends it refused
// (each refused send is retried): `refusals` are those retries, `lost` the
// accepted events that never reached the proxy.
//
// The node: a temporary installation with the proxy (zep -runas proxy -app
// PRX, events turned on for every agent), the agent (zep -runas agent -app
// AGT) and the monitor of the sending application (QEV_MONITOR_CONNECTION
// ZEP); the senders are this program again ("--sender <events>"), attached
// to that application. The bench process attaches to PRX, keeps its event
// gate open and drains the events the proxy inserts, counting the senders'.
// Run by hand: build/bench/zep_event_bench
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "drumvelle_common/event_object.h"
#include "events/event_send.h"
#include "mib/mib_manager.h"
#include "platform/process.h"
#include "events/mib_read_messages.h"
#include "qe_api.h"
#include "tests/support/reserved_port.h"
#include "tests/support/temp_installation.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kEvents = 5000;
const char* const kMark = "ZEPBENCH";

std::string bin(const std::string& name) { return std::string(CORVANE_BIN_DIR) + "/" + name; }

pid_t spawn(const std::vector<std::string>& args, const std::string& out,
            const std::vector<std::pair<std::string, std::string>>& env = {}) {
    platform::SpawnOptions options;
    options.output_file = out;
    options.environment = env;
    pid_t pid = -1;
    return platform::spawn_process(args, options, &pid) == 0 ? pid : -1;
}

void stop(pid_t pid) {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    for (int i = 0; i < 100; ++i) {
        if (waitpid(pid, nullptr, WNOHANG) == pid) return;
        usleep(50000);
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

// The payload size of the senders' events on the wire, taken from an event
// that reached the proxy (its compact text is what field 530 carries); 0
// until the events' benchmark saw one.
size_t g_wire_payload = 0;

size_t wire_payload_of(const EventObject& e) {
    const size_t text = e.Text(false).Length();
    return std::string("1;101;1;2;530;" + std::to_string(text) + ";").size() + text + 1;
}

// The payload an event of the senders makes on the wire (message 101), as
// measured, or built from a like event when none was measured.
size_t event_payload_size() {
    if (g_wire_payload != 0) return g_wire_payload;
    EventObject e(op_eventmsg);
    e.SetAppl("ZEB");
    e.SetSubsys("TST");
    e.SetProcName("TST_SND");
    e.SetOriginNode("NODE1");
    e.severity = 'I';
    e.catalogue = "QEV";
    e.message = (std::string(kMark) + " 00001").c_str();
    e.SetTimestamp(std::time(nullptr), 0);
    return wire_payload_of(e);
}

// ---- the node ------------------------------------------------------------------

struct Node {
    Node() {
        inst.write("registry.reg", "Windows Registry Editor Version 5.00\n");
        inst.set_env("QEV_LOG_DIR", inst.path("log"));
        inst.set_env("QEV_LOG_TO_STDOUT", "NO");
        inst.set_env("QEV_PROC_EVT_SEV", "NONE");
        inst.set_env("QEV_MESSAGES", "20000");
        inst.set_env("QEV_MAX_EVENTS", "20000");
        unsetenv("QEV_APPL_INSTANCE");
        port = reserved.number();
        // The proxy's MIB is made by this process: it keeps the gate open.
        inst.set_env("QEV_APPL_NAME", "ZEBPRX");
        status = qe_init("TST", "TST_READER", 0, nullptr);
        if (status != 0) return;
        {
            CQEVMIBLock lock(mib_current_index(), __FILE__, __LINE__);
            mib_get_descriptor(mib_current_index())->view_.header()->EnableEvents(op_eventmsg);
        }
        const std::string log = inst.path("log/programs.txt");
        proxy = spawn({bin("zep"), "-runas", "proxy", "-app", "ZEBPRX", "-port", std::to_string(port)}, log,
                      {{"ZEP_PROXY_SELF_ENABLE", "MessageEvents"}});
        agent = spawn(
            {bin("zep"), "-runas", "agent", "-app", "ZEBAGT", "-proxy", "127.0.0.1", "-port", std::to_string(port)},
            log,
            {{"ZEP_AGENT_NODE_NAME", "NODE1"},
             {"ZEP_TCP_MSG_QUEUE_LENGTH", "300"}});
        monitor = spawn({bin("qe"), "-monitor"}, log,
                        {{"QEV_APPL_NAME", "ZEB"}, {"QEV_MONITOR_CONNECTION", "ZEP"}, {"QEV_ZEP_APPL_NAME", "ZEBAGT"}});
    }
    ~Node() {
        stop(monitor);
        stop(agent);
        stop(proxy);
        if (status == 0) qe_exit(0);
    }
    // Counts the senders' events that reached the proxy's MIB until `want`
    // arrived or `seconds` passed without a new one; `first` and `last_seen`
    // take the times the first and the last of them were read.
    int drain(int want, double seconds, Clock::time_point* first = nullptr, Clock::time_point* last_seen = nullptr) {
        int seen = 0;
        auto last = Clock::now();
        while (seen < want) {
            MibEventList list;
            int32_t count = 0;
            bool more = false;
            mib_access_read_messages(op_eventmsg, &list, 1000, true, 0, &count, &more, true, true);
            const int before = seen;
            for (const auto& e : list)
                if (std::strstr(e->message.CStr(), kMark)) {
                    ++seen;
                    if (g_wire_payload == 0) g_wire_payload = wire_payload_of(*e);
                }
            if (!list.empty()) {
                last = Clock::now();
                if (before == 0 && seen > 0 && first) *first = last;
                if (seen > before && last_seen) *last_seen = last;
            } else {
                if (Clock::now() - last > std::chrono::duration<double>(seconds)) break;
                usleep(200);
            }
        }
        return seen;
    }

    corvane_test::TempInstallation inst{"ipc", "log"};
    corvane_test::ReservedPort reserved;  // the proxy's port
    int port = 0;
    int32_t status = -1;
    pid_t proxy = -1, agent = -1, monitor = -1;
};

Node& node() {
    static Node n;
    return n;
}

// A sender: attaches to the application ZEB and sends its events, again
// when the MIB refuses one. The time of its first event (steady clock, one
// for every process of the machine) goes to standard output, and at the end
// the events accepted and the sends refused.
int run_sender(int events) {
    setenv("QEV_APPL_NAME", "ZEB", 1);
    if (qe_init("TST", "TST_SND", 0, nullptr) != 0) return 1;
    const auto started = Clock::now().time_since_epoch();
    std::printf("%lld\n",
                static_cast<long long>(std::chrono::duration_cast<std::chrono::nanoseconds>(started).count()));
    std::fflush(stdout);
    long long accepted = 0, refused = 0;
    for (int i = 0; i < events; ++i) {
        for (int attempt = 0; attempt < 200000; ++attempt) {
            qe_event('I', 0, "%s %05d", kMark, i);
            if (event_last_insert_state() >= 0) {
                ++accepted;
                break;
            }
            ++refused;
            usleep(200);
        }
    }
    std::printf("%lld %lld\n", accepted, refused);
    std::fflush(stdout);
    qe_exit(0);
    return 0;
}

// Starts a sender whose standard output is `out` (a file of the installation).
pid_t spawn_sender(int events, const std::string& out) {
    const std::string e = std::to_string(events);
    char self[] = "/proc/self/exe";
    char flag[] = "--sender";
    std::vector<char*> argv{self, flag, const_cast<char*>(e.c_str()), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = -1;
    if (posix_spawn(&pid, "/proc/self/exe", &actions, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

struct SenderReport {
    Clock::time_point start;
    long long accepted = 0;
    long long refused = 0;
};

// What the sender wrote to `out`, or nullopt.
std::optional<SenderReport> sender_report(const std::string& out) {
    FILE* f = std::fopen(out.c_str(), "r");
    if (!f) return std::nullopt;
    long long ns = 0;
    SenderReport report;
    const bool ok = std::fscanf(f, "%lld %lld %lld", &ns, &report.accepted, &report.refused) == 3;
    std::fclose(f);
    if (!ok) return std::nullopt;
    report.start = Clock::time_point(std::chrono::duration_cast<Clock::duration>(std::chrono::nanoseconds(ns)));
    return report;
}

// Events per second from one application through agent and proxy into the
// proxy's MIB; "lost" counts events that never arrived.
void BM_EventsThroughAgentAndProxy(benchmark::State& state) {
    Node& n = node();
    if (n.status != 0) {
        state.SkipWithError("attach failed");
        return;
    }
    // Warm-up: the monitor announces the application and the proxy turns
    // events on; one event through shows the road is open.
    static bool open = false;
    for (int attempt = 0; !open && attempt < 30; ++attempt) {
        pid_t s = spawn_sender(1, n.inst.path("log/sender.txt"));
        waitpid(s, nullptr, 0);
        open = n.drain(1, 2.0) == 1;
    }
    if (!open) {
        state.SkipWithError("no event reached the proxy");
        return;
    }
    // The clock runs from the sender's first event to the last event read
    // at the proxy: the sender's start-up and attach are not the path.
    // first_ms is the time to the first arrival: the sender's first event
    // wakes the agent, whose event poll interval (left at its default) is
    // only the fallback; stream_per_s is the rate from the first arrival to
    // the last.
    const std::string out = n.inst.path("log/sender.txt");
    int64_t lost = 0, refusals = 0;
    double first_ms = 0, stream_s = 0;
    for (auto _ : state) {
        pid_t s = spawn_sender(kEvents, out);
        Clock::time_point first{}, last{};
        const int seen = n.drain(kEvents, 10.0, &first, &last);
        waitpid(s, nullptr, 0);
        const std::optional<SenderReport> report = sender_report(out);
        if (!report || seen == 0) {
            state.SkipWithError("no sender report or no event");
            return;
        }
        lost += report->accepted - seen;
        refusals += report->refused;
        state.SetIterationTime(std::chrono::duration<double>(last - report->start).count());
        first_ms += std::chrono::duration<double, std::milli>(first - report->start).count();
        stream_s += std::chrono::duration<double>(last - first).count();
    }
    state.SetItemsProcessed(state.iterations() * kEvents);
    state.counters["lost"] = static_cast<double>(lost);
    state.counters["refusals"] = static_cast<double>(refusals);
    state.counters["first_ms"] = first_ms / static_cast<double>(state.iterations());
    state.counters["stream_per_s"] =
        stream_s > 0 ? static_cast<double>(state.iterations() * (kEvents - 1)) / stream_s : 0.0;
    state.counters["payload"] = static_cast<double>(event_payload_size());
}
BENCHMARK(BM_EventsThroughAgentAndProxy)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

// ---- the plain framed echo ---------------------------------------------------------

bool write_all(int fd, const char* data, size_t size) {
    while (size > 0) {
        ssize_t n = send(fd, data, size, MSG_NOSIGNAL);
        if (n <= 0) return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

bool read_all(int fd, char* data, size_t size) {
    while (size > 0) {
        ssize_t n = recv(fd, data, size, 0);
        if (n <= 0) return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

enum FrameMode { kOneWay, kEcho };

// The peer process: accepts one connection; echoes each frame (kEcho) or
// reads every frame of a round and answers its end with one byte (kOneWay).
[[noreturn]] void run_frame_peer(int listener, size_t frame, FrameMode mode) {
    const int c = accept(listener, nullptr, nullptr);
    int one = 1;
    setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    std::vector<char> buffer(frame);
    for (int got = 0; read_all(c, buffer.data(), frame);) {
        if (mode == kEcho) {
            if (!write_all(c, buffer.data(), frame)) break;
        } else if (++got == kEvents) {
            got = 0;
            if (!write_all(c, "e", 1)) break;
        }
    }
    close(c);
    _exit(0);
}

// Frames of the event's payload size to a peer process on loopback: one way
// (the time until the peer has read all of them), or echoed back with a
// window of 50 frames in flight, as the connection layer's queue allows.
void BM_FramedTcp(benchmark::State& state) {
    const FrameMode mode = static_cast<FrameMode>(state.range(0));
    const size_t payload = event_payload_size();
    const size_t frame = 20 + payload;
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(listener, 1);
    socklen_t len = sizeof a;
    getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
    const pid_t peer = fork();
    if (peer == 0) run_frame_peer(listener, frame, mode);
    close(listener);
    int client = socket(AF_INET, SOCK_STREAM, 0);
    connect(client, reinterpret_cast<sockaddr*>(&a), sizeof a);
    int one = 1;
    setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    std::vector<char> out(frame, 'x'), in(frame);
    std::snprintf(out.data(), 14, "%zu", payload);
    out[14] = 2;
    out[15] = 1;
    constexpr int kWindow = 50;
    bool ok = true;
    for (auto _ : state) {
        if (mode == kOneWay) {
            for (int sent = 0; ok && sent < kEvents; ++sent) ok = write_all(client, out.data(), frame);
            ok = ok && read_all(client, in.data(), 1);
        } else {
            int sent = 0, received = 0;
            while (ok && received < kEvents) {
                while (ok && sent < kEvents && sent - received < kWindow) {
                    ok = write_all(client, out.data(), frame);
                    ++sent;
                }
                ok = ok && read_all(client, in.data(), frame);
                ++received;
            }
        }
        if (!ok) {
            state.SkipWithError("the connection failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * kEvents);
    state.counters["payload"] = static_cast<double>(payload);
    state.SetLabel(mode == kOneWay ? "one_way" : "echo_50_in_flight");
    shutdown(client, SHUT_RDWR);
    close(client);
    waitpid(peer, nullptr, 0);
}
BENCHMARK(BM_FramedTcp)->Arg(kOneWay)->Arg(kEcho)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "--sender") return run_sender(std::atoi(argv[2]));
    signal(SIGPIPE, SIG_IGN);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
