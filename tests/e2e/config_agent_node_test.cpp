// The installation library on an agent node of the test's own, with the
// real programs: libqev_config.so is loaded and called in a child process
// (as an installer calls it), and its command tool, node starter and agent
// are the real qe, qev_startup and zep. The agent's proxies are reserved
// loopback ports nobody listens on. Every process of the node is ended at
// the end.
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <regex>
#include <string>

#include "tests/support/reserved_port.h"
#include "tests/support/run_program.h"
#include "tests/support/test_application.h"
#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;
using corvane_test::contains;

// The application the library configures an agent node for.
constexpr const char kAgentApp[] = "CORVANE";

std::string Bin(const std::string& name) { return std::string(CORVANE_BIN_DIR) + "/" + name; }

// What the command tool lists for a process record: its pid and mode, and
// whether that pid's process still runs (no "?" after the pid).
struct Listed {
    pid_t pid = 0;
    std::string mode;
    bool alive = false;
};

class ConfigAgentNodeTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_GT(first_port_.number(), 0);
        ASSERT_GT(standby_port_.number(), 0);
        // An installer's environment names no application: the node starter
        // starts those of the startup file.
        demo_ = "D" + std::to_string(getpid() % 1000000);
        unsetenv("QEV_APPL_NAME");
        unsetenv("QEV_APPL_INSTANCE");
        install_.set_env("QEV_LOG_TO_STDOUT", "NO");
        install_.set_env("QEV_LOG_DIR", install_.path("log"));
        install_.write("registry.reg",
                       "Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Corvane]\n");
        install_.install_framework_messages();
        for (const char* program : {"qe", "qev_startup", "zep"}) {
            fs::create_symlink(Bin(program), install_.path("bin/") + program);
        }
        // The agent application's startup file: its dispatcher starts the agent.
        install_.write("dat/qev_startup_mp.opc", ".ZEP_AGENT START PROCESS\n");
        const char* path = getenv("PATH");
        install_.set_env("PATH", install_.path("bin") + ":" + (path ? path : "/usr/bin:/bin"));
    }

    void TearDown() override {
        for (const std::string& app : {std::string(kAgentApp), demo_}) {
            int32_t index = -1;
            if (CMibDescriptor* d = corvane_test::connect_test_mib(app, index)) {
                corvane_test::kill_record_processes(d);
                ResetMibDescriptor(d);
            }
        }
    }

    // Calls an entry point of the library in a child process, its output
    // into a file of the installation (that of the last call); the entry
    // point's result, or -1 when the child did not end in time.
    int CallLibrary(const std::function<int(void*)>& body) {
        const std::string out = install_.path("tmp/library_output.txt");
        corvane_test::Child child([&] {
            const int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (fd < 0) return 99;
            dup2(fd, 1);
            dup2(fd, 2);
            void* library = dlopen(CORVANE_LIB_DIR "/libqev_config.so", RTLD_NOW | RTLD_LOCAL);
            if (library == nullptr) return 98;
            const int result = body(library);
            std::fflush(stdout);
            return result;
        });
        return child.wait_exit(corvane_test::kHangMs);
    }

    int ConfigAsAgent(const std::string& list) {
        return CallLibrary([&](void* library) {
            auto config_as_agent =
                reinterpret_cast<int (*)(const char*, char*, int)>(dlsym(library, "qev_config_as_agent"));
            char buffer[128] = "";
            return config_as_agent != nullptr ? config_as_agent(list.c_str(), buffer, sizeof buffer) : 97;
        });
    }

    int Shutdown() {
        return CallLibrary([](void* library) {
            auto shutdown = reinterpret_cast<int (*)()>(dlsym(library, "qev_shutdown"));
            return shutdown != nullptr ? shutdown() : 97;
        });
    }

    std::string LibraryOutput() const { return corvane_test::read_file(install_.path("tmp/library_output.txt")); }

    // The record of `process` in the MIB of `app` as `qe .<process> show proc`
    // lists it (the tool attaches for the time of the listing only).
    Listed Show(const std::string& app, const std::string& process) {
        const corvane_test::ProgramResult r =
            corvane_test::run_program({Bin("qe"), "-silent", "-appl", app, "." + process, "show", "proc"});
        std::smatch m;
        const std::regex line("\\n *[0-9]+ " + process + " +([0-9]+) (.) ([A-Za-z]+)");
        Listed listed;
        if (std::regex_search(r.output, m, line)) {
            listed.pid = static_cast<pid_t>(std::stoi(m[1]));
            listed.alive = m[2] == " " && kill(listed.pid, 0) == 0;
            listed.mode = m[3];
        }
        return listed;
    }

    bool Runs(const std::string& app, const std::string& process, const std::string& mode) {
        const Listed listed = Show(app, process);
        return listed.alive && listed.mode == mode;
    }

    std::string AgentLog() const {
        return corvane_test::read_log_joined(
            install_.path("log/corvane_zep_agent_" + corvane_test::log_node_name() + ".log"));
    }

    std::string ProxyList() const {
        return "127.0.0.1:" + std::to_string(first_port_.number()) +
               ",127.0.0.1:" + std::to_string(standby_port_.number());
    }

    corvane_test::TempInstallation install_{{"dat", "bin", "tmp", "log", "ipc", "services"}};
    corvane_test::ReservedPort first_port_;
    corvane_test::ReservedPort standby_port_;
    std::string demo_;
};

// The agent node is shut down through the library while another
// application runs: that application's monitor keeps the agent
// application's MIB, with the ended monitor's record in it. Configuring the
// node again brings the agent application up again.
TEST_F(ConfigAgentNodeTest, AStoppedAgentStartsAgainWhileAnotherApplicationRuns) {
    ASSERT_EQ(ConfigAsAgent(ProxyList()), 1) << LibraryOutput();
    ASSERT_TRUE(corvane_test::wait_until([&] { return Runs(kAgentApp, "ZEP_AGENT", "Running"); })) << LibraryOutput();
    const pid_t first_agent = Show(kAgentApp, "ZEP_AGENT").pid;
    const pid_t first_monitor = Show(kAgentApp, "QEV_MONITOR").pid;

    // The other application's monitor reports to the agent's application.
    const corvane_test::ProgramResult started =
        corvane_test::run_program({Bin("qev_startup"), demo_}, {.read_until_exit = true});
    ASSERT_EQ(started.exit_code, 0) << started.output;
    // It connects to that MIB before it leaves mode Startup.
    ASSERT_TRUE(corvane_test::wait_until([&] {
        const Listed monitor = Show(demo_, "QEV_MONITOR");
        return monitor.alive && monitor.mode != "Startup";
    }));

    ASSERT_EQ(Shutdown(), 1) << LibraryOutput();
    ASSERT_TRUE(corvane_test::wait_until([&] {
        const Listed monitor = Show(kAgentApp, "QEV_MONITOR");
        return monitor.pid == first_monitor && !monitor.alive && !Show(kAgentApp, "ZEP_AGENT").alive;
    })) << "the agent application's records did not show its processes ended";
    EXPECT_TRUE(Show(demo_, "QEV_MONITOR").alive);

    ASSERT_EQ(ConfigAsAgent(ProxyList()), 1) << LibraryOutput();
    Listed agent;
    ASSERT_TRUE(corvane_test::wait_until([&] {
        agent = Show(kAgentApp, "ZEP_AGENT");
        const Listed monitor = Show(kAgentApp, "QEV_MONITOR");
        return agent.alive && agent.pid != first_agent && agent.mode == "Running" && monitor.alive &&
               monitor.pid != first_monitor;
    })) << LibraryOutput();

    // Its monitor listed as running, the node is only reconfigured: the
    // node starter, which reports on the dispatcher, does not run.
    ASSERT_EQ(ConfigAsAgent(ProxyList()), 1) << LibraryOutput();
    EXPECT_TRUE(contains(LibraryOutput(), "QEV_MONITOR")) << LibraryOutput();
    EXPECT_FALSE(contains(LibraryOutput(), "QEV_DISPATCHER")) << LibraryOutput();
    EXPECT_EQ(Show(kAgentApp, "ZEP_AGENT").pid, agent.pid);
}

// Proxy ports set in the public file by the operator are what the agent
// uses when the list names the proxies without ports.
TEST_F(ConfigAgentNodeTest, TheAgentUsesTheFilesPortsWhenTheListGivesNone) {
    install_.write("dat/corvane_public.ini",
                   "ZEP_AGENT_PROXY_PORT=" + std::to_string(first_port_.number()) +
                       "\nZEP_AGENT_PROXY_STANDBY_PORT=" + std::to_string(standby_port_.number()) + "\n");
    ASSERT_EQ(ConfigAsAgent("127.0.0.1,127.0.0.1"), 1) << LibraryOutput();
    ASSERT_TRUE(corvane_test::wait_until([&] {
        return contains(AgentLog(), "Connecting to proxy = 127.0.0.1, port = ");
    })) << LibraryOutput();
    EXPECT_TRUE(
        contains(AgentLog(), "Connecting to proxy = 127.0.0.1, port = " + std::to_string(first_port_.number()) + "..."))
        << AgentLog();
}

}  // namespace
