// The proxy end to end: the real `zep -runas proxy` beside the monitor of
// its application, scripted agents (tests/e2e/zep_test_peer.py, which
// speaks the wire format) over loopback TCP, and `qe` as the operator. Each
// test has an installation and an application of its own; every program
// has a time bound and is ended.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "drumvelle_common/event_object.h"
#include "drumvelle_common/message_types.h"
#include "tests/support/reserved_port.h"
#include "tests/support/run_program.h"
#include "tests/support/test_application.h"
#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;
using corvane_test::contains;
using corvane_test::count_of;
using corvane_test::read_file;
using corvane_test::wait_until;

std::string Bin(const std::string& name) { return std::string(CORVANE_BIN_DIR) + "/" + name; }
// A program in the background with its output in a file; killed at the end.
class Program {
  public:
    Program(const std::vector<std::string>& args, const std::string& output) {
        const int fd = ::open(output.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        pid_ = corvane_test::detail::spawn(args, {}, -1, fd, fd, true);
        if (fd >= 0) ::close(fd);
    }
    ~Program() {
        if (pid_ > 0) corvane_test::kill_child(pid_);
    }
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;
    int wait_exit(int ms = corvane_test::kHangMs) {
        const int status = corvane_test::wait_child(pid_, ms);
        if (status == -1) return -1;
        pid_ = -1;
        return corvane_test::detail::exit_code_of(status);
    }
    pid_t pid() const { return pid_; }

  private:
    pid_t pid_ = -1;
};

// The command id of the last frame in `frames` whose fields begin with
// `fields` and go on with the id (field 180): a proxy numbers its commands
// on from a point the clock gives.
std::string last_command_id(const std::string& frames, const std::string& fields) {
    const size_t at = frames.rfind(fields);
    if (at == std::string::npos) return "";
    const size_t from = at + fields.size();
    return frames.substr(from, frames.find(';', from) - from);
}

// The scripted agent, driven line by line through its standard input; it
// prints every frame it receives. It gives up by itself after 300 seconds,
// the bound on a whole test.
class Peer {
  public:
    explicit Peer(int port, const std::string& source = "") : Peer(peer_args(port, source)) {}
    // Any script of this kind: its arguments as they stand.
    explicit Peer(const std::vector<std::string>& args) {
        int in[2], out[2];
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
        pid_ = corvane_test::detail::spawn(args, {}, in[0], out[1], -1, true);
        ::close(in[0]);
        ::close(out[1]);
        to_ = in[1];
        from_ = out[0];
    }
    ~Peer() {
        if (to_ >= 0) ::close(to_);
        if (from_ >= 0) ::close(from_);
        if (pid_ > 0) corvane_test::kill_child(pid_);
    }
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;

    void send(const std::string& line) {
        const std::string text = line + "\n";
        ASSERT_EQ(::write(to_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    }
    // True once the peer printed a line that contains `part`.
    bool wait_for(const std::string& part, int ms = corvane_test::kHangMs) {
        return wait_until([&] { return contains(output(), part); }, ms);
    }
    // Everything printed so far.
    const std::string& output() {
        char buffer[4096];
        for (;;) {
            pollfd p{from_, POLLIN, 0};
            if (::poll(&p, 1, 0) <= 0) break;
            const ssize_t n = ::read(from_, buffer, sizeof buffer);
            if (n <= 0) break;
            seen_.append(buffer, static_cast<size_t>(n));
        }
        return seen_;
    }
    // Connects and announces the node; true once the proxy had the name.
    bool hello(const std::string& node) {
        if (!wait_for("connected\n")) return false;
        send("config 10");
        send("hello " + node);
        return wait_for("sent hello");
    }

  private:
    static std::vector<std::string> peer_args(int port, const std::string& source) {
        std::vector<std::string> args = {"python3",   CORVANE_SOURCE_DIR "/tests/e2e/zep_test_peer.py",
                                         "--port",    std::to_string(port),
                                         "--timeout", "300"};
        if (!source.empty()) args.insert(args.end(), {"--source", source});
        return args;
    }

    pid_t pid_ = -1;
    int to_ = -1, from_ = -1;
    std::string seen_;
};

// The compact texts an agent forwards.
std::string mib_start_text() {
    MibStartEvent start;
    start.msg_type = op_eventmsg;
    start.severity = 'C';
    start.SetAppl("NODEAPP");
    start.SetProcName("QEV_MONITOR");
    start.SetOriginNode("SOMEONE_ELSE");
    start.message = "MIB started";
    return start.Text(false).CStr();
}
std::string event_text(const std::string& message) {
    EventObject event(op_eventmsg);
    event.severity = 'W';
    event.event_class = kEvClassWarning;
    event.SetAppl("NODEAPP");
    event.SetProcName("NODE_PROC");
    event.SetOriginNode("SOMEONE_ELSE");
    event.message = message.c_str();
    return event.Text(false).CStr();
}

// Fields of a message of the wire format, and a data frame holding the
// message as the hex text of the scripted peer's "raw" command, so that
// several frames can go in one write.
std::string string_field(int id, const std::string& value) {
    return "2;" + std::to_string(id) + ";" + std::to_string(value.size()) + ";" + value + ";";
}
std::string int_field(int id, int value) { return "1;" + std::to_string(id) + ";" + std::to_string(value) + ";"; }
std::string data_frame_hex(int service, const std::vector<std::string>& fields) {
    std::string payload = "1;" + std::to_string(service) + ";" + std::to_string(fields.size()) + ";";
    for (const std::string& field : fields) payload += field;
    std::string header = std::to_string(payload.size());
    header.resize(14, '\0');
    header += std::string{'\2', '\1', '\0', '\0', '\0', '\0'};
    std::string hex;
    for (const unsigned char c : header + payload) {
        static const char digits[] = "0123456789abcdef";
        hex += digits[c >> 4];
        hex += digits[c & 15];
    }
    return hex;
}

// A process's resident set in KiB (VmRSS), -1 when unreadable.
long resident_kib(pid_t pid) {
    for (const std::string& line : corvane_test::output_lines(read_file("/proc/" + std::to_string(pid) + "/status")))
        if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
    return -1;
}

// Established loopback connections whose local end is `port` and whose
// received bytes have all been read by the program that holds them.
int drained_connections(int port) {
    int drained = 0;
    char local_port[8];
    std::snprintf(local_port, sizeof local_port, ":%04X", port);
    for (const std::string& line : corvane_test::output_lines(read_file("/proc/net/tcp"))) {
        // sl local rem st tx_queue:rx_queue ...
        char local[64], remote[64], state[8], queues[40];
        if (std::sscanf(line.c_str(), "%*s %63s %63s %7s %39s", local, remote, state, queues) != 4) continue;
        const std::string l = local, q = queues;
        if (l.size() < 5 || l.substr(l.size() - 5) != local_port || std::string(state) != "01") continue;
        if (q.size() > 9 && std::strtoul(q.substr(9).c_str(), nullptr, 16) == 0) ++drained;
    }
    return drained;
}

// Many connections at once (tests/e2e/zep_crowd_peer.py) with one plan.
std::vector<std::string> crowd_args(int port, int count, const std::string& plan) {
    return {"python3", CORVANE_SOURCE_DIR "/tests/e2e/zep_crowd_peer.py",
            "--port",  std::to_string(port),
            "--count", std::to_string(count),
            "--plan",  plan};
}

class ZepProxyTest : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::create_directories(install_.path("log"));
        app_ = corvane_test::prepare_test_application(install_, "Z", install_.path("log"));
        install_.set_env("QEV_LOG_ALWAYS_CREATE", "TRUE");
        install_.set_env("QEV_LOG_FLUSH_INT", "0");
        install_.set_env("QEV_CEF_DIRECTORY", install_.path("log"));
        install_.set_env("QEV_CEF_FLUSH_INT", "0");
        unsetenv("QEV_EMS_EVT_SEV");
        unsetenv("ZEP_PROXY_ALLOWED_AGENTS");
        port_ = reserved_.number();
        ASSERT_GT(port_, 0);
    }
    void TearDown() override {
        // TERMINATE PROCESS lets the programs detach; what is left is killed.
        if (proxy_) Qe(app_, {"ZEP_PROXY", "TERMINATE", "PROCESS"});
        if (monitor_) Qe(app_, {"QEV_MONITOR", "TERMINATE", "PROCESS"});
        if (proxy_) proxy_->wait_exit();
        if (monitor_) monitor_->wait_exit();
    }

    std::unique_ptr<Program> Start(const std::vector<std::string>& args) {
        return std::make_unique<Program>(args, install_.path("out.txt"));
    }
    void StartMonitor() {
        monitor_ = Start({Bin("qe"), "-monitor"});
        ASSERT_TRUE(wait_until([&] {
            return contains(Qe(app_, {".QEV_MONITOR", "SHOW", "PROCESS"}), "Server") ||
                   contains(Qe(app_, {".QEV_MONITOR", "SHOW", "PROCESS"}), "Running");
        })) << read_file(install_.path("out.txt"));
    }
    // A descriptor limit above 0 is set for the proxy (ulimit -n) before it starts.
    void StartProxy(const std::string& app, std::unique_ptr<Program>& into, int descriptor_limit = 0) {
        std::vector<std::string> args{Bin("zep"), "-runas", "proxy", "-app", app, "-port", std::to_string(port_)};
        if (descriptor_limit > 0)
            args.insert(args.begin(),
                        {"sh", "-c", "ulimit -n " + std::to_string(descriptor_limit) + " && exec \"$@\"", "sh"});
        into = Start(args);
    }
    // Monitor and proxy up, the proxy listening.
    void StartNode(int descriptor_limit = 0) {
        ASSERT_NO_FATAL_FAILURE(StartMonitor());
        StartProxy(app_, proxy_, descriptor_limit);
        ASSERT_TRUE(wait_until([&] {
            return contains(ProxyLog(), "Binding to port " + std::to_string(port_) + "...");
        })) << ProxyLog();
        ASSERT_TRUE(wait_until([&] {
            return contains(Qe(app_, {".ZEP_PROXY", "SHOW", "PROCESS"}), "Server");
        })) << ProxyLog();
    }

    std::string Qe(const std::string& app, const std::vector<std::string>& words) {
        std::vector<std::string> args{Bin("qe"), "-app", app};
        args.insert(args.end(), words.begin(), words.end());
        return corvane_test::run_program(args).output;
    }
    std::string Proxy(const std::vector<std::string>& words) {
        std::vector<std::string> all{"ZEP_PROXY"};
        all.insert(all.end(), words.begin(), words.end());
        return Qe(app_, all);
    }
    // A statistics parameter of the proxy, -1 when not shown.
    int Parameter(const std::string& name) {
        for (const std::string& line : corvane_test::output_lines(Qe(app_, {".ZEP_PROXY", "SHOW", "PARAMETERS"}))) {
            const size_t at = line.find(" " + name + " ");
            if (at != std::string::npos) return std::atoi(line.substr(at + name.size() + 2).c_str());
        }
        return -1;
    }
    std::string PatrolList() { return Proxy({"LIST", "AGENTS", "OPTION", "(BRIEF,PATROL)"}); }

    // A log with its continuation lines joined to the line they continue.
    std::string Log(const std::string& app, const std::string& process) {
        return corvane_test::read_log_joined(install_.path(
            "log/" + corvane_test::lower_case(app + "_" + process + "_") + corvane_test::log_node_name() + ".log"));
    }
    std::string ProxyLog() { return Log(app_, "zep_proxy"); }
    std::string MonitorLog() { return Log(app_, "qev_monitor"); }

    // NODE1 announced and its start message handled: Connected.
    void ConnectNode1(Peer& peer) {
        ASSERT_TRUE(peer.hello("NODE1")) << peer.output();
        peer.send("event " + mib_start_text());
        ASSERT_TRUE(wait_until([&] { return contains(PatrolList(), "NODE1#Connected#"); })) << PatrolList();
    }
    // The connection is still served: a heartbeat comes back.
    bool Served(Peer& peer, const std::string& payload) {
        peer.send("heartbeat " + payload);
        return peer.wait_for("frame 3 " + std::to_string(payload.size()) + " " + payload + "\n");
    }

    // n scripted agents from 127.0.0.1, all accepted by the proxy before any
    // of them announces its node (prefix0, prefix1, ...) and sends its start
    // message; true once every one of them is Connected under its own name.
    bool ConnectTogether(std::vector<std::unique_ptr<Peer>>& peers, int n, const std::string& prefix) {
        const size_t accepted = count_of(ProxyLog(), "Agent (127.0.0.1) connected");
        for (int i = 0; i < n; ++i) peers.push_back(std::make_unique<Peer>(port_));
        for (auto& peer : peers)
            if (!peer->wait_for("connected\n", corvane_test::kHangMs)) return false;
        if (!wait_until([&] { return count_of(ProxyLog(), "Agent (127.0.0.1) connected") >= accepted + n; },
                        corvane_test::kHangMs))
            return false;
        for (int i = 0; i < n; ++i) {
            peers[i]->send("config 10");
            peers[i]->send("hello " + prefix + std::to_string(i));
        }
        for (auto& peer : peers) peer->send("event " + mib_start_text());
        return wait_until(
            [&] {
                const std::string patrol = PatrolList();
                for (int i = 0; i < n; ++i)
                    if (!contains(patrol, prefix + std::to_string(i) + "#Connected#")) return false;
                return true;
            },
            60000);
    }

    corvane_test::TempInstallation install_;
    std::string app_;
    corvane_test::ReservedPort reserved_;  // the proxies' port
    int port_ = 0;
    std::unique_ptr<Program> monitor_, proxy_;
};

TEST_F(ZepProxyTest, UsageTextAndExitZero) {
    const auto run = corvane_test::run_program({Bin("zep"), "-?"});
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_TRUE(contains(run.output, "Syntax:")) << run.output;
    EXPECT_TRUE(contains(run.output, "-runas <Proxy | Agent> Run ZEP as an Agent (default) or Proxy")) << run.output;
}

// The proxy listens and runs in mode Server; a second proxy on the same
// port cannot bind, says so and runs on in mode Running.
TEST_F(ZepProxyTest, BindsOnceASecondProxyOnThePortFails) {
    ASSERT_NO_FATAL_FAILURE(StartNode());
    EXPECT_TRUE(contains(ProxyLog(), "agents are not authenticated")) << ProxyLog();
    const std::string other = "Y" + app_.substr(1);  // names have at most 7 characters
    std::unique_ptr<Program> second;
    StartProxy(other, second);
    EXPECT_TRUE(wait_until([&] { return contains(Log(other, "zep_proxy"), "Failed to bind to port"); }))
        << Log(other, "zep_proxy");
    EXPECT_TRUE(wait_until([&] { return contains(Qe(other, {".ZEP_PROXY", "SHOW", "PROCESS"}), "Running"); }));
    EXPECT_TRUE(contains(Qe(other, {"ZEP_PROXY", "TERMINATE", "PROCESS"}), "ZEP_PROXY terminating as requested"));
    // It ends with the status of its bind attempt.
    EXPECT_GT(second->wait_exit(), 0);
}

// An agent's life: announced, its events in the monitor's log, heartbeats,
// a remote command answered part by part, an orderly goodbye.
TEST_F(ZepProxyTest, AgentAnnouncedServedAndLeavesGracefully) {
    ASSERT_NO_FATAL_FAILURE(StartNode());
    Peer peer(port_);
    ASSERT_NO_FATAL_FAILURE(ConnectNode1(peer));
    const std::string patrol = PatrolList();
    EXPECT_EQ(count_of(patrol, "NODE1#"), 1u) << patrol;
    EXPECT_EQ(corvane_test::output_lines(patrol).size(), 1u) << patrol;

    peer.send("event " + event_text("peer event 42"));
    EXPECT_TRUE(wait_until([&] { return contains(MonitorLog(), "ZEP Agent ready: NODE1"); })) << MonitorLog();
    EXPECT_TRUE(wait_until([&] { return contains(MonitorLog(), "peer event 42"); })) << MonitorLog();
    // The sender speaks for itself only: the origin node is NODE1.
    EXPECT_FALSE(contains(MonitorLog(), "SOMEONE_ELSE")) << MonitorLog();

    // A heartbeat is answered with its payload: 20 header bytes and 3.
    EXPECT_TRUE(Served(peer, "abc")) << peer.output();

    // The remote command: the frame the agent gets, and every part back.
    // The tool waits while the test starts a second peer and checks the
    // proxy's log, which on a busy machine can outlast its usual 20 s.
    corvane_test::ProgramOptions options;
    options.timeout_ms = 2 * corvane_test::kHangMs;
    std::string issued;
    std::thread issuer([&] {
        issued = corvane_test::run_program({Bin("qe"), "-app", app_, "-timeout", "100", "ZEP_PROXY", "ON", "NODE1",
                                            "COMMAND", "SHOW", "VERSION"},
                                           options)
                     .output;
    });
    const bool got = peer.wait_for(";2;600;12;SHOW VERSION;\n");
    const std::string id = last_command_id(peer.output(), "1;200;2;1;180;");
    EXPECT_TRUE(contains(peer.output(), "frame 1 " + std::to_string(37 + id.size()) + " 1;200;2;1;180;" + id + ";"))
        << peer.output();
    // Another agent cannot answer a command that did not go to it.
    Peer forger(port_);
    ASSERT_TRUE(forger.hello("NODE2")) << forger.output();
    forger.send("response " + id + " 1 forged part");
    EXPECT_TRUE(wait_until([&] { return contains(ProxyLog(), "forged part from node: NODE2"); })) << ProxyLog();
    peer.send("response " + id + " 0 first part");
    peer.send("response " + id + " 0 second part");
    peer.send("response " + id + " 1 last part");
    issuer.join();
    EXPECT_TRUE(got) << peer.output();
    const size_t sent = issued.find("Sent command (SHOW VERSION) to agent (NODE1)");
    const size_t first = issued.find("first part"), second = issued.find("second part"),
                 last = issued.find("last part");
    EXPECT_NE(sent, std::string::npos) << issued;
    EXPECT_TRUE(sent < first && first < second && second < last && last != std::string::npos) << issued;
    EXPECT_FALSE(contains(issued, "forged")) << issued;

    // A late part of the finished command is dropped with a warning.
    peer.send("response " + id + " 1 too late");
    EXPECT_TRUE(wait_until([&] { return contains(ProxyLog(), "Can't map global command id (" + id + ")"); }))
        << ProxyLog();

    peer.send("bye");
    EXPECT_TRUE(peer.wait_for("frame 1 8 1;701;0;\n")) << peer.output();
    peer.send("close");
    EXPECT_TRUE(wait_until([&] { return contains(MonitorLog(), "ZEP Agent NODE1 disconnected gracefully."); }))
        << MonitorLog();
    EXPECT_TRUE(wait_until([&] { return !contains(Proxy({"LIST", "AGENTS"}), "NODE1"); }));
}

// A broken connection leaves NODE1 Lost until the operator deletes it; a
// reconnecting NODE1 takes the Lost record's place.
TEST_F(ZepProxyTest, BrokenConnectionIsLostUntilDeleted) {
    ASSERT_NO_FATAL_FAILURE(StartNode());
    {
        Peer peer(port_);
        ASSERT_NO_FATAL_FAILURE(ConnectNode1(peer));
        peer.send("close");
        ASSERT_TRUE(peer.wait_for("closed"));
    }
    EXPECT_TRUE(wait_until([&] { return contains(MonitorLog(), "ZEP Agent NODE1 disconnected unexpectedly!"); }))
        << MonitorLog();
    const std::string listed = Proxy({"LIST", "AGENTS"});
    EXPECT_TRUE(contains(listed, "NODE1")) << listed;
    EXPECT_TRUE(contains(listed, "Lost")) << listed;
    EXPECT_TRUE(PatrolList().find("NODE1") == std::string::npos);
    EXPECT_TRUE(contains(Proxy({"LIST", "AGENTS", "OPTION", "(BRIEF,PATROL,INCLUDELOST)"}), "NODE1#Lost#"));

    // Commands to a node that is not connected are refused at once.
    const std::string refused = Proxy({"ON", "NODE1", "COMMAND", "SHOW", "VERSION"});
    EXPECT_TRUE(contains(refused, "Error: agent (NODE1) is currently not connected to this proxy.")) << refused;

    // The same node comes back and is served again.
    {
        Peer peer(port_);
        ASSERT_NO_FATAL_FAILURE(ConnectNode1(peer));
        peer.send("bye");
        ASSERT_TRUE(peer.wait_for("frame 1 8 1;701;0;\n"));
        peer.send("close");
    }
    EXPECT_TRUE(wait_until([&] { return !contains(Proxy({"LIST", "AGENTS"}), "NODE1"); }));
    {
        Peer peer(port_);
        ASSERT_NO_FATAL_FAILURE(ConnectNode1(peer));
        peer.send("close");
    }
    EXPECT_TRUE(wait_until([&] { return contains(Proxy({"LIST", "AGENTS"}), "Lost"); }));
    EXPECT_TRUE(contains(Proxy({"DELETE", "AGENT", "NODE", "NODE1"}), "Node NODE1 deleted."));
    EXPECT_TRUE(contains(Proxy({"LIST", "AGENTS"}), "No agents are currently connected!"));
    EXPECT_TRUE(contains(Proxy({"DELETE", "AGENT", "NODE", "NODE1"}), "The node NODE1 is not known by this proxy."));
    EXPECT_TRUE(wait_until([&] { return contains(MonitorLog(), "ZEP Agent NODE1 removed by operator command"); }));
}

// Start messages wait for their announcement in a queue of at most 1000,
// at most 100 of them from one connection; a closed connection's entries
// leave the queue and make room.
TEST_F(ZepProxyTest, StartMessageQueueIsBounded) {
    install_.set_env("ZEP_PROXY_MIBSTART_INTERVAL", "3600");
    install_.set_env("ZEP_TRACE", "EVENT");
    ASSERT_NO_FATAL_FAILURE(StartNode());
    // Nine connections are cut at their share; the tenth fills the queue.
    std::vector<std::unique_ptr<Peer>> floods;
    for (int i = 0; i < 10; ++i) {
        floods.push_back(std::make_unique<Peer>(port_));
        ASSERT_TRUE(floods.back()->hello("FLOOD" + std::to_string(i))) << floods.back()->output();
        for (int n = 0; n < 101; ++n) floods.back()->send("event " + mib_start_text());
        const std::string cut = i < 9 ? "(100 entries of this agent)" : "(1000 entries)";
        EXPECT_TRUE(wait_until([&] {
            return contains(ProxyLog(), "Start-message queue full " + cut + ", mibStart from (FLOOD" +
                                            std::to_string(i) + ") dropped");
        })) << ProxyLog();
    }
    EXPECT_TRUE(Served(*floods[0], "alive")) << floods[0]->output();
    Peer node1(port_);
    ASSERT_TRUE(node1.hello("NODE1")) << node1.output();
    node1.send("event " + mib_start_text());
    EXPECT_TRUE(wait_until([&] {
        return contains(ProxyLog(), "Start-message queue full (1000 entries), mibStart from (NODE1) dropped");
    })) << ProxyLog();
    floods[0]->send("close");
    ASSERT_TRUE(floods[0]->wait_for("closed\n"));
    EXPECT_TRUE(wait_until([&] { return contains(ProxyLog(), "Agent (FLOOD0) disconnected"); })) << ProxyLog();
    node1.send("event " + mib_start_text());
    EXPECT_TRUE(wait_until([&] { return contains(ProxyLog(), "Put mibStart from (NODE1) on queue (queue len: 901)"); }))
        << ProxyLog();
    // Not announced yet: the interval has not passed.
    EXPECT_FALSE(contains(PatrolList(), "NODE1#Connected#"));
}

// A flood of start messages from one connection delays no other agent: the
// queued start messages are handled together, and the flood is cut at its
// share.
TEST_F(ZepProxyTest, FloodOfStartMessagesDelaysNoOtherAgent) {
    ASSERT_NO_FATAL_FAILURE(StartNode());
    Peer flood(port_);
    ASSERT_TRUE(flood.hello("FLOOD")) << flood.output();
    for (int n = 0; n < 1000; ++n) flood.send("event " + mib_start_text());
    ASSERT_TRUE(wait_until([&] { return count_of(flood.output(), "sent event") == 1000; })) << flood.output();
    Peer node1(port_);
    ASSERT_NO_FATAL_FAILURE(ConnectNode1(node1));
    EXPECT_TRUE(contains(PatrolList(), "FLOOD#Connected#")) << PatrolList();
}

// A thousand agents that connect and announce themselves at once are all
// announced (the queue holds each one's start message).
TEST_F(ZepProxyTest, AThousandAgentsAnnouncedAtOnceAreAllConnected) {
    ASSERT_NO_FATAL_FAILURE(StartNode());
    std::vector<std::string> args = crowd_args(port_, 1000, "announce");
    args.insert(args.end(), {"--prefix", "CROWD", "--start-text", mib_start_text()});
    Peer crowd(args);
    ASSERT_TRUE(crowd.wait_for("sent 1000\n", 120000)) << crowd.output();
    EXPECT_TRUE(wait_until([&] { return Parameter("ZEP_PRX_AGENTS_CONNECTED") == 1000; }, 120000))
        << Parameter("ZEP_PRX_AGENTS_CONNECTED") << " connected";
    std::string patrol;
    EXPECT_TRUE(wait_until([&] {
        patrol = PatrolList();
        return count_of(patrol, "#Connected#") == 1000;
    })) << count_of(patrol, "#Connected#");
    EXPECT_TRUE(contains(patrol, "CROWD999#Connected#"));
    // Every announcement reaches the monitor, however fast they come.
    EXPECT_TRUE(wait_until([&] { return count_of(MonitorLog(), "ZEP Agent ready: CROWD") >= 1000; }, 120000))
        << count_of(MonitorLog(), "ZEP Agent ready: CROWD");
}

// Agents whose connections end together are all reported lost, however
// small the message table: the proxy's own events wait for room in it like
// the agents' events do, and none is dropped.
TEST_F(ZepProxyTest, AgentsLostTogetherAreAllReported) {
    install_.set_env("QEV_MESSAGES", "100");
    ASSERT_NO_FATAL_FAILURE(StartNode());
    constexpr int kAgents = 300;
    {
        std::vector<std::string> args = crowd_args(port_, kAgents, "announce");
        args.insert(args.end(), {"--prefix", "LS", "--start-text", mib_start_text()});
        Peer crowd(args);
        ASSERT_TRUE(crowd.wait_for("sent 300\n", 120000)) << crowd.output();
        ASSERT_TRUE(wait_until([&] { return Parameter("ZEP_PRX_AGENTS_CONNECTED") == kAgents; }, 120000))
            << Parameter("ZEP_PRX_AGENTS_CONNECTED") << " connected";
    }  // every connection ends at once
    ASSERT_TRUE(wait_until([&] { return count_of(ProxyLog(), "disconnected unexpectedly!") >= kAgents; }, 120000))
        << count_of(ProxyLog(), "disconnected unexpectedly!") << " reported by the proxy";
    EXPECT_TRUE(wait_until([&] { return count_of(MonitorLog(), "disconnected unexpectedly!") >= kAgents; }, 120000))
        << count_of(MonitorLog(), "disconnected unexpectedly!") << " of " << kAgents << " reached the monitor";
    const std::string log = MonitorLog();
    std::string not_once;  // agents not reported exactly once
    for (int i = 0; i < kAgents; ++i)
        if (count_of(log, "ZEP Agent LS" + std::to_string(i) + " disconnected unexpectedly!") != 1)
            not_once += " LS" + std::to_string(i);
    EXPECT_EQ(not_once, "");
    EXPECT_EQ(Parameter("ZEP_PRX_EVT_DROPPED"), 0);
    EXPECT_EQ(count_of(ProxyLog(), "Could not insert"), 0u);
}

// A list of more agents than the message table holds lines at once is
// delivered whole: the tool takes the lines as they come.
TEST_F(ZepProxyTest, ListOfManyAgentsIsDeliveredWhole) {
    // A message table of 100 slots and a list of 800 lines.
    install_.set_env("QEV_MESSAGES", "100");
    ASSERT_NO_FATAL_FAILURE(StartNode());
    std::vector<std::string> args = crowd_args(port_, 800, "announce");
    args.insert(args.end(), {"--prefix", "MANY", "--start-text", mib_start_text()});
    Peer crowd(args);
    ASSERT_TRUE(crowd.wait_for("sent 800\n", 120000)) << crowd.output();
    ASSERT_TRUE(wait_until([&] { return Parameter("ZEP_PRX_AGENTS_CONNECTED") == 800; }, 240000))
        << Parameter("ZEP_PRX_AGENTS_CONNECTED") << " connected";
    std::string listed;
    EXPECT_TRUE(wait_until([&] {
        listed = Proxy({"LIST", "AGENTS"});
        return contains(listed, "MANY799 ");
    })) << listed.substr(listed.size() > 2000 ? listed.size() - 2000 : 0);
    EXPECT_EQ(count_of(listed, "MANY"), 800u);
    EXPECT_FALSE(contains(listed, "No room")) << listed.substr(listed.size() > 2000 ? listed.size() - 2000 : 0);
    EXPECT_TRUE(wait_until([&] { return count_of(PatrolList(), "#Connected#") == 800; }));
}

// A storm of connections that open and close at once: the agent that stays
// is served throughout and the operator's commands are answered.
TEST_F(ZepProxyTest, ConnectCloseStormLeavesAgentsServed) {
    ASSERT_NO_FATAL_FAILURE(StartNode());
    Peer node1(port_);
    ASSERT_NO_FATAL_FAILURE(ConnectNode1(node1));
    Peer storm({"python3", CORVANE_SOURCE_DIR "/tests/e2e/zep_crowd_peer.py", "--port", std::to_string(port_),
                "--plan", "churn", "--cycles", "10000", "--timeout", "280"});
    for (int round = 0; !contains(storm.output(), "cycled "); ++round) {
        ASSERT_TRUE(Served(node1, "round" + std::to_string(round))) << node1.output();
        ASSERT_TRUE(contains(PatrolList(), "NODE1#Connected#")) << round;
    }
    EXPECT_TRUE(contains(storm.output(), "cycled 10000")) << storm.output();
    EXPECT_TRUE(Served(node1, "after")) << node1.output();
    EXPECT_EQ(Parameter("ZEP_PRX_AGENTS_CONNECTED"), 1);
}

// Hostile or broken input on one connection never harms NODE1.
struct BadInput {
    const char* name;
    std::vector<const char*> steps;  // peer commands
    bool closes;                     // the proxy closes that connection
    const char* logged;              // a line the proxy logs, or null
    int protocol_errors;             // ZEP_PRX_PROT_ERROR afterwards
};

class ZepProxyBadInputTest : public ZepProxyTest, public ::testing::WithParamInterface<BadInput> {};

TEST_P(ZepProxyBadInputTest, LeavesNode1Served) {
    const BadInput& c = GetParam();
    install_.set_env("ZEP_TCP_MAX_MSG_SIZE", "4096");
    ASSERT_NO_FATAL_FAILURE(StartNode());
    Peer node1(port_);
    ASSERT_NO_FATAL_FAILURE(ConnectNode1(node1));

    Peer bad(port_);
    ASSERT_TRUE(bad.wait_for("connected\n"));
    for (const char* step : c.steps) bad.send(step);
    if (c.closes) {
        EXPECT_TRUE(bad.wait_for("closed\n")) << bad.output();
    }
    if (c.logged) {
        EXPECT_TRUE(wait_until([&] { return contains(ProxyLog(), c.logged); })) << ProxyLog();
    }
    if (!c.closes) {
        EXPECT_TRUE(Served(bad, "still")) << bad.output();
        EXPECT_FALSE(contains(bad.output(), "closed\n"));
    }
    EXPECT_EQ(Parameter("ZEP_PRX_PROT_ERROR"), c.protocol_errors);
    EXPECT_TRUE(Served(node1, "node1")) << node1.output();
    const std::string patrol = PatrolList();
    EXPECT_EQ(count_of(patrol, "NODE1#Connected#"), 1u) << patrol;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ZepProxyBadInputTest,
    ::testing::Values(
        BadInput{"ElevenDigitHeader",
                 {"raw 3132333435363738393031000000020100000000"},
                 true,
                 "announces a payload above 4096 bytes, connection closed",
                 0},
        BadInput{
            "OverTheCap", {"raw 3530303000000000000000000000020100000000"}, true, "announces a payload above 4096", 0},
        BadInput{"WrongVersion", {"message 2;502;0;"}, false, "wrong protocol version (2)", 1},
        BadInput{"Unparsable", {"message 1;101;1;9;530;x;"}, false, "Unable to parse recived message", 1},
        BadInput{"UnknownService", {"message 1;999;0;"}, false, "Got message with service id 999", 1},
        BadInput{"EventWithoutItsText", {"message 1;101;0;"}, false, "Unable to retrive <evtEventStringRepr>", 1},
        BadInput{"NodeNameWithBlanks", {"message 1;505;2;2;200;5;A B C;1;203;4;"}, true, "Node name from", 1},
        // "N", NUL, "X": not cut short to "N".
        BadInput{
            "NodeNameWithNul",
            {"raw 3238000000000000000000000000020100000000313b3530353b323b323b3230303b333b4e00583b313b3230333b343b"},
            true,
            "Node name from 127.0.0.1 refused",
            1},
        // ';' separates the fields of the compact event text that carries the name.
        BadInput{"NodeNameWithSemicolon",
                 {"message 1;505;2;2;200;5;A;B;C;1;203;4;"},
                 true,
                 "Node name from 127.0.0.1 refused: empty, too long or holding blanks, NULs, '#' or ';'",
                 1},
        BadInput{"FrameTypeFive", {"frame 5 what"}, false, "Uknown message type recieved 5", 0}),
    [](const ::testing::TestParamInfo<BadInput>& info) { return std::string(info.param.name); });

// A second NODE1 from another address is refused with the reason; the
// first keeps its name.
TEST_F(ZepProxyTest, NodeNameHeldByAnotherAddressIsRefused) {
    ASSERT_NO_FATAL_FAILURE(StartNode());
    Peer node1(port_);
    ASSERT_NO_FATAL_FAILURE(ConnectNode1(node1));
    Peer other(port_, "127.0.0.2");
    ASSERT_TRUE(other.hello("NODE1")) << other.output();
    EXPECT_TRUE(other.wait_for("1;701;1;2;191;25;node name NODE1 is in use;")) << other.output();
    EXPECT_TRUE(other.wait_for("closed\n")) << other.output();
    EXPECT_TRUE(Served(node1, "mine")) << node1.output();
    // The refused connection is gone once the peer could read its refusal.
    std::string listed;
    EXPECT_TRUE(wait_until([&] {
        listed = Proxy({"LIST", "AGENTS", "OPTION", "(BRIEF,TRUENAMES)"});
        return !contains(listed, "127.0.0.2");
    })) << listed;
    EXPECT_TRUE(contains(listed, "NODE1-127.0.0.1")) << listed;
}

// The refused peer reads its refusal whatever it sent meanwhile: the proxy
// ends the connection without a reset, and sends it nothing else.
TEST_F(ZepProxyTest, RefusedPeerReadsItsRefusalWithoutAReset) {
    ASSERT_NO_FATAL_FAILURE(StartNode());
    Peer node1(port_);
    ASSERT_NO_FATAL_FAILURE(ConnectNode1(node1));
    Peer other(port_, "127.0.0.2");
    ASSERT_TRUE(other.wait_for("connected\n")) << other.output();
    other.send("config 10");
    // The name and the first events in one write: the proxy reads them
    // together and must drop the events that follow the refused name.
    other.send("raw " + data_frame_hex(505, {string_field(200, "NODE1"), int_field(203, 4)}) +
               data_frame_hex(101, {string_field(530, event_text("from the refused peer in the name's write 1"))}) +
               data_frame_hex(101, {string_field(530, event_text("from the refused peer in the name's write 2"))}));
    for (int i = 0; i < 200; ++i) other.send("event " + event_text("from the refused peer " + std::to_string(i)));
    EXPECT_TRUE(other.wait_for("1;701;1;2;191;25;node name NODE1 is in use;")) << other.output();
    // It goes on sending after the refusal, as an agent under load does.
    for (int i = 0; i < 50; ++i) other.send("event " + event_text("after the refusal " + std::to_string(i)));
    other.send("close");
    EXPECT_TRUE(other.wait_for("closed\n")) << other.output();
    EXPECT_FALSE(contains(other.output(), "error ")) << other.output();
    EXPECT_EQ(count_of(other.output(), "frame 1 "), 1u) << other.output();
    // The proxy stores events in the order it reads them: once an event that
    // NODE1 sends now is in the monitor's log, so would be any of the refused
    // peer's.
    node1.send("event " + event_text("marker of NODE1"));
    EXPECT_TRUE(wait_until([&] { return contains(MonitorLog(), "marker of NODE1"); })) << MonitorLog();
    EXPECT_FALSE(contains(MonitorLog(), "from the refused peer")) << MonitorLog();
    EXPECT_FALSE(contains(MonitorLog(), "after the refusal")) << MonitorLog();
    EXPECT_TRUE(Served(node1, "mine")) << node1.output();
}

// An agent that goes while a remote command waits for it ends the command
// at once with the reason and a failure status.
TEST_F(ZepProxyTest, CommandEndsWhenItsAgentDisconnects) {
    ASSERT_NO_FATAL_FAILURE(StartNode());
    Peer peer(port_);
    ASSERT_NO_FATAL_FAILURE(ConnectNode1(peer));
    corvane_test::ProgramOptions options;
    options.timeout_ms = 2 * corvane_test::kHangMs;
    corvane_test::ProgramResult issued;
    std::thread issuer([&] {
        issued = corvane_test::run_program(
            {Bin("qe"), "-app", app_, "-timeout", "300", "ZEP_PROXY", "ON", "NODE1", "COMMAND", "SHOW", "VERSION"},
            options);
    });
    const bool got = peer.wait_for(";600;12;SHOW VERSION;\n");
    peer.send("close");
    issuer.join();
    EXPECT_TRUE(got) << peer.output();
    EXPECT_TRUE(contains(issued.output, "Error: agent disconnected (NODE1), the command did not complete"))
        << issued.output;
    EXPECT_FALSE(issued.timed_out) << issued.output;
    EXPECT_NE(issued.exit_code, 0) << issued.output;
    EXPECT_TRUE(contains(ProxyLog(), "Agent (NODE1) disconnected before it answered the command")) << ProxyLog();
}

// Every syntax error of ON is answered with what is wrong and the syntax,
// and fails the tool like any other failed command.
TEST_F(ZepProxyTest, RemoteCommandSyntaxErrorFailsTheTool) {
    ASSERT_NO_FATAL_FAILURE(StartNode());
    struct SyntaxError {
        std::vector<std::string> words;
        const char* answer;
    };
    const SyntaxError cases[] = {
        {{"ON"}, "Error: Missing <agent> specification!"},
        {{"ON", "''"}, "Error: Missing <agent> specification!"},
        {{"ON", "NODE1"}, "Error: Missing <command> specification!"},
        {{"ON", "NODE1", "COMMAND"}, "Error: Missing <command> specification!"},
        {{"ON", "NODE1", "COMMANDS", "SHOW", "VERSION"}, "Error: Dont understand (COMMANDS)"},
    };
    for (const SyntaxError& c : cases) {
        std::vector<std::string> command{Bin("qe"), "-app", app_, "ZEP_PROXY"};
        command.insert(command.end(), c.words.begin(), c.words.end());
        const corvane_test::ProgramResult run = corvane_test::run_program(command);
        EXPECT_TRUE(contains(run.output, std::string(c.answer) + "\nCommand syntax: ON <agent> COMMAND <command>\n"))
            << c.answer << "\n"
            << run.output;
        EXPECT_FALSE(run.timed_out) << run.output;
        EXPECT_NE(run.exit_code, 0) << c.answer << "\n" << run.output;
    }
}

// A remote command fails when the node has no connected agent or when the
// agent answers with an error; the tool then exits with a failure. An
// answer without an error still exits 0.
TEST_F(ZepProxyTest, FailedRemoteCommandEndsTheToolWithAFailure) {
    ASSERT_NO_FATAL_FAILURE(StartNode());
    const std::vector<std::string> command{Bin("qe"), "-app",  app_,      "-timeout", "300",    "ZEP_PROXY",
                                           "ON",      "NODE1", "COMMAND", "SET",      "PROCESS"};
    corvane_test::ProgramOptions options;
    options.timeout_ms = 2 * corvane_test::kHangMs;
    const corvane_test::ProgramResult unsent = corvane_test::run_program(command, options);
    EXPECT_TRUE(contains(unsent.output, "No command is sent!")) << unsent.output;
    EXPECT_FALSE(unsent.timed_out) << unsent.output;
    EXPECT_NE(unsent.exit_code, 0) << unsent.output;

    Peer peer(port_);
    ASSERT_NO_FATAL_FAILURE(ConnectNode1(peer));
    struct Answer {
        std::vector<std::string> parts;  // the last one ends the command
        bool fails;
    };
    const Answer answers[] = {
        {{"Error: when dispatching command", "the command is not complete"}, true},
        {{"Error: couldn't execute command in process <X> -- process(es) not in MIB"}, true},
        {{"process set"}, false},
    };
    size_t sent = 0;
    for (const Answer& answer : answers) {
        corvane_test::ProgramResult issued;
        std::thread issuer([&] { issued = corvane_test::run_program(command, options); });
        ++sent;
        const bool got =
            wait_until([&] { return count_of(peer.output(), ";2;600;11;SET PROCESS;\n") == sent; });
        const std::string global_id = last_command_id(peer.output(), ";180;");
        for (size_t i = 0; i < answer.parts.size(); ++i)
            peer.send("response " + global_id + (i + 1 == answer.parts.size() ? " 1 " : " 0 ") + answer.parts[i]);
        issuer.join();
        EXPECT_TRUE(got) << peer.output();
        EXPECT_TRUE(contains(issued.output, answer.parts.back())) << issued.output;
        EXPECT_FALSE(issued.timed_out) << issued.output;
        EXPECT_EQ(issued.exit_code != 0, answer.fails) << issued.exit_code << "\n" << issued.output;
    }
}

// An event longer than the whole message table is refused at once and
// counted; the proxy goes on reading, and the line that says so is filled.
TEST_F(ZepProxyTest, EventThatCanNeverFitIsRefusedAtOnce) {
    ASSERT_NO_FATAL_FAILURE(StartNode());
    Peer peer(port_);
    ASSERT_NO_FATAL_FAILURE(ConnectNode1(peer));
    peer.send("event " + event_text("huge " + std::string(50000, 'h')));
    peer.send("event " + event_text("after the huge one"));
    EXPECT_TRUE(wait_until([&] { return contains(MonitorLog(), "after the huge one"); })) << MonitorLog();
    EXPECT_EQ(Parameter("ZEP_PRX_EVT_DROPPED"), 1);
    const std::string log = ProxyLog();
    EXPECT_TRUE(contains(log, "Failed to insert event into MIB, status -5, event [")) << log;
    EXPECT_FALSE(contains(log, "Message not expanded")) << log;
    EXPECT_FALSE(contains(log, "the MIB took no event for the hold time")) << log;
    EXPECT_FALSE(contains(MonitorLog(), "hhhhhhhhhh")) << MonitorLog();
}

// Connections are counted when they come and when they go, whether they
// were announced, never named or refused.
TEST_F(ZepProxyTest, ConnectsAndDisconnectsCountTheSameConnections) {
    ASSERT_NO_FATAL_FAILURE(StartNode());
    {
        Peer node1(port_);
        ASSERT_NO_FATAL_FAILURE(ConnectNode1(node1));
        Peer unnamed(port_);
        ASSERT_TRUE(unnamed.wait_for("connected\n"));
        unnamed.send("config 10");
        Peer refused(port_, "127.0.0.2");
        ASSERT_TRUE(refused.hello("NODE1")) << refused.output();
        EXPECT_TRUE(refused.wait_for("closed\n")) << refused.output();
        EXPECT_TRUE(wait_until([&] { return Parameter("ZEP_PRX_AGENT_CONNECTS") == 3; })) << ProxyLog();
        EXPECT_TRUE(wait_until([&] { return Parameter("ZEP_PRX_AGENT_DISCONNECTS") == 1; })) << ProxyLog();
        node1.send("close");
        unnamed.send("close");
        ASSERT_TRUE(node1.wait_for("closed\n") && unnamed.wait_for("closed\n"));
    }
    EXPECT_TRUE(wait_until([&] { return Parameter("ZEP_PRX_AGENT_DISCONNECTS") == 3; })) << ProxyLog();
    EXPECT_EQ(Parameter("ZEP_PRX_AGENT_CONNECTS"), 3);
}

// A proxy that the system's shutdown (SIGTERM) stops in order, as
// ZEP_ALARM_AT_SHUTDOWN false asks, ends as TERMINATE PROCESS ends it: the
// files of its MIB in the IPC directory are gone. (By default the signal
// ends it as any program, so that its node raises an alarm.)
TEST_F(ZepProxyTest, ProxyEndedBySigtermLeavesNoFiles) {
    install_.set_env("ZEP_ALARM_AT_SHUTDOWN", "FALSE");
    const auto files = [&] {
        std::vector<std::string> names;
        for (const auto& entry : fs::recursive_directory_iterator(install_.path("ipc")))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    };
    ASSERT_NO_FATAL_FAILURE(StartMonitor());
    const std::vector<std::string> without_proxy = files();
    StartProxy(app_, proxy_);
    ASSERT_TRUE(wait_until([&] {
        return contains(Qe(app_, {".ZEP_PROXY", "SHOW", "PROCESS"}), "Server");
    })) << ProxyLog();
    ASSERT_NE(files(), without_proxy);
    ASSERT_EQ(::kill(proxy_->pid(), SIGTERM), 0);
    EXPECT_EQ(proxy_->wait_exit(), 0) << ProxyLog();
    proxy_.reset();
    EXPECT_TRUE(contains(ProxyLog(), "Handle Shutdown event")) << ProxyLog();
    EXPECT_EQ(files(), without_proxy);
}

// The same node name from the same address is a restarted agent: its old
// connection is closed and the new one takes the name.
TEST_F(ZepProxyTest, RestartedAgentReplacesItsOldConnection) {
    ASSERT_NO_FATAL_FAILURE(StartNode());
    Peer before(port_);
    ASSERT_NO_FATAL_FAILURE(ConnectNode1(before));
    Peer after(port_);
    ASSERT_TRUE(after.hello("NODE1")) << after.output();
    EXPECT_TRUE(before.wait_for("closed\n")) << before.output();
    EXPECT_FALSE(contains(after.output(), "1;701;"));
    after.send("event " + mib_start_text());
    EXPECT_TRUE(wait_until([&] { return contains(PatrolList(), "NODE1#Connected#"); })) << PatrolList();
    EXPECT_EQ(count_of(Proxy({"LIST", "AGENTS"}), "NODE1"), 1u);
    EXPECT_TRUE(Served(after, "after")) << after.output();
    EXPECT_EQ(Parameter("ZEP_PRX_AGENTS_CONNECTED"), 1);
}

// Without a role switch, ZEP_RUNAS_PROXY makes the process attach as agent,
// detach and attach again as proxy.
TEST_F(ZepProxyTest, RunAsProxySettingChoosesTheProxyRole) {
    install_.set_env("ZEP_RUNAS_PROXY", "YES");
    ASSERT_NO_FATAL_FAILURE(StartMonitor());
    proxy_ = Start({Bin("zep"), "-app", app_, "-port", std::to_string(port_)});
    ASSERT_TRUE(wait_until([&] {
        return contains(Qe(app_, {".ZEP_PROXY", "SHOW", "PROCESS"}), "Server");
    })) << ProxyLog();
    Peer peer(port_);
    ASSERT_NO_FATAL_FAILURE(ConnectNode1(peer));
    EXPECT_TRUE(contains(Proxy({"TERMINATE", "PROCESS"}), "ZEP_PROXY terminating as requested"));
    EXPECT_EQ(proxy_->wait_exit(), 0);
    proxy_.reset();
    // It was the agent first.
    EXPECT_TRUE(contains(Log(app_, "zep_agent"), "ZEP_AGENT instance 0 terminates")) << Log(app_, "zep_agent");
}

// The expected agents: LIST AGENTS sections and the published counts, which
// REFRESH CONFIGURATION takes from Connected records only.
TEST_F(ZepProxyTest, ExpectedAgentsSectionsAndRefreshedCounts) {
    const std::string file = install_.write("expected.txt", "! nodes of this proxy\nNODE1\n# and\nNODE3\n");
    install_.set_env("ZEP_PROXY_AGENT_CONFIGURATION_FILE", file);
    ASSERT_NO_FATAL_FAILURE(StartNode());
    Peer node1(port_);
    ASSERT_NO_FATAL_FAILURE(ConnectNode1(node1));
    Peer node2(port_);
    ASSERT_TRUE(node2.hello("NODE2"));  // Pending: never announced
    ASSERT_TRUE(wait_until([&] { return contains(Proxy({"LIST", "AGENTS"}), "NODE2"); }));

    const std::string listed = Proxy({"LIST", "AGENTS", "OPTION", "EXPECTED"});
    const size_t expected = listed.find("Expected Connected"), unknown = listed.find("Unknown Connected"),
                 missing = listed.find("Missing Expected");
    ASSERT_TRUE(expected != std::string::npos && unknown != std::string::npos && missing != std::string::npos)
        << listed;
    EXPECT_NE(listed.find("NODE1", expected), std::string::npos) << listed;
    EXPECT_LT(listed.find("NODE1", expected), unknown) << listed;
    EXPECT_NE(listed.find("NODE3", missing), std::string::npos) << listed;
    EXPECT_FALSE(contains(listed, "NODE2")) << listed;  // not Connected

    const std::string refreshed = Proxy({"REFRESH", "CONFIGURATION"});
    EXPECT_TRUE(contains(refreshed, "Expected Agents configuration refreshed successfully.")) << refreshed;
    EXPECT_EQ(Parameter("ZEP_PRX_AGENTS_CONNECTED"), 1);
    EXPECT_EQ(Parameter("ZEP_PRX_EXPECTED_AGENTS"), 1);
    EXPECT_EQ(Parameter("ZEP_PRX_MISSING_AGENTS"), 1);
    EXPECT_EQ(Parameter("ZEP_PRX_UNEXPECTED_AGENTS"), 0);

    EXPECT_EQ(Proxy({"SHOW", "INFO", "AGENT", "NODE1", "CAPABILITY", "BRIEF_COMMAND"}), "YES\n");
    EXPECT_TRUE(contains(Proxy({"SHOW", "INFO", "AGENT", "NODE1", "CAPABILITY", "FLY"}),
                         "No capability named FLY is known, misspelling?"));
    EXPECT_TRUE(contains(Proxy({"SHOW", "INFO", "AGENT", "NODE9", "CAPABILITY", "BRIEF_COMMAND"}),
                         "No agent named NODE9 found"));
    EXPECT_TRUE(contains(Proxy({"DELETE", "AGENT", "NODE", "NODE1"}), "but in mode Connected.\nDeletion aborted."));
}

// With multi-node keys two connections may announce the same node; each
// keeps its record, and a broken one is found by its key when it goes.
TEST_F(ZepProxyTest, MultiNodeAgentsKeepTheirOwnRecords) {
    install_.set_env("ZEP_ALLOW_MULTI_NODE_AGENTS", "TRUE");
    ASSERT_NO_FATAL_FAILURE(StartNode());
    Peer first(port_);
    ASSERT_NO_FATAL_FAILURE(ConnectNode1(first));
    Peer second(port_);
    ASSERT_TRUE(second.hello("NODE1")) << second.output();
    second.send("event " + mib_start_text());
    ASSERT_TRUE(wait_until([&] { return count_of(PatrolList(), "NODE1#Connected#") == 2; })) << PatrolList();
    first.send("close");
    EXPECT_TRUE(wait_until([&] { return contains(MonitorLog(), "ZEP Agent NODE1 disconnected unexpectedly!"); }))
        << MonitorLog();
    EXPECT_FALSE(contains(MonitorLog(), "unknown agent")) << MonitorLog();
    const std::string listed = Proxy({"LIST", "AGENTS"});
    EXPECT_EQ(count_of(listed, "Lost"), 1u) << listed;
    EXPECT_EQ(count_of(listed, "Connected"), 1u) << listed;
    EXPECT_TRUE(Served(second, "second")) << second.output();
}

// EVENT ON/OFF go to every agent (and EVENT ON to those that come later);
// REFRESH VIEW goes to announced agents with a broadcast id, whose last
// response is only traced.
TEST_F(ZepProxyTest, EventOnOffAndRefreshViewReachTheAgents) {
    ASSERT_NO_FATAL_FAILURE(StartNode());
    Peer peer(port_);
    ASSERT_NO_FATAL_FAILURE(ConnectNode1(peer));
    const std::string on = Proxy({"EVENT", "ON"});
    EXPECT_TRUE(contains(on, "Successfully sent (eventOn) message to all connected agents!")) << on;
    EXPECT_TRUE(peer.wait_for("frame 1 16 1;500;1;1;190;1;\n")) << peer.output();
    EXPECT_TRUE(contains(Proxy({"EVENT", "ON"}), "Already done event on!"));
    Peer later(port_);
    EXPECT_TRUE(later.wait_for("frame 1 16 1;500;1;1;190;1;\n")) << later.output();

    const std::string refresh = Proxy({"REFRESH", "VIEW"});
    EXPECT_TRUE(contains(refresh, "Successfully sent (refreshView) message to all connected agents!")) << refresh;
    EXPECT_TRUE(peer.wait_for("1;600;1;1;180;")) << peer.output();
    // The Pending newcomer is left out.
    EXPECT_FALSE(contains(later.output(), ";600;"));
    const std::string id = last_command_id(peer.output(), "1;600;1;1;180;");
    peer.send("response " + id + " 1 refreshed");
    EXPECT_TRUE(Served(peer, "x"));
    EXPECT_FALSE(contains(ProxyLog(), "Can't map global command id (" + id + ")")) << ProxyLog();
    peer.send("response " + id + " 1 again");
    EXPECT_TRUE(wait_until([&] { return contains(ProxyLog(), "Can't map global command id (" + id + ")"); }));

    const std::string off = Proxy({"EVENT", "OFF"});
    EXPECT_TRUE(contains(off, "Successfully sent command 'EVENT OFF' to all connected agents!")) << off;
    EXPECT_TRUE(peer.wait_for("frame 1 16 1;501;1;1;190;0;\n")) << peer.output();
    const std::string help = Proxy({"SHOW", "COMMANDS"});
    EXPECT_TRUE(contains(help, "DELETE AGENT NODE <node>  -- Removes an agent in Lost state.\n")) << help;
    EXPECT_TRUE(contains(Proxy({"STOP", "PROCESS"}), "Error: ZEP_PROXY terminates only with TERMINATE PROCESS"));
}

// With an allow-list only listed peers are kept.
TEST_F(ZepProxyTest, AllowListKeepsOtherPeersOut) {
    install_.set_env("ZEP_PROXY_ALLOWED_AGENTS", "127.0.0.1");
    ASSERT_NO_FATAL_FAILURE(StartNode());
    EXPECT_FALSE(contains(ProxyLog(), "agents are not authenticated"));
    Peer stranger(port_, "127.0.0.2");
    EXPECT_TRUE(stranger.wait_for("closed\n")) << stranger.output();
    Peer node1(port_);
    ASSERT_NO_FATAL_FAILURE(ConnectNode1(node1));
    const std::string listed = Proxy({"LIST", "AGENTS", "OPTION", "(BRIEF,TRUENAMES)"});
    EXPECT_FALSE(contains(listed, "127.0.0.2")) << listed;
    EXPECT_TRUE(contains(ProxyLog(), "127.0.0.2")) << ProxyLog();
}

// Agents behind one address (NAT, several nodes on one host) that connect at
// the same moment each keep a record of their own until they announce their
// node, so every one is registered under its own name; the same when they
// all come back to a proxy that was killed and started again.
TEST_F(ZepProxyTest, AgentsBehindOneAddressAreEachRegistered) {
    StartNode();
    std::vector<std::unique_ptr<Peer>> two, ten;
    ASSERT_TRUE(ConnectTogether(two, 2, "PAIR")) << PatrolList() << ProxyLog();
    ASSERT_TRUE(ConnectTogether(ten, 10, "MANY")) << PatrolList() << ProxyLog();
    EXPECT_TRUE(wait_until([&] { return Parameter("ZEP_PRX_AGENTS_CONNECTED") == 12; })) << ProxyLog();
    for (auto& peer : ten) EXPECT_TRUE(Served(*peer, "mine")) << peer->output();
    for (auto* group : {&two, &ten})
        for (auto& peer : *group) EXPECT_FALSE(contains(peer->output(), ";701;")) << peer->output();
    EXPECT_FALSE(contains(ProxyLog(), "belongs to another connection")) << ProxyLog();
    EXPECT_FALSE(contains(ProxyLog(), "Could not find information about agent")) << ProxyLog();

    // The proxy is killed; every agent comes back at once.
    proxy_.reset();
    for (auto& peer : ten) EXPECT_TRUE(peer->wait_for("closed\n")) << peer->output();
    two.clear();
    ten.clear();
    // The new proxy writes a log of its own.
    fs::remove(install_.path("log/" + corvane_test::lower_case(app_ + "_zep_proxy_") + corvane_test::log_node_name() +
                             ".log"));
    StartProxy(app_, proxy_);
    ASSERT_TRUE(wait_until([&] { return contains(ProxyLog(), "Binding to port"); }, 60000)) << ProxyLog();
    ASSERT_TRUE(ConnectTogether(ten, 10, "MANY")) << PatrolList() << ProxyLog();
    EXPECT_TRUE(wait_until([&] { return Parameter("ZEP_PRX_AGENTS_CONNECTED") == 10; })) << ProxyLog();
    EXPECT_FALSE(contains(ProxyLog(), "belongs to another connection")) << ProxyLog();
}

// An agent that announces its node, sends two start messages and is gone
// before the second is handled is Lost: the queued start message of a
// closed connection announces nothing, and the operator can delete it.
TEST_F(ZepProxyTest, StartMessageOfAClosedConnectionAnnouncesNothing) {
    install_.set_env("ZEP_PROXY_MIBSTART_INTERVAL", "2");
    install_.set_env("ZEP_TRACE", "EVENT");
    StartNode();
    {
        Peer peer(port_);
        ConnectNode1(peer);
        peer.send("event " + mib_start_text());
        peer.send("close");
        ASSERT_TRUE(peer.wait_for("closed\n")) << peer.output();
    }
    EXPECT_TRUE(wait_until([&] { return contains(MonitorLog(), "ZEP Agent NODE1 disconnected unexpectedly!"); }))
        << MonitorLog();
    // Both start messages went through the queue.
    EXPECT_TRUE(wait_until([&] { return count_of(ProxyLog(), "Got mibStart from (NODE1) from queue") == 2; },
                           corvane_test::kHangMs))
        << ProxyLog();
    EXPECT_EQ(count_of(MonitorLog(), "ZEP Agent ready: NODE1"), 1u) << MonitorLog();
    EXPECT_TRUE(contains(Proxy({"LIST", "AGENTS", "OPTION", "(BRIEF,PATROL,INCLUDELOST)"}), "NODE1#Lost#"));
    EXPECT_TRUE(contains(Proxy({"DELETE", "AGENT", "NODE", "NODE1"}), "Node NODE1 deleted."));
    EXPECT_TRUE(contains(Proxy({"LIST", "AGENTS"}), "No agents are currently connected!"));
    EXPECT_EQ(Parameter("ZEP_PRX_AGENTS_CONNECTED"), 0);
}

// A connection that never named its node and goes is not reported lost, and
// the count of connected agents is only lowered for an announced agent.
TEST_F(ZepProxyTest, UnnamedConnectionLeavesNoLossAndCountsStay) {
    StartNode();
    Peer node1(port_);
    ConnectNode1(node1);
    Peer unnamed(port_);
    Peer node2(port_);
    ASSERT_TRUE(unnamed.wait_for("connected\n"));
    unnamed.send("config 10");
    ASSERT_TRUE(node2.wait_for("connected\n"));
    ASSERT_TRUE(wait_until([&] { return count_of(ProxyLog(), "Agent (127.0.0.1) connected") == 3; })) << ProxyLog();
    ASSERT_TRUE(node2.hello("NODE2")) << node2.output();
    node2.send("event " + mib_start_text());
    ASSERT_TRUE(wait_until([&] { return contains(PatrolList(), "NODE2#Connected#"); })) << PatrolList();
    unnamed.send("close");
    ASSERT_TRUE(unnamed.wait_for("closed\n"));
    EXPECT_TRUE(wait_until([&] { return contains(ProxyLog(), "Agent (127.0.0.1) disconnected"); })) << ProxyLog();
    EXPECT_TRUE(Served(node2, "two")) << node2.output();
    EXPECT_EQ(Parameter("ZEP_PRX_AGENTS_CONNECTED"), 2);
    EXPECT_FALSE(contains(MonitorLog(), "unknown agent")) << MonitorLog();
    EXPECT_FALSE(contains(MonitorLog(), "ZEP Agent 127.0.0.1")) << MonitorLog();
    const std::string patrol = PatrolList();
    EXPECT_TRUE(contains(patrol, "NODE1#Connected#") && contains(patrol, "NODE2#Connected#")) << patrol;
}

// Refused node names are answered with 701 and its reason; neither such a
// peer nor one that never names its node is announced under its address.
TEST_F(ZepProxyTest, RefusedOrUnnamedPeerIsNeverAnnounced) {
    StartNode();
    Peer silent(port_);
    ASSERT_TRUE(silent.wait_for("connected\n"));
    silent.send("config 10");
    silent.send("event " + mib_start_text());
    // "N", NUL, "X" as the node name.
    Peer nul(port_);
    ASSERT_TRUE(nul.wait_for("connected\n"));
    nul.send("event " + mib_start_text());
    nul.send("raw 3238000000000000000000000000020100000000313b3530353b323b323b3230303b333b4e00583b313b3230333b343b");
    EXPECT_TRUE(nul.wait_for(";701;1;2;191;")) << nul.output();
    EXPECT_TRUE(nul.wait_for("closed\n")) << nul.output();
    // Announcements keep their order: NODE1's comes after theirs.
    Peer node1(port_);
    ConnectNode1(node1);
    EXPECT_TRUE(Served(silent, "quiet")) << silent.output();
    EXPECT_FALSE(contains(MonitorLog(), "ZEP Agent ready: 127.0.0.1")) << MonitorLog();
    const std::string patrol = PatrolList();
    EXPECT_EQ(count_of(patrol, "#Connected#"), 1u) << patrol;
    EXPECT_FALSE(contains(patrol, "N#")) << patrol;
    EXPECT_EQ(Parameter("ZEP_PRX_AGENTS_CONNECTED"), 1);
}

// A flood from one connection writes a few warnings of a kind, then counts
// them and sums them up when the connection goes.
TEST_F(ZepProxyTest, RepeatedWarningsOfOneConnectionAreSummarised) {
    install_.set_env("ZEP_PROXY_MIBSTART_INTERVAL", "3600");
    StartNode();
    {
        Peer peer(port_);
        ASSERT_TRUE(peer.hello("NODE1")) << peer.output();
        for (int i = 0; i < 1050; ++i) peer.send("event " + mib_start_text());
        EXPECT_TRUE(Served(peer, "after")) << peer.output();
        EXPECT_TRUE(wait_until([&] { return contains(ProxyLog(), "are counted, not logged"); })) << ProxyLog();
        peer.send("close");
        ASSERT_TRUE(peer.wait_for("closed\n"));
    }
    EXPECT_TRUE(wait_until([&] {
        return contains(ProxyLog(), "940 more warnings \"Start-message queue full\" about agent (NODE1)");
    })) << ProxyLog();
    EXPECT_EQ(count_of(ProxyLog(), "Start-message queue full ("), 10u) << ProxyLog();
}

}  // namespace

// Connections that announce large payloads and send a little of them: the
// proxy holds the bytes that arrived, not the sizes announced.
TEST_F(ZepProxyTest, AnnouncedPayloadsDoNotPinMemory) {
    StartNode();
    const long idle = resident_kib(proxy_->pid());
    ASSERT_GT(idle, 0);

    Peer crowd(crowd_args(port_, 300, "stalled"));
    ASSERT_TRUE(crowd.wait_for("sent 300\n", 120000)) << crowd.output();
    // Every byte sent has been read by the proxy.
    ASSERT_TRUE(wait_until([&] { return drained_connections(port_) >= 300; }, 120000))
        << drained_connections(port_) << "\n"
        << ProxyLog();
    const long loaded = resident_kib(proxy_->pid());
    EXPECT_LT(loaded - idle, 8 * 1024) << "idle " << idle << " KiB, with 300 announced MiB " << loaded << " KiB";
    EXPECT_FALSE(contains(crowd.output(), "closed\n")) << crowd.output();
    Peer other(port_);
    ASSERT_TRUE(other.wait_for("connected\n", 60000)) << other.output();
    other.send("config 0");
    EXPECT_TRUE(Served(other, "still")) << other.output();
}

// A proxy restart makes every agent connect at once: all of them are
// accepted and served promptly.
TEST_F(ZepProxyTest, AThousandConnectionsAtOnceAreAllServed) {
    StartNode();
    Peer crowd(crowd_args(port_, 1000, "heartbeat"));
    EXPECT_TRUE(crowd.wait_for("acked 1000\n", 60000)) << crowd.output();
    Peer node1(port_);
    ConnectNode1(node1);
}

// A proxy out of descriptors neither spins nor floods its log: it says so
// once, refuses the clients that wait, serves the agents it has and
// accepts again once descriptors are free.
TEST_F(ZepProxyTest, OutOfDescriptorsRefusesClientsQuietlyAndAcceptsAgain) {
    ASSERT_NO_FATAL_FAILURE(StartNode(100));
    Peer node1(port_);
    ASSERT_NO_FATAL_FAILURE(ConnectNode1(node1));
    {
        std::vector<std::string> args = crowd_args(port_, 300, "heartbeat");
        args.push_back("--keep-on-refusal");
        Peer crowd(args);
        ASSERT_TRUE(wait_until([&] { return contains(ProxyLog(), "Error accepting client, <24>"); })) << ProxyLog();
        EXPECT_TRUE(crowd.wait_for("settled ", 60000)) << crowd.output();
        EXPECT_TRUE(Served(node1, "crowded")) << node1.output();
        EXPECT_LE(count_of(ProxyLog(), "Error accepting client"), 3u);
    }
    Peer node2(port_);
    ASSERT_TRUE(node2.hello("NODE2")) << node2.output();
    node2.send("event " + mib_start_text());
    EXPECT_TRUE(wait_until([&] { return contains(PatrolList(), "NODE2#Connected#"); })) << PatrolList();
    EXPECT_TRUE(Served(node1, "after")) << node1.output();
    const std::string log = ProxyLog();
    EXPECT_TRUE(contains(log, "Accepting clients again; while there were no resources for a new client"))
        << log.substr(log.size() > 4000 ? log.size() - 4000 : 0);
    EXPECT_LE(count_of(log, "Error accepting client"), 3u);
}

// A burst of events through one agent outruns the monitor that empties the
// proxy's MIB: the proxy holds what it took and stops reading meanwhile, so
// every event reaches the monitor and none is dropped.
TEST_F(ZepProxyTest, BurstOfEventsArrivesWhole) {
    StartNode();
    Peer node1(port_);
    ConnectNode1(node1);
    constexpr int kBurst = 500;
    for (int i = 0; i < kBurst; ++i) node1.send("event " + event_text("burst event " + std::to_string(i) + "."));
    EXPECT_TRUE(wait_until([&] { return count_of(MonitorLog(), "burst event ") >= kBurst; }, 120000))
        << count_of(MonitorLog(), "burst event ") << " of " << kBurst << " reached the monitor";
    const std::string log = MonitorLog();
    for (int i = 0; i < kBurst; ++i) EXPECT_EQ(count_of(log, "burst event " + std::to_string(i) + "."), 1u) << i;
    EXPECT_GE(Parameter("ZEP_PRX_TOT_EVT_RECEIVED"), kBurst);
    EXPECT_EQ(Parameter("ZEP_PRX_EVT_DROPPED"), 0);
    EXPECT_FALSE(contains(ProxyLog(), "failed to store event message")) << ProxyLog();
    EXPECT_TRUE(Served(node1, "after")) << node1.output();
}
