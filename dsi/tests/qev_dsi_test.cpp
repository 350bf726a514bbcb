// qev_dsi as a real process in an installation of its own: the DSI tool
// stand-ins, canned answers for the parameter reports and the agent list,
// and the command tool qe to talk to it.
#include <fcntl.h>
#include <signal.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/fifo_guard.h"
#include "tests/support/run_program.h"
#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;
using corvane_test::Child;
using corvane_test::read_file;
using corvane_test::read_lines;
using corvane_test::TempInstallation;
using corvane_test::wait_until;

// Full path of a built program; execv below does no search of PATH, so every program is named this
// way.
std::string Bin(const char* name) { return std::string(CORVANE_BIN_DIR) + "/" + name; }

using corvane_test::contains;

// Starts a program with its output (and errors) going to a file.
std::unique_ptr<Child> start(const std::vector<std::string>& args, const std::string& output) {
    // The function runs in the new process. Output and errors are appended to the file, so a test
    // that restarts the program removes the file first. Input comes from /dev/null, so nothing
    // waits on a terminal. argv points into the lambda's own copy of args and ends with nullptr,
    // as execv requires.
    return std::make_unique<Child>([args, output] {
        int fd = ::open(output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        ::dup2(fd, 1);
        ::dup2(fd, 2);
        int null = ::open("/dev/null", O_RDONLY);
        ::dup2(null, 0);
        std::vector<char*> argv;
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        // Reached only when execv could not start the program, which then ends with 127.
        return 127;
    });
}

// Each test has an installation of its own: a registry file with only its header line, the
// framework's messages, a template defining class CORVANE as 100, an empty dsi directory for the
// logfile sets, and the environment that qev_dsi and qe read. QEV_APPL_INSTANCE is cleared, so a
// value from outside cannot change set or class names.
class QevDsiTest : public ::testing::Test {
  protected:
    void SetUp() override {
        install_.write("registry.reg", "Windows Registry Editor Version 5.00\n");
        install_.install_framework_messages();
        install_.write("dat/corvane.spec", "CLASS CORVANE = 100\nLABEL \"Corvane\"\n\nMETRICS\nPRM_NAME = 1\n");
        fs::create_directories(install_.path("dsi"));
        // The process id and the counter together make the application name differ between tests
        // and between test processes run side by side. Process 4321 with counter 0 gives 43210 and
        // the name "D43210"; the modulus keeps the number below 1000000, so the name is at most 7
        // characters.
        static int counter = 0;
        // Application names are short: at most 7 characters here.
        app_ = "D" + std::to_string((getpid() * 10 + counter++) % 1000000);
        install_.set_env("QEV_APPL_NAME", app_);
        install_.set_env("QEV_LOG_DIR", install_.path("log"));
        // QEV_DSI_PERF_DIR is set to the directory of the DSI tools used here, and each tool notes
        // its call in calls.txt, which WaitLogged watches.
        install_.set_env("QEV_DSI_PERF_DIR", CORVANE_STANDINS_DIR);
        install_.set_env("QEV_DSI_LOCAL_NODE_NAME", "node0");
        install_.set_env("CORVANE_STANDIN_RECORD", install_.path("calls.txt"));
        // The built programs find the project's shared libraries here.
        install_.set_env("LD_LIBRARY_PATH", CORVANE_LIB_DIR);
        ::unsetenv("QEV_APPL_INSTANCE");
    }

    // Runs qe against the DSI process; its output.
    std::string Qe(const std::vector<std::string>& command, const std::string& target = "QEV_DSI") {
        // qe takes the target process first and then the command words. A run that times out fails
        // the test, but its output is still returned.
        std::vector<std::string> args = {Bin("qe"), target};
        args.insert(args.end(), command.begin(), command.end());
        const corvane_test::ProgramResult r = corvane_test::run_program(args);
        EXPECT_FALSE(r.timed_out);
        return r.output;
    }

    // Every start appends to dsi.out, the file Output() names.
    void StartDsi(std::vector<std::string> extra = {}) {
        std::vector<std::string> args = {Bin("qev_dsi")};
        args.insert(args.end(), extra.begin(), extra.end());
        dsi_ = start(args, Output());
    }
    // Waits (bounded) until the DSI process answers commands.
    bool WaitRunning() {
        // The command list mentions LIST AGENTS only once qev_dsi answers commands; the wait is
        // bounded by 30000.
        return wait_until([&] { return contains(Qe({"SHOW", "COMMANDS"}), "LIST AGENTS"); }, 30000);
    }
    std::string Output() const { return install_.path("dsi.out"); }
    // The output with the log's wrapped lines joined again.
    std::string Log() const { return corvane_test::read_log_joined(Output()); }
    std::string Dsi(const std::string& name) const { return install_.path("dsi/" + name); }
    // Waits until the output holds `text`, for as long as the program moves
    // on: every DSI tool it runs records its call, and its log grows. Only
    // a program that stands still for the hang bound is given up on.
    bool WaitLogged(const std::string& text) {
        // A file's size, or "-" while the file does not exist. The progress key joins the sizes of
        // calls.txt and the output, so each tool call or new log text counts as the program moving
        // on.
        const auto size = [](const std::string& path) {
            std::error_code ec;
            const auto n = fs::file_size(path, ec);
            return ec ? std::string("-") : std::to_string(n);
        };
        return corvane_test::wait_until_progressing(
            [&] { return contains(read_file(Output()), text); },
            [&] { return size(install_.path("calls.txt")) + " " + size(Output()); });
    }

    TempInstallation install_;
    std::string app_;
    std::unique_ptr<Child> dsi_;
};

// Each help switch prints the usage and ends with status 0: nine lines in the output file, the
// "Syntax:" line padded to 69 characters, and an empty eighth line. Afterwards the ipc directory
// must be absent or empty.
TEST_F(QevDsiTest, UsagePrintsSevenLinesAndAttachesNothing) {
    for (const char* help : {"-?", "/h", "-HELP"}) {
        fs::remove(Output());
        StartDsi({"/ap", "X", help});
        ASSERT_EQ(dsi_->wait_exit(corvane_test::kHangMs), 0) << help;
        auto lines = read_lines(Output());
        ASSERT_EQ(lines.size(), 9u) << help;
        EXPECT_EQ(lines[1], "Syntax:" + std::string(62, ' '));
        EXPECT_EQ(lines[6], "-in(stance) <application instance> Set default to a application instance ");
        EXPECT_EQ(lines[7], "");
    }
    EXPECT_FALSE(fs::exists(install_.path("ipc")) && !fs::is_empty(install_.path("ipc")));
}

// The local report command prints two values of app_.DEMO_APP. The local set is named after the
// application and the local node name, app_ + "_node0", and its class file after the application.
// Each value becomes item_parameter and the value; the full spec numbers the application's class
// 101.
TEST_F(QevDsiTest, LocalCollectionCommandsAndTerminateDuringSleep) {
    const std::string report =
        install_.write("canned/report.txt", "/X_Y/" + app_ + ".DEMO_APP/DEMO_TICKS/value   42\n/X_Y/" + app_ +
                                                ".DEMO_APP/DEMO_LOAD/value   7\n");
    install_.set_env("QEV_DSI_LOCAL_REPORT_PARAM_CMD", "cat \"" + report + "\"");
    StartDsi();
    ASSERT_TRUE(WaitRunning()) << read_file(Output());
    const std::string set = Dsi(app_ + "_node0");
    ASSERT_TRUE(wait_until([&] {
        return read_file(set + "." + app_) == "DEMO_APP_DEMO_TICKS   42\nDEMO_APP_DEMO_LOAD   7\n";
    })) << read_file(Output());
    EXPECT_TRUE(contains(read_file(set + "_full.spec"), "CLASS " + app_ + " = 101\n"));

    auto commands = Qe({"SHOW", "COMMANDS"});
    EXPECT_TRUE(contains(commands, "   [OPTION CLEAN]     - removes all files created by this program.")) << commands;
    // STOP PROCESS is refused with an error naming TERMINATE PROCESS, and without remote
    // collection LIST AGENTS answers that no remote metrics are collected.
    EXPECT_TRUE(contains(Qe({"STOP", "PROCESS"}), "Error: QEV_DSI terminates only with TERMINATE PROCESS"));
    EXPECT_TRUE(contains(Qe({"LIST", "AGENTS"}), "No remote metrics is being collected!"));
    // wait_exit returns -1 when the process has not ended within the 200 ms.
    EXPECT_EQ(dsi_->wait_exit(200), -1);  // still running after STOP PROCESS
    // It now sleeps the 300 s poll interval; TERMINATE ends the sleep.
    EXPECT_TRUE(contains(Qe({"TERMINATE", "PROCESS"}), "QEV_DSI terminating as requested"));
    EXPECT_EQ(dsi_->wait_exit(3000), 0) << read_file(Output());
    EXPECT_TRUE(fs::exists(set));  // no OPTION CLEAN: the set stays
}

TEST_F(QevDsiTest, LocalCollectionBesideALiveDemoApp) {
    // The default report command runs qe from the root's bin directory.
    fs::create_directories(install_.path("bin"));
    // The link puts the built qe where the default report command looks for it.
    fs::create_symlink(Bin("qe"), install_.path("bin/qe"));
    auto demo = start({Bin("demo_app")}, install_.path("demo.out"));
    // The first poll must find demo_app's parameters defined.
    ASSERT_TRUE(wait_until([&] { return contains(Qe({"SHOW", "PARAMETERS"}, ".DEMO_APP"), "DEMO_TICKS"); }));
    StartDsi();
    ASSERT_TRUE(WaitRunning()) << read_file(Output());
    const std::string set = Dsi(app_ + "_node0");
    // The first poll is over (and the class file complete) when it says so.
    ASSERT_TRUE(wait_until([&] { return contains(read_file(Output()), "Collected local metrics in"); }))
        << read_file(Output());
    EXPECT_TRUE(contains(read_file(set + "." + app_), "DEMO_APP_DEMO_TICKS   "));
    // A line per value: demo_app's parameters and the DSI program's own.
    for (const std::string& line : read_lines(set + "." + app_)) {
        // Each line is a name, three blanks, then digits only. The name is one of demo_app's DEMO_
        // parameters or one of qev_dsi's own QEV_DSI_ parameters, each with its item in front.
        const size_t gap = line.find("   ");
        ASSERT_NE(gap, std::string::npos) << line;
        EXPECT_TRUE(line.rfind("DEMO_APP_DEMO_", 0) == 0 || line.rfind("QEV_DSI_QEV_DSI_", 0) == 0) << line;
        EXPECT_EQ(line.find_first_not_of("0123456789", gap + 3), std::string::npos) << line;
    }
    EXPECT_TRUE(contains(read_file(set + "_full.spec"), "CLASS " + app_ + " = 101\n"));
    // OPTION CLEAN removes the set with all its files, leaving the dsi directory empty.
    EXPECT_TRUE(contains(Qe({"TERMINATE", "PROCESS", "OPTION", "CLEAN"}), "terminating with OPTION CLEAN"));
    EXPECT_EQ(dsi_->wait_exit(corvane_test::kHangMs), 0) << read_file(Output());
    EXPECT_TRUE(fs::is_empty(install_.path("dsi")));
}

// -APPLIC and -inst win over QEV_APPL_NAME. %APP% becomes the application name and %INST% becomes
// "-inst 2", as args.txt shows. The set is named app_ + "_2_node0", and the script's line
// "/A_W/<app>.2.W/P/value   1" gives class <app>_2 and the text "W_P   1".
TEST_F(QevDsiTest, SwitchesNameTheApplicationInstanceAndTheLocalSet) {
    // The canned report records the words it was given.
    const std::string script = install_.write("canned/report.sh",
                                              "echo \"$@\" > \"$(dirname \"$0\")/args.txt\"\n"
                                              "echo \"/A_W/$1.2.W/P/value   1\"\n");
    install_.set_env("QEV_DSI_LOCAL_REPORT_PARAM_CMD", "sh \"" + script + "\" %APP% %INST%");
    install_.set_env("QEV_APPL_NAME", "OTHER");
    StartDsi({"-APPLIC", app_, "-inst", "2"});
    const std::string set = Dsi(app_ + "_2_node0");
    ASSERT_TRUE(wait_until([&] { return read_file(set + "." + app_ + "_2") == "W_P   1\n"; })) << read_file(Output());
    EXPECT_EQ(read_file(install_.path("canned/args.txt")), app_ + " -inst 2\n");
}

// The agent list holds a blank line, a name with blanks around it, node1 twice, a name with a
// shell sign, and a disconnected node3. Two command threads serve the two nodes, a pass runs every
// second, and the filter keeps only ZEP_SYS of CORVANE. Only node1 and node2 get sets, and the
// name with ';' is logged as not valid.
TEST_F(QevDsiTest, RemoteCollectionWithTwoWorkersAndClean) {
    const std::string canned = install_.path("canned");
    install_.write("canned/agents.txt",
                   "node1#Connected\n\n  node2 #Connected\nnode1#Connected\na;touch x#Connected\nnode3#Disconnected\n");
    for (const char* node : {"node1", "node2"}) {
        install_.write(std::string("canned/") + node + ".txt",
                       "/CORVANE_ZEP/CORVANE.ZEP_SYS/EVENTS/value   3\n"
                       "/CORVANE_ZEP/CORVANE.ZEP_AGENT/EVENTS/value   9\n"
                       "/APP_W/MYAPP.WORKER/QUEUE_LEN/value   17\n");
    }
    const std::string mwa = install_.write("perflbd.mwc", "# data sources\n");
    install_.set_env("QEV_DSI_COLLECT_LOCAL_METRICS", "NO");
    install_.set_env("QEV_DSI_COLLECT_REMOTE_METRICS", "YES");
    install_.set_env("QEV_DSI_MAX_CMD_THREADS", "2");
    install_.set_env("QEV_DSI_POLL_TIME", "1");
    install_.set_env("QEV_DSI_PROCESS_FILTER", "CORVANE(ZEP_SYS)");
    install_.set_env("QEV_DSI_MWA_CONFIG_FILE", mwa);
    install_.set_env("QEV_DSI_LIST_AGENT_CMD", "cat \"" + canned + "/agents.txt\"");
    // %NODE% becomes the node name, so each node reads its own prepared report file.
    install_.set_env("QEV_DSI_REPORT_PARAM_CMD", "cat \"" + canned + "/%NODE%.txt\"");
    StartDsi();
    ASSERT_TRUE(WaitRunning()) << read_file(Output());
    // Several passes: the duplicated agent line does not hold the next one up.
    ASSERT_TRUE(wait_until([&] { return read_lines(Dsi("node2.MYAPP")).size() >= 2; })) << read_file(Output());
    EXPECT_EQ(read_lines(Dsi("node1.CORVANE"))[0], "EVENTS   3");  // ZEP_AGENT dropped by the filter
    EXPECT_EQ(read_lines(Dsi("node1.MYAPP"))[0], "WORKER_QUEUE_LEN   17");
    // MYAPP, the second class of a node's set, gets a short spec numbered 111.
    EXPECT_TRUE(contains(read_file(Dsi("node1_MYAPP_short.spec")), "CLASS MYAPP = 111\n"));
    EXPECT_FALSE(fs::exists(Dsi("a;touchx")));
    EXPECT_FALSE(fs::exists(Dsi("node3")));
    EXPECT_TRUE(contains(read_file(Output()), "Agent node name (a;touch x) is not valid"));

    // A pass runs every second and shows its nodes "Collecting..." while it
    // lasts: the list is asked again until it catches them between passes.
    std::string agents;
    EXPECT_TRUE(wait_until([&] {
        agents = Qe({"LIST", "AGENTS"});
        return contains(agents, "Active");
    })) << agents;
    // The answer has its header row, and node3, being disconnected, is not listed.
    EXPECT_TRUE(contains(agents, "Agent Name                          Last Metric Time Status")) << agents;
    EXPECT_TRUE(contains(agents, "node1")) << agents;
    EXPECT_FALSE(contains(agents, "node3")) << agents;

    // Data sources are appended in list order, NODE1 then NODE2, with their set paths; a second
    // UPDATE MWA has nothing to add.
    EXPECT_TRUE(contains(Qe({"UPDATE", "MWA"}), "Successfully updated MWA configuration file"));
    EXPECT_EQ(read_lines(mwa),
              (std::vector<std::string>{"# data sources", "DATASOURCE=NODE1 LOGFILE=\"" + Dsi("node1") + "\"",
                                        "DATASOURCE=NODE2 LOGFILE=\"" + Dsi("node2") + "\""}));
    EXPECT_TRUE(contains(Qe({"UPDATE", "MWA"}), "*not* updated"));

    // CL is taken as OPTION CLEAN: the sets go, and the template in dat is left.
    EXPECT_TRUE(contains(Qe({"TERMINATE", "PROCESS", "OPTION", "CL"}), "terminating with OPTION CLEAN"));
    EXPECT_EQ(dsi_->wait_exit(corvane_test::kHangMs), 0) << read_file(Output());
    EXPECT_TRUE(fs::is_empty(install_.path("dsi")));
    EXPECT_TRUE(fs::exists(install_.path("dat/corvane.spec")));
}

// The files of the logfile-set directory, by name.
std::vector<std::string> ListDir(const std::string& dir) {
    // Sorted, so two listings compare equal whatever order the directory gives.
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// The node names look like the files of node1's set: "node1.CORVANE" is node1's CORVANE class
// file, and "node1_MYAPP" begins the names of node1's MYAPP files. Each node reports its own
// one-digit value, so a file shared by two nodes would show a wrong last character.
TEST_F(QevDsiTest, NodeSetsNeverShareFilesAndCleanRemovesOnlyThisRunsSets) {
    const std::string canned = install_.path("canned");
    const std::string mwa = install_.write("perflbd.mwc", "# data sources\n");
    install_.set_env("QEV_DSI_COLLECT_LOCAL_METRICS", "NO");
    install_.set_env("QEV_DSI_COLLECT_REMOTE_METRICS", "YES");
    install_.set_env("QEV_DSI_POLL_TIME", "1");
    install_.set_env("QEV_DSI_MWA_CONFIG_FILE", mwa);
    install_.set_env("QEV_DSI_LIST_AGENT_CMD", "cat \"" + canned + "/agents.txt\"");
    install_.set_env("QEV_DSI_REPORT_PARAM_CMD", "cat \"" + canned + "/%NODE%.txt\"");
    // Each node reports values of its own.
    const std::vector<std::pair<std::string, std::string>> nodes = {
        {"node1", "1"}, {"node1.CORVANE", "2"}, {"host.ex", "3"}, {"node1_MYAPP", "4"}};
    std::string agents;
    for (const auto& [node, value] : nodes) {
        agents += node + "#Connected\n";
        install_.write("canned/" + node + ".txt",
                       "/C_Z/CORVANE.ZEP_SYS/EVENTS/value   " + value + "\n/A_W/MYAPP.W/Q/value   " + value + "\n");
    }
    install_.write("canned/agents.txt", agents);
    StartDsi();
    ASSERT_TRUE(WaitRunning()) << read_file(Output());
    // Eight sets are made here, each by tools run one after another.
    ASSERT_TRUE(WaitLogged("Done 4 nodes")) << read_file(Output());
    // Every node's classes hold its own values only.
    for (const auto& [node, value] : nodes) {
        for (const char* cls : {".CORVANE", ".MYAPP"}) {
            std::string set;
            // The set's file name as NodeFileName gives it, with '.' as "+2E" and '_' as "+5F".
            for (char c : node) set += c == '.' ? "+2E" : c == '_' ? "+5F" : std::string(1, c);
            const auto lines = read_lines(Dsi(set + cls));
            ASSERT_FALSE(lines.empty()) << node << cls << "\n" << read_file(Output());
            for (const std::string& line : lines) EXPECT_EQ(line.substr(line.size() - 1), value) << node << cls;
        }
    }
    EXPECT_TRUE(contains(Qe({"UPDATE", "MWA"}), "Successfully updated MWA configuration file"));
    // Data source names are the upper-cased node names with '.' and '_' both as '_': node1.CORVANE
    // gives NODE1_CORVANE, and host.ex gives HOST_EX.
    EXPECT_EQ(read_lines(mwa),
              (std::vector<std::string>{"# data sources", "DATASOURCE=NODE1 LOGFILE=\"" + Dsi("node1") + "\"",
                                        "DATASOURCE=NODE1_CORVANE LOGFILE=\"" + Dsi("node1+2ECORVANE") + "\"",
                                        "DATASOURCE=HOST_EX LOGFILE=\"" + Dsi("host+2Eex") + "\"",
                                        "DATASOURCE=NODE1_MYAPP LOGFILE=\"" + Dsi("node1+5FMYAPP") + "\""}));
    EXPECT_TRUE(contains(Qe({"TERMINATE", "PROCESS"}), "terminating as requested"));
    ASSERT_EQ(dsi_->wait_exit(corvane_test::kHangMs), 0) << read_file(Output());
    // The directory as the first run left it, to compare with after the second run's clean.
    const std::vector<std::string> earlier = ListDir(install_.path("dsi"));

    // A later run sees only "host": its classes are numbered from its own
    // files, and OPTION CLEAN leaves the earlier run's sets alone.
    install_.write("canned/agents.txt", "host#Connected\n");
    install_.write("canned/host.txt", "/C_Z/CORVANE.ZEP_SYS/EVENTS/value   5\n/A_W/MYAPP.W/Q/value   5\n");
    fs::remove(Output());
    StartDsi();
    ASSERT_TRUE(WaitRunning()) << read_file(Output());
    ASSERT_TRUE(WaitLogged("Done 1 nodes")) << read_file(Output());
    // host's MYAPP class gets 111 again: the number comes from host's own set, not from the sets
    // left in the directory.
    EXPECT_TRUE(contains(read_file(Dsi("host_MYAPP_short.spec")), "CLASS MYAPP = 111\n"));
    EXPECT_TRUE(contains(Qe({"TERMINATE", "PROCESS", "OPTION", "CLEAN"}), "terminating with OPTION CLEAN"));
    ASSERT_EQ(dsi_->wait_exit(corvane_test::kHangMs), 0) << read_file(Output());
    // An equal listing means all of host's files went and nothing of the first run did.
    EXPECT_EQ(ListDir(install_.path("dsi")), earlier);
}

TEST_F(QevDsiTest, AReportLineWithANulByteIsReportedAndSkipped) {
    const std::string line1 = "/X_Y/" + app_ + ".DEMO_APP/DEMO_TICKS/value   42\n";
    const std::string line3 = "/X_Y/" + app_ + ".DEMO_APP/DEMO_LOAD/value   7\n";
    const std::string report =
        install_.write("canned/report.txt",
                       line1 + "/X_Y/" + app_ + ".DEMO_APP/BAD" + std::string(1, '\0') + "LINE/value   1\n" + line3);
    install_.set_env("QEV_DSI_LOCAL_REPORT_PARAM_CMD", "cat \"" + report + "\"");
    StartDsi();
    ASSERT_TRUE(WaitRunning()) << read_file(Output());
    ASSERT_TRUE(wait_until([&] { return contains(read_file(Output()), "Collected local metrics in"); }))
        << read_file(Output());
    EXPECT_EQ(read_file(Dsi(app_ + "_node0." + app_)), "DEMO_APP_DEMO_TICKS   42\nDEMO_APP_DEMO_LOAD   7\n");
    EXPECT_TRUE(contains(Log(), "-W-Line 2 of metric file (" + Dsi(app_ + "_node0_all_metrics.txt") +
                                    ") holds a NUL byte and is skipped"))
        << Log();
    EXPECT_TRUE(contains(Qe({"TERMINATE", "PROCESS"}), "terminating as requested"));
    EXPECT_EQ(dsi_->wait_exit(corvane_test::kHangMs), 0) << read_file(Output());
}

// Each round first lets LIST AGENTS show node1, then replaces the answer with an empty one or one
// of only blanks and newlines. The output size taken before the change makes the search find only
// a "No agents connected to proxy" line written after it, and from then on node1 must show as Not
// Active.
TEST_F(QevDsiTest, ListAgentsShowsNotActiveOnceTheProxyListsNoAgents) {
    const std::string canned = install_.path("canned");
    install_.write("canned/agents.txt", "node1#Connected\n");
    install_.write("canned/node1.txt", "/C_Z/CORVANE.ZEP_SYS/EVENTS/value   1\n");
    install_.set_env("QEV_DSI_COLLECT_LOCAL_METRICS", "NO");
    install_.set_env("QEV_DSI_COLLECT_REMOTE_METRICS", "YES");
    install_.set_env("QEV_DSI_POLL_TIME", "1");
    install_.set_env("QEV_DSI_LIST_AGENT_CMD", "cat \"" + canned + "/agents.txt\"");
    install_.set_env("QEV_DSI_REPORT_PARAM_CMD", "cat \"" + canned + "/%NODE%.txt\"");
    StartDsi();
    ASSERT_TRUE(WaitRunning()) << read_file(Output());
    ASSERT_TRUE(wait_until([&] { return contains(read_file(Output()), "Done 1 nodes"); })) << read_file(Output());
    // A listed node shows "Active" between passes and "Collecting..." during
    // its own; on a busy machine one pass follows the other without a pause.
    const auto listed = [&] {
        const std::string agents = Qe({"LIST", "AGENTS"});
        return contains(agents, "Collecting...") || (contains(agents, " Active") && !contains(agents, "Not Active"));
    };
    for (const std::string& empty : {std::string(""), std::string(" \n\n")}) {
        install_.write("canned/agents.txt", "node1#Connected\n");
        ASSERT_TRUE(wait_until(listed)) << read_file(Output());
        const size_t seen = read_file(Output()).size();
        install_.write("canned/agents.txt", empty);
        // The pass after the change has answered once this line comes.
        ASSERT_TRUE(wait_until([&] {
            return read_file(Output()).find("No agents connected to proxy", seen) != std::string::npos;
        })) << read_file(Output());
        const std::string agents = Qe({"LIST", "AGENTS"});
        EXPECT_TRUE(contains(agents, "Not Active")) << agents;
    }
    EXPECT_TRUE(contains(Qe({"TERMINATE", "PROCESS"}), "terminating as requested"));
    EXPECT_EQ(dsi_->wait_exit(corvane_test::kHangMs), 0) << read_file(Output());
}

// QEV_DSI_CMD_TIMEOUT is in seconds, and the kill message gives it as 1000 ms. In each case one
// command sleeps far past the limit: the local report command, or the agent list in remote mode.
TEST_F(QevDsiTest, AHangingCommandIsKilledAtTheTimeLimit) {
    struct Case {
        bool remote;
        const char* variable;
    } cases[] = {{false, "QEV_DSI_LOCAL_REPORT_PARAM_CMD"}, {true, "QEV_DSI_LIST_AGENT_CMD"}};
    install_.set_env("QEV_DSI_CMD_TIMEOUT", "1");
    for (const Case& c : cases) {
        install_.set_env("QEV_DSI_COLLECT_LOCAL_METRICS", c.remote ? "NO" : "YES");
        install_.set_env("QEV_DSI_COLLECT_REMOTE_METRICS", c.remote ? "YES" : "NO");
        // The shell's child holds the output: it is killed with the shell.
        install_.set_env(c.variable, "sh -c \"sleep 600; :\"");
        fs::remove(Output());
        StartDsi();
        ASSERT_TRUE(wait_until([&] {
            // The two parts are matched separately, so the text between them is not checked.
            return contains(Log(), "-E-command (sh -c \"sleep 600; :\"") &&
                   contains(Log(), ") killed after its time limit of 1000 ms");
        })) << c.variable
            << "\n"
            << read_file(Output());
        // A local collection that fails ends the program by itself, possibly
        // before any command could reach it; the remote one sleeps until told
        // to end.
        if (c.remote) {
            ASSERT_TRUE(WaitRunning()) << read_file(Output());
            EXPECT_TRUE(contains(Qe({"TERMINATE", "PROCESS"}), "terminating as requested"));
        }
        // For the local case, only the fact that the program ended is checked; its code is not
        // fixed.
        const int code = dsi_->wait_exit(corvane_test::kHangMs);
        EXPECT_NE(code, -1) << c.variable << "\n" << read_file(Output());
        if (c.remote) {
            EXPECT_EQ(code, 0) << read_file(Output());
        }
        ::unsetenv(c.variable);
    }
}

// An agent list of over 100000 bytes under a 40-byte output limit. The first 40 bytes hold two
// full lines, node1's (16 bytes) and filler16's (19 bytes), and 5 bytes of a third. The pass
// reports 2 nodes, the log names the cut after 40 bytes, and node1 is still collected.
TEST_F(QevDsiTest, CommandOutputBeyondTheLimitIsCut) {
    const std::string canned = install_.path("canned");
    std::string agents = "node1#Connected\n";
    while (agents.size() < 100000) agents += "filler" + std::to_string(agents.size()) + "#Connected\n";
    install_.write("canned/agents.txt", agents);
    install_.write("canned/node1.txt", "/C_Z/CORVANE.ZEP_SYS/EVENTS/value   1\n");
    install_.set_env("QEV_DSI_COLLECT_LOCAL_METRICS", "NO");
    install_.set_env("QEV_DSI_COLLECT_REMOTE_METRICS", "YES");
    install_.set_env("QEV_DSI_CMD_OUTPUT_LIMIT", "40");
    install_.set_env("QEV_DSI_LIST_AGENT_CMD", "cat \"" + canned + "/agents.txt\"");
    install_.set_env("QEV_DSI_REPORT_PARAM_CMD", "cat \"" + canned + "/%NODE%.txt\"");
    StartDsi();
    ASSERT_TRUE(WaitRunning()) << read_file(Output());
    ASSERT_TRUE(wait_until([&] { return contains(read_file(Output()), "Done 2 nodes"); })) << read_file(Output());
    EXPECT_TRUE(contains(read_file(Output()), "/agents.txt\") cut after 40 bytes")) << read_file(Output());
    EXPECT_EQ(read_file(Dsi("node1.CORVANE")), "EVENTS   1\n");
    EXPECT_TRUE(contains(Qe({"TERMINATE", "PROCESS"}), "terminating as requested"));
    EXPECT_EQ(dsi_->wait_exit(corvane_test::kHangMs), 0) << read_file(Output());
}

TEST_F(QevDsiTest, AListCommandCutAtTheOutputLimitIsEndedThereAndTheCutLogged) {
    // The list would go on for ever; the time limit is the default 300 s.
    install_.write("canned/node1.txt", "/C_Z/CORVANE.ZEP_SYS/EVENTS/value   1\n");
    install_.set_env("QEV_DSI_COLLECT_LOCAL_METRICS", "NO");
    install_.set_env("QEV_DSI_COLLECT_REMOTE_METRICS", "YES");
    install_.set_env("QEV_DSI_CMD_OUTPUT_LIMIT", "40");
    // The 40 bytes hold two node1 lines and part of a third; the duplicate counts once, so the
    // pass is over 1 node. The log tells of the cut and that the command ended there, never of the
    // time limit.
    install_.set_env("QEV_DSI_LIST_AGENT_CMD", "yes node1#Connected");
    install_.set_env("QEV_DSI_REPORT_PARAM_CMD", "cat \"" + install_.path("canned") + "/%NODE%.txt\"");
    StartDsi();
    ASSERT_TRUE(WaitRunning()) << read_file(Output());
    ASSERT_TRUE(WaitLogged("Done 1 nodes")) << read_file(Output());
    EXPECT_TRUE(contains(Log(), "-E-output of command (yes node1#Connected) cut after 40 bytes, the command ended there"))
        << Log();
    EXPECT_FALSE(contains(Log(), "killed after its time limit")) << Log();
    EXPECT_EQ(read_file(Dsi("node1.CORVANE")), "EVENTS   1\n");
    EXPECT_TRUE(contains(Qe({"TERMINATE", "PROCESS"}), "terminating as requested"));
    EXPECT_EQ(dsi_->wait_exit(corvane_test::kHangMs), 0) << read_file(Output());
}

// In each case one command sleeps: the local report command, or node1's report command in remote
// mode. The shell writes its process id before sleeping. After TERMINATE, the program must end
// with 0, log the command as stopped before its end and not as failed, and the shell must be gone,
// which kill with signal 0 shows by failing.
TEST_F(QevDsiTest, TerminateStopsTheRunningCommandsAndEnds) {
    struct Case {
        bool remote;
        const char* variable;
    } cases[] = {{false, "QEV_DSI_LOCAL_REPORT_PARAM_CMD"}, {true, "QEV_DSI_REPORT_PARAM_CMD"}};
    install_.write("canned/agents.txt", "node1#Connected\n");
    install_.set_env("QEV_DSI_LIST_AGENT_CMD", "cat \"" + install_.path("canned/agents.txt") + "\"");
    install_.set_env("QEV_DSI_MAX_CMD_THREADS", "2");
    const std::string pid_file = install_.path("canned/pid");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.variable);
        install_.set_env("QEV_DSI_COLLECT_LOCAL_METRICS", c.remote ? "NO" : "YES");
        install_.set_env("QEV_DSI_COLLECT_REMOTE_METRICS", c.remote ? "YES" : "NO");
        // The shell and its child sleep far beyond the test's bounds.
        install_.set_env(c.variable, "sh -c \"echo $$ > '" + pid_file + "'; sleep 1000; :\"");
        fs::remove(pid_file);
        fs::remove(Output());
        StartDsi();
        ASSERT_TRUE(WaitRunning()) << read_file(Output());
        // The pid file is filled once the command runs, so TERMINATE arrives while it sleeps.
        ASSERT_TRUE(wait_until([&] { return !read_file(pid_file).empty(); })) << read_file(Output());
        const pid_t shell = static_cast<pid_t>(std::stol(read_file(pid_file)));
        EXPECT_TRUE(contains(Qe({"TERMINATE", "PROCESS"}), "terminating as requested"));
        EXPECT_EQ(dsi_->wait_exit(corvane_test::kHangMs), 0) << read_file(Output());
        EXPECT_TRUE(contains(Log(), "stopped before its end")) << Log();
        EXPECT_FALSE(contains(Log(), "Failed")) << Log();
        EXPECT_TRUE(wait_until([&] { return ::kill(shell, 0) != 0; }));
        ::unsetenv(c.variable);
    }
}

TEST_F(QevDsiTest, AReportCommandThatFailsIsLoggedWithItsStatus) {
    install_.write("canned/agents.txt", "node1#Connected\n");
    install_.set_env("QEV_DSI_COLLECT_LOCAL_METRICS", "NO");
    install_.set_env("QEV_DSI_COLLECT_REMOTE_METRICS", "YES");
    install_.set_env("QEV_DSI_POLL_TIME", "1");
    install_.set_env("QEV_DSI_LIST_AGENT_CMD", "cat \"" + install_.path("canned/agents.txt") + "\"");
    // The report command exits with 3. The log gives the command as run, with its output sent to
    // the node's _all_metrics.txt, together with that status.
    install_.set_env("QEV_DSI_REPORT_PARAM_CMD", "sh -c \"exit 3\"");
    StartDsi();
    ASSERT_TRUE(WaitRunning()) << read_file(Output());
    // The node's failure is logged within its pass, before the pass ends.
    ASSERT_TRUE(WaitLogged("Done 1 nodes")) << read_file(Output());
    EXPECT_TRUE(contains(Log(), "-E-Failed collecting metrics of node (node1): command (sh -c \"exit 3\" > \"" +
                                    Dsi("node1_all_metrics.txt") + "\" 2>&1) returned (3)"))
        << Log();
    EXPECT_TRUE(contains(Qe({"TERMINATE", "PROCESS"}), "terminating as requested"));
    EXPECT_EQ(dsi_->wait_exit(corvane_test::kHangMs), 0) << read_file(Output());
}

// a.b, a_b and A.B keep files of their own, a+2Eb, a+5Fb and A+2EB, but all give the data source
// name A_B. The first in list order keeps it, and the others get _2 and _3.
TEST_F(QevDsiTest, NodesWhoseNamesDifferOnlyInCaseOrSeparatorsGetDataSourcesOfTheirOwn) {
    const std::string canned = install_.path("canned");
    const std::string mwa = install_.write("perflbd.mwc", "# data sources\n");
    install_.set_env("QEV_DSI_COLLECT_LOCAL_METRICS", "NO");
    install_.set_env("QEV_DSI_COLLECT_REMOTE_METRICS", "YES");
    install_.set_env("QEV_DSI_POLL_TIME", "1");
    install_.set_env("QEV_DSI_MWA_CONFIG_FILE", mwa);
    install_.set_env("QEV_DSI_LIST_AGENT_CMD", "cat \"" + canned + "/agents.txt\"");
    install_.set_env("QEV_DSI_REPORT_PARAM_CMD", "cat \"" + canned + "/%NODE%.txt\"");
    install_.write("canned/agents.txt", "a.b#Connected\na_b#Connected\nA.B#Connected\n");
    for (const char* node : {"a.b", "a_b", "A.B"})
        install_.write(std::string("canned/") + node + ".txt", "/C_Z/CORVANE.ZEP_SYS/EVENTS/value   1\n");
    StartDsi();
    ASSERT_TRUE(WaitRunning()) << read_file(Output());
    ASSERT_TRUE(WaitLogged("Done 3 nodes")) << read_file(Output());
    EXPECT_TRUE(contains(Qe({"UPDATE", "MWA"}), "Successfully updated MWA configuration file"));
    EXPECT_EQ(read_lines(mwa),
              (std::vector<std::string>{"# data sources", "DATASOURCE=A_B LOGFILE=\"" + Dsi("a+2Eb") + "\"",
                                        "DATASOURCE=A_B_2 LOGFILE=\"" + Dsi("a+5Fb") + "\"",
                                        "DATASOURCE=A_B_3 LOGFILE=\"" + Dsi("A+2EB") + "\""}));
    EXPECT_TRUE(contains(Qe({"UPDATE", "MWA"}), "*not* updated"));
    EXPECT_TRUE(contains(Qe({"TERMINATE", "PROCESS"}), "terminating as requested"));
    EXPECT_EQ(dsi_->wait_exit(corvane_test::kHangMs), 0) << read_file(Output());
}

// Blanks and tabs around a name are dropped, so " ab\t" is node ab. "a b" keeps its inner blank
// and is refused with a log line.
TEST_F(QevDsiTest, AnAgentNameWithABlankInsideIsRefused) {
    const std::string canned = install_.path("canned");
    install_.set_env("QEV_DSI_COLLECT_LOCAL_METRICS", "NO");
    install_.set_env("QEV_DSI_COLLECT_REMOTE_METRICS", "YES");
    install_.set_env("QEV_DSI_POLL_TIME", "1");
    install_.set_env("QEV_DSI_LIST_AGENT_CMD", "cat \"" + canned + "/agents.txt\"");
    install_.set_env("QEV_DSI_REPORT_PARAM_CMD", "cat \"" + canned + "/%NODE%.txt\"");
    install_.write("canned/agents.txt", "  a b #Connected\n ab\t#Connected\n");
    install_.write("canned/ab.txt", "/C_Z/CORVANE.ZEP_SYS/EVENTS/value   1\n");
    StartDsi();
    ASSERT_TRUE(WaitRunning()) << read_file(Output());
    ASSERT_TRUE(WaitLogged("Done 1 nodes")) << read_file(Output());
    EXPECT_TRUE(contains(Log(), "Agent node name (a b) is not valid, the node is not collected")) << Log();
    // One line a pass: with a pass a second, a later pass may have added its
    // own by now.
    const std::vector<std::string> lines = read_lines(Dsi("ab.CORVANE"));
    EXPECT_FALSE(lines.empty());
    for (const std::string& line : lines) EXPECT_EQ(line, "EVENTS   1");
    EXPECT_TRUE(contains(Qe({"TERMINATE", "PROCESS"}), "terminating as requested"));
    EXPECT_EQ(dsi_->wait_exit(corvane_test::kHangMs), 0) << read_file(Output());
}

// 0 and "-5x" are both refused. The default of 300 s is used with a warning that quotes the value,
// and no message about having no time to sleep appears.
TEST_F(QevDsiTest, APollTimeThatIsNoPositiveNumberGivesTheDefaultWithAWarning) {
    const std::string report = install_.write("canned/report.txt", "/X_Y/" + app_ + ".DEMO_APP/DEMO_TICKS/value   42\n");
    install_.set_env("QEV_DSI_LOCAL_REPORT_PARAM_CMD", "cat \"" + report + "\"");
    for (const char* value : {"0", "-5x"}) {
        SCOPED_TRACE(value);
        install_.set_env("QEV_DSI_POLL_TIME", value);
        fs::remove(Output());
        StartDsi();
        ASSERT_TRUE(WaitRunning()) << read_file(Output());
        ASSERT_TRUE(WaitLogged("Collected local metrics in")) << read_file(Output());
        EXPECT_TRUE(contains(Log(), std::string("-W-Configuration variable (QEV_DSI_POLL_TIME) with the current value (") +
                                        value + ") is not a positive number of seconds, the default (300) is used"))
            << Log();
        EXPECT_FALSE(contains(Log(), "no time to sleep")) << Log();
        EXPECT_TRUE(contains(Qe({"TERMINATE", "PROCESS"}), "terminating as requested"));
        EXPECT_EQ(dsi_->wait_exit(corvane_test::kHangMs), 0) << read_file(Output());
    }
}

// Timeouts must be positive seconds up to 86400 and output limits positive bytes up to
// 1099511627776, so "ten", 0 and "32MB" are refused and the defaults, 300 s and 33554432 bytes,
// are used. Both variables are cleared first, so an earlier case's value does not stay.
TEST_F(QevDsiTest, CommandLimitsThatAreNoPositiveNumbersGiveTheDefaultsWithAWarning) {
    const std::string report = install_.write("canned/report.txt", "/X_Y/" + app_ + ".DEMO_APP/DEMO_TICKS/value   42\n");
    install_.set_env("QEV_DSI_LOCAL_REPORT_PARAM_CMD", "cat \"" + report + "\"");
    const struct {
        const char* variable;
        const char* value;
        const char* warning;
    } kCases[] = {
        {"QEV_DSI_CMD_TIMEOUT", "ten", "is not a positive number of seconds up to 86400, the default (300) is used"},
        {"QEV_DSI_CMD_TIMEOUT", "0", "is not a positive number of seconds up to 86400, the default (300) is used"},
        {"QEV_DSI_CMD_OUTPUT_LIMIT", "32MB",
         "is not a positive number of bytes up to 1099511627776, the default (33554432) is used"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(std::string(c.variable) + "=" + c.value);
        ::unsetenv("QEV_DSI_CMD_TIMEOUT");
        ::unsetenv("QEV_DSI_CMD_OUTPUT_LIMIT");
        install_.set_env(c.variable, c.value);
        fs::remove(Output());
        StartDsi();
        ASSERT_TRUE(WaitRunning()) << read_file(Output());
        ASSERT_TRUE(WaitLogged("Collected local metrics in")) << read_file(Output());
        EXPECT_TRUE(contains(Log(), std::string("-W-Configuration variable (") + c.variable +
                                        ") with the current value (" + c.value + ") " + c.warning))
            << Log();
        EXPECT_TRUE(contains(Qe({"TERMINATE", "PROCESS"}), "terminating as requested"));
        EXPECT_EQ(dsi_->wait_exit(corvane_test::kHangMs), 0) << read_file(Output());
    }
}

// Each bad setting stops the program at start-up with a non-zero code and its own message, and no
// "to Running" line appears. The cases are a missing template, a missing logfile directory, an
// sdlcomp not in PATH, a dsilog command with '&', and a local node name with ';'. Each variable is
// cleared after its case, so every start fails for one reason.
TEST_F(QevDsiTest, StartupFailuresEndNonZeroWithoutRunning) {
    struct Case {
        const char* variable;
        std::string value;
        const char* expected;
    } cases[] = {
        {"QEV_DSI_SPEC_FILE", install_.path("dat/missing.spec"), "Cannot open the DSI specification template"},
        {"QEV_DSI_LOGFILE_DIR", install_.path("nodir"), "The DSI logfile directory"},
        {"QEV_DSI_SDLCOMP_CMD", "nosuchsdlcomp x",
         "Cannot find the DSI program sdlcomp in PATH,\n              program (nosuchsdlcomp)"},
        {"QEV_DSI_DSILOG_CMD", "a & b", "QEV_DSI_DSILOG_CMD is not OK"},
        {"QEV_DSI_LOCAL_NODE_NAME", "a;b", "QEV_DSI ends after a fatal failure"},
    };
    for (const Case& c : cases) {
        install_.set_env(c.variable, c.value);
        fs::remove(Output());
        StartDsi();
        EXPECT_NE(dsi_->wait_exit(corvane_test::kHangMs), 0) << c.variable;
        const std::string out = read_file(Output());
        EXPECT_TRUE(contains(out, c.expected)) << c.variable << ":\n" << out;
        EXPECT_FALSE(contains(out, "to Running")) << out;
        ::unsetenv(c.variable);
    }
}

// A FIFO as the template, which an open for reading would wait on until a writer came. The program
// ends non-zero and logs that the template is not a regular file, and freed() stays false.
TEST_F(QevDsiTest, ASpecTemplateThatIsAFifoIsRefusedWithoutWaitingInTheOpen) {
    corvane_test::FifoGuard fifo(install_.path("dat/fifo.spec"));
    ASSERT_TRUE(fifo.made());
    install_.set_env("QEV_DSI_SPEC_FILE", install_.path("dat/fifo.spec"));
    StartDsi();
    EXPECT_NE(dsi_->wait_exit(corvane_test::kHangMs), 0) << read_file(Output());
    EXPECT_TRUE(contains(Log(), "Cannot open the DSI specification template")) << Log();
    EXPECT_TRUE(contains(Log(), "not a regular file")) << Log();
    EXPECT_FALSE(fifo.freed());
}

// In remote mode, an agent list command that cannot run ends the program with a non-zero code and
// a message quoting the command.
TEST_F(QevDsiTest, AgentListThatCannotRunEndsNonZero) {
    install_.set_env("QEV_DSI_COLLECT_LOCAL_METRICS", "NO");
    install_.set_env("QEV_DSI_COLLECT_REMOTE_METRICS", "YES");
    install_.set_env("QEV_DSI_LIST_AGENT_CMD", "/no/such/lister");
    StartDsi();
    EXPECT_NE(dsi_->wait_exit(corvane_test::kHangMs), 0);
    EXPECT_TRUE(contains(read_file(Output()), "Can't execute command (/no/such/lister)!"));
}

}  // namespace
