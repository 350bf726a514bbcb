// zep as a service of the node, end to end: installed with `zep -service`,
// started and stopped through the service console stand-in, reaching its
// mode in the application's MIB, an agent service connected to a proxy,
// stopped by TERMINATE PROCESS and removed
// with `zep -unregservice`; and in a console, the system's shutdown
// (SIGTERM) as a stop. Each test has its own installation, application and
// port; every program has a time bound and is ended.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include "mib/mib_manager.h"
#include "mib/mib_records.h"
#include "platform/file_io.h"
#include "platform/process.h"
#include "platform/service.h"
#include "process/process_slots.h"
#include "qe_api.h"
#include "tests/support/reserved_port.h"
#include "tests/support/run_program.h"
#include "tests/support/service_process.h"
#include "tests/support/test_application.h"
#include "tests/support/test_support.h"

namespace {

using corvane_test::contains;
using corvane_test::wait_until;

std::string Bin(const std::string& name) { return std::string(CORVANE_BIN_DIR) + "/" + name; }
const std::string kConsole = std::string(CORVANE_BIN_DIR) + "/../standins/corvane_service";

// True when something accepts connections on the loopback port.
bool listening(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return ok;
}

class ZepServiceE2eTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::filesystem::create_directories(install_.path("log"));
        app_ = corvane_test::prepare_test_application(install_, "V", install_.path("log"));
        install_.set_env("QEV_LOG_ALWAYS_CREATE", "TRUE");
        install_.set_env("QEV_LOG_FLUSH_INT", "0");
        port_ = reserved_.number();
        ASSERT_GT(port_, 0);
        install_.set_env("ZEP_PROXY_PORT", std::to_string(port_));
    }
    void TearDown() override {
        for (const char* name : {"ZEP_AGENT", "ZEP_PROXY"}) corvane_test::kill_service(name);
        corvane_test::kill_service_process(service_pid_);
        if (proxy_pid_ > 0) corvane_test::kill_child(proxy_pid_);
        if (monitor_pid_ > 0) corvane_test::kill_child(monitor_pid_);
        if (mib_ >= 0) ResetMibDescriptor(mib_get_descriptor(mib_));
    }

    corvane_test::ProgramResult Run(const std::vector<std::string>& args) {
        return corvane_test::run_program(args, {.timeout_ms = 90000});
    }
    std::string Qe(const std::vector<std::string>& words) {
        std::vector<std::string> args{Bin("qe"), "-app", app_};
        args.insert(args.end(), words.begin(), words.end());
        return corvane_test::run_program(args).output;
    }
    std::string Query() { return Run({kConsole, "query", "ZEP_PROXY"}).output; }
    std::string ProxyLog() { return Log(app_, "zep_proxy"); }
    // A log of the node, continuation lines joined to the line they continue.
    std::string Log(const std::string& app, const std::string& process) {
        return corvane_test::read_log_joined(install_.path("log/" + corvane_test::lower_case(app + "_" + process) +
                                                           "_" + corvane_test::log_node_name() + ".log"));
    }
    // `zep -service proxy` and `corvane_service start ZEP_PROXY`: the proxy
    // runs as the service, listens and is in mode Server.
    void InstallAndStartProxy() {
        auto installed = Run({Bin("zep"), "-service", "proxy"});
        ASSERT_EQ(installed.exit_code, 0);
        ASSERT_TRUE(contains(installed.output, "ZEP Proxy installed")) << installed.output;
        auto started = Run({kConsole, "start", "ZEP_PROXY"});
        ASSERT_EQ(started.exit_code, 0) << started.output;
        ASSERT_TRUE(wait_until([&] { return contains(Query(), "STATE: 4 RUNNING"); })) << Query();
        platform::ServiceRecord record;
        ASSERT_EQ(platform::service_query("ZEP_PROXY", record), 0);
        service_pid_ = record.pid;
        EXPECT_TRUE(platform::process_alive(service_pid_));
        EXPECT_TRUE(listening(port_));
        EXPECT_TRUE(contains(Qe({".ZEP_PROXY", "SHOW", "PROCESS"}), "Server")) << Qe({".ZEP_PROXY", "SHOW", "PROCESS"});
        EXPECT_TRUE(contains(ProxyLog(), "Binding to port " + std::to_string(port_) + "...")) << ProxyLog();
    }

    corvane_test::TempInstallation install_;
    std::string app_;
    corvane_test::ReservedPort reserved_;  // the proxy's port
    int port_ = 0;
    pid_t service_pid_ = 0;
    pid_t proxy_pid_ = 0;    // a proxy in a console
    pid_t monitor_pid_ = 0;  // a monitor of the agent's node
    int32_t mib_ = -1;       // the application's MIB, where a test looks in
};

TEST_F(ZepServiceE2eTest, ProxyServiceRunsAndIsRemovedWithItsLines) {
    ASSERT_NO_FATAL_FAILURE(InstallAndStartProxy());
    auto removed = Run({Bin("zep"), "-unregservice", "proxy"});
    EXPECT_EQ(removed.exit_code, 0);
    size_t stopping = removed.output.find("Stopping ZEP_PROXY"), stopped = removed.output.find("Stopped ZEP_PROXY"),
           gone = removed.output.find("ZEP_PROXY removed");
    ASSERT_NE(stopping, std::string::npos) << removed.output;
    ASSERT_NE(stopped, std::string::npos) << removed.output;
    ASSERT_NE(gone, std::string::npos) << removed.output;
    EXPECT_LT(stopping, stopped);
    EXPECT_LT(stopped, gone);
    EXPECT_TRUE(wait_until([&] { return !platform::process_alive(service_pid_); }));
    EXPECT_FALSE(listening(port_));
    EXPECT_TRUE(contains(Query(), "No such file or directory"));
}

// The agent as the service: `zep -service agent`, started by the console,
// connects to a proxy on loopback (in a console of its own) and is listed
// Connected there; `zep -unregservice agent` stops and removes it.
TEST_F(ZepServiceE2eTest, AgentServiceConnectsToTheProxy) {
    const std::string proxy_app = "P" + app_.substr(1), node_app = "N" + app_.substr(1);
    pid_t proxy =
        corvane_test::spawn_program({Bin("zep"), "-runas", "proxy", "-app", proxy_app, "-port", std::to_string(port_)},
                                    {{"ZEP_PROXY_SELF_ENABLE", "MessageEvents"}}, true);
    ASSERT_GT(proxy, 0);
    proxy_pid_ = proxy;
    ASSERT_TRUE(wait_until([&] { return listening(port_); }));

    auto installed = Run({Bin("zep"), "-service", "agent"});
    ASSERT_TRUE(contains(installed.output, "ZEP Agent installed")) << installed.output;
    auto second = Run({Bin("zep"), "-service", "agent"});
    EXPECT_TRUE(contains(second.output, "Create service failed")) << second.output;
    install_.set_env("ZEP_AGENT_PROXY", "127.0.0.1");
    install_.set_env("ZEP_AGENT_PROXY_PORT", std::to_string(port_));
    install_.set_env("ZEP_AGENT_NODE_NAME", "NODE1");
    ASSERT_EQ(Run({kConsole, "start", "ZEP_AGENT"}).exit_code, 0);
    ASSERT_TRUE(wait_until([&] { return contains(Run({kConsole, "query", "ZEP_AGENT"}).output, "STATE: 4 RUNNING"); }));
    platform::ServiceRecord record;
    ASSERT_EQ(platform::service_query("ZEP_AGENT", record), 0);
    service_pid_ = record.pid;
    // The monitor of an application of the node reports to the agent; its
    // start message makes the agent Connected at the proxy.
    pid_t monitor = corvane_test::spawn_program(
        {Bin("qe"), "-monitor"},
        {{"QEV_APPL_NAME", node_app}, {"QEV_MONITOR_CONNECTION", "ZEP"}, {"QEV_ZEP_APPL_NAME", app_}}, true);
    ASSERT_GT(monitor, 0);
    monitor_pid_ = monitor;
    auto listed = [&] {
        std::vector<std::string> args{Bin("qe"), "-app",   proxy_app, "ZEP_PROXY",
                                      "LIST",    "AGENTS", "OPTION",  "(BRIEF,PATROL)"};
        return corvane_test::run_program(args).output;
    };
    EXPECT_TRUE(wait_until([&] { return contains(listed(), "NODE1#Connected#"); })) << listed();

    auto removed = Run({Bin("zep"), "-unregservice", "agent"});
    size_t stopping = removed.output.find("Stopping ZEP_AGENT"), stopped = removed.output.find("Stopped ZEP_AGENT"),
           gone = removed.output.find("ZEP_AGENT removed");
    ASSERT_NE(stopping, std::string::npos) << removed.output;
    ASSERT_NE(stopped, std::string::npos) << removed.output;
    ASSERT_NE(gone, std::string::npos) << removed.output;
    EXPECT_LT(stopping, stopped);
    EXPECT_LT(stopped, gone);
    EXPECT_TRUE(wait_until([&] { return !platform::process_alive(service_pid_); }));
    EXPECT_TRUE(wait_until([&] { return contains(Log(proxy_app, "zep_proxy"), "NODE1 disconnected gracefully."); }))
        << Log(proxy_app, "zep_proxy");
}

// TERMINATE PROCESS ends the service: Stop pending, then Stopped once the
// proxy has detached, and the console can start it again.
TEST_F(ZepServiceE2eTest, TerminateProcessStopsTheServiceAndItStartsAgain) {
    ASSERT_NO_FATAL_FAILURE(InstallAndStartProxy());
    EXPECT_TRUE(contains(Qe({"ZEP_PROXY", "TERMINATE", "PROCESS"}), "ZEP_PROXY terminating as requested"));
    EXPECT_TRUE(wait_until([&] { return contains(Query(), "STATE: 1 STOPPED"); })) << Query();
    EXPECT_TRUE(wait_until([&] { return !platform::process_alive(service_pid_); }));
    EXPECT_TRUE(contains(ProxyLog(), "terminates with status 0")) << ProxyLog();

    ASSERT_EQ(Run({kConsole, "start", "ZEP_PROXY"}).exit_code, 0);
    ASSERT_TRUE(wait_until([&] { return contains(Query(), "STATE: 4 RUNNING"); })) << Query();
    platform::ServiceRecord record;
    ASSERT_EQ(platform::service_query("ZEP_PROXY", record), 0);
    service_pid_ = record.pid;
    auto stopped = Run({kConsole, "stop", "ZEP_PROXY"});
    EXPECT_EQ(stopped.output, "ZEP_PROXY: STOP_PENDING\n");
    EXPECT_TRUE(wait_until([&] { return contains(Query(), "STATE: 1 STOPPED"); })) << Query();
    EXPECT_TRUE(wait_until([&] { return !platform::process_alive(service_pid_); }));
}

// zep takes operator commands once its mode shows, also while its report of
// Running still waits for the service database (a console holds the
// database's lock): TERMINATE PROCESS sent then is answered and carried out,
// and the service stops. Each role is held before it reaches its mode by a
// file it reads at its start (the proxy's expected agents, the agent's event
// filter), a pipe that the test opens only once it holds the database.
TEST_F(ZepServiceE2eTest, TerminateIsCarriedOutWhileTheRunningReportWaitsForTheDatabase) {
    struct Case {
        const char* role;
        const char* service;
        const char* gate_setting;
        const char* mode;
        const char* log;
    };
    const std::string proxy_app = "P" + app_.substr(1);
    for (const Case& c : {Case{"proxy", "ZEP_PROXY", "ZEP_PROXY_AGENT_CONFIGURATION_FILE", "Server", "zep_proxy"},
                          Case{"agent", "ZEP_AGENT", "QEV_EVENT_FILTER", "Client", "zep_agent"}}) {
        SCOPED_TRACE(c.role);
        if (std::string(c.role) == "agent") {
            // The agent's proxy, in a console of its own.
            proxy_pid_ = corvane_test::spawn_program(
                {Bin("zep"), "-runas", "proxy", "-app", proxy_app, "-port", std::to_string(port_)}, {}, true);
            ASSERT_GT(proxy_pid_, 0);
            ASSERT_TRUE(wait_until([&] { return listening(port_); }));
            install_.set_env("ZEP_AGENT_PROXY", "127.0.0.1");
            install_.set_env("ZEP_AGENT_PROXY_PORT", std::to_string(port_));
            install_.set_env("ZEP_AGENT_NODE_NAME", "NODE1");
        }
        const std::string gate = install_.path(std::string(c.role) + "_gate.pipe");
        ASSERT_EQ(::mkfifo(gate.c_str(), 0600), 0);
        install_.set_env(c.gate_setting, gate);
        auto query = [&] { return Run({kConsole, "query", c.service}).output; };
        auto log = [&] { return Log(app_, c.log); };
        ASSERT_EQ(Run({Bin("zep"), "-service", c.role}).exit_code, 0);
        ASSERT_EQ(Run({kConsole, "start", c.service}).exit_code, 0);
        platform::ServiceRecord record;
        ASSERT_EQ(platform::service_query(c.service, record), 0);
        service_pid_ = record.pid;
        // Attached (its Start pending report is behind it), it now waits for the pipe.
        ASSERT_TRUE(wait_until([&] { return contains(log(), "Done startup of TCP/IP layer"); })) << log();
        platform::LockFile database;  // the lock every change of the database holds
        ASSERT_EQ(database.acquire(platform::service_dir() + "/%services.lock"), 0);
        int writer = -1;
        ASSERT_TRUE(wait_until([&] { return (writer = ::open(gate.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) >= 0; }));
        ::close(writer);  // an empty file
        ASSERT_TRUE(wait_until([&] { return contains(Qe({std::string(".") + c.service, "SHOW", "PROCESS"}), c.mode); }));
        ASSERT_TRUE(contains(query(), "STATE: 2 START_PENDING")) << query();

        auto terminate = std::async(std::launch::async, [&] { return Qe({c.service, "TERMINATE", "PROCESS"}); });
        EXPECT_TRUE(wait_until([&] { return contains(log(), "Received command: TERMINATE PROCESS"); })) << log();
        database.release();
        const std::string answer = terminate.get();
        ASSERT_TRUE(contains(answer, std::string(c.service) + " terminating as requested")) << answer;
        EXPECT_TRUE(wait_until([&] { return contains(query(), "STATE: 1 STOPPED"); })) << query();
        EXPECT_TRUE(wait_until([&] { return !platform::process_alive(service_pid_); }));
        EXPECT_TRUE(contains(log(), "terminates with status 0")) << log();
        service_pid_ = 0;
        ::unsetenv(c.gate_setting);  // the next role's programs read no pipe
    }
}

// A command that reaches zep while it is still starting does not run: the
// tool shows the refusal and exits non-zero, so that a script that started
// zep can tell and try again. Each role, in a console, is held in its start
// by a file it reads there (a pipe). The tool sends no command to a process
// whose mode is still Startup; the agent shows Client as its connect
// succeeds, a moment before its start ends, and the test shows the role's
// working mode in its record the same way while it is held. Once the pipe is
// opened the same command runs and the tool exits 0.
TEST_F(ZepServiceE2eTest, ACommandSentWhileZepStartsFailsTheTool) {
    struct Case {
        const char* role;
        const char* process;
        const char* gate_setting;
        int32_t mode;
        const char* refusal;
    };
    for (const Case& c : {Case{"proxy", "ZEP_PROXY", "ZEP_PROXY_AGENT_CONFIGURATION_FILE", QE_MODE_SERVER,
                               "Error: ZEP proxy startup phase not completed, command: \"SHOW COMMANDS\""},
                          Case{"agent", "ZEP_AGENT", "QEV_EVENT_FILTER", QE_MODE_CLIENT,
                               "Error: ZEP agent startup phase not completed, command: \"SHOW COMMANDS\""}}) {
        SCOPED_TRACE(c.role);
        const std::string gate = install_.path(std::string(c.role) + "_start_gate.pipe");
        ASSERT_EQ(::mkfifo(gate.c_str(), 0600), 0);
        // The agent's proxy is the reserved port, where nothing listens: it
        // runs on unconnected.
        proxy_pid_ = corvane_test::spawn_program(
            {Bin("zep"), "-runas", c.role, "-proxy", "127.0.0.1", "-port", std::to_string(port_)},
            {{c.gate_setting, gate}}, true);
        ASSERT_GT(proxy_pid_, 0);
        const std::string log = std::string("zep_") + c.role;
        ASSERT_TRUE(wait_until([&] { return contains(Log(app_, log), "Done startup of TCP/IP layer"); }))
            << Log(app_, log);
        CMibDescriptor* mib = corvane_test::connect_test_mib(app_, mib_);
        ASSERT_NE(mib, nullptr);
        {
            CQEVMIBLock lock(mib_, __FILE__, __LINE__);
            CMibProcess* record = qe::process_record(mib_, qe::op_find_process(mib_, c.process, 0));
            ASSERT_NE(record, nullptr);
            ASSERT_EQ(record->GetMode(), QE_MODE_STARTUP);
            record->SetMode(c.mode);
        }
        const std::vector<std::string> command{Bin("qe"), "-app", app_, c.process, "SHOW", "COMMANDS"};
        corvane_test::ProgramResult refused = corvane_test::run_program(command);
        EXPECT_TRUE(contains(refused.output, c.refusal)) << refused.output;
        EXPECT_TRUE(contains(refused.output, "could not be executed now, please try again.")) << refused.output;
        EXPECT_NE(refused.exit_code, 0) << refused.output;

        int writer = -1;
        ASSERT_TRUE(wait_until([&] { return (writer = ::open(gate.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) >= 0; }));
        ::close(writer);  // an empty file
        corvane_test::ProgramResult taken;
        EXPECT_TRUE(wait_until([&] {
            taken = corvane_test::run_program(command);
            return !contains(taken.output, "startup phase not completed");
        }));
        EXPECT_EQ(taken.exit_code, 0) << taken.output;
        EXPECT_TRUE(contains(taken.output, "TERMINATE PROCESS")) << taken.output;
        corvane_test::kill_child(proxy_pid_);
        proxy_pid_ = 0;
    }
}

// In a console, SIGTERM stands for the system's shutdown: with
// ZEP_ALARM_AT_SHUTDOWN false the proxy stops and ends normally; otherwise
// the signal ends it as it would any program.
TEST_F(ZepServiceE2eTest, ShutdownInAConsoleStopsTheProxyUnlessItIsToAlarm) {
    struct Case {
        const char* alarm;
        bool stops_cleanly;
    };
    for (const Case& c : {Case{"FALSE", true}, Case{"TRUE", false}}) {
        SCOPED_TRACE(c.alarm);
        install_.set_env("ZEP_ALARM_AT_SHUTDOWN", c.alarm);
        pid_t pid =
            corvane_test::spawn_program({Bin("zep"), "-runas", "proxy", "-port", std::to_string(port_)}, {}, true);
        ASSERT_GT(pid, 0);
        service_pid_ = pid;
        ASSERT_TRUE(wait_until([&] { return contains(Qe({".ZEP_PROXY", "SHOW", "PROCESS"}), "Server"); }));
        ::kill(pid, SIGTERM);
        int status = corvane_test::wait_child(pid);
        ASSERT_NE(status, -1);
        service_pid_ = 0;
        if (c.stops_cleanly) {
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
            EXPECT_TRUE(contains(ProxyLog(), "Handle Shutdown event")) << ProxyLog();
            EXPECT_TRUE(contains(ProxyLog(), "terminates with status 0")) << ProxyLog();
        } else {
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
        }
        std::filesystem::remove_all(install_.path("log"));
        std::filesystem::create_directories(install_.path("log"));
    }
}

}  // namespace
