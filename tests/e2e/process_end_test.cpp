// A process ends while its threads still call the library: busy_end_app
// attaches, keeps three threads calling one group of the public functions
// and returns from main, with or without qe_exit. Beside it run the monitor
// and, for the memory-logging case, the memory logger. Every end must be the
// program's own (status 0, no signal), leave its record in the mode its
// detach gave it, and keep the lines it logged whole.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "drumvelle_common/status_codes.h"
#include "mib/mib_manager.h"
#include "mib/mib_records.h"
#include "process/process_slots.h"
#include "qe_api.h"
#include "tests/support/run_program.h"
#include "tests/support/test_application.h"
#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;
using corvane_test::contains;

std::string bin(const char* name) { return std::string(CORVANE_BIN_DIR) + "/" + name; }

constexpr int kRuns = 4;  // of each way to end

// How the program ends, and how its record ends: qe_exit(0) leaves it
// Terminated; the exit handler detaches a program that returns without it,
// leaving it in Alarm with the status -999066. A record the monitor found
// still live after the end would be in Alarm with -999070.
struct EndKind {
    const char* argument;
    int32_t mode;
    int32_t status;
};
constexpr EndKind kEnds[] = {{"return", kModeAlarm, kStatusExitWithoutDetach}, {"exit", kModeTerminated, 0}};

struct EndCase {
    const char* group;  // what busy_end_app's threads call
    bool memory_log;    // the process logs into a memory-log area
};

void PrintTo(const EndCase& c, std::ostream* os) { *os << c.group; }

class ProcessEndTest : public ::testing::TestWithParam<EndCase> {
  protected:
    void SetUp() override {
        fs::create_directories(install_.path("log"));
        app_ = corvane_test::prepare_test_application(install_, "E", install_.path("log"));
        install_.install_framework_messages();
        install_.set_env("QEV_LOG_LINEWIDTH", "2000");  // a logged line stays one line
        install_.set_env("QEV_LOG_MEM_IDLE_POLL_INT", "50");
        if (GetParam().memory_log) install_.set_env("QEV_LOG_MEM_PROCESSES", "WRK:EL_*");
    }

    void TearDown() override {
        for (pid_t pid : started_) corvane_test::kill_child(pid);
        if (CMibDescriptor* d = corvane_test::connect_test_mib(app_, mib_)) {
            corvane_test::kill_record_processes(d);
            ResetMibDescriptor(d);
        }
    }

    bool Start(const std::vector<std::string>& args) {
        const pid_t pid = corvane_test::spawn_program(args, {}, true);
        if (pid > 0) started_.push_back(pid);
        return pid > 0;
    }

    const CMibProcess* Record(const char* name) {
        CMibDescriptor* d = corvane_test::connect_test_mib(app_, mib_);
        const int32_t slot = d != nullptr ? qe::op_find_process(mib_, name, 0) : 0;
        return slot > 0 ? d->view_.process(slot) : nullptr;
    }
    int32_t ModeOf(const char* name) {
        const CMibProcess* p = Record(name);
        return p != nullptr ? p->GetMode() : -1;
    }

    std::string AreaFile() {
        return install_.path("log/" + corvane_test::lower_case(app_) + "_wrk_" + corvane_test::log_node_name() +
                             ".log");
    }

    // Runs the program kRuns times for each way to end; a line per run that
    // went wrong.
    std::string RunAll(const char* group) {
        std::string wrong;
        for (const EndKind& end : kEnds) {
            for (int run = 0; run < kRuns; ++run) {
                corvane_test::ProgramOptions options;
                options.timeout_ms = 20000;
                const auto result = corvane_test::run_program({bin("busy_end_app"), group, end.argument}, options);
                const CMibProcess* p = Record("EL_APP");
                const int32_t mode = p != nullptr ? p->GetMode() : -1;
                const int32_t status = p != nullptr ? p->GetCommandStatus() : -1;
                if (result.exit_code != 0 || mode != end.mode || status != end.status)
                    wrong += std::string(end.argument) + " run " + std::to_string(run) + ": exit " +
                             std::to_string(result.exit_code) + ", mode " + std::to_string(mode) + ", status " +
                             std::to_string(status) + "\n" + result.output.substr(0, 2000);
            }
        }
        return wrong;
    }

    // Every logged line in the area's log is whole, unless the logger marks
    // it cut (its writer ended in the middle of it). The count of whole ones.
    int WholeLinesLogged(std::string* broken) {
        static const std::regex whole("ENDLOG ([0-2]) [0-9]{6} ([a-c])\\2{158} END");
        const std::vector<std::string> lines = corvane_test::read_lines(AreaFile());
        int count = 0;
        for (size_t i = 0; i < lines.size(); ++i) {
            const size_t at = lines[i].find("ENDLOG");
            if (at == std::string::npos) continue;
            std::smatch m;
            const std::string text = lines[i].substr(at);
            if (std::regex_match(text, m, whole) && m[2].str()[0] == 'a' + std::stoi(m[1].str())) {
                ++count;
            } else if (i + 1 >= lines.size() || !contains(lines[i + 1], "The line above was cut")) {
                *broken += lines[i] + "\n";
            }
        }
        return count;
    }

    corvane_test::TempInstallation install_{{"ipc", "services"}};
    std::string app_;
    int32_t mib_ = -1;
    std::vector<pid_t> started_;
    pid_t logger_ = -1;
};

TEST_P(ProcessEndTest, EndsWithItsOwnStatusWhateverItsThreadsCall) {
    const EndCase& c = GetParam();
    ASSERT_TRUE(Start({bin("qe"), "-monitor"}));
    ASSERT_TRUE(corvane_test::wait_until([&] {
        const int32_t mode = ModeOf("QEV_MONITOR");
        return mode == QE_MODE_SERVER || mode == QE_MODE_CLIENT || mode == QE_MODE_RUNNING;
    }));
    if (c.memory_log) {
        ASSERT_TRUE(Start({bin("qe"), "-execlogger"}));
        logger_ = started_.back();
        ASSERT_TRUE(corvane_test::wait_until(
            [&] { return contains(corvane_test::read_file(AreaFile()), "QEV logger started"); }));
    }
    const std::string wrong = RunAll(c.group);
    EXPECT_EQ(wrong, "");
    if (!c.memory_log) return;
    // The area's file is complete once the logger has ended: it writes what
    // is still in the ring before it does.
    const auto ended = corvane_test::run_program({bin("qe"), "QEV_LOGGER", "TERMINATE", "PROCESS"});
    ASSERT_TRUE(contains(ended.output, "terminating as requested")) << ended.output;
    ASSERT_NE(corvane_test::wait_child(logger_), -1);
    std::erase(started_, logger_);
    std::string broken;
    EXPECT_GT(WholeLinesLogged(&broken), 0);
    EXPECT_EQ(broken, "");
}

INSTANTIATE_TEST_SUITE_P(Calls, ProcessEndTest,
                         ::testing::Values(EndCase{"log", true}, EndCase{"config", false}, EndCase{"param", false},
                                           EndCase{"message", false}, EndCase{"object", false},
                                           EndCase{"callback", false}, EndCase{"mode", false}),
                         [](const ::testing::TestParamInfo<EndCase>& info) { return std::string(info.param.group); });

}  // namespace
