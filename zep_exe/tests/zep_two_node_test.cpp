// Two nodes on loopback, each a temporary installation of its own (root,
// IPC directory, registry, service directory, logs): the proxy node runs
// zep as proxy with the monitor of its application, the agent node runs
// an application with its monitor reporting to zep as agent. Events,
// remote commands, the listing of agents, a killed and restarted proxy, the
// standby proxy and the agent's orderly end, all with the real programs.
// The same event checks run on the proxy node alone for what ends on one
// node: commands withdrawn by the tool, and a job run again at once.
#include "tests/support/reserved_port.h"
#include "tests/support/run_program.h"
#include "zep_exe/tests/zep_agent_fixture.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <sstream>

namespace {

using namespace zep_agent_test;
using corvane_test::read_file;
using Env = std::vector<std::pair<std::string, std::string>>;

// Whether the process has a handler for SIGINT: the command tool has one
// while it waits for the end of the command it sent.
bool catches_interrupt(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("SigCgt:", 0) == 0) return ((std::stoull(line.substr(7), nullptr, 16) >> (SIGINT - 1)) & 1) != 0;
    }
    return false;
}

// One node: a directory with the installation's variables for its programs.
struct NodeDir {
    NodeDir() {
        dir.write("registry.reg", "Windows Registry Editor Version 5.00\n");
        std::filesystem::create_directories(dir.path("log"));
    }
    Env env(const std::string& app, Env more = {}) const {
        Env e{{"QEV_ROOT", dir.root()},
              {"QEV_IPC_DIR", dir.path("ipc")},
              {"QEV_REGISTRY_FILE", dir.path("registry.reg")},
              {"QEV_SERVICE_DIR", dir.path("services")},
              {"QEV_LOG_DIR", dir.path("log")},
              {"QEV_LOG_TO_STDOUT", "FALSE"},
              {"QEV_LOG_ALWAYS_CREATE", "TRUE"},
              {"QEV_LOG_FLUSH_INT", "0"},
              {"QEV_APPL_NAME", app},
              {"QEV_APPL_INSTANCE", ""}};
        e.insert(e.end(), more.begin(), more.end());
        return e;
    }
    // The framework's status texts in the node's dat directory, so that
    // status codes show their texts.
    void InstallStatusTexts() const {
        std::filesystem::create_directories(dir.path("dat"));
        std::filesystem::copy_file(std::string(CORVANE_DAT_DIR) + "/qev_status.mdf", dir.path("dat/qev_status.mdf"),
                                   std::filesystem::copy_options::overwrite_existing);
    }
    // A log file of the node, continuation lines joined.
    std::string log(const std::string& app, const std::string& process) const {
        return corvane_test::read_log_joined(dir.path("log/" + corvane_test::lower_case(app + "_" + process + "_") +
                                                      corvane_test::log_node_name() + ".log"));
    }
    corvane_test::TempDir dir;
};

class TwoNodeTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Names of at most seven characters, apart from parallel tests.
        const std::string tag = std::to_string(getpid() % 10000);
        prx_ = "PRX" + tag;
        prs_ = "PRS" + tag;
        agt_ = "AGT" + tag;
        acc_ = "ACC" + tag;
        port_ = main_port_.number();
        standby_port_ = standby_reserved_.number();
        ASSERT_GT(port_, 0);
        ASSERT_GT(standby_port_, 0);
    }
    void TearDown() override {
        // The agents first, so that they do not reconnect while the rest goes.
        agent_.reset();
        agent2_.reset();
        programs_.clear();
    }
    Program& Start(const std::vector<std::string>& args, const NodeDir& node, const std::string& out, const Env& env) {
        programs_.push_back(std::make_unique<Program>(args, node.dir.path(out), env));
        return *programs_.back();
    }
    std::unique_ptr<Program> StartProxy(int port, bool self_enable = true) {
        return StartProxyIn(prx_, port, self_enable);
    }
    // A proxy of the proxy node in the application `app`; with `self_enable`
    // it switches events on at every agent as it connects.
    std::unique_ptr<Program> StartProxyIn(const std::string& app, int port, bool self_enable = true) {
        Env more;
        if (self_enable) more.emplace_back("ZEP_PROXY_SELF_ENABLE", "MessageEvents");
        return std::make_unique<Program>(
            std::vector<std::string>{bin("zep"), "-runas", "proxy", "-app", app, "-port", std::to_string(port)},
            proxy_node_.dir.path("proxy.txt"), proxy_node_.env(app, more));
    }
    // The proxy node, listening before the agent comes.
    void StartProxyNode(bool self_enable = true) {
        Start({bin("qe"), "-monitor"}, proxy_node_, "monitor.txt", proxy_node_.env(prx_));
        proxy_ = StartProxy(port_, self_enable);
        EXPECT_TRUE(Eventually([&] {
            return Qe(proxy_node_, prx_, {"ZEP_PROXY", "LIST", "AGENTS"}).find("No agents are currently connected!") !=
                   std::string::npos;
        }));
    }
    void StartAgentNode(std::vector<std::string> extra = {}, Env more = {}) {
        StartAgentOn(agent_node_, "NODE1", agent_, extra, more);
    }
    // An agent node of its own (application, its monitor and the agent)
    // that reports to the proxy as `node`.
    void StartAgentOn(const NodeDir& dir, const std::string& node, std::unique_ptr<Program>& agent,
                      std::vector<std::string> extra = {}, Env more = {}) {
        Start({bin("qe_zep_probe"), "target", "ACC_ZAPP"}, dir, "target.txt", dir.env(acc_));
        Start({bin("qe"), "-monitor"}, dir, "monitor.txt",
              dir.env(acc_, {{"QEV_MONITOR_CONNECTION", "ZEP"}, {"QEV_ZEP_APPL_NAME", agt_}}));
        StartAgentProcess(dir, node, agent, extra, more);
    }
    // The agent alone, on a node whose application runs.
    void StartAgentProcess(const NodeDir& dir, const std::string& node, std::unique_ptr<Program>& agent,
                           std::vector<std::string> extra = {}, Env more = {}) {
        std::vector<std::string> args{
            bin("zep"), "-runas", "agent", "-app", agt_, "-proxy", "127.0.0.1", "-port", std::to_string(port_)};
        args.insert(args.end(), extra.begin(), extra.end());
        Env env{{"ZEP_AGENT_NODE_NAME", node}, {"ZEP_AGENT_RECONNECT_TIME", "2"}};
        env.insert(env.end(), more.begin(), more.end());
        agent = std::make_unique<Program>(args, dir.dir.path("agent.txt"), dir.env(agt_, env));
    }
    // The command tool on a node, started with its output in the node's
    // file `out`.
    std::unique_ptr<Program> StartQe(const NodeDir& node, const std::string& app, const std::vector<std::string>& words,
                                     const std::string& out) {
        std::remove(node.dir.path(out).c_str());
        std::vector<std::string> args{bin("qe"), "-app", app};
        args.insert(args.end(), words.begin(), words.end());
        return std::make_unique<Program>(args, node.dir.path(out), node.env(app));
    }
    // Its output once it ended (it is ended when it takes too long).
    std::string QeOutput(const NodeDir& node, Program& qe, const std::string& out, int* exit_code = nullptr) {
        corvane_test::wait_until([&] { return qe.exit_code() != -1; });
        if (exit_code != nullptr) *exit_code = qe.exit_code();
        return read_file(node.dir.path(out));
    }
    // The command tool on a node: its output.
    std::string Qe(const NodeDir& node, const std::string& app, const std::vector<std::string>& words,
                   int* exit_code = nullptr) {
        const std::unique_ptr<Program> qe = StartQe(node, app, words, "qe.txt");
        return QeOutput(node, *qe, "qe.txt", exit_code);
    }
    // Polls `condition` every 250 ms; `ms` counts the pauses only, so a
    // slow condition (a command run each time) is tried as often.
    bool Eventually(const std::function<bool()>& condition, int ms = corvane_test::kHangMs) {
        for (int waited = 0; waited < ms; waited += 250) {
            if (condition()) return true;
            usleep(250000);
        }
        return condition();
    }
    bool AgentListed(const std::string& status, const std::string& node = "NODE1") {
        return Eventually([&] {
            const std::string out = Qe(proxy_node_, prx_, {"ZEP_PROXY", "LIST", "AGENTS", "OPTION", "(BRIEF,PATROL)"});
            return out.find(node + "#" + status + "#") != std::string::npos;
        });
    }
    // A statistics parameter of the proxy, -1 when not shown.
    int ProxyParameter(const std::string& name) {
        const std::string out = Qe(proxy_node_, prx_, {".ZEP_PROXY", "SHOW", "PARAMETERS"});
        const size_t at = out.find(" " + name + " ");
        return at == std::string::npos ? -1 : std::atoi(out.c_str() + at + name.size() + 2);
    }
    // An event of the application reaches the proxy node's monitor log.
    bool EventReachesProxyNode() {
        return Eventually([&] {
            Qe(agent_node_, acc_, {"ACC_ZAPP", "SEND", "EVENT"});
            return proxy_node_.log(prx_, "qev_monitor").find("probe event of ACC_ZAPP") != std::string::npos;
        });
    }
    // `qe -message I 0 <text>` on the agent node, in the tool's own name in
    // the application's MIB: its exit code, its output in `out`.
    int NodeMessage(const std::string& text, std::string* out) {
        int exit_code = -1;
        *out = Qe(agent_node_, acc_, {"-message", "I", "0", text}, &exit_code);
        return exit_code;
    }
    // The node refuses the event at the sender: the tool says so and fails
    // (the node's status texts installed).
    void ExpectNodeRefuses(const std::string& text) {
        std::string out;
        EXPECT_NE(NodeMessage(text, &out), 0) << text << ":\n" << out;
        EXPECT_NE(out.find("The event was not sent: no active monitor takes events"), std::string::npos)
            << text << ":\n" << out;
        refused_.push_back(text);
    }
    // The node takes the event and it reaches the proxy node's monitor log.
    void ExpectNodeEventArrives(const std::string& text) {
        std::string out;
        EXPECT_EQ(NodeMessage(text, &out), 0) << text << ":\n" << out;
        EXPECT_TRUE(Eventually([&] { return ProxyMonitorLogHas(text); })) << text << Diagnostics();
    }
    // Once the proxy's EVENT OFF has reached the node, its events are refused.
    void ExpectEventOffClosesTheNode() {
        const std::string out = Qe(proxy_node_, prx_, {"ZEP_PROXY", "EVENT", "OFF"});
        EXPECT_NE(out.find("Successfully sent command 'EVENT OFF' to all connected agents!"), std::string::npos) << out;
        std::string sent;
        EXPECT_TRUE(Eventually([&] { return NodeMessage("event while EVENT OFF spreads", &sent) != 0; })) << sent;
        ExpectNodeRefuses("event after EVENT OFF");
    }
    // The operator's EVENT ON at the proxy, taken by the agent: the node's
    // monitor is in Standby and the node still refuses its events.
    void ExpectEventOnLeavesTheNodeInStandby() {
        const size_t before = Count(agent_node_.log(agt_, "zep_agent"), "==> Received (EventOn) message from proxy");
        const std::string out = Qe(proxy_node_, prx_, {"ZEP_PROXY", "EVENT", "ON"});
        EXPECT_NE(out.find("Successfully sent (eventOn) message to all connected agents!"), std::string::npos) << out;
        ASSERT_TRUE(Eventually([&] {
            return Count(agent_node_.log(agt_, "zep_agent"), "==> Received (EventOn) message from proxy") > before;
        })) << Diagnostics();
        EXPECT_TRUE(Eventually([&] { return NodeMonitorShows("Standby"); })) << NodeMonitor();
        ExpectNodeRefuses("event after EVENT ON");
    }
    // The monitor of the node's application given EVENTS ON: mode Shadow.
    void NodeMonitorEventsOn() {
        const std::string out = Qe(agent_node_, acc_, {"QEV_MONITOR", "EVENTS", "ON"});
        EXPECT_NE(out.find("QEV_MONITOR enabling events to ZEP Agent"), std::string::npos) << out;
        EXPECT_TRUE(Eventually([&] { return NodeMonitorShows("Shadow"); })) << NodeMonitor();
    }
    std::string NodeMonitor() { return Qe(agent_node_, acc_, {".QEV_MONITOR", "SHOW", "PROCESS"}); }
    bool NodeMonitorShows(const std::string& mode) { return NodeMonitor().find(mode) != std::string::npos; }
    bool ProxyMonitorLogHas(const std::string& text) {
        return proxy_node_.log(prx_, "qev_monitor").find(text) != std::string::npos;
    }
    // No refused event ever reached the proxy node (checked once a later
    // event arrived, so an earlier one would have too).
    void ExpectNoRefusedEventArrived() {
        for (const std::string& text : refused_) EXPECT_FALSE(ProxyMonitorLogHas(text)) << text << Diagnostics();
    }
    static size_t Count(const std::string& text, const std::string& what) {
        size_t n = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
        return n;
    }
    std::string RemoteCommand() {
        return Qe(proxy_node_, prx_,
                  {"ZEP_PROXY", "ON", "NODE1", "COMMAND", "-APP", acc_, "-INST", "*", "ACC_ZAPP", "SHOW", "MARK"});
    }
    std::string Diagnostics() {
        return "\nagent log:\n" + agent_node_.log(agt_, "zep_agent") + "\nsecond agent log:\n" +
               agent_node2_.log(agt_, "zep_agent") + "\nproxy log:\n" + proxy_node_.log(prx_, "zep_proxy");
    }

    // An application of the agent node that sends a numbered event every
    // `period_ms` and says for each whether it was accepted (tests/zep_probe).
    void StartStream(int period_ms = 200) { StartStreamOn(agent_node_, acc_, period_ms); }
    // The same stream in the application `app` of a node.
    void StartStreamOn(const NodeDir& node, const std::string& app, int period_ms) {
        stream_node_ = &node;
        Start({bin("qe_zep_probe"), "stream", "ACC_ZSEQ", std::to_string(period_ms)}, node, "stream.txt",
              node.env(app));
    }
    // The numbers of the stream's events that were accepted at the sender.
    std::vector<int> AcceptedEvents() {
        std::vector<int> accepted;
        std::istringstream lines(read_file(stream_node_->dir.path("stream.txt")));
        std::string word, verdict;
        int number = 0;
        for (std::string line; std::getline(lines, line);) {
            std::istringstream words(line);
            if (words >> word >> number >> verdict && word == "sent" && verdict == "accepted") accepted.push_back(number);
        }
        return accepted;
    }
    // The numbers of the stream's events that the monitors of the proxy
    // node's applications `apps` logged.
    std::set<int> DeliveredEvents(const std::vector<std::string>& apps) {
        std::set<int> delivered;
        const std::string prefix = "stream event ";
        for (const std::string& app : apps) {
            const std::string log = proxy_node_.log(app, "qev_monitor");
            for (size_t at = log.find(prefix); at != std::string::npos; at = log.find(prefix, at + 1)) {
                char* end = nullptr;
                const long number = std::strtol(log.c_str() + at + prefix.size(), &end, 10);
                if (end != nullptr && std::string(end).rfind(" of ACC_ZSEQ", 0) == 0)
                    delivered.insert(static_cast<int>(number));
            }
        }
        return delivered;
    }
    // The accepted events up to `last` that none of the monitors logged.
    std::string MissingEvents(int last, const std::vector<std::string>& apps) {
        const std::set<int> delivered = DeliveredEvents(apps);
        std::string missing;
        for (int number : AcceptedEvents())
            if (number <= last && delivered.count(number) == 0) missing += " " + std::to_string(number);
        return missing;
    }
    // Once an event accepted after the hand-over has reached a proxy, every
    // event accepted before it has too.
    void ExpectNoEventLost(const std::vector<std::string>& apps) {
        const std::vector<int> accepted = AcceptedEvents();
        ASSERT_FALSE(accepted.empty()) << read_file(agent_node_.dir.path("stream.txt"));
        const int last = accepted.back();
        ASSERT_TRUE(Eventually([&] { return DeliveredEvents(apps).count(last) != 0; }))
            << "event " << last << " never arrived" << Diagnostics();
        EXPECT_TRUE(Eventually([&] { return MissingEvents(last, apps).empty(); }, 5000))
            << "accepted at the sender and never stored by a proxy:" << MissingEvents(last, apps) << Diagnostics();
    }
    // The stream runs and its events reach the proxy node (`app`).
    void ExpectStreamArrivesAt(const std::string& app) {
        const std::vector<int> before = AcceptedEvents();
        const int after = before.empty() ? 0 : before.back();
        EXPECT_TRUE(Eventually([&] {
            const std::set<int> delivered = DeliveredEvents({app});
            return !delivered.empty() && *delivered.rbegin() > after;
        })) << app << Diagnostics();
    }

    void ExpectNoEventLostWhenTheProxyIsTerminated(int period_ms, bool hold_agent);
    void ExpectNoEventLostWhenCommandsEndEarly(const NodeDir& node, const std::string& app,
                                               const std::vector<std::string>& command);

    NodeDir proxy_node_, agent_node_, agent_node2_;
    // The node whose stream the event checks follow.
    const NodeDir* stream_node_ = &agent_node_;
    std::string prx_, prs_, agt_, acc_;
    // Held for the whole test: a killed proxy's port waits for its successor.
    corvane_test::ReservedPort main_port_, standby_reserved_;
    int port_ = 0, standby_port_ = 0;
    std::unique_ptr<Program> proxy_, agent_, agent2_;
    std::vector<std::unique_ptr<Program>> programs_;
    std::vector<std::string> refused_;  // texts of events the node refused
};

// A remote command that fails on the agent's node makes the tool on the
// proxy's node exit with a failure; one that succeeds exits 0.
TEST_F(TwoNodeTest, RemoteCommandFailingOnTheAgentFailsTheTool) {
    StartProxyNode();
    StartAgentNode();
    ASSERT_TRUE(AgentListed("Connected")) << Diagnostics();
    int exit_code = -1;
    std::string out =
        Qe(proxy_node_, prx_,
           {"ZEP_PROXY", "ON", "NODE1", "COMMAND", "-APP", acc_, "-INST", "*", ".", ".", "SET", "PROCESS"}, &exit_code);
    EXPECT_NE(out.find("Error: when dispatching command"), std::string::npos) << out << Diagnostics();
    EXPECT_NE(exit_code, 0) << out;
    EXPECT_NE(exit_code, -1) << out;
    out =
        Qe(proxy_node_, prx_,
           {"ZEP_PROXY", "ON", "NODE1", "COMMAND", "-APP", acc_, "-INST", "*", "ACC_ZAPP", "SHOW", "MARK"}, &exit_code);
    EXPECT_NE(out.find("mark of ACC_ZAPP"), std::string::npos) << out << Diagnostics();
    EXPECT_EQ(exit_code, 0) << out;
}

TEST_F(TwoNodeTest, EventsCommandsAndAProxyKilledAndStartedAgain) {
    StartProxyNode();
    StartAgentNode();
    ASSERT_TRUE(AgentListed("Connected")) << Diagnostics();
    EXPECT_TRUE(EventReachesProxyNode()) << Diagnostics();
    std::string out = RemoteCommand();
    EXPECT_NE(out.find("mark of ACC_ZAPP"), std::string::npos) << out << Diagnostics();

    proxy_->signal(SIGKILL);
    ASSERT_TRUE(Eventually([&] { return proxy_->exit_code() != -1; }));
    ASSERT_TRUE(Eventually([&] {
        return agent_node_.log(agt_, "zep_agent").find("Disconnected from proxy") != std::string::npos;
    })) << Diagnostics();
    proxy_ = StartProxy(port_);
    ASSERT_TRUE(AgentListed("Connected")) << Diagnostics();
    out = RemoteCommand();
    EXPECT_NE(out.find("mark of ACC_ZAPP"), std::string::npos) << out << Diagnostics();
    // Later events go through too: one raised now appears once more.
    const std::string before = proxy_node_.log(prx_, "qev_monitor");
    size_t seen = 0;
    for (size_t at = before.find("probe event of ACC_ZAPP"); at != std::string::npos;
         at = before.find("probe event of ACC_ZAPP", at + 1))
        ++seen;
    EXPECT_TRUE(Eventually([&] {
        Qe(agent_node_, acc_, {"ACC_ZAPP", "SEND", "EVENT"});
        const std::string now = proxy_node_.log(prx_, "qev_monitor");
        size_t n = 0;
        for (size_t at = now.find("probe event of ACC_ZAPP"); at != std::string::npos;
             at = now.find("probe event of ACC_ZAPP", at + 1))
            ++n;
        return n > seen;
    })) << Diagnostics();

    out = Qe(agent_node_, agt_, {"ZEP_AGENT", "TERMINATE", "PROCESS"});
    EXPECT_NE(out.find("ZEP_AGENT terminating as requested"), std::string::npos) << out;
    ASSERT_TRUE(Eventually([&] { return agent_->exit_code() != -1; })) << Diagnostics();
    EXPECT_EQ(agent_->exit_code(), 0) << Diagnostics();
    EXPECT_TRUE(Eventually([&] {
        return proxy_node_.log(prx_, "zep_proxy").find("disconnected gracefully.") != std::string::npos;
    })) << Diagnostics();
}

// The way to a node's events with a proxy that starts with events off: the
// operator's EVENT ON at the proxy, then EVENTS ON at the monitor of the
// node's application (Standby, then Shadow). Before both, and again after
// EVENT OFF, the node refuses its events at the sender: `qe -message` says
// so, fails, and the event never arrives.
TEST_F(TwoNodeTest, ANodesEventsComeWithEventOnAndTheMonitorsEventsOn) {
    agent_node_.InstallStatusTexts();
    StartProxyNode(false);
    StartAgentNode();
    // With events off the agent is listed Pending and takes no remote command.
    std::string listed;
    ASSERT_TRUE(Eventually([&] {
        listed = Qe(proxy_node_, prx_, {"ZEP_PROXY", "LIST", "AGENTS"});
        return std::regex_search(listed, std::regex("NODE1 +Pending"));
    })) << listed << Diagnostics();
    const std::string refused = RemoteCommand();
    EXPECT_NE(refused.find("Error: agent (NODE1) is currently not connected to this proxy."), std::string::npos)
        << refused;
    ExpectNodeRefuses("event before EVENT ON");
    ASSERT_NO_FATAL_FAILURE(ExpectEventOnLeavesTheNodeInStandby());
    EXPECT_TRUE(AgentListed("Connected")) << Diagnostics();
    NodeMonitorEventsOn();
    ExpectNodeEventArrives("event after EVENTS ON");

    ExpectEventOffClosesTheNode();
    ASSERT_NO_FATAL_FAILURE(ExpectEventOnLeavesTheNodeInStandby());
    NodeMonitorEventsOn();
    ExpectNodeEventArrives("event after the second EVENTS ON");
    ExpectNoRefusedEventArrived();
}

// With automatic event-on (ZEP_PROXY_SELF_ENABLE) a node's events come at
// once; the operator's EVENT OFF and EVENT ON end it, so that the monitor's
// EVENTS ON is needed from then on.
TEST_F(TwoNodeTest, AnOperatorsEventOffAndOnEndAutomaticEventOn) {
    agent_node_.InstallStatusTexts();
    StartProxyNode(true);
    StartAgentNode();
    ASSERT_TRUE(AgentListed("Connected")) << Diagnostics();
    ASSERT_TRUE(Eventually([&] { return NodeMonitorShows("Shadow"); })) << NodeMonitor();
    ExpectNodeEventArrives("event with automatic event-on");

    ExpectEventOffClosesTheNode();
    ASSERT_NO_FATAL_FAILURE(ExpectEventOnLeavesTheNodeInStandby());
    NodeMonitorEventsOn();
    ExpectNodeEventArrives("event after EVENTS ON");
    ExpectNoRefusedEventArrived();
}

// An agent started right after its predecessor ended is registered: the
// node's monitor sends the new agent its start message, however soon it
// came.
TEST_F(TwoNodeTest, AgentStartedRightAfterItsPredecessorEndedIsRegistered) {
    StartProxyNode();
    StartAgentNode();
    ASSERT_TRUE(AgentListed("Connected")) << Diagnostics();
    auto announced = [&] {
        const std::string log = proxy_node_.log(prx_, "qev_monitor");
        size_t n = 0;
        for (size_t at = log.find("ZEP Agent ready: NODE1"); at != std::string::npos;
             at = log.find("ZEP Agent ready: NODE1", at + 1))
            ++n;
        return n;
    };
    for (size_t round = 2; round <= 4; ++round) {
        const std::string out = Qe(agent_node_, agt_, {"ZEP_AGENT", "TERMINATE", "PROCESS"});
        ASSERT_NE(out.find("ZEP_AGENT terminating as requested"), std::string::npos) << out;
        ASSERT_TRUE(corvane_test::wait_until([&] { return agent_->exit_code() != -1; })) << Diagnostics();
        StartAgentProcess(agent_node_, "NODE1", agent_);
        EXPECT_TRUE(Eventually([&] { return announced() >= round; })) << round << Diagnostics();
        EXPECT_TRUE(AgentListed("Connected")) << Diagnostics();
    }
}

TEST_F(TwoNodeTest, AgentMovesToTheStandbyProxy) {
    StartProxyNode();
    StartAgentNode({"-proxy_standby", "127.0.0.1", "-port_standby", std::to_string(standby_port_)},
                   {{"ZEP_AGENT_CONNECT_RETRIES", "1"}});
    ASSERT_TRUE(AgentListed("Connected")) << Diagnostics();
    proxy_->signal(SIGKILL);
    ASSERT_TRUE(Eventually([&] { return proxy_->exit_code() != -1; }));
    proxy_ = StartProxy(standby_port_);
    ASSERT_TRUE(AgentListed("Connected")) << Diagnostics();
    const std::string out = Qe(agent_node_, agt_, {"ZEP_AGENT", "SHOW", "PROXY"});
    EXPECT_NE(out.find("Connected to proxy (127.0.0.1) on port (" + std::to_string(standby_port_) + ")"),
              std::string::npos)
        << out << Diagnostics();
    EXPECT_TRUE(EventReachesProxyNode()) << Diagnostics();
}

// The agent node's application also runs demo_app and its dispatcher: the
// commands about its processes that the proxy's node sends through the
// agent, checked against what the command tool on the node itself shows.
class RemoteApplicationTest : public TwoNodeTest {
  protected:
    void SetUp() override {
        TwoNodeTest::SetUp();
        proxy_node_.InstallStatusTexts();
        agent_node_.InstallStatusTexts();
        StartProxyNode();
        StartAgentNode();
        Start({bin("qe"), "-dispatcher"}, agent_node_, "dispatcher.txt", agent_node_.env(acc_));
        ASSERT_TRUE(Eventually([&] {
            return Local({".QEV_DISPATCHER", "SHOW", "PROCESS"}).find("Server") != std::string::npos;
        })) << Diagnostics();
        ASSERT_NO_FATAL_FAILURE(StartDemoApp());
        ASSERT_TRUE(AgentListed("Connected")) << Diagnostics();
    }
    void StartDemoApp() {
        demo_ = &Start({bin("demo_app")}, agent_node_, "demo.txt", agent_node_.env(acc_));
        ASSERT_TRUE(Eventually([&] { return DemoLine().find("Running") != std::string::npos; })) << Diagnostics();
    }
    // The command tool on the agent's node, in the application.
    std::string Local(const std::vector<std::string>& words, int* exit_code = nullptr) {
        return Qe(agent_node_, acc_, words, exit_code);
    }
    // The words that send a command for the application from the proxy's node.
    std::vector<std::string> RemoteWords(const std::vector<std::string>& words) const {
        std::vector<std::string> all{"ZEP_PROXY", "ON", "NODE1", "COMMAND", "-APP", acc_, "-INST", "*"};
        all.insert(all.end(), words.begin(), words.end());
        return all;
    }
    // A command for the application sent from the proxy's node.
    std::string Remote(const std::vector<std::string>& words, int* exit_code = nullptr) {
        return Qe(proxy_node_, prx_, RemoteWords(words), exit_code);
    }
    // DEMO_APP's line of SHOW PROCESS on the node itself (slot, name, pid,
    // mode, log and event severity, start time); empty when not listed.
    std::string DemoLine() {
        for (std::string line : corvane_test::output_lines(Local({".DEMO_APP", "SHOW", "PROCESS"}))) {
            while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
            if (line.find(" DEMO_APP ") != std::string::npos) return line;
        }
        return "";
    }
    // The log severity letter of DEMO_APP's line (its fifth word: the
    // process runs, so no dead mark stands between pid and mode).
    std::string DemoLogLetter() {
        std::istringstream words(DemoLine());
        std::string word;
        for (int i = 0; i < 5 && (words >> word); ++i) {
        }
        return word;
    }
    std::string AgentLog() { return agent_node_.log(agt_, "zep_agent"); }

    Program* demo_ = nullptr;
};

// MIB-level commands that the agent runs with the command tool's executors
// read and change the records of the application that -APP selects, not
// those of the agent's own MIB; a collection of all parameters as the DSI
// program makes it leaves nothing in the agent's log.
TEST_F(RemoteApplicationTest, CommandsAboutProcessesActOnTheSelectedApplication) {
    const std::string demo = DemoLine();
    ASSERT_NE(demo.find(" Running "), std::string::npos) << demo;
    ASSERT_NE(demo.find(" " + std::to_string(demo_->pid()) + " "), std::string::npos) << demo;
    const std::string ticks = "/" + acc_ + "_DEMO/" + acc_ + ".DEMO_APP/DEMO_TICKS/value";
    struct Case {
        std::vector<std::string> command;
        std::vector<std::string> present;
        std::vector<std::string> absent;
    };
    const std::vector<Case> cases = {
        {{".DEMO_APP", "SHOW", "PROCESS"}, {demo}, {"Nomode"}},
        {{".*", "SHOW", "PROCESS"}, {demo, " ACC_ZAPP "}, {"ZEP_AGENT", "Nomode"}},
        {{"REPORT", "PARAMETERS", "INCLUDE", "ALL"}, {ticks}, {"ZEP_AGENT"}},
    };
    for (const Case& c : cases) {
        int exit_code = -1;
        const std::string out = Remote(c.command, &exit_code);
        EXPECT_EQ(exit_code, 0) << c.command[0] << " " << c.command[1] << "\n" << out;
        for (const std::string& text : c.present)
            EXPECT_NE(out.find(text), std::string::npos) << c.command[0] << ": " << text << "\n" << out;
        for (const std::string& text : c.absent)
            EXPECT_EQ(out.find(text), std::string::npos) << c.command[0] << ": " << text << "\n" << out;
    }

    ASSERT_NE(DemoLogLetter(), "W") << DemoLine();
    int exit_code = -1;
    std::string out = Remote({".DEMO_APP", "SET", "PROCESS", "LOG", "W"}, &exit_code);
    EXPECT_NE(out.find("Command execution successfully completed"), std::string::npos) << out;
    EXPECT_EQ(exit_code, 0) << out;
    EXPECT_EQ(DemoLogLetter(), "W") << DemoLine();

    // The DSI program's remote collection: every connected application.
    const size_t logged = AgentLog().size();
    for (int round = 0; round < 3; ++round) {
        out = Qe(proxy_node_, prx_,
                 {"ZEP_PROXY", "ON", "NODE1", "BRIEF_COMMAND", "-APP", "*", "-INST", "*", "REPORT", "PARAMETERS",
                  "INCLUDE", "ALL"},
                 &exit_code);
        EXPECT_NE(out.find(ticks), std::string::npos) << out;
        EXPECT_EQ(exit_code, 0) << out;
    }
    // The agent logs each event it forwards; DEMO_APP's tick events may come
    // at any time and are no trace of the collection.
    std::string added;
    for (const std::string& line : corvane_test::output_lines(AgentLog().substr(logged)))
        if (line.find("-I-Event class ") == std::string::npos) added += line + "\n";
    EXPECT_EQ(added, "") << Diagnostics();
}

// A remote stop through the application's dispatcher, and the same stop
// sent to the dispatcher by the command tool, end with the success of the
// stop once the process has ended.
TEST_F(RemoteApplicationTest, StopOfAProcessThatEndsSucceeds) {
    int exit_code = -1;
    std::string out = Remote({".DEMO_APP", "STOP", "PROCESS", "WAIT", "-RUNNING", "TIMEOUT", "10"}, &exit_code);
    EXPECT_NE(out.find("Command execution successfully completed"), std::string::npos) << out << Diagnostics();
    EXPECT_EQ(out.find("timeout"), std::string::npos) << out;
    EXPECT_EQ(exit_code, 0) << out;
    EXPECT_TRUE(Eventually([&] { return demo_->exit_code() != -1; })) << Diagnostics();

    ASSERT_NO_FATAL_FAILURE(StartDemoApp());
    out = Local({"QEV_DISPATCHER", "EXECUTE", "COMMAND", "STRING", "\".DEMO_APP 0 STOP PROCESS\""}, &exit_code);
    EXPECT_EQ(out.find("Error"), std::string::npos) << out << Diagnostics();
    EXPECT_EQ(exit_code, 0) << out;
    EXPECT_TRUE(Eventually([&] { return demo_->exit_code() != -1; })) << Diagnostics();
}

// Commands queued for a process busy with a long command leave the agent
// free: a command about another process, sent once the proxy has passed them
// all on, is answered about as fast as the same command with nothing queued
// (each queued command held the agent for about a second, twelve of them
// about twelve), and no heartbeat falls out of phase.
TEST_F(RemoteApplicationTest, CommandsWaitingForABusyProcessHoldUpNoOtherCommand) {
    const auto show_process_takes = [this] {
        const auto started = std::chrono::steady_clock::now();
        int exit_code = -1;
        const std::string out = Remote({".DEMO_APP", "SHOW", "PROCESS"}, &exit_code);
        EXPECT_NE(out.find(" DEMO_APP "), std::string::npos) << out << Diagnostics();
        EXPECT_EQ(exit_code, 0) << out;
        return std::chrono::steady_clock::now() - started;
    };
    // On a busy machine the command alone takes seconds of its own.
    const auto alone = show_process_takes();
    const std::string release = agent_node_.dir.path("release");
    std::vector<std::unique_ptr<Program>> held;
    for (int i = 0; i < 12; ++i) {
        held.push_back(std::make_unique<Program>(
            std::vector<std::string>{bin("qe"), "-app", prx_, "ZEP_PROXY", "ON", "NODE1", "COMMAND", "-APP", acc_,
                                     "-INST", "*", "ACC_ZAPP", "HOLD", release},
            proxy_node_.dir.path("held" + std::to_string(i) + ".txt"), proxy_node_.env(prx_)));
    }
    ASSERT_TRUE(Eventually([&] {
        return corvane_test::count_of(proxy_node_.log(prx_, "zep_proxy"), "ACC_ZAPP HOLD " + release) == held.size();
    })) << Diagnostics();
    const auto took = show_process_takes();
    agent_node_.dir.write("release", "");
    const auto ms = [](auto d) { return std::chrono::duration_cast<std::chrono::milliseconds>(d).count(); };
    EXPECT_LT(took, alone + std::chrono::seconds(6))
        << ms(took) << " ms with the commands queued, " << ms(alone) << " ms alone" << Diagnostics();
    for (size_t i = 0; i < held.size(); ++i) {
        ASSERT_TRUE(Eventually([&] { return held[i]->exit_code() != -1; })) << i << Diagnostics();
        const std::string answer = read_file(proxy_node_.dir.path("held" + std::to_string(i) + ".txt"));
        EXPECT_NE(answer.find("held"), std::string::npos) << i << ": " << answer << Diagnostics();
        EXPECT_EQ(held[i]->exit_code(), 0) << i << ": " << answer;
    }
    EXPECT_EQ(AgentLog().find("out-of-phase"), std::string::npos) << Diagnostics();
    EXPECT_EQ(proxy_node_.log(prx_, "zep_proxy").find("out-of-phase"), std::string::npos) << Diagnostics();
}

// A command that fails on the agent's node fails its remote issuer too,
// and one that succeeds there succeeds remotely; the remote answer holds
// the node's lines in the order the node gives them.
TEST_F(RemoteApplicationTest, RemoteCommandEndsAsTheSameCommandOnTheNode) {
    const std::vector<std::vector<std::string>> commands = {
        {"DEMO_APP", "NOSUCHCMD"},
        {".DEMO_APP", "START", "PROCESS", "WAIT", "RUNNING", "TIMEOUT", "10"},
        {".DEMO_APP", "SET", "PROCESS", "LOG", "I"},
    };
    for (const std::vector<std::string>& command : commands) {
        const std::string name = command[0] + " " + command[1];
        int local_exit = -1, remote_exit = -1;
        const std::string local = Local(command, &local_exit);
        const std::string remote = Remote(command, &remote_exit);
        ASSERT_NE(local_exit, -1) << name << "\n" << local;
        ASSERT_NE(remote_exit, -1) << name << "\n" << remote;
        EXPECT_EQ(local_exit != 0, remote_exit != 0)
            << name << ": node " << local_exit << ", remote " << remote_exit << "\nnode:\n"
            << local << "remote:\n"
            << remote;
        if (local_exit != 0) {
            EXPECT_NE(remote.find("The remote command failed"), std::string::npos) << name << "\n" << remote;
        }
        // Each line the node gives, in its order, among the remote lines.
        const std::vector<std::string> remote_lines = corvane_test::output_lines(remote);
        auto at = remote_lines.begin();
        for (const std::string& line : corvane_test::output_lines(local)) {
            if (line.empty()) continue;
            at = std::find(at, remote_lines.end(), line);
            EXPECT_TRUE(at != remote_lines.end()) << name << ": " << line << "\nnode:\n" << local << "remote:\n" << remote;
            if (at == remote_lines.end()) break;
        }
    }
}

// Two remote commands at once: each one's answer and outcome are its own.
// A MIB command that printed nothing gets its success line while a
// collection answers beside it; a failed command gets none because a
// command that started after it succeeded.
TEST_F(RemoteApplicationTest, RemoteCommandsRunningTogetherKeepTheirOwnAnswers) {
    const std::string success = "Command execution successfully completed";
    for (int round = 0; round < 4; ++round) {
        auto set = StartQe(proxy_node_, prx_, RemoteWords({".DEMO_APP", "SET", "PROCESS", "LOG", "D"}), "set.txt");
        auto report = StartQe(proxy_node_, prx_, RemoteWords({"REPORT", "PARAMETERS", "INCLUDE", "ALL"}), "report.txt");
        int set_exit = -1, report_exit = -1;
        const std::string set_out = QeOutput(proxy_node_, *set, "set.txt", &set_exit);
        const std::string report_out = QeOutput(proxy_node_, *report, "report.txt", &report_exit);
        EXPECT_NE(set_out.find(success), std::string::npos) << round << "\n" << set_out << "beside:\n" << report_out;
        EXPECT_EQ(set_exit, 0) << set_out;
        EXPECT_EQ(report_exit, 0) << report_out;
    }
    for (int round = 0; round < 4; ++round) {
        auto show = StartQe(proxy_node_, prx_, RemoteWords({"SHOW", "PROCESS"}), "show.txt");
        usleep(50000);
        auto set = StartQe(proxy_node_, prx_, RemoteWords({".DEMO_APP", "SET", "PROCESS", "LOG", "W"}), "set.txt");
        int show_exit = -1, set_exit = -1;
        const std::string show_out = QeOutput(proxy_node_, *show, "show.txt", &show_exit);
        const std::string set_out = QeOutput(proxy_node_, *set, "set.txt", &set_exit);
        EXPECT_NE(show_out.find("Error:"), std::string::npos) << show_out;
        EXPECT_EQ(show_out.find(success), std::string::npos) << round << "\n" << show_out << "beside:\n" << set_out;
        EXPECT_NE(show_exit, 0) << show_out;
        EXPECT_NE(set_out.find(success), std::string::npos) << round << "\n" << set_out;
        EXPECT_EQ(set_exit, 0) << set_out;
    }
}

// An application that sends an event every `period_ms` while the proxy is
// stopped by TERMINATE PROCESS and a new one starts on the same port: every
// event the application's node accepted reaches one of the two proxies.
// With `hold_agent` the agent is stopped (SIGSTOP) through the proxy's end
// and woken 2 s after it: it reads the event-off and the end of the
// connection before it takes more events, so those stored meanwhile wait on
// the node for the next proxy.
void TwoNodeTest::ExpectNoEventLostWhenTheProxyIsTerminated(int period_ms, bool hold_agent) {
    StartProxyNode();
    StartAgentNode();
    ASSERT_TRUE(AgentListed("Connected")) << Diagnostics();
    StartStream(period_ms);
    ExpectStreamArrivesAt(prx_);

    if (hold_agent) agent_->signal(SIGSTOP);
    const std::string out = Qe(proxy_node_, prx_, {"ZEP_PROXY", "TERMINATE", "PROCESS"});
    EXPECT_NE(out.find("ZEP_PROXY terminating as requested"), std::string::npos) << out;
    const bool ended = Eventually([&] { return proxy_->exit_code() != -1; });
    if (hold_agent) {
        usleep(2000000);
        agent_->signal(SIGCONT);
    }
    ASSERT_TRUE(ended) << Diagnostics();
    EXPECT_EQ(proxy_->exit_code(), 0) << Diagnostics();
    ASSERT_TRUE(Eventually([&] {
        return agent_node_.log(agt_, "zep_agent").find("Disconnected from proxy") != std::string::npos;
    })) << Diagnostics();
    proxy_ = StartProxy(port_);
    ASSERT_TRUE(AgentListed("Connected")) << Diagnostics();
    ExpectStreamArrivesAt(prx_);
    ExpectNoEventLost({prx_});
}

TEST_F(TwoNodeTest, NoAcceptedEventIsLostWhenTheProxyIsTerminated) {
    ExpectNoEventLostWhenTheProxyIsTerminated(200, false);
}

TEST_F(TwoNodeTest, NoAcceptedEventIsLostWhenTheAgentSleepsThroughTheProxysEnd) {
    ExpectNoEventLostWhenTheProxyIsTerminated(100, true);
}

// Commands that end before their target answers while the stream sends
// its events: `command` (ending in HOLD, to which the test adds the file
// that lets the held command end) is run with the command tool on `node`
// in `app`, interrupted twice with SIGINT, and once its wait times out.
// The tool withdraws each command, and every event the stream's node
// accepted meanwhile still reaches the proxy node's monitor.
void TwoNodeTest::ExpectNoEventLostWhenCommandsEndEarly(const NodeDir& node, const std::string& app,
                                                        const std::vector<std::string>& command) {
    struct Ending {
        const char* name;
        bool interrupt;
        const char* answer;
    };
    const Ending endings[] = {
        {"interrupted", true, "Error: interrupted while waiting for"},
        {"timed out", false, "Error: timeout after 3 seconds while waiting for"},
        {"interrupted again", true, "Error: interrupted while waiting for"},
    };
    int round = 0;
    for (const Ending& ending : endings) {
        const std::string release = "release" + std::to_string(++round);
        std::vector<std::string> words{"-ti", ending.interrupt ? "20" : "3"};
        words.insert(words.end(), command.begin(), command.end());
        words.push_back(node.dir.path(release));
        const std::unique_ptr<Program> qe = StartQe(node, app, words, "held.txt");
        if (ending.interrupt) {
            ASSERT_TRUE(Eventually([&] { return catches_interrupt(qe->pid()); })) << ending.name;
            // Events the stream sends while the command is held.
            const size_t before = AcceptedEvents().size();
            ASSERT_TRUE(Eventually([&] { return AcceptedEvents().size() >= before + 5; })) << ending.name;
            qe->signal(SIGINT);
        }
        int exit_code = -1;
        const std::string out = QeOutput(node, *qe, "held.txt", &exit_code);
        EXPECT_NE(out.find(ending.answer), std::string::npos) << ending.name << ":\n" << out;
        EXPECT_NE(exit_code, 0) << ending.name << ":\n" << out;
        // The held command ends on its node, answering no one.
        node.dir.write(release, "");
    }
    ExpectStreamArrivesAt(prx_);
    ExpectNoEventLost({prx_});
}

TEST_F(TwoNodeTest, NoAcceptedEventIsLostWhenRemoteCommandsEndEarly) {
    StartProxyNode();
    StartAgentNode();
    ASSERT_TRUE(AgentListed("Connected")) << Diagnostics();
    StartStream(100);
    ExpectStreamArrivesAt(prx_);
    ExpectNoEventLostWhenCommandsEndEarly(
        proxy_node_, prx_, {"ZEP_PROXY", "ON", "NODE1", "COMMAND", "-APP", acc_, "-INST", "*", "ACC_ZAPP", "HOLD"});
}

// The same on one node: the stream's own command thread holds the command
// while its other thread goes on sending events.
TEST_F(TwoNodeTest, NoAcceptedEventIsLostWhenLocalCommandsEndEarly) {
    Start({bin("qe"), "-monitor"}, proxy_node_, "monitor.txt", proxy_node_.env(prx_));
    StartStreamOn(proxy_node_, prx_, 50);
    ExpectStreamArrivesAt(prx_);
    ExpectNoEventLostWhenCommandsEndEarly(proxy_node_, prx_, {"ACC_ZSEQ", "HOLD"});
}

// A short job run again at once, before the monitor's next pass has read
// the events of the run before: each run's events reach the monitor, each
// reported with the process id of the run that sent it (the monitor's
// event trace shows the whole event).
TEST_F(TwoNodeTest, AJobRunAgainAtOnceKeepsTheEventsOfItsPreviousRun) {
    Start({bin("qe"), "-monitor"}, proxy_node_, "monitor.txt", proxy_node_.env(prx_, {{"QEV_DEBUG", "EVENTS"}}));
    ASSERT_TRUE(Eventually([&] {
        return Qe(proxy_node_, prx_, {".QEV_MONITOR", "SHOW", "PROCESS"}).find("Running") != std::string::npos;
    }));
    constexpr int kRuns = 4;
    constexpr int kEvents = 5;
    std::vector<int> pids;
    for (int run = 0; run < kRuns; ++run) {
        // The limit of unread events is no matter here: every event is stored.
        Program job({bin("qe_zep_probe"), "burst", "ACC_ZJOB", std::to_string(kEvents), "30"},
                    proxy_node_.dir.path("job.txt"), proxy_node_.env(prx_, {{"QEV_MAX_EVENTS", "100"}}));
        pids.push_back(job.pid());
        ASSERT_TRUE(corvane_test::wait_until([&] { return job.exit_code() != -1; }));
        EXPECT_EQ(job.exit_code(), 0);
    }
    const std::string sent = read_file(proxy_node_.dir.path("job.txt"));
    ASSERT_EQ(std::count_if(pids.begin(), pids.end(), [](int pid) { return pid <= 0; }), 0);
    // Every event reported, once, as sent by its own run.
    const std::regex reported(R"(pid-(\d+);.*burst event (\d+) of run (\d+))");
    std::map<std::pair<int, int>, int> seen;  // (run's pid, event) -> times reported
    std::string wrong;
    const auto all_reported = [&] {
        seen.clear();
        wrong.clear();
        for (const std::string& line : corvane_test::output_lines(proxy_node_.log(prx_, "qev_monitor"))) {
            if (line.find("Calling SendEventToEMS") == std::string::npos) continue;
            std::smatch m;
            if (!std::regex_search(line, m, reported)) continue;
            if (m[1] != m[3]) wrong += "\n" + line;
            ++seen[{std::stoi(m[3]), std::stoi(m[2])}];
        }
        return seen.size() == static_cast<size_t>(kRuns * kEvents);
    };
    EXPECT_TRUE(Eventually(all_reported, 5000)) << sent << "\nmonitor log:\n" << proxy_node_.log(prx_, "qev_monitor");
    for (int pid : pids)
        for (int event = 1; event <= kEvents; ++event)
            EXPECT_EQ((seen[{pid, event}]), 1) << "run " << pid << " event " << event << "\n" << sent;
    EXPECT_EQ(sent.find("refused"), std::string::npos) << sent;
    EXPECT_EQ(wrong, "") << "reported as another run's";
}

// A remote command waiting while its proxy ends ends as a command whose
// target ends on the node itself does: within moments, naming the process,
// with the same status; whether or not a new proxy has taken the ended
// proxy's record meanwhile.
TEST_F(TwoNodeTest, RemoteCommandWaitingWhileItsProxyEndsSaysSo) {
    StartProxyNode();
    StartAgentNode();
    ASSERT_TRUE(AgentListed("Connected")) << Diagnostics();

    // On the node: the target of a waiting command is killed.
    Program& target = Start({bin("qe_zep_probe"), "target", "ACC_ZEND"}, agent_node_, "zend.txt", agent_node_.env(acc_));
    ASSERT_TRUE(Eventually([&] { return read_file(agent_node_.dir.path("zend.txt")).find("READY") != std::string::npos; }));
    const std::unique_ptr<Program> local =
        StartQe(agent_node_, acc_, {"ACC_ZEND", "HOLD", agent_node_.dir.path("never")}, "local.txt");
    ASSERT_TRUE(Eventually([&] { return catches_interrupt(local->pid()); }));
    target.signal(SIGKILL);
    int local_exit = -1;
    const std::string local_out = QeOutput(agent_node_, *local, "local.txt", &local_exit);
    ASSERT_NE(local_out.find("Error: process ACC_ZEND ended before the command completed"), std::string::npos)
        << local_out;

    for (const bool new_proxy : {true, false}) {
        const std::string release = agent_node_.dir.path(new_proxy ? "release_new" : "release_none");
        const std::unique_ptr<Program> remote = StartQe(
            proxy_node_, prx_,
            {"ZEP_PROXY", "ON", "NODE1", "COMMAND", "-APP", acc_, "-INST", "*", "ACC_ZAPP", "HOLD", release},
            "remote.txt");
        ASSERT_TRUE(Eventually([&] {
            return read_file(proxy_node_.dir.path("remote.txt")).find("Sent command") != std::string::npos;
        })) << Diagnostics();
        Qe(proxy_node_, prx_, {"ZEP_PROXY", "TERMINATE", "PROCESS"});
        ASSERT_TRUE(Eventually([&] { return proxy_->exit_code() != -1; })) << Diagnostics();
        const auto proxy_ended = std::chrono::steady_clock::now();
        if (new_proxy) proxy_ = StartProxy(port_);
        int remote_exit = -1;
        const std::string out = QeOutput(proxy_node_, *remote, "remote.txt", &remote_exit);
        const auto took = std::chrono::steady_clock::now() - proxy_ended;
        EXPECT_NE(out.find("Error: process ZEP_PROXY ended before the command completed"), std::string::npos)
            << "new proxy " << new_proxy << ":\n" << out;
        EXPECT_EQ(remote_exit, local_exit) << "new proxy " << new_proxy << ":\n" << out;
        // The answer of the command held before is not this one's.
        EXPECT_EQ(out.find("held"), std::string::npos) << "new proxy " << new_proxy << ":\n" << out;
        EXPECT_LT(took, std::chrono::seconds(4))
            << "new proxy " << new_proxy << ": "
            << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms\n" << out;
        agent_node_.dir.write(new_proxy ? "release_new" : "release_none", "");
        if (new_proxy) {
            ASSERT_TRUE(AgentListed("Connected")) << Diagnostics();
        }
    }
}

// A remote command whose target ends on the agent's node while it holds the
// command fails within moments, naming the process as the command tool on
// the node names it, whether the target is killed or ends on a signal it
// handles.
TEST_F(TwoNodeTest, RemoteCommandWhoseTargetEndsOnTheAgentsNodeSaysSoPromptly) {
    proxy_node_.InstallStatusTexts();
    StartProxyNode();
    StartAgentNode();
    ASSERT_TRUE(AgentListed("Connected")) << Diagnostics();
    struct Case {
        const char* target;
        int signal;
    } cases[] = {{"ACC_ZKILL", SIGKILL}, {"ACC_ZTERM", SIGTERM}};
    for (const Case& c : cases) {
        const std::string out_file = std::string(c.target) + ".txt";
        Program& target = Start({bin("qe_zep_probe"), "target", c.target}, agent_node_, out_file, agent_node_.env(acc_));
        ASSERT_TRUE(Eventually([&] { return read_file(agent_node_.dir.path(out_file)).find("READY") != std::string::npos; }));
        const std::unique_ptr<Program> remote = StartQe(
            proxy_node_, prx_,
            {"ZEP_PROXY", "ON", "NODE1", "COMMAND", "-APP", acc_, "-INST", "*", c.target, "HOLD",
             agent_node_.dir.path("never")},
            "remote.txt");
        // The target holds the command once a second one finds it busy.
        ASSERT_TRUE(Eventually([&] {
            return Qe(agent_node_, acc_, {c.target, "SHOW", "MARK"}).find("already executing a command") !=
                   std::string::npos;
        })) << c.target << Diagnostics();
        target.signal(c.signal);
        const auto killed = std::chrono::steady_clock::now();
        int remote_exit = -1;
        const std::string out = QeOutput(proxy_node_, *remote, "remote.txt", &remote_exit);
        const auto took = std::chrono::steady_clock::now() - killed;
        EXPECT_NE(out.find("Error: process " + std::string(c.target) + " ended before the command completed"),
                  std::string::npos)
            << c.target << ":\n" << out;
        EXPECT_NE(out.find("The remote command failed"), std::string::npos) << c.target << ":\n" << out;
        EXPECT_EQ(out.find("Timeout"), std::string::npos) << c.target << ":\n" << out;
        EXPECT_NE(remote_exit, 0) << out;
        EXPECT_LT(took, std::chrono::seconds(10))
            << c.target << ": " << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms\n"
            << out;
        // The agent serves the next command as before.
        EXPECT_NE(RemoteCommand().find("mark of ACC_ZAPP"), std::string::npos) << Diagnostics();
    }
}

// A command still held on the agent's node when its proxy ended is answered
// there later: that answer reaches no command of the proxy that took over,
// not even one that the new proxy sent as the first of its own.
TEST_F(TwoNodeTest, AnswerOfACommandOfAnEndedProxyReachesNoLaterCommand) {
    StartProxyNode();
    StartAgentNode();
    Start({bin("qe_zep_probe"), "target", "ACC_ZTWO"}, agent_node_, "ztwo.txt", agent_node_.env(acc_));
    ASSERT_TRUE(AgentListed("Connected")) << Diagnostics();
    const auto remote_hold = [&](const std::string& target, const std::string& release, const std::string& out) {
        std::unique_ptr<Program> qe =
            StartQe(proxy_node_, prx_,
                    {"ZEP_PROXY", "ON", "NODE1", "COMMAND", "-APP", acc_, "-INST", "*", target, "HOLD",
                     agent_node_.dir.path(release)},
                    out);
        EXPECT_TRUE(Eventually([&] {
            return read_file(proxy_node_.dir.path(out)).find("Sent command") != std::string::npos;
        })) << Diagnostics();
        return qe;
    };
    const std::unique_ptr<Program> old = remote_hold("ACC_ZAPP", "release_old", "old.txt");
    Qe(proxy_node_, prx_, {"ZEP_PROXY", "TERMINATE", "PROCESS"});
    ASSERT_TRUE(Eventually([&] { return proxy_->exit_code() != -1; })) << Diagnostics();
    proxy_ = StartProxy(port_);
    ASSERT_TRUE(AgentListed("Connected")) << Diagnostics();
    QeOutput(proxy_node_, *old, "old.txt");

    const std::unique_ptr<Program> later = remote_hold("ACC_ZTWO", "release_later", "later.txt");
    agent_node_.dir.write("release_old", "");
    // The old command's answer reaches the new proxy, which drops it, or
    // (the fault) gives it to the later command.
    EXPECT_TRUE(Eventually([&] {
        return proxy_node_.log(prx_, "zep_proxy").find("held from node: NODE1") != std::string::npos ||
               read_file(proxy_node_.dir.path("later.txt")).find("held") != std::string::npos;
    })) << Diagnostics();
    EXPECT_EQ(later->exit_code(), -1) << read_file(proxy_node_.dir.path("later.txt")) << Diagnostics();
    agent_node_.dir.write("release_later", "");
    int exit_code = -1;
    const std::string out = QeOutput(proxy_node_, *later, "later.txt", &exit_code);
    EXPECT_EQ(exit_code, 0) << out;
    const std::vector<std::string> lines = corvane_test::output_lines(out);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "held"), 1) << out;
}

// The same stream while the agent is switched to its standby proxy and back
// (SWITCH PROXY twice): every accepted event reaches one of the proxies.
TEST_F(TwoNodeTest, NoAcceptedEventIsLostWhenTheAgentSwitchesProxies) {
    StartProxyNode();
    Start({bin("qe"), "-monitor"}, proxy_node_, "monitor2.txt", proxy_node_.env(prs_));
    std::unique_ptr<Program> standby = StartProxyIn(prs_, standby_port_);
    const auto listed_at = [&](const std::string& app) {
        return Eventually([&] {
            const std::string list = Qe(proxy_node_, app, {"ZEP_PROXY", "LIST", "AGENTS", "OPTION", "(BRIEF,PATROL)"});
            return list.find("NODE1#Connected#") != std::string::npos;
        });
    };
    StartAgentNode({"-proxy_standby", "127.0.0.1", "-port_standby", std::to_string(standby_port_)},
                   {{"ZEP_AGENT_CONNECT_RETRIES", "1"}});
    ASSERT_TRUE(listed_at(prx_)) << Diagnostics();
    StartStream(20);
    ExpectStreamArrivesAt(prx_);

    Qe(agent_node_, agt_, {"ZEP_AGENT", "SWITCH", "PROXY"});
    ASSERT_TRUE(listed_at(prs_)) << Diagnostics() << "\nstandby proxy log:\n" << proxy_node_.log(prs_, "zep_proxy");
    ExpectStreamArrivesAt(prs_);
    Qe(agent_node_, agt_, {"ZEP_AGENT", "SWITCH", "PROXY"});
    ASSERT_TRUE(listed_at(prx_)) << Diagnostics();
    ExpectStreamArrivesAt(prx_);
    ExpectNoEventLost({prx_, prs_});
}
}  // namespace

namespace {

// An agent of the older protocol sends an event as service 100: the proxy
// inserts it with the node path, process id and domain of its fields.
TEST_F(TwoNodeTest, OldFormatEventBecomesAnEventAtTheProxy) {
    ASSERT_EQ(tcp_layer_start(), 0);
    Start({bin("qe"), "-monitor"}, proxy_node_, "monitor.txt", proxy_node_.env(prx_));
    proxy_ = std::make_unique<Program>(
        std::vector<std::string>{bin("zep"), "-runas", "proxy", "-app", prx_, "-port", std::to_string(port_)},
        proxy_node_.dir.path("proxy.txt"), proxy_node_.env(prx_, {{"ZEP_TRACE", "PROTOCOL"}}));
    ASSERT_TRUE(Eventually([&] {
        return Qe(proxy_node_, prx_, {"ZEP_PROXY", "LIST", "AGENTS"}).find("No agents are currently connected!") !=
               std::string::npos;
    }));
    // The monitor opens the MIB's event gate before it runs; an event the
    // proxy inserts before then is refused (gate closed) and never logged.
    ASSERT_TRUE(Eventually([&] {
        return proxy_node_.log(prx_, "qev_monitor").find("changed mode from Startup to Running") != std::string::npos;
    })) << Diagnostics();
    {
        zep_test::RawPeer peer(port_);
        ZepMessage hello;
        hello.set_service(kZepUpdateNodeNameConnect);
        hello.add_string(kFldNodeSource, "OLDNODE");
        hello.add_int(kFldAgentVersion, 1);
        peer.write(zep_test::wire_frame(1, std::string(hello.text(), hello.length())));
        ZepMessage old;
        old.set_service(kZepOldEvent);
        old.add_string(kFldEventText, "old agent speaking");
        old.add_string(kFldEventClass, "QEV_WARNING");
        old.add_string(kFldEventSeverity, "W");
        old.add_string(kFldEventCatalogue, "OLD_EVENTS");
        old.add_string(kFldEventArgs, "1234\t7\t0\tx");
        old.add_string(kFldEventOrigin, "@@@@DOM.APP.SUB.PROC.2");
        peer.write(zep_test::wire_frame(1, std::string(old.text(), old.length())));
        EXPECT_TRUE(Eventually([&] {
            return proxy_node_.log(prx_, "qev_monitor").find("old agent speaking") != std::string::npos;
        })) << Diagnostics();
    }
    const std::string monitor = proxy_node_.log(prx_, "qev_monitor");
    EXPECT_NE(monitor.find("APP.SUB.PROC.2"), std::string::npos) << monitor;
    const std::string proxy = proxy_node_.log(prx_, "zep_proxy");
    const size_t at = proxy.find("==> Received Event --");
    ASSERT_NE(at, std::string::npos) << proxy;
    const std::string received = proxy.substr(at, proxy.find('\n', at) - at);
    EXPECT_NE(received.find("1234"), std::string::npos) << received;
    EXPECT_NE(received.find("DOM"), std::string::npos) << received;
    tcp_layer_end();
}

// Two real agents on one host (one address) started together are each
// Connected under their own node name and counted once each; after the
// proxy is killed and started again both come back the same way.
TEST_F(TwoNodeTest, TwoAgentsOfOneAddressAreBothConnectedAlsoAfterAProxyRestart) {
    StartProxyNode();
    StartAgentOn(agent_node_, "NODE1", agent_);
    StartAgentOn(agent_node2_, "NODE2", agent2_);
    ASSERT_TRUE(AgentListed("Connected", "NODE1")) << Diagnostics();
    ASSERT_TRUE(AgentListed("Connected", "NODE2")) << Diagnostics();
    EXPECT_TRUE(Eventually([&] { return ProxyParameter("ZEP_PRX_AGENTS_CONNECTED") == 2; })) << Diagnostics();

    proxy_->signal(SIGKILL);
    ASSERT_TRUE(Eventually([&] { return proxy_->exit_code() != -1; }));
    proxy_ = StartProxy(port_);
    ASSERT_TRUE(AgentListed("Connected", "NODE1")) << Diagnostics();
    ASSERT_TRUE(AgentListed("Connected", "NODE2")) << Diagnostics();
    EXPECT_TRUE(Eventually([&] { return ProxyParameter("ZEP_PRX_AGENTS_CONNECTED") == 2; })) << Diagnostics();
    const std::string proxy = proxy_node_.log(prx_, "zep_proxy");
    EXPECT_EQ(proxy.find("belongs to another connection"), std::string::npos) << Diagnostics();
    EXPECT_EQ(proxy.find("Could not find information about agent"), std::string::npos) << Diagnostics();
}

// A real agent whose node name is held by an agent at another address is
// told so (701 with the reason), logs it, and connects again by itself; it
// gets the name once the holder is gone.
TEST_F(TwoNodeTest, RefusedAgentConnectsAgainAndGetsItsNameLater) {
    ASSERT_EQ(tcp_layer_start(), 0);
    StartProxyNode();
    {
        zep_test::RawPeer holder(port_, "127.0.0.2");
        ZepMessage hello;
        hello.set_service(kZepUpdateNodeNameConnect);
        hello.add_string(kFldNodeSource, "NODE1");
        hello.add_int(kFldAgentVersion, 4);
        holder.write(zep_test::wire_frame(4, "60"));
        holder.write(zep_test::wire_frame(1, std::string(hello.text(), hello.length())));
        ASSERT_TRUE(Eventually([&] {
            return proxy_node_.log(prx_, "zep_proxy").find("Got updateNode message from agent: NODE1") !=
                   std::string::npos;
        })) << Diagnostics();
        StartAgentNode();
        const auto refusals = [&] {
            const std::string log = agent_node_.log(agt_, "zep_agent");
            size_t n = 0;
            for (size_t at = log.find("reason: node name NODE1 is in use"); at != std::string::npos;
                 at = log.find("reason: node name NODE1 is in use", at + 1))
                ++n;
            return n;
        };
        // Refused, and refused again on its own next attempt.
        EXPECT_TRUE(Eventually([&] { return refusals() >= 2; }, 40000)) << Diagnostics();
    }
    ASSERT_TRUE(AgentListed("Connected")) << Diagnostics();
    EXPECT_TRUE(EventReachesProxyNode()) << Diagnostics();
    tcp_layer_end();
}

}  // namespace
