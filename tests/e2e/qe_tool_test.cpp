// The command tool against a running sample application: the real programs
// qe and demo_app in an installation of their own. The test looks into the
// MIB they share to set up and check process records.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "commands/command_send.h"
#include "drumvelle_common/message_types.h"
#include "drumvelle_common/status_codes.h"
#include "base/exit_code.h"
#include "base/process_identity.h"
#include "mib/mib_manager.h"
#include "mib/mib_message_table.h"
#include "mib/mib_records.h"
#include "platform/named_object.h"
#include "tests/support/test_application.h"
#include "tests/support/pseudo_terminal.h"
#include "tests/support/run_program.h"
#include "tests/support/small_tmpfs.h"
#include "tests/support/test_support.h"
#include "qe_api.h"

namespace {

namespace fs = std::filesystem;

using RunResult = corvane_test::ProgramResult;

using corvane_test::contains;

// Message definitions of a small subsystem, read when the MIB is created.
constexpr const char kTestMdf[] =
    "! definitions of the tests\n"
    "2,100,199,TST\n"
    "TST_DONE,101,Job done\n"
    "TST_FAILED,-102,Job failed\n";

class QeToolTest : public ::testing::Test {
  protected:
    void SetUp() override {
        install_.write("dat/tst.mdf", kTestMdf);
        root_ = install_.root();
        app_ = corvane_test::prepare_test_application(install_, "E", install_.path("tmp"));
        unsetenv("QEV_CMD_EDITING");
    }

    void TearDown() override {
        StopDemo();
        if (mib_ >= 0) ResetMibDescriptor(mib_get_descriptor(mib_));
    }

    static std::string Bin(const char* name) { return std::string(CORVANE_BIN_DIR) + "/" + name; }

    RunResult Qe(std::vector<std::string> args, const std::string& input = "") {
        args.insert(args.begin(), Bin("qe"));
        return corvane_test::run_program(args, {.input = input});
    }

    // Starts demo_app as instance 0 and waits until it answers commands.
    void StartDemo() {
        demo_ = corvane_test::spawn_program({Bin("demo_app"), "0"}, {}, true);
        ASSERT_GT(demo_, 0);
        ASSERT_TRUE(corvane_test::wait_until([&] {
            return Qe({"DEMO_APP", "SHOW", "VERSION"}).exit_code == 0;
        })) << "demo_app did not answer";
    }

    void StopDemo() {
        if (demo_ <= 0) return;
        corvane_test::kill_child(demo_);
        demo_ = -1;
    }

    bool DemoEnds() {
        if (corvane_test::wait_child(demo_) == -1) return false;
        demo_ = -1;
        return true;
    }

    // The application's MIB as this test sees it (connected on first use,
    // after a program created it).
    CMibDescriptor* Mib() { return corvane_test::connect_test_mib(app_, mib_); }

    // Slot of the record in use with that name and instance, or 0.
    int32_t SlotOf(const std::string& name, int32_t instance) {
        CMibDescriptor* d = Mib();
        if (d == nullptr) return 0;
        for (int32_t slot = 1; slot <= d->view_.counts().processes; ++slot) {
            CMibProcess* p = d->view_.process(slot);
            std::string n = p->GetName();
            n.erase(n.find_last_not_of(' ') + 1);
            if (!p->IsFree() && n == name && p->instance_ == instance) return slot;
        }
        return 0;
    }

    CMibProcess* Record(int32_t slot) { return Mib()->view_.process(slot); }

    // Texts of the messages of a type (addressed to `id`, or to anyone),
    // without the padding.
    std::vector<std::string> Messages(int32_t type, int32_t id, bool any_id) {
        std::vector<std::string> texts;
        CQEVMIBLock lock(mib_, __FILE__, __LINE__);
        int32_t cursor = 0;
        std::string text;
        int32_t found_id = id;
        while (mib_access_read_message(mib_, &text, &cursor, type, &found_id, any_id, false)) {
            text.erase(text.find_last_not_of(' ') + 1);  // fields are blank-padded
            texts.push_back(text);
            found_id = id;
        }
        return texts;
    }

    corvane_test::TempInstallation install_{{"dat", "bin", "tmp", "ipc", "services"}};
    fs::path root_;
    std::string app_;
    pid_t demo_ = -1;
    int32_t mib_ = -1;
};

TEST_F(QeToolTest, SwitchErrorsAndUsage) {
    RunResult r = Qe({"-mo"});
    EXPECT_NE(r.exit_code, 0);
    EXPECT_NE(r.output.find("Error: unrecognized switch <-mo>\n"), std::string::npos) << r.output;

    r = Qe({"-h"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.output.rfind("Syntax : QE [switch]", 0), 0u) << r.output;

    // SHOW COMMANDS, a command of the tool's language, prints the same usage.
    r = Qe({"show", "commands"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_NE(r.output.find("Syntax : QE [switch]"), std::string::npos) << r.output;

    r = Qe({"-monitor", "-ap", "X"});
    EXPECT_NE(r.exit_code, 0);
    EXPECT_NE(r.output.find("Error: switch <-ap> not allowed to main switch\n"
                            "Minor switches should be placed before a main switch\n"
                            "-ap(lication) <application> = set default to a specific application\n"
                            "-mon(itor) = this will execute the monitor process\n"),
              std::string::npos)
        << r.output;
}

// Switch parsing: each case's exit status and the lines it prints (and does
// not print). None of them runs a command.
TEST_F(QeToolTest, SwitchParsingCases) {
    const std::string ap_help = "-ap(lication) <application> = set default to a specific application\n";
    const std::string long_word(300, 'x');
    const struct {
        std::vector<std::string> args;
        int32_t status;
        std::string printed;  // exact lines, in order
        std::string absent;   // empty: nothing checked
    } cases[] = {
        // An unknown switch has no help line, even after a known one.
        {{"-ap", "X", "-mo"}, -999022, "Error: unrecognized switch <-mo>\n", ap_help},
        {{"-monitor", "-mo"}, -999022, "Error: unrecognized switch <-mo>\n", "-mon(itor)"},
        {{"-pid", "12", "-attach", "P"},
         -999024,
         "Error: parsing subswitch <-pid>, no main switch seen\n"
         "-p(id) <pid> = sets pid for command to act on, default current\n",
         "-at(tach)"},
        {{"-monitor", "-execlogger"},
         -999026,
         "Error: parsing switch <-execlogger>, already seen a main switch\n"
         "-execl(ogger) = this will start the logger process\n"
         "-mon(itor) = this will execute the monitor process\n",
         ""},
        {{"-ti"}, -999030, "Error: parsing switch <-ti>, must have an argument\n", ""},
        {{"-silent", "SHOW", "MIBSTATUS"},
         -999032,
         "Error: parsing switch <-silent>, cannot have an argument\n",
         "Connected to MIB"},
        {{"-attach", "P", "-log"}, -999034, "Error: no file name given in <-log>\n", ""},
        {{"-attach", "P", "0"}, -999036, "Error: instance <0> in <-attach>, must be >0\n", ""},
        {{"-message", "E", "MSG1", "-pid", "3"},
         -999038,
         "Error: not found <severity>, <identity> and <message> (within quotes)\n",
         ""},
        {{"-repeat", "-1", "SHOW", "MIBSTATUS"},
         -999051,
         "Error: -repeat <times> not a positive integer (or zero): -1\n",
         "Connected to MIB"},
        {{"-repeat", "2", "-interval", "0", "SHOW", "MIBSTATUS"},
         -999051,
         "Error: -interval <seconds> not a positive integer: 0\n",
         "Connected to MIB"},
        // A dash followed by a digit is an argument: the status of -terminate.
        {{"-terminate", "-999022", "KEEP", "-pid", "1"}, -999147, "", "unrecognized switch"},
        // -message takes an unknown switch as its text.
        {{"-message", "E", "MSG1", "-x", "-pid", "1"},
         -999147,
         "Error: Process not attached, no event will be sent.\n",
         ""},
        // After -end a word with a dash is the command.
        {{"-end", "-show"}, -999008, "Error: when parsing command\n", "unrecognized switch"},
        {{"-configuration", "QEV_APPL_NAME", "x"}, 0, app_ + "\nError: ignored command due to switch <x>\n", ""},
        {{"-configuration", "NO_SUCH_VARIABLE", "-default", "fallback"}, 0, "fallback\n", ""},
        {{"-configuration", "NO_SUCH_VARIABLE"}, -999011, "Error: configuration variable not found\n", ""},
        // A first command word too long to keep is refused; the prompt is not
        // entered.
        {{long_word},
         -999052,
         "Error: command line too long from arg 1 on (counting from 0), max length 256; nothing run\n",
         "QE> "},
        // A name no record can hold is refused as such, before its process.
        {{"-attach", long_word},
         -999052,
         "Error: process name <" + long_word.substr(0, 40) + "...> too long (max 15)\n",
         "not alive"},
    };
    for (const auto& c : cases) {
        const RunResult r = Qe(c.args);
        EXPECT_EQ(r.exit_code, tool_exit_code(c.status)) << c.args[0] << "\n" << r.output;
        EXPECT_TRUE(contains(r.output, c.printed)) << c.args[0] << "\n" << r.output;
        if (!c.absent.empty()) {
            EXPECT_FALSE(contains(r.output, c.absent)) << c.args[0] << "\n" << r.output;
        }
    }
}

// An IPC directory every user may write to is used, with one warning.
TEST_F(QeToolTest, IpcDirectoryOpenToEveryUserIsWarnedOnce) {
    const std::string ipc = install_.path("ipc");
    ASSERT_EQ(chmod(ipc.c_str(), 0777), 0);
    const RunResult r = Qe({"SHOW", "MIBSTATUS"});
    const std::string warning = "Warning: the IPC directory " + ipc + " (QEV_IPC_DIR) is open to every user";
    size_t count = 0;
    for (size_t at = r.output.find(warning); at != std::string::npos; at = r.output.find(warning, at + 1)) ++count;
    EXPECT_EQ(count, 1u) << r.output;
    EXPECT_TRUE(contains(r.output, "Connected to MIB")) << r.output;
}

// An IPC directory without room for the MIB (a small shared-memory folder
// that fills up) ends the monitor and the command tool by the status of a
// MIB that could not be created, never by a signal: the lines name the
// directory and the system's error, and no MIB file is left behind.
TEST_F(QeToolTest, AnIpcDirectoryWithoutRoomEndsTheProgramsByStatus) {
    corvane_test::SmallTmpfs ipc(64 * 1024);
    CORVANE_SKIP_WITHOUT_TMPFS(ipc);
    install_.set_env("QEV_IPC_DIR", ipc.path());
    install_.set_env("QEV_LOG_TO_STDOUT", "YES");  // no log file is open before the MIB
    for (const std::vector<std::string>& args : {std::vector<std::string>{"-monitor"}, {".*", "SHOW", "PROCESSES"}}) {
        const RunResult r = Qe(args);
        EXPECT_FALSE(r.timed_out) << args[0];
        EXPECT_EQ(r.exit_code, tool_exit_code(kStatusMibNotOpened)) << args[0] << "\n" << r.output;
        const std::string said = corvane_test::squeezed(r.output);
        EXPECT_TRUE(contains(said, corvane_test::squeezed(ipc.path() + ": No space left on device")))
            << args[0] << "\n" << r.output;
        for (const auto& entry : fs::directory_iterator(ipc.path()))
            EXPECT_FALSE(contains(entry.path().filename().string(), "_MIB_")) << args[0];
    }
}

// The prompt reads plain lines from standard input: HELP keeps the last
// status, EXIT ends with 0, the end of the input with the last status.
TEST_F(QeToolTest, PromptReadsLinesFromStandardInput) {
    RunResult r = Qe({}, "NOSUCH SHOW VERSION\nhelp\n");
    EXPECT_EQ(r.exit_code, tool_exit_code(-999166)) << r.output;
    EXPECT_EQ(r.output.rfind("\nQE> Error: couldn't execute command in process <NOSUCH>", 0), 0u) << r.output;
    EXPECT_TRUE(contains(r.output, "\nQE> Syntax : QE [switch]")) << r.output;
    EXPECT_EQ(r.output.substr(r.output.size() - 5), "\nQE> ") << r.output;

    r = Qe({}, "NOSUCH SHOW VERSION\n  Exit\nSHOW COMMANDS\n");
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_FALSE(contains(r.output, "Syntax")) << r.output;

    // A line too long for the buffer is dropped.
    r = Qe({}, std::string(300, 'x') + "\nSHOW MIBSTATUS\n");
    EXPECT_TRUE(contains(r.output, "\nQE> Command line too long, ignoring.\n\nQE> Connected to MIB")) << r.output;

    // PATROL mode marks each command's output.
    r = Qe({"-mode", "PATROL"}, "SHOW MIBSTATUS\nquit\n");
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_TRUE(contains(r.output, "\nQE> @@@\nMIB:")) << r.output;
    EXPECT_TRUE(contains(r.output, ";\n@\n\nQE> @@@\n")) << r.output;

    // A failing status is returned as 0 when the setting says so.
    install_.set_env("QEV_SUPPRESS_EXIT_CODE", "YES");
    r = Qe({"NOSUCH", "SHOW", "VERSION"});
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_TRUE(contains(r.output, "process(es) not in MIB")) << r.output;
}

// With the framework's status texts that qev compiled into dat/, a failing
// command shows the text of its status code instead of "No message found".
TEST_F(QeToolTest, StatusCodesShowTheFrameworkTexts) {
    install_.install_framework_messages();
    const RunResult r = Qe({"NOSUCH", "SHOW", "VERSION"});
    EXPECT_EQ(r.exit_code, tool_exit_code(-999166)) << r.output;
    EXPECT_TRUE(contains(r.output, "\nThe process is not in the MIB")) << r.output;
    EXPECT_FALSE(contains(r.output, "No message found")) << r.output;
}

// The status codes of the framework's one list, read from its header: every
// constant of the sections that hold status codes. The small codes of single
// services and the special argument values have no texts of their own.
struct ListedCode {
    std::string name;
    int32_t code;
};
std::vector<ListedCode> listed_status_codes() {
    const std::string text = corvane_test::read_file(CORVANE_SOURCE_DIR "/drumvelle_common/status_codes.h");
    const std::regex section(R"(^// ---- (.*?) -*$)");
    const std::regex constant(R"(^inline constexpr int(32_t)? (k\w+) = (-?\d+);)");
    std::vector<ListedCode> codes;
    bool listed = true;
    std::istringstream lines(text);
    std::string line;
    std::smatch m;
    while (std::getline(lines, line)) {
        if (std::regex_match(line, m, section)) {
            listed = m[1] != "Small codes of single services" && m[1] != "Special argument values";
        } else if (listed && line.rfind("inline constexpr", 0) == 0) {
            // A constant this reader cannot take would escape the check.
            EXPECT_TRUE(std::regex_search(line, m, constant)) << "not a plain status code: " << line;
            if (!m.empty()) codes.push_back({m[2], static_cast<int32_t>(std::stol(m[3]))});
        }
    }
    return codes;
}

// Every status code of the list has exactly one text in the framework's
// status texts, as the runtime loads them from dat/ (SHOW MESSAGES lists
// every definition of the MIB).
TEST_F(QeToolTest, EveryListedStatusCodeHasItsText) {
    install_.install_framework_messages();
    const RunResult r = Qe({"SHOW", "MESSAGES", "IDENTITY", "*"});
    const std::regex definition(R"re(Message id=(\S+), number=(-?\d+), severity=., subsystem=\S*\n"(.*)")re");
    std::map<int32_t, std::vector<std::string>> texts;  // code -> the texts of its definitions
    for (std::sregex_iterator it(r.output.begin(), r.output.end(), definition), end; it != end; ++it)
        texts[static_cast<int32_t>(std::stol((*it)[2]))].push_back((*it)[3]);
    ASSERT_FALSE(texts.empty()) << r.output;

    const std::vector<ListedCode> codes = listed_status_codes();
    EXPECT_GT(codes.size(), 100u);
    std::string without_text, with_several, with_empty_text;
    for (const ListedCode& c : codes) {
        const std::vector<std::string>& found = texts[c.code];
        const std::string named = " " + c.name + " " + std::to_string(c.code);
        if (found.empty()) without_text += named;
        if (found.size() > 1) with_several += named;
        if (!found.empty() && found.front().empty()) with_empty_text += named;
    }
    EXPECT_EQ(without_text, "");
    EXPECT_EQ(with_several, "");
    EXPECT_EQ(with_empty_text, "");
}

TEST_F(QeToolTest, CommandsToARunningApplication) {
    StartDemo();
    RunResult r = Qe({"DEMO_APP", "SHOW", "VERSION"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_TRUE(contains(r.output, "QE_API shared object version:")) << r.output;
    EXPECT_FALSE(contains(r.output, "Command execution successfully completed"));

    // Responses of the process: one line each, ended by a newline only; the
    // application's own answer comes before the default table's.
    r = Qe({"DEMO_APP", "SHOW", "COMMANDS"});
    EXPECT_EQ(r.exit_code, 0);
    const size_t own = r.output.find("DEMO_APP's own command: SHOW STATUS\n");
    const size_t common = r.output.find("Supported commands:\n\nSHOW {COMMANDS, VERSION}\nSTOP PROCESS\n");
    ASSERT_NE(own, std::string::npos) << r.output;
    ASSERT_NE(common, std::string::npos) << r.output;
    EXPECT_LT(own, common);
    EXPECT_FALSE(contains(r.output, "\r")) << r.output;

    r = Qe({"DEMO_APP", "SHOW", "STATUS"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_TRUE(contains(r.output, "DEMO_APP is running:")) << r.output;

    // A process that is not in the MIB.
    r = Qe({"NOSUCH", "SHOW", "VERSION"});
    EXPECT_EQ(r.exit_code, tool_exit_code(-999166));
    EXPECT_TRUE(contains(r.output, "Error: couldn't execute command in process <NOSUCH> -- process(es) not in MIB"))
        << r.output;

    // An instance beyond 32 bits whose low bits are 0 does not reach instance 0.
    r = Qe({"DEMO_APP", "4294967296", "SHOW", "STATUS"});
    EXPECT_EQ(r.exit_code, tool_exit_code(-999166));
    EXPECT_FALSE(contains(r.output, "DEMO_APP is running")) << r.output;

    // A command file: each line is shown and run; the failing line ends it.
    const fs::path file = root_ / "commands.qe";
    std::ofstream(file) << "! a comment\nDEMO_APP SHOW VERSION\nQE DEMO_APP SHOW COMMANDS\n"
                           "NOSUCH SHOW VERSION\nDEMO_APP SHOW STATUS\n";
    r = Qe({"@" + file.string()});
    EXPECT_EQ(r.exit_code, tool_exit_code(-999166));
    const size_t first = r.output.find("DEMO_APP SHOW VERSION\n");
    const size_t version = r.output.find("QE_API shared object version:");
    const size_t second = r.output.find("QE DEMO_APP SHOW COMMANDS\n");
    const size_t commands = r.output.find("Supported commands:");
    ASSERT_NE(first, std::string::npos) << r.output;
    EXPECT_LT(first, version);
    EXPECT_LT(version, second);
    EXPECT_LT(second, commands);
    EXPECT_TRUE(contains(r.output, "NOSUCH SHOW VERSION\n"));
    EXPECT_FALSE(contains(r.output, "DEMO_APP SHOW STATUS")) << r.output;

    r = Qe({"DEMO_APP", "STOP", "PROCESS"});
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_TRUE(contains(r.output, "terminating as requested")) << r.output;
    EXPECT_TRUE(DemoEnds());
}

// Targets and instances select the records a command goes to: a name alone
// selects instance 0, '*' after it or a wildcard in it every instance.
TEST_F(QeToolTest, TargetsSelectProcessesAndInstances) {
    StartDemo();
    corvane_test::Child second([&] {
        const int devnull = open("/dev/null", O_RDWR);
        dup2(devnull, 0);
        dup2(devnull, 1);
        dup2(devnull, 2);
        execl(Bin("demo_app").c_str(), "demo_app", "2", static_cast<char*>(nullptr));
        return 127;
    });
    ASSERT_TRUE(corvane_test::wait_until([&] {
        const int32_t slot = SlotOf("DEMO_APP", 2);
        return slot != 0 && Record(slot)->mode_ == QE_MODE_RUNNING;
    }));
    const struct {
        std::vector<std::string> words;
        size_t answers;  // processes that answered
    } cases[] = {
        {{"DEMO_APP", "SHOW", "VERSION"}, 1},      {{"DEMO_APP", "2", "SHOW", "VERSION"}, 1},
        {{"DEMO_APP", "*", "SHOW", "VERSION"}, 2}, {{"DEMO_*", "SHOW", "VERSION"}, 2},
        {{"demo_%pp", "SHOW", "VERSION"}, 2},      {{"DEMO_*", "2", "SHOW", "VERSION"}, 1},
        {{"DEMO_APP", "3", "SHOW", "VERSION"}, 0},
    };
    for (const auto& c : cases) {
        const RunResult r = Qe(c.words);
        size_t answers = 0;
        for (size_t at = r.output.find("DEMO_APP image version"); at != std::string::npos;
             at = r.output.find("DEMO_APP image version", at + 1)) {
            ++answers;
        }
        EXPECT_EQ(answers, c.answers) << c.words[0] << " " << c.words[1] << "\n" << r.output;
        EXPECT_EQ(r.exit_code, c.answers > 0 ? 0 : tool_exit_code(-999166)) << r.output;
    }
    // A dot command runs once for each record.
    const RunResult r = Qe({".DEMO_*", "FORCE", "COMMAND", "STRING", "'SHOW STATUS'"});
    EXPECT_EQ(r.exit_code, 0) << r.output;
    const size_t first = r.output.find("FORCE COMMAND = SHOW STATUS\n");
    ASSERT_NE(first, std::string::npos) << r.output;
    EXPECT_NE(r.output.find("FORCE COMMAND = SHOW STATUS\n", first + 1), std::string::npos) << r.output;
}

// STOP PROCESS ends a process whose main thread is blocked reading its
// standard input (the read holds that stream's lock).
TEST_F(QeToolTest, StopProcessEndsAProcessBlockedOnItsInput) {
    int in[2];
    ASSERT_EQ(pipe(in), 0);
    corvane_test::Child holder([&] {
        dup2(in[0], 0);
        close(in[0]);
        close(in[1]);
        const int devnull = open("/dev/null", O_WRONLY);
        dup2(devnull, 1);
        dup2(devnull, 2);
        execl(Bin("qe_c_attach_app").c_str(), "qe_c_attach_app", "program_init", "TST_holder", "4", "running-hold",
              static_cast<char*>(nullptr));
        return 127;
    });
    close(in[0]);
    ASSERT_TRUE(corvane_test::wait_until(
        [&] { return SlotOf("TST_HOLDER", 4) != 0 && Record(SlotOf("TST_HOLDER", 4))->mode_ == QE_MODE_RUNNING; }));
    RunResult r = Qe({"TST_HOLDER", "4", "STOP", "PROCESS"});
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_TRUE(contains(r.output, "TST_HOLDER instance 4 terminating as requested")) << r.output;
    EXPECT_EQ(holder.wait_exit(10000), 0);
    close(in[1]);
}

TEST_F(QeToolTest, TheTargetsModeDecidesWhetherItGetsACommand) {
    StartDemo();
    const int32_t slot = SlotOf("DEMO_APP", 0);
    ASSERT_GT(slot, 0);
    CMibProcess* demo = Record(slot);
    const std::string refused = "Error: no command sent to process DEMO_APP (0) in slot " + std::to_string(slot) +
                                " due to not controlled, mode ";
    const struct {
        int32_t mode;
        const char* reported;  // null: refused without a message
    } cases[] = {
        {QE_MODE_STARTUP, "Startup"},       {QE_MODE_STARTING, nullptr}, {QE_MODE_ATTACHED, nullptr},
        {QE_MODE_TERMINATED, "Terminated"}, {QE_MODE_ALARM, "Alarm"},    {QE_MODE_LOST, "Lost"},
    };
    for (const auto& c : cases) {
        demo->SetMode(c.mode);
        const RunResult r = Qe({"DEMO_APP", "SHOW", "VERSION"});
        EXPECT_NE(r.exit_code, 0) << c.mode;
        EXPECT_FALSE(contains(r.output, "QE_API shared object version")) << r.output;
        if (c.reported != nullptr) {
            EXPECT_TRUE(contains(r.output, refused + c.reported + "\n")) << r.output;
        } else {
            EXPECT_FALSE(contains(r.output, refused)) << r.output;
        }
    }

    // Mode Timeout: the process is first given half the command wait time to
    // leave it.
    demo->SetMode(QE_MODE_TIMEOUT);
    RunResult r = Qe({"-timeout", "2", "DEMO_APP", "SHOW", "VERSION"});
    EXPECT_TRUE(contains(r.output,
                         "Error: timeout after 1 seconds while waiting for DEMO_APP to leave "
                         "mode Timeout, in mode Timeout\n" +
                             refused + "Timeout\n"))
        << r.output;

    // FORCE COMMAND sends although mode Lost refuses a normal command.
    demo->SetMode(QE_MODE_LOST);
    r = Qe({".DEMO_APP", "FORCE", "COMMAND", "STRING", "'SHOW STATUS'"});
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_TRUE(contains(r.output, "FORCE COMMAND = SHOW STATUS\nDEMO_APP is running:")) << r.output;
    // ... and not to a process that never takes commands.
    demo->SetMode(QE_MODE_STARTUP);
    r = Qe({".DEMO_APP", "FORCE", "COMMAND", "STRING", "'SHOW STATUS'"});
    EXPECT_EQ(r.exit_code, tool_exit_code(-999064)) << r.output;
    EXPECT_FALSE(contains(r.output, "DEMO_APP is running:")) << r.output;

    // A process busy with another command.
    demo->SetMode(QE_MODE_RUNNING);
    {
        CQEVMIBLock lock(mib_, __FILE__, __LINE__);
        ASSERT_TRUE(demo->StartCommand(slot));
    }
    r = Qe({"DEMO_APP", "SHOW", "VERSION"});
    EXPECT_EQ(r.exit_code, tool_exit_code(-999040)) << r.output;
    EXPECT_TRUE(contains(r.output, "Error: process DEMO_APP (0) in slot " + std::to_string(slot) +
                                       " already executing a command\n"
                                       "Please enter command again when current command ready\n"
                                       "or terminate command by SET PROCESS COMMAND STOP\n"))
        << r.output;
    {
        CQEVMIBLock lock(mib_, __FILE__, __LINE__);
        demo->ResetCommandState();
    }
    r = Qe({"DEMO_APP", "SHOW", "VERSION"});
    EXPECT_EQ(r.exit_code, 0) << r.output;
}

TEST_F(QeToolTest, ToolCommandsMibStatusAndPatrolMode) {
    RunResult r = Qe({"SHOW", "COMMANDS"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_TRUE(contains(r.output, "Syntax : QE [switch]")) << r.output;

    // Only the tool's own record is there, and it is Unmanaged: the header
    // alone.
    r = Qe({".*", "SHOW", "PROCESSES"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_TRUE(contains(r.output, "QEV connected to MIB for application (" + app_ + "), instance ()\n")) << r.output;
    EXPECT_FALSE(contains(r.output, "QEV_CMD")) << r.output;
    EXPECT_FALSE(contains(r.output, "successfully completed")) << r.output;

    r = Qe({"FORCE", "COMMAND", "STRING", "'SHOW VERSION'"});
    EXPECT_EQ(r.exit_code, tool_exit_code(-999165));
    EXPECT_TRUE(contains(r.output, "Error: this command affects a process, prefix it with process to affect\n"))
        << r.output;
    r = Qe({".NOSUCH", "FORCE", "COMMAND", "STRING", "'SHOW VERSION'"});
    EXPECT_EQ(r.exit_code, tool_exit_code(-999166));
    EXPECT_TRUE(contains(r.output, "Error: specified process(es) not found in MIB\n")) << r.output;

    const std::string section = app_ + "_MIB_";
    r = Qe({"SHOW", "MIBSTATUS"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_TRUE(contains(r.output, "Connected to MIB " + section + "\nMessage events are OFF\n")) << r.output;

    r = Qe({"-mode", "patrol", "-end", "SHOW", "MIBSTATUS"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_TRUE(contains(r.output, "@@@\nMIB:" + section + ";Connected:1;Events:0;\n@\n")) << r.output;
    EXPECT_FALSE(contains(r.output, "successfully completed")) << r.output;

    r = Qe({"-mode", "VERBOSE", "SHOW", "VERSION"});
    EXPECT_EQ(r.exit_code, tool_exit_code(-999051));
    EXPECT_TRUE(contains(r.output, "Error: bad argument to -mode <VERBOSE>, only valid is PATROL\n")) << r.output;
}

TEST_F(QeToolTest, TerminateEndsTheSlotOfAProcess) {
    StartDemo();
    const int32_t slot = SlotOf("DEMO_APP", 0);
    ASSERT_GT(slot, 0);
    CMibProcess* demo = Record(slot);
    const std::string pid = std::to_string(demo_);
    const struct {
        std::vector<std::string> words;
        int32_t mode;
        int32_t exit_status;
        int32_t result;
        const char* text;
    } cases[] = {
        {{"0"}, QE_MODE_TERMINATED, 0, 0, nullptr},
        // KEEP: Stopping first, so the end leaves the record Stopped.
        {{"0", "KEEP"}, QE_MODE_STOPPED, 0, 0, nullptr},
        {{"44"}, QE_MODE_ALARM, 44, 0, nullptr},
        {{"TST_FAILED"}, QE_MODE_ALARM, -102, 0, nullptr},
        {{"tst_done"}, QE_MODE_TERMINATED, 0, 0, nullptr},
        {{"BOGUS"}, QE_MODE_TERMINATED, 0, -999103, "Error: couldn't translate message identity(BOGUS), using 0\n"},
    };
    for (const auto& c : cases) {
        demo->SetMode(QE_MODE_RUNNING);
        demo->SetCommandStatus(12345);
        std::vector<std::string> args = {"-terminate"};
        args.insert(args.end(), c.words.begin(), c.words.end());
        args.insert(args.end(), {"-pid", pid});
        const RunResult r = Qe(args);
        EXPECT_EQ(r.exit_code, tool_exit_code(c.result)) << c.words[0] << r.output;
        EXPECT_EQ(demo->GetMode(), c.mode) << c.words[0];
        EXPECT_EQ(demo->GetCommandStatus(), c.exit_status) << c.words[0];
        if (c.text != nullptr) {
            EXPECT_TRUE(contains(r.output, c.text)) << r.output;
        }
    }
    // The process itself goes on; only its record ended.
    EXPECT_EQ(kill(demo_, 0), 0);

    // No live process with the pid, or none in the MIB.
    demo->SetMode(QE_MODE_RUNNING);
    const pid_t gone = corvane_test::unused_pid();
    RunResult r = Qe({"-terminate", "0", "-pid", std::to_string(gone)});
    EXPECT_EQ(r.exit_code, tool_exit_code(-999147));
    EXPECT_TRUE(contains(r.output, "Error: process with pid (" + std::to_string(gone) + ") not alive\n")) << r.output;
    r = Qe({"-terminate", "0", "-pid", std::to_string(getpid())});
    EXPECT_EQ(r.exit_code, tool_exit_code(-999147));
    EXPECT_TRUE(contains(r.output, "Error: process (" + std::to_string(getpid()) + ") not in MIB\n")) << r.output;
    EXPECT_EQ(demo->GetMode(), QE_MODE_RUNNING);
    // A pid beyond 32 bits is not cut down to the low bits, which here are
    // the live process's pid.
    r = Qe({"-terminate", "0", "-pid", std::to_string((1LL << 32) + demo_)});
    EXPECT_EQ(r.exit_code, tool_exit_code(-999147));
    EXPECT_TRUE(contains(r.output, "Error: process with pid (2147483647) not alive\n")) << r.output;
    EXPECT_EQ(demo->GetMode(), QE_MODE_RUNNING);
    // A command after the switch is not run.
    r = Qe({"-terminate", "0", "-pid", pid, "DEMO_APP", "SHOW", "STATUS"});
    EXPECT_TRUE(contains(r.output, "Error: ignored command due to switch <DEMO_APP SHOW STATUS>")) << r.output;
    EXPECT_FALSE(contains(r.output, "DEMO_APP is running")) << r.output;
}

TEST_F(QeToolTest, MessageSendsAnEventInTheNameOfAProcess) {
    StartDemo();
    const int32_t slot = SlotOf("DEMO_APP", 0);
    ASSERT_GT(slot, 0);
    {
        CQEVMIBLock lock(mib_, __FILE__, __LINE__);
        Mib()->view_.header()->EnableEvents(op_eventmsg);
    }
    auto event_with = [&](const std::string& text, int32_t id, bool any_id) {
        for (const std::string& e : Messages(op_eventmsg, id, any_id)) {
            if (contains(e, text)) return true;
        }
        return false;
    };

    RunResult r = Qe({"-message", "e", "0", "disk almost full", "-pid", std::to_string(demo_)});
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_TRUE(event_with("disk almost full", slot, false));

    r = Qe({"-message", "W", "TST_DONE", "done for today", "-pid", std::to_string(demo_)});
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_TRUE(event_with("TST_DONE", slot, false));

    r = Qe({"-message", "I", "NOSUCH_ID", "with no identity", "-pid", std::to_string(demo_)});
    EXPECT_EQ(r.exit_code, tool_exit_code(-999103));
    EXPECT_TRUE(contains(r.output, "Error: couldn't translate message identity (NOSUCH_ID), using 0\n")) << r.output;
    EXPECT_TRUE(event_with("with no identity", slot, false));

    // A pid that is not in the MIB: nothing is sent.
    r = Qe({"-message", "E", "0", "for nobody", "-pid", std::to_string(getpid())});
    EXPECT_EQ(r.exit_code, tool_exit_code(-999147));
    EXPECT_TRUE(contains(r.output, "Error: Process not attached, no event will be sent.\n")) << r.output;
    EXPECT_FALSE(event_with("for nobody", 0, true));

    // Without a pid the tool sends it in its own name (its record, and the
    // messages addressed to it, go when the tool ends).
    r = Qe({"-message", "I", "0", "from the tool"});
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_FALSE(event_with("from the tool", slot, false));

    // An event the MIB does not take fails the run, with the reason. No
    // monitor reads the events above, so the sender's limit (10 between two
    // reads) is soon reached; a closed gate takes none.
    int sent = 0;
    for (; sent < 10; ++sent) {
        r = Qe({"-message", "I", "0", "towards the limit", "-pid", std::to_string(demo_)});
        if (r.exit_code != 0) break;
    }
    EXPECT_LT(sent, 10);
    EXPECT_EQ(r.exit_code, tool_exit_code(-999188)) << r.output;
    {
        CQEVMIBLock lock(mib_, __FILE__, __LINE__);
        Mib()->view_.header()->DisableEvents(op_eventmsg);
    }
    r = Qe({"-message", "I", "0", "through a closed gate", "-pid", std::to_string(demo_)});
    EXPECT_EQ(r.exit_code, tool_exit_code(-999186)) << r.output;
    EXPECT_FALSE(event_with("through a closed gate", 0, true));
}

TEST_F(QeToolTest, AttachEntersAProcessThatDoesNotLinkTheRuntime) {
    StartDemo();  // keeps the MIB
    const std::string self = std::to_string(getpid());
    const std::string log = (root_ / "myproc.log").string();
    RunResult r = Qe({"-attach", "MYPROC", "2", "-pid", self, "-log", log, "-restart", "start myproc"});
    EXPECT_EQ(r.exit_code, 0) << r.output;
    const int32_t slot = SlotOf("VOID_MYPROC", 2);
    ASSERT_GT(slot, 0) << r.output;
    CMibProcess* record = Record(slot);
    EXPECT_EQ(record->GetMode(), QE_MODE_ATTACHED);
    EXPECT_EQ(record->GetPid(), getpid());
    std::string stored_log;
    EXPECT_EQ(op_get_logfile_name(mib_, slot, false, &stored_log), 0);
    EXPECT_EQ(stored_log, log);
    EXPECT_EQ(Messages(op_restartmsg, slot, false), std::vector<std::string>{"start myproc"});

    // Attached again: the same record, one restart message.
    r = Qe({"-attach", "MYPROC", "2", "-pid", self, "-restart", "start it again"});
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_EQ(SlotOf("VOID_MYPROC", 2), slot);
    EXPECT_EQ(Messages(op_restartmsg, slot, false), std::vector<std::string>{"start it again"});

    // Such a record takes no command, without a message about it.
    r = Qe({"VOID_MYPROC", "2", "SHOW", "VERSION"});
    EXPECT_NE(r.exit_code, 0);
    EXPECT_FALSE(contains(r.output, "no command sent")) << r.output;

    const pid_t gone = corvane_test::unused_pid();
    r = Qe({"-attach", "OTHER", "-pid", std::to_string(gone)});
    EXPECT_EQ(r.exit_code, tool_exit_code(-999014));
    EXPECT_TRUE(contains(r.output, "Error: process with pid (" + std::to_string(gone) + ") not alive\n")) << r.output;
    EXPECT_EQ(SlotOf("VOID_OTHER", 0), 0);
}

TEST_F(QeToolTest, InteractiveSessionThroughAPseudoTerminal) {
    StartDemo();
    setenv("QEV_CMD_EDITING", "YES", 1);
    corvane_test::PseudoTerminal terminal;
    corvane_test::Child qe([&] {
        terminal.become_child_stdio();
        execl(Bin("qe").c_str(), "qe", static_cast<char*>(nullptr));
        return 127;
    });
    unsetenv("QEV_CMD_EDITING");

    EXPECT_TRUE(terminal.wait_for("QE> "));
    EXPECT_TRUE(terminal.wait_raw());
    // Typed with a typo, corrected with the cursor keys.
    EXPECT_TRUE(terminal.type("DEMO_APP SHOW VERISON"));
    EXPECT_TRUE(
        terminal.type("\x1b[D\x1b[D\x7f\x7f"
                      "SI\r"));
    EXPECT_TRUE(terminal.wait_for("QE_API shared object version:")) << terminal.output();
    EXPECT_TRUE(terminal.wait_for("QE> "));
    EXPECT_TRUE(terminal.wait_raw());
    // Recalled from the history and changed into SHOW COMMANDS.
    EXPECT_TRUE(terminal.type("\x1b[A" + std::string(7, '\x7f') + "COMMANDS\r"));
    EXPECT_TRUE(terminal.wait_for("Supported commands:")) << terminal.output();
    EXPECT_TRUE(terminal.wait_for("QE> "));
    EXPECT_TRUE(terminal.wait_raw());
    EXPECT_TRUE(terminal.type("exit\r"));
    EXPECT_EQ(qe.wait_exit(10000), 0);
    EXPECT_TRUE(terminal.restored());
}

}  // namespace

namespace {

// Everything the tool prints, through a pipe as `qe ... | cat -A` sees it,
// ends its lines in LF alone: usage, errors, the lines of a command file,
// the joined responses of a process and the trace table's answers.
TEST_F(QeToolTest, ConsoleOutputHasNoCarriageReturn) {
    StartDemo();
    const fs::path file = root_ / "commands.qe";
    std::ofstream(file) << "! comment\nDEMO_APP SHOW VERSION\nDEMO_APP SHOW COMMANDS\n";
    const std::vector<std::vector<std::string>> runs = {
        {"-h"},
        {"-mo"},
        {"-monitor", "-ap", "X"},
        {"HELP"},
        {"NOSUCH", "SHOW", "VERSION"},
        {"DEMO_APP", "SHOW", "COMMANDS"},
        {"DEMO_APP", "CTRACE", "SHOW"},
        {"DEMO_APP", "CTRACE", "NOSUCH"},
        {"-configuration", "QEV_APPL_NAME"},
        {"@" + file.string()},
    };
    for (const auto& args : runs) {
        const RunResult r = Qe(args);
        EXPECT_FALSE(r.output.empty()) << args[0];
        EXPECT_EQ(r.output.find('\r'), std::string::npos) << args[0] << "\n" << r.output;
    }
    const RunResult r = Qe({}, "DEMO_APP SHOW VERSION\nhelp\nexit\n");
    EXPECT_TRUE(contains(r.output, "QE_API shared object version:")) << r.output;
    EXPECT_EQ(r.output.find('\r'), std::string::npos) << r.output;
}

}  // namespace

namespace {

// A command, a target or a command-file line that does not fit is refused
// whole with an error and a non-zero exit; nothing of it runs, and the tool
// does not fall into its prompt.
TEST_F(QeToolTest, TextThatDoesNotFitIsRefusedWhole) {
    StartDemo();
    const std::string long_word(300, 'x');
    const fs::path long_line = root_ / "long_line.qe";
    std::ofstream(long_line) << "DEMO_APP SHOW VERSION\n! " << std::string(260, 'c') << " DEMO_APP STOP PROCESS\n"
                             << "DEMO_APP SHOW STATUS\n";
    const fs::path long_command = root_ / "long_command.qe";
    std::ofstream(long_command) << "DEMO_APP STOP PROCESS " << long_word << "\n";
    const fs::path windows_line = root_ / "windows_line.qe";  // 255 characters and CR LF fit
    std::ofstream(windows_line) << "DEMO_APP SHOW VERSION" << std::string(234, ' ') << "\r\n";
    const struct {
        std::vector<std::string> args;
        std::string printed;
        bool ok;
    } cases[] = {
        {{"DEMO_APP", "STOP", "PROCESS", long_word}, "Error: command line too long", false},
        {{long_word}, "Error: command line too long", false},
        {{long_word.substr(0, 200), "STOP", "PROCESS"}, "Error: target longer than 15 characters", false},
        {{"DEMO_APPxxxxxxxxxxxxxxx", "STOP", "PROCESS"}, "Error: target longer than 15 characters", false},
        {{"@" + long_line.string()}, "Error: line longer than 255 characters", false},
        {{"@" + long_command.string()}, "Error: line longer than 255 characters", false},
        {{"@" + windows_line.string()}, "QE_API shared object version:", true},
    };
    for (const auto& c : cases) {
        const RunResult r = Qe(c.args);
        EXPECT_EQ(r.exit_code == 0, c.ok) << c.args[0] << "\n" << r.output;
        EXPECT_TRUE(contains(r.output, c.printed)) << c.args[0] << "\n" << r.output;
        EXPECT_FALSE(contains(r.output, "QE> ")) << c.args[0] << "\n" << r.output;
        EXPECT_FALSE(contains(r.output, "terminating as requested")) << c.args[0] << "\n" << r.output;
        EXPECT_FALSE(contains(r.output, "DEMO_APP is running")) << c.args[0] << "\n" << r.output;
    }
    // The process was never stopped.
    EXPECT_EQ(Qe({"DEMO_APP", "SHOW", "VERSION"}).exit_code, 0);
}

// The tool's own words: -timeout takes seconds or NONE, HELP and the words
// that end a session count only whole, -log and -debug leave a target alone,
// and a command file must be a readable file.
TEST_F(QeToolTest, ToolWordsAndSwitchArguments) {
    StartDemo();
    const struct {
        std::vector<std::string> args;
        std::string input;
        bool ok;
        std::string printed;
        std::string absent;
    } cases[] = {
        {{"-timeout", "abc", "DEMO_APP", "SHOW", "VERSION"},
         "",
         false,
         "Error: -timeout <seconds> not a positive integer or NONE: abc",
         "QE_API shared object"},
        {{"-timeout", "0", "DEMO_APP", "SHOW", "VERSION"},
         "",
         false,
         "not a positive integer or NONE: 0",
         "QE_API shared object"},
        {{"-timeout", "-5", "DEMO_APP", "SHOW", "VERSION"}, "", false, "Error:", "QE_API shared object"},
        {{"-timeout", "NONE", "DEMO_APP", "SHOW", "VERSION"}, "", true, "QE_API shared object version:", "Error"},
        {{"-timeout", "5", "DEMO_APP", "SHOW", "VERSION"}, "", true, "QE_API shared object version:", "Error"},
        {{"HELPDESK", "SHOW", "VERSION"}, "", false, "process(es) not in MIB", "Syntax : QE"},
        {{"HELP"}, "", true, "Syntax : QE", ""},
        {{}, "BYEBYE_PROC SHOW VERSION\nDEMO_APP SHOW VERSION\nbye\n", true, "QE_API shared object version:", ""},
        {{}, "EXITS\nquit\n", true, "Error", ""},
        {{"-log", "DEMO_APP", "SHOW", "VERSION"}, "", true, "QE_API shared object version:", "QE> "},
        {{"-debug", "DEMO_APP", "SHOW", "VERSION"}, "", true, "QE_API shared object version:", "QE> "},
        {{"-debug", "COMMANDS", "DEMO_APP", "SHOW", "VERSION"}, "", true, "QE_API shared object version:", "QE> "},
        {{"@" + root_.string()}, "", false, "Error: can't read the command file", ""},
    };
    for (const auto& c : cases) {
        const RunResult r = Qe(c.args, c.input);
        const std::string what = c.args.empty() ? c.input : c.args[0] + " " + c.args[1 % c.args.size()];
        EXPECT_EQ(r.exit_code == 0, c.ok) << what << "\n" << r.output;
        EXPECT_TRUE(contains(r.output, c.printed)) << what << "\n" << r.output;
        if (!c.absent.empty()) {
            EXPECT_FALSE(contains(r.output, c.absent)) << what << "\n" << r.output;
        }
    }
}

}  // namespace

namespace {

// Command events of the application's processes in the IPC directory.
std::vector<std::string> EventFiles(const fs::path& ipc) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(ipc)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("e.", 0) == 0) names.push_back(name);
    }
    return names;
}

// The command events of processes go with the MIB: none is left once every
// process has ended, whether it stopped on command or was killed.
TEST_F(QeToolTest, NoCommandEventOutlivesTheMib) {
    const fs::path ipc = root_ / "ipc";
    StartDemo();
    EXPECT_FALSE(EventFiles(ipc).empty());
    RunResult r = Qe({"DEMO_APP", "STOP", "PROCESS"});
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_TRUE(DemoEnds());
    EXPECT_EQ(EventFiles(ipc), std::vector<std::string>{});

    StartDemo();
    StopDemo();  // killed: nothing of it closes
    r = Qe({"SHOW", "MIBSTATUS"});
    EXPECT_EQ(EventFiles(ipc), std::vector<std::string>{}) << r.output;
}

}  // namespace

namespace {

// Application processes that fill every configured slot leave the operator
// a slot: the command tool still attaches and gives its commands, while a
// further application process finds no room.
TEST_F(QeToolTest, OperatorAttachesWhenApplicationsFillEverySlot) {
    install_.set_env("QEV_PROCESSES", "1");
    StartDemo();
    RunResult r = Qe({"DEMO_APP", "SHOW", "VERSION"});
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_FALSE(contains(r.output, "No space for process")) << r.output;

    r = corvane_test::run_program({Bin("demo_app"), "1"}, {.timeout_ms = 10000});
    EXPECT_NE(r.exit_code, 0) << r.output;
    EXPECT_EQ(SlotOf("DEMO_APP", 1), 0);

    r = Qe({"DEMO_APP", "*", "STOP", "PROCESS"});
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_TRUE(DemoEnds());
}

}  // namespace

namespace {

// The tool's own log lines reach its standard output only through its
// console copy: -silent and QEV_LOG_TO_STDOUT=NO keep them out of it also
// when that output is a disk file, the way a script keeps the answers. The
// line comes from a command that cannot wake its target: demo_app is held
// still and its command event is gone, so the command is stored, the
// wake-up fails with its log line, and the tool's wait ends in its time-out.
struct ConsoleCase {
    const char* name;
    std::vector<std::string> switches;
    const char* log_to_stdout;  // QEV_LOG_TO_STDOUT of the tool
    bool line_shown;
};

TEST_F(QeToolTest, TheToolsLogLinesFollowItsConsoleSettingIntoAFile) {
    StartDemo();
    const int32_t slot = SlotOf("DEMO_APP", 0);
    ASSERT_GT(slot, 0);
    ASSERT_NE(Mib(), nullptr);
    ASSERT_TRUE(corvane_test::stop_outside_mib_lock(demo_, mib_));
    const std::string event = qe::command_event_name(app_, "", slot);
    ASSERT_TRUE(fs::remove(platform::object_path(platform::ObjectKind::kEvent, event))) << event;

    const std::string line = "oal_trigger_callback: Failed to open event " + event;
    const std::string timeout = "Error: timeout after 1 seconds while waiting for DEMO_APP to complete a command";
    const std::vector<ConsoleCase> cases = {
        {"-silent", {"-silent", "-end"}, "YES", false},
        {"QEV_LOG_TO_STDOUT=NO", {}, "NO", false},
        {"console copy on", {}, "YES", true},
    };
    const std::string file = install_.path("tmp/qe.out");
    for (const ConsoleCase& c : cases) {
        std::vector<std::string> args = {Bin("qe"), "-timeout", "1"};
        args.insert(args.end(), c.switches.begin(), c.switches.end());
        args.insert(args.end(), {"DEMO_APP", "SHOW", "STATUS"});
        const RunResult r =
            corvane_test::run_program_to_file(args, file, {.env = {{"QEV_LOG_TO_STDOUT", c.log_to_stdout}}});
        EXPECT_NE(r.exit_code, 0) << c.name;
        EXPECT_TRUE(contains(r.output, timeout)) << c.name << "\n" << r.output;
        EXPECT_EQ(contains(r.output, line), c.line_shown) << c.name << "\n" << r.output;
    }
}

}  // namespace
