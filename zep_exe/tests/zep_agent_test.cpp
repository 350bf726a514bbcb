// The agent program against a fake proxy on loopback: announcing itself,
// running the proxy's commands against a node's application, forwarding
// events (filtered, and without losses across a proxy restart), the
// protocol's refusals, the operator commands, the standby proxy and the
// orderly end.
#include "tests/support/reserved_port.h"
#include "zep_exe/tests/zep_agent_fixture.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <thread>

namespace {

using namespace zep_agent_test;
using corvane_test::read_file;

class AgentTest : public zep_test::NetTest {
  protected:
    void SetUp() override {
        zep_test::NetTest::SetUp();
        install_.write("registry.reg", "Windows Registry Editor Version 5.00\n");
        install_.set_env("QEV_LOG_DIR", install_.path("log"));
        install_.set_env("QEV_LOG_TO_STDOUT", "FALSE");
        install_.set_env("QEV_LOG_ALWAYS_CREATE", "TRUE");
        install_.set_env("QEV_LOG_FLUSH_INT", "0");
        unsetenv("QEV_APPL_INSTANCE");
        unsetenv("QEV_EVENT_FILTER");
        unsetenv("ZEP_TRACE");
        // Distinct names keep tests that run side by side apart; application
        // names have at most 7 characters.
        const std::string tag = std::to_string(getpid() % 10000);
        agent_app_ = "AGT" + tag;
        acc_app_ = "ACC" + tag;
        install_.set_env("ZEP_AGENT_NODE_NAME", "NODE1");
        install_.set_env("ZEP_AGENT_RECONNECT_TIME", "2");
        install_.set_env("ZEP_AGENT_EVENT_POLL_INTERVAL", "200");
    }
    void TearDown() override {
        programs_.clear();
        zep_test::NetTest::TearDown();
    }

    Program& Start(const std::vector<std::string>& args, const std::string& out,
                   const std::vector<std::pair<std::string, std::string>>& env) {
        programs_.push_back(std::make_unique<Program>(args, install_.path(out), env));
        return *programs_.back();
    }
    Program& StartAgent(int port, std::vector<std::string> extra = {}) {
        std::vector<std::string> args{
            bin("zep"), "-runas", "agent", "-app", agent_app_, "-proxy", "127.0.0.1", "-port", std::to_string(port)};
        args.insert(args.end(), extra.begin(), extra.end());
        return Start(args, "agent.txt", {{"QEV_APPL_NAME", agent_app_}});
    }
    // A probe process of the node's application that answers SHOW MARK
    // and raises an event on SEND EVENT.
    Program& StartTarget(const std::string& name, const std::string& app) {
        return Start({bin("qe_zep_probe"), "target", name}, "target.txt", {{"QEV_APPL_NAME", app}});
    }
    // The monitor of the node's application, reporting to the agent.
    Program& StartMonitor() {
        return Start({bin("qe"), "-monitor"}, "monitor.txt",
                     {{"QEV_APPL_NAME", acc_app_},
                      {"QEV_MONITOR_CONNECTION", "ZEP"},
                      {"QEV_ZEP_APPL_NAME", agent_app_},
                      {"QEV_LOG_TO_STDOUT", "FALSE"}});
    }
    // The command tool started with its output in qe.txt (emptied first);
    // it prints each answer as it comes.
    std::unique_ptr<Program> StartQe(const std::string& app, const std::vector<std::string>& words) {
        const std::string out = install_.path("qe.txt");
        std::remove(out.c_str());
        std::vector<std::string> args{bin("qe"), "-app", app};
        args.insert(args.end(), words.begin(), words.end());
        return std::make_unique<Program>(args, out, std::vector<std::pair<std::string, std::string>>{
                                                        {"QEV_LOG_TO_STDOUT", "FALSE"}});
    }
    // The command tool's output, the fake proxies served meanwhile.
    std::string Qe(const std::string& app, const std::vector<std::string>& words) {
        std::unique_ptr<Program> qe = StartQe(app, words);
        EXPECT_TRUE(pump_until([&] { return qe->exit_code() != -1; }));
        return read_file(install_.path("qe.txt"));
    }
    // The agent's output with the log's continuation lines joined to the
    // line they continue.
    std::string AgentOut() {
        // The log file is written at once; standard output may be buffered.
        std::string text;
        for (const auto& entry : std::filesystem::directory_iterator(install_.path("log")))
            if (entry.path().filename().string().find("_zep_agent_") != std::string::npos)
                text = corvane_test::read_log_joined(entry.path().string());
        if (text.empty()) text = corvane_test::read_log_joined(install_.path("agent.txt"));
        return text;
    }
    // The log of the node's probe application ACC_ZAPP.
    std::string TargetLog() {
        for (const auto& entry : std::filesystem::directory_iterator(install_.path("log")))
            if (entry.path().filename().string().find("_acc_zapp_") != std::string::npos)
                return corvane_test::read_log_joined(entry.path().string());
        return "";
    }
    // ACC_ZAPP sends one event. True when the application was told that its
    // MIB took it: the last word of its log on forwarding is not a refusal,
    // neither the closed gate's nor that of an overflow (more events since
    // the agent's last pass than the MIB holds for it, as while the proxy
    // is away and the monitor has not yet closed the gate).
    bool SendProbeEvent() {
        Qe(acc_app_, {"ACC_ZAPP", "SEND", "EVENT"});
        const std::string log = TargetLog();
        auto last = [&](const char* text) {
            const size_t at = log.rfind(text);
            return at == std::string::npos ? -1 : static_cast<int64_t>(at);
        };
        const int64_t refused =
            std::max(last("Messages not forwarded to EMS"), last("Failed to insert event in MIB"));
        return refused < 0 || last("Message successfully forwarded") > refused;
    }
    testing::AssertionResult AgentLogged(const std::string& text, int ms = corvane_test::kHangMs) {
        if (pump_until([&] { return AgentOut().find(text) != std::string::npos; }, ms))
            return testing::AssertionSuccess();
        return testing::AssertionFailure() << "not in the agent's log: " << text << "\n" << AgentOut();
    }
    // Starts the agent and waits for its announcement at the proxy.
    Program& ConnectedAgent(FakeProxy& proxy, std::vector<std::string> extra = {}) {
        Program& agent = StartAgent(proxy.bound_port(), extra);
        EXPECT_TRUE(pump_until([&] { return proxy.Count(kZepUpdateNodeNameConnect) >= 1; })) << AgentOut();
        return agent;
    }
    // Ends the agent with TERMINATE PROCESS. Its exit code is the status of
    // its first connect: 0, or 255 (-1) when that failed.
    void Terminate(Program& agent, int expected_code = 0) {
        std::string out = Qe(agent_app_, {"ZEP_AGENT", "TERMINATE", "PROCESS"});
        EXPECT_NE(out.find("ZEP_AGENT terminating as requested"), std::string::npos) << out;
        EXPECT_TRUE(pump_until([&] { return agent.exit_code() != -1; })) << AgentOut();
        EXPECT_EQ(agent.exit_code(), expected_code) << AgentOut();
    }

    corvane_test::TempInstallation install_{{"log"}};
    std::string agent_app_, acc_app_;
    std::vector<std::unique_ptr<Program>> programs_;
};

TEST_F(AgentTest, AnnouncesItselfAnswersOperatorsAndEndsOnTerminate) {
    FakeProxy proxy;
    ASSERT_EQ(proxy.init_cnx(), 0);
    Program& agent = ConnectedAgent(proxy);
    const Received& hello = proxy.received.front();
    EXPECT_EQ(hello.service, kZepUpdateNodeNameConnect);
    EXPECT_EQ(hello.str(kFldNodeSource), "NODE1");
    EXPECT_EQ(hello.ints.at(kFldAgentVersion), 4);
    EXPECT_TRUE(AgentLogged("Connected to proxy (127.0.0.1) on port (" + std::to_string(proxy.bound_port()) + ")"));

    struct Case {
        std::vector<std::string> command;
        std::vector<std::string> lines;
    } cases[] = {
        {{"SHOW", "PROXY"}, {"Connected to proxy (127.0.0.1) on port (" + std::to_string(proxy.bound_port()) + ")"}},
        {{"STOP", "PROCESS"}, {"Error: ZEP_AGENT terminates only with TERMINATE PROCESS"}},
        {{"SHOW", "COMMANDS"},
         {"CONNECT PROXY             -- Connects to the Proxy.",
          "SHOW APPLICATIONS         -- Shows information about connected applications",
          "TEST EVENT                -- Sends a test event to the Proxy."}},
        {{"TEST", "EVENT"}, {"Sending a test event to proxy..."}},
        {{"REFRESH", "FILTER"},
         {"Reading filter file for event classes to suppress", "Successfully read 0 event classes"}},
        {{"CONNECT", "PROXY"}, {"Error: Already connected to the proxy (127.0.0.1), on port ("}},
        {{"SHOW", "VERSION"}, {}},  // the runtime's default table answers
    };
    for (const Case& c : cases) {
        std::vector<std::string> words{"ZEP_AGENT"};
        words.insert(words.end(), c.command.begin(), c.command.end());
        const std::string out = Qe(agent_app_, words);
        SCOPED_TRACE(out);
        for (const std::string& line : c.lines) EXPECT_NE(out.find(line), std::string::npos) << line;
    }
    // SHOW APPLICATIONS answers the applications first, then the commands
    // and the proxy; none of it goes to the agent's log instead.
    const std::string shown = Qe(agent_app_, {"ZEP_AGENT", "SHOW", "APPLICATIONS"});
    const size_t listed = shown.find("Connected applications:\nApplication index=0, name=" + agent_app_ + ", instance=");
    EXPECT_NE(listed, std::string::npos) << shown;
    EXPECT_LT(listed, shown.find("No executing commands!")) << shown;
    EXPECT_LT(listed, shown.find("Connected to proxy (127.0.0.1)")) << shown;
    EXPECT_EQ(AgentOut().find("Connected applications:"), std::string::npos) << AgentOut();
    ASSERT_TRUE(pump_until([&] { return proxy.EventsWith("This is only a test event") == 1; }));
    const EventObject test = proxy.Events().back();
    EXPECT_STREQ(test.OriginNode().CStr(), "NODE1");
    EXPECT_STREQ(test.ProcName().CStr(), "QEV_NORMAL");
    EXPECT_EQ(test.pid, 123);

    Terminate(agent);
    EXPECT_EQ(proxy.Count(kZepAgentDisconnecting), 1);
    EXPECT_NE(AgentOut().find("Agent got AgentDisconnecting acknowledge, disconnecting."), std::string::npos);
}

TEST_F(AgentTest, RunsTheProxysCommandsAndReturnsEveryResponsePart) {
    FakeProxy proxy;
    ASSERT_EQ(proxy.init_cnx(), 0);
    // The agent's own application: no monitor needed to announce it.
    StartTarget("ACC_ZAPP", agent_app_);
    Program& agent = ConnectedAgent(proxy);
    ASSERT_TRUE(AgentLogged("Connected to proxy"));
    ASSERT_TRUE(pump_until([&] { return read_file(install_.path("target.txt")).find("READY") != std::string::npos; }));

    struct Case {
        std::string command;
        int32_t consumer;
        std::string first_response;
    } cases[] = {
        {"-APP " + agent_app_ + " -INST * ACC_ZAPP SHOW MARK", 1001, "mark of ACC_ZAPP"},
        {"-APP NOSUCH -INST * .* SHOW PROCESS", 1002, "Error: Failed to interpret the -APPLICATION"},
        // An executor the agent runs itself that answers through the MIB layer.
        {"-APP " + agent_app_ + " -INST * . . SHOW MIBSTATUS", 1003, "Connected to MIB " + agent_app_ + "_MIB_"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        proxy.received.clear();
        ASSERT_TRUE(proxy.Command(c.command, c.consumer));
        // Response pieces arrive until the one that carries the last-piece field (602).
        ASSERT_TRUE(pump_until([&] {
            for (const Received& r : proxy.received)
                if (r.service == kZepCommandResponse && r.has(kFldLastPart)) return true;
            return false;
        })) << AgentOut();
        std::vector<Received> parts;
        for (const Received& r : proxy.received)
            if (r.service == kZepCommandResponse) parts.push_back(r);
        ASSERT_GE(parts.size(), 2u);
        EXPECT_EQ(parts.front().str(kFldCmdResponse).rfind(c.first_response, 0), 0u)
            << parts.front().str(kFldCmdResponse);
        for (const Received& r : parts) EXPECT_EQ(r.ints.at(kFldConsumerId), c.consumer);
        for (size_t i = 0; i + 1 < parts.size(); ++i) EXPECT_TRUE(parts[i].has(kFldMoreParts));
        EXPECT_TRUE(parts.back().has(kFldLastPart));
    }
    Terminate(agent);
}

// Messages the agent refuses: each logs its line and the agent goes on.
TEST_F(AgentTest, RefusesMalformedMessagesAndGoesOn) {
    FakeProxy proxy;
    ASSERT_EQ(proxy.init_cnx(), 0);
    Program& agent = ConnectedAgent(proxy);
    ZepMessage no_command;
    no_command.set_service(kZepCommand);
    no_command.add_int(kFldConsumerId, 5);
    ZepMessage no_consumer;
    no_consumer.set_service(kZepCommand);
    no_consumer.add_string(kFldCommand, "SHOW VERSION");
    ZepMessage unknown;
    unknown.set_service(999);
    ZepMessage refresh;
    refresh.set_service(kZepRefreshView);
    struct Case {
        std::string payload;
        std::string line;
    } cases[] = {
        {"2;502;0;", "Recevied message of wrong protocol version (2), message discared!"},
        {"1;x;0;", "Recevied message with invalid service id (0), message discared!"},
        {"1;200;5;\x01", "Unable to parse recived message (1;200;5;\\x01). Message discared!"},
        {std::string(no_command.text(), no_command.length()),
         "Unable to retrive <command> string in message. Message discared!"},
        {std::string(no_consumer.text(), no_consumer.length()),
         "Unable to retrive <consumer ID> in message. Message discared!"},
        {std::string(unknown.text(), unknown.length()),
         "Got message with service id 999. Can't handle this service, message discared!"},
        {std::string(refresh.text(), refresh.length()),
         "Unable to retrive <consumer ID> in message refresh view, default to 9999!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        ASSERT_TRUE(proxy.SendRaw(c.payload));
        EXPECT_TRUE(AgentLogged(c.line)) << AgentOut();
    }
    const std::string out = Qe(agent_app_, {"ZEP_AGENT", "SHOW", "PROXY"});
    EXPECT_NE(out.find("Connected to proxy (127.0.0.1)"), std::string::npos) << out;
    Terminate(agent);
}

// Events of the node's application reach the proxy after EventOn; filtered
// classes never do. While the proxy is away the application's event gate is
// closed and the application is told its events are not forwarded; every
// event it was told was taken (before, during and after the absence)
// arrives once the restarted proxy sends EventOn, and no other.
TEST_F(AgentTest, ForwardsEventsFilteredAndLosesNoneAcrossAProxyRestart) {
    install_.write("filter.txt", "! classes the proxy never sees\nmibStart\n");
    install_.set_env("QEV_EVENT_FILTER", install_.path("filter.txt"));
    // The port stays held while the proxy is away: its successor gets it.
    corvane_test::ReservedPort reserved;
    const int port = reserved.number();
    ASSERT_GT(port, 0);
    auto proxy = std::make_unique<FakeProxy>(port);
    ASSERT_EQ(proxy->init_cnx(), 0);
    Program& agent = ConnectedAgent(*proxy);
    StartTarget("ACC_ZAPP", acc_app_);
    ASSERT_TRUE(pump_until([&] { return read_file(install_.path("target.txt")).find("READY") != std::string::npos; }));
    StartMonitor();
    ASSERT_TRUE(proxy->EventOn(2));
    ASSERT_TRUE(pump_until([&] { return proxy->Count(kZepGotEventOn) == 1; }));
    // The monitor's start message connects the application; then its events flow.
    int taken = 0;
    ASSERT_TRUE(pump_until(
        [&] {
            taken += SendProbeEvent() ? 1 : 0;
            return proxy->EventsWith("probe event of ACC_ZAPP") >= 1;
        },
        corvane_test::kHangMs))
        << AgentOut();
    ASSERT_TRUE(pump_until([&] { return proxy->EventsWith("probe event of ACC_ZAPP") >= taken; }, corvane_test::kHangMs))
        << taken << " taken\n"
        << AgentOut();
    EXPECT_EQ(proxy->EventsWith("probe event of ACC_ZAPP"), taken);
    for (const EventObject& e : proxy->Events()) {
        EXPECT_NE(e.event_class, kEvClassMibStart) << e.message.CStr();
        EXPECT_STREQ(e.OriginNode().CStr(), "NODE1");
    }

    // The proxy goes away. Events the application's MIB took wait there;
    // once the monitor sees the agent without its proxy it closes the
    // application's gate and the application is told of the refusal.
    const int arrived_before = proxy->EventsWith("probe event of ACC_ZAPP");
    proxy.reset();
    ASSERT_TRUE(AgentLogged("Disconnected from proxy (127.0.0.1)"));
    for (int i = 0; i < 3; ++i) taken += SendProbeEvent() ? 1 : 0;
    ASSERT_TRUE(pump_until(
        [&] {
            if (!SendProbeEvent()) return true;
            ++taken;
            return false;
        },
        corvane_test::kHangMs))
        << TargetLog();
    const std::string down = Qe(agent_app_, {"ZEP_AGENT", "SHOW", "PROXY"});
    EXPECT_NE(down.find("Error: Not connected to any proxy at the moment!"), std::string::npos) << down;

    proxy = std::make_unique<FakeProxy>(port);
    ASSERT_EQ(proxy->init_cnx(), 0);
    ASSERT_TRUE(pump_until([&] { return proxy->Count(kZepUpdateNodeNameConnect) == 1; })) << AgentOut();
    pump_until([] { return false; }, 1500);
    EXPECT_EQ(proxy->Count(kZepEvent), 0);  // nothing before EventOn
    ASSERT_TRUE(proxy->EventOn(2));
    // The gate opens again with the proxy's return.
    ASSERT_TRUE(pump_until([&] { return SendProbeEvent() && ++taken > 0; }, corvane_test::kHangMs)) << TargetLog();
    auto arrived = [&] { return arrived_before + proxy->EventsWith("probe event of ACC_ZAPP"); };
    EXPECT_TRUE(pump_until([&] { return arrived() >= taken; }, corvane_test::kHangMs))
        << arrived() << " of " << taken << " taken arrived\n"
        << AgentOut();
    pump_until([] { return false; }, 1500);
    EXPECT_EQ(arrived(), taken) << TargetLog();
    Terminate(agent);
}

// A proxy that is not there: with a standby configured the agent moves to
// it after the retries; SHOW PROXY names it; DISCONNECT PROXY keeps the
// agent away until CONNECT PROXY.
TEST_F(AgentTest, MovesToTheStandbyAndObeysDisconnectAndConnect) {
    install_.set_env("ZEP_AGENT_CONNECT_RETRIES", "1");
    // A held port nobody listens on: the main proxy refuses every connect.
    corvane_test::ReservedPort gone;
    const int main_port = gone.number();
    ASSERT_GT(main_port, 0);
    FakeProxy standby;
    ASSERT_EQ(standby.init_cnx(), 0);
    Program& agent =
        StartAgent(main_port, {"-proxy_standby", "127.0.0.1", "-port_standby", std::to_string(standby.bound_port())});
    ASSERT_TRUE(pump_until([&] { return standby.Count(kZepUpdateNodeNameConnect) == 1; })) << AgentOut();
    std::string out = Qe(agent_app_, {"ZEP_AGENT", "SHOW", "PROXY"});
    EXPECT_NE(out.find("Connected to proxy (127.0.0.1) on port (" + std::to_string(standby.bound_port()) + ")"),
              std::string::npos)
        << out;

    out = Qe(agent_app_, {"ZEP_AGENT", "DISCONNECT", "PROXY"});
    EXPECT_NE(out.find("Successfully disconnected from proxy (127.0.0.1)"), std::string::npos) << out;
    ASSERT_TRUE(AgentLogged("This agent has disconnected from proxy."));
    pump_until([] { return false; }, 5000);  // beyond the reconnect time: no new connection
    EXPECT_EQ(standby.accepted, 1);
    out = Qe(agent_app_, {"ZEP_AGENT", "DISCONNECT", "PROXY"});
    EXPECT_NE(out.find("Error: Already disconected from proxy!"), std::string::npos) << out;

    out = Qe(agent_app_, {"ZEP_AGENT", "CONNECT", "PROXY"});
    EXPECT_NE(out.find("Successfully connected to proxy!"), std::string::npos) << out;
    EXPECT_TRUE(pump_until([&] { return standby.Count(kZepUpdateNodeNameConnect) == 2; }));
    Terminate(agent, 255);
}

// A proxy that refuses the agent with a reason: the line names it and the
// agent comes back after the reconnect time. SWITCH PROXY ends the
// operator's command at once and moves the agent to the other proxy.
TEST_F(AgentTest, RefusalWithReasonThenSwitchToTheOtherProxy) {
    FakeProxy main_proxy, other;
    ASSERT_EQ(main_proxy.init_cnx(), 0);
    ASSERT_EQ(other.init_cnx(), 0);
    Program& agent = ConnectedAgent(
        main_proxy, {"-proxy_standby", "127.0.0.1", "-port_standby", std::to_string(other.bound_port())});
    ZepMessage refuse;
    refuse.set_service(kZepDisconnect);
    refuse.add_string(kFldDisconnectReason, "not on the list");
    ASSERT_TRUE(main_proxy.Send(refuse));
    EXPECT_TRUE(AgentLogged("Agent isn't allowed to connect to proxy 127.0.0.1, reason: not on the list"));
    ASSERT_TRUE(pump_until([&] { return main_proxy.Count(kZepUpdateNodeNameConnect) == 2; })) << AgentOut();

    // The operator has the answer before the agent leaves the proxy. Seen
    // when it reaches the tool's output, not when the tool has exited: the
    // tool's own ending may take longer than the agent's wait.
    std::unique_ptr<Program> qe = StartQe(agent_app_, {"ZEP_AGENT", "SWITCH", "PROXY"});
    const std::string answer = "Disconnecting from proxy, will reconnect in a short while";
    int left_before_the_answer = -1;
    ASSERT_TRUE(pump_until([&] {
        if (read_file(install_.path("qe.txt")).find(answer) == std::string::npos) return false;
        left_before_the_answer = main_proxy.Count(kZepAgentDisconnecting);
        return true;
    })) << read_file(install_.path("qe.txt"));
    EXPECT_EQ(left_before_the_answer, 0);
    // The command has ended: the tool exits without waiting for the switch.
    ASSERT_TRUE(pump_until([&] { return qe->exit_code() != -1; }));
    EXPECT_EQ(qe->exit_code(), 0) << read_file(install_.path("qe.txt"));
    ASSERT_TRUE(pump_until([&] { return other.Count(kZepUpdateNodeNameConnect) == 1; })) << AgentOut();
    EXPECT_EQ(main_proxy.Count(kZepAgentDisconnecting), 1);
    Terminate(agent);
}

}  // namespace

namespace {

using namespace zep_agent_test;

// Responses that come back while the proxy is away are dropped with their
// line; an exit requested while disconnected leaves without the goodbye.
TEST_F(AgentTest, ResponsesWhileTheProxyIsAwayAreDroppedAndExitSkipsTheGoodbye) {
    install_.set_env("QEV_ZEP_COMMAND_TIMEOUT", "3");
    auto proxy = std::make_unique<FakeProxy>();
    ASSERT_EQ(proxy->init_cnx(), 0);
    StartTarget("ACC_HANG", agent_app_);
    Program& agent = ConnectedAgent(*proxy);
    ASSERT_TRUE(pump_until([&] { return read_file(install_.path("target.txt")).find("READY") != std::string::npos; }));
    ASSERT_TRUE(proxy->Command("-APP " + agent_app_ + " -INST * ACC_HANG HANG", 1042));
    // The command runs before the proxy goes.
    ASSERT_TRUE(pump_until([&] { return read_file(install_.path("target.txt")).find("HANGING") != std::string::npos; }))
        << AgentOut();
    proxy.reset();
    ASSERT_TRUE(AgentLogged("Disconnected from proxy (127.0.0.1)"));
    EXPECT_TRUE(
        AgentLogged("Received responses of command while connection to proxy is down: (Error: Timeout on "
                    "command), ConsumerID (1042), More (0)"))
        << AgentOut();
    Terminate(agent);
    const std::string out = AgentOut();
    EXPECT_EQ(out.find("AgentDisconnecting acknowledge"), std::string::npos) << out;
}

}  // namespace

namespace {

using namespace zep_agent_test;

// More events wait in the MIB than the send queue holds: the agent reads no
// more than the queue takes and lets it drain, so every event arrives.
TEST_F(AgentTest, EventsBeyondTheSendQueueAreNotDropped) {
    install_.set_env("ZEP_TCP_MSG_QUEUE_LENGTH", "3");
    // Both forwarding timers slow, so that the events pile up between passes.
    install_.set_env("ZEP_AGENT_EVENT_POLL_INTERVAL", "4000");
    install_.set_env("ZEP_AGENT_START_EVENT_POLL_INTERVAL", "4000");
    FakeProxy proxy;
    ASSERT_EQ(proxy.init_cnx(), 0);
    Program& agent = ConnectedAgent(proxy);
    StartTarget("ACC_ZAPP", acc_app_);
    ASSERT_TRUE(pump_until([&] { return read_file(install_.path("target.txt")).find("READY") != std::string::npos; }));
    StartMonitor();
    ASSERT_TRUE(proxy.EventOn(2));
    ASSERT_TRUE(pump_until([&] {
        Qe(acc_app_, {"ACC_ZAPP", "SEND", "EVENT"});
        return proxy.EventsWith("probe event of ACC_ZAPP") >= 1;
    })) << AgentOut();
    // Twelve events raised within one forwarding interval of the agent.
    for (int i = 0; i < 12; ++i) Qe(acc_app_, {"ACC_ZAPP", "SEND", "EVENT"});
    // Every event the agent read from the MIB (its log lists each) reaches
    // the proxy; a pass read more of them than the queue holds.
    auto read_by_agent = [&] {
        const std::string out = AgentOut();
        int n = 0;
        for (size_t at = out.find("text: probe event of ACC_ZAPP"); at != std::string::npos;
             at = out.find("text: probe event of ACC_ZAPP", at + 1))
            ++n;
        return n;
    };
    EXPECT_TRUE(pump_until([&] {
        return read_by_agent() >= 12 && proxy.EventsWith("probe event of ACC_ZAPP") == read_by_agent();
    })) << read_by_agent()
        << " read, " << proxy.EventsWith("probe event of ACC_ZAPP") << " arrived\n"
        << AgentOut();
    const std::string out = AgentOut();
    EXPECT_EQ(out.find("due to tcp buffer overflow"), std::string::npos) << out;
    Terminate(agent);
}

}  // namespace
