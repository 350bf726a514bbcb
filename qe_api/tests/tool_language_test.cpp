// Command language of the command tool without running processes: command
// lines and command files, tool commands, and the attribute parsers.
#include "operator/tool_language.h"

#include <functional>
#include <string>

#include "commands/command_routing.h"
#include "config_test_support.h"
#include "base/process_identity.h"
#include "operator/tool_context.h"
#include "tests/support/fifo_guard.h"

namespace {

// Holds the one callback the probe handler runs; a function-local static, so each test can swap it
// in before dispatching.
std::function<void(cmd_command_t*)>& probe() {
    static std::function<void(cmd_command_t*)> fn;
    return fn;
}
// Handler bound to START PROCESS: it hands the parsed command to the current probe callback and
// returns 0, so cmd_dispatch yields 0 whenever parsing reaches it.
int32_t probe_handler(cmd_command_t* command) {
    probe()(command);
    return 0;
}
// One object and one verb: only "START PROCESS ..." dispatches here, which lets any attribute text
// go through the real command parser.
const cmd_object_t kProbeObjects[] = {{"PROCESS", probe_handler}};
const cmd_verb_t kProbeVerbs[] = {{"START", kProbeObjects, 1}};

// Runs fn on the parsed form of "START PROCESS <attributes>".
void with_attributes(const std::string& attributes, const std::function<void(cmd_command_t*)>& fn) {
    // Set before dispatching because the handler calls the callback from inside cmd_dispatch.
    probe() = fn;
    // A nonzero status means the text never reached the handler, so the callback's own
    // expectations would not run; the message names the attributes that failed.
    ASSERT_EQ(cmd_dispatch(kProbeVerbs, 1, ("START PROCESS " + attributes).c_str()), 0) << attributes;
}

// Print mode is on so responses go to stdout, where the tests capture them, and the tool context
// starts fresh for every test.
class ToolLanguageTest : public config_test::ConfigFixture {
  protected:
    void SetUp() override {
        ConfigFixture::SetUp();
        command_flags().print_mode = true;
        // Resetting the whole context clears flags such as stop and condition_skip that earlier
        // tests leave set.
        tool_context() = ToolCommandContext{};
    }
    void TearDown() override {
        // Switched off again so later tests in the same binary do not inherit print mode.
        command_flags().print_mode = false;
        ConfigFixture::TearDown();
    }
};

// A FIFO in place of a command file is refused at once, never waited on.
TEST_F(ToolLanguageTest, FifoInPlaceOfACommandFileIsRefused) {
    const std::string path = (root_ / "fifo.qe").string();
    corvane_test::FifoGuard fifo(path);
    ASSERT_TRUE(fifo.made());
    testing::internal::CaptureStdout();
    // The same status as a command file that cannot be opened, as CommandLinesAndFiles shows.
    EXPECT_EQ(run_command_line(("@" + path).c_str()), -999012);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Error: can't read the command file <" + path + ">"), std::string::npos) << out;
    // The guard being freed is taken, per the failure message, as proof that the tool waited on
    // the FIFO.
    EXPECT_FALSE(fifo.freed()) << "the tool waited on the FIFO";
}

TEST_F(ToolLanguageTest, OptionValues) {
    const struct {
        const char* attributes;
        int32_t status;
        int32_t bits;
    } cases[] = {
        {"OPTION K", -999051, 0x1},
        {"OPTION NONE", -999051, 0x1},
        {"OPTION RUBBISH", 0, 0x4},
        {"OPTION (KILL, KEEP)", 0, 0x12},
        {"OPTION (ENFORCE,WAITPID)", 0, 0x28},
        {"OPTION USETERMINATE", 0, 0x80},
        {"OPTION CLASSINST", 0, 0x40},
        {"TIMEOUT 5", 0, 0},
    };
    // bits starts at -1 in each callback, so every case proves the parser writes it: 0 with no
    // OPTION at all (TIMEOUT 5), 0x1 even for the refused K and NONE, and list items combined,
    // e.g. KILL and KEEP giving 0x12.
    for (const auto& c : cases) {
        // Capture spans the dispatch because the error text is printed from inside
        // parse_option_attribute.
        testing::internal::CaptureStdout();
        with_attributes(c.attributes, [&](cmd_command_t* command) {
            int32_t bits = -1;
            EXPECT_EQ(parse_option_attribute(command, &bits, nullptr), c.status) << c.attributes;
            EXPECT_EQ(bits, c.bits) << c.attributes;
        });
        const std::string out = testing::internal::GetCapturedStdout();
        // Only refused values must print the invalid-OPTION error; output of accepted cases is not
        // checked.
        if (c.status != 0) {
            EXPECT_NE(out.find("Error: invalid OPTION attribute <"), std::string::npos);
        }
    }
}

TEST_F(ToolLanguageTest, OptionValuesFromConfiguration) {
    // With substitution on, a list item naming a configuration value is replaced by that value's
    // own list: MYOPTS expands to kill,keep (0x12), and ENFORCE adds 0x20, so 0x12 | 0x20 = 0x32.
    SetEnv("QEV_SUBSTITUTE_OPTIONS", "YES");
    SetEnv("MYOPTS", "kill,keep");
    with_attributes("OPTION (MYOPTS, ENFORCE)", [](cmd_command_t* command) {
        int32_t bits = 0;
        EXPECT_EQ(parse_option_attribute(command, &bits, nullptr), 0);
        EXPECT_EQ(bits, 0x32);
    });
}

// ON lists nodes and a leading '-' excludes one: node B is refused by (A, -B); node A passes (-B)
// and (A) but is refused by (-A) and by B; with no ON attribute the check passes.
TEST_F(ToolLanguageTest, NodeConditions) {
    const struct {
        const char* node;
        const char* attributes;
        int32_t status;
    } cases[] = {
        {"B", "ON (A, -B)", -14}, {"A", "ON (-B)", 0}, {"A", "ON (-A)", -14},
        {"A", "ON (A)", 0},       {"A", "ON B", -14},  {"A", "TIMEOUT 3", 0},
    };
    for (const auto& c : cases) {
        // ON items are compared with this name; it is cleared after the loop so other tests see no
        // node.
        qe::node_record().node_name = c.node;
        // Reset per case because a refusal sets it, and the check below expects it to reflect only
        // this case's status.
        tool_context().condition_skip = false;
        testing::internal::CaptureStdout();
        with_attributes(c.attributes, [&](cmd_command_t* command) {
            EXPECT_EQ(parse_on_attribute(command, nullptr), c.status) << c.attributes;
        });
        const std::string out = testing::internal::GetCapturedStdout();
        // condition_skip is set exactly when the ON check refuses.
        EXPECT_EQ(tool_context().condition_skip, c.status != 0) << c.attributes;
        if (c.status != 0) {
            // Only the fixed prefix and the current node are checked; the list after "only <" is
            // left free.
            EXPECT_NE(out.find(std::string("Process not started ON this node <") + c.node + ">, only <"),
                      std::string::npos)
                << out;
        }
    }
    qe::node_record().node_name.clear();
}

TEST_F(ToolLanguageTest, OsForAndIfConditions) {
    // FOR items are compared with the application instance, so PROD is set here and cleared at the
    // end.
    qe::node_record().appl_instance = "PROD";
    // All three pass: the OS list includes NT, which the refusal message below reports as this OS;
    // FOR -TEST excludes only TEST, not PROD; and IF (TRUE, -NO) is accepted.
    with_attributes("OS (AIX, NT) FOR -TEST IF (TRUE, -NO)", [](cmd_command_t* command) {
        EXPECT_EQ(parse_os_attribute(command, nullptr), 0);
        EXPECT_EQ(parse_for_attribute(command, nullptr), 0);
        EXPECT_EQ(parse_if_attribute(command, nullptr), 0);
    });
    testing::internal::CaptureStdout();
    // Each parser refuses with its own status: OS -20, FOR -16 since -PROD excludes the current
    // instance, and IF -18.
    with_attributes("OS VMS FOR (-PROD) IF (YES, NO)", [](cmd_command_t* command) {
        EXPECT_EQ(parse_os_attribute(command, nullptr), -20);
        EXPECT_EQ(parse_for_attribute(command, nullptr), -16);
        EXPECT_EQ(parse_if_attribute(command, nullptr), -18);
    });
    const std::string out = testing::internal::GetCapturedStdout();
    // The messages repeat the list as given, e.g. <-PROD>, and IF joins its values with commas and
    // no spaces.
    EXPECT_NE(out.find("Process not started on this OS <NT>, only <VMS>\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Process not started FOR this instance <PROD>, only <-PROD>\n"), std::string::npos);
    EXPECT_NE(out.find("Process not started due to IF attribute, value(s) <YES,NO>\n"), std::string::npos);
    qe::node_record().appl_instance.clear();
}

TEST_F(ToolLanguageTest, TimeoutWaitAndMode) {
    // The fallback the timeout parser returns when neither the command nor the default text gives
    // a TIMEOUT.
    tool_context().command_wait_seconds = 20;
    with_attributes("TIMEOUT NONE WAIT -RUNNING MODE STOPPED", [](cmd_command_t* command) {
        int32_t seconds = 0;
        EXPECT_EQ(parse_timeout_attribute(command, &seconds, nullptr), 0);
        // NONE means no limit and comes back as the largest int32_t.
        EXPECT_EQ(seconds, 2147483647);
        int32_t mode = 0;
        bool equal = true;
        // The '-' negates: mode is RUNNING and equal is false.
        EXPECT_EQ(parse_wait_attribute(command, &mode, &equal, nullptr), 0);
        EXPECT_EQ(mode, QE_MODE_RUNNING);
        EXPECT_FALSE(equal);
        // MODE writes mode and equal afresh, replacing what WAIT left in the same variables.
        EXPECT_EQ(parse_mode_attribute(command, &mode, &equal), 0);
        EXPECT_EQ(mode, QE_MODE_STOPPED);
        EXPECT_TRUE(equal);
    });
    // IMAGE X has none of these attributes, so the fallbacks apply.
    with_attributes("IMAGE X", [](cmd_command_t* command) {
        int32_t seconds = 0;
        EXPECT_EQ(parse_timeout_attribute(command, &seconds, nullptr), 0);
        EXPECT_EQ(seconds, 20);  // the command wait time
        // The third argument is default attribute text, used when the command lacks the attribute;
        // here it yields 30 seconds.
        EXPECT_EQ(parse_timeout_attribute(command, &seconds, "WAIT RUNNING TIME '30'"), 0);
        EXPECT_EQ(seconds, 30);  // from the default attribute text
        int32_t mode = -1;
        bool equal = false;
        // The default text accepts WA for WAIT, and (-STARTUP) gives STARTUP with equal false; its
        // TIMEOUT 4 does not affect the WAIT result.
        EXPECT_EQ(parse_wait_attribute(command, &mode, &equal, "TIMEOUT 4 WA (-STARTUP)"), 0);
        EXPECT_EQ(mode, QE_MODE_STARTUP);
        EXPECT_FALSE(equal);
        EXPECT_EQ(parse_mode_attribute(command, &mode, &equal), 0);
        // With no MODE attribute mode becomes 0, even though it held STARTUP.
        EXPECT_EQ(mode, 0);
    });
    testing::internal::CaptureStdout();
    // Both are refused with -999051, and each prints its own guidance, checked below.
    with_attributes("TIMEOUT 0 WAIT NOMODE", [](cmd_command_t* command) {
        int32_t seconds = 0;
        EXPECT_EQ(parse_timeout_attribute(command, &seconds, nullptr), -999051);
        int32_t mode = 0;
        bool equal = true;
        EXPECT_EQ(parse_wait_attribute(command, &mode, &equal, nullptr), -999051);
    });
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Error: timeout value must be greater than zero.\nSpecify \"NONE\" for no timeout checking"),
              std::string::npos);
    EXPECT_NE(out.find("Error: invalid WAIT attribute <NOMODE>. Use '-' as 'not'! Nomode is not valid!"),
              std::string::npos);
}

TEST_F(ToolLanguageTest, CommandLinesAndFiles) {
    // A comment runs nothing; QE before a tool command is skipped.
    testing::internal::CaptureStdout();
    // A line whose first non-blank character is '!' is a comment: status 0 and no output at all.
    EXPECT_EQ(run_command_line("  ! nothing"), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

    testing::internal::CaptureStdout();
    // The leading QE is dropped, so this runs SHOW COMMANDS; rfind at position 0 tests that the
    // output starts with the syntax listing.
    EXPECT_EQ(run_command_line("qe show commands"), 0);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.rfind("Syntax : QE", 0), 0u);

    testing::internal::CaptureStdout();
    // An '@' line names a command file; one that cannot be opened gives -999012 and a single error
    // line.
    EXPECT_EQ(run_command_line("@/nonexistent/file.qe"), -999012);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Error: can't find/open the command file </nonexistent/file.qe>\n");

    // Lines are shown as read; the line whose target is not in the MIB ends
    // the file.
    WriteFile(root_ / "cmds.qe", "! first\n\nSHOW COMMANDS\nNOSUCH SHOW VERSION\nSHOW COMMANDS\n");
    testing::internal::CaptureStdout();
    // Blanks and a '.' before '@' are tolerated; the file's status is the failing line's -999166,
    // the status an unknown target gets on its own.
    EXPECT_EQ(run_command_line((" . @ " + (root_ / "cmds.qe").string()).c_str()), -999166);
    out = testing::internal::GetCapturedStdout();
    // Every line is echoed before it runs, the comment and the blank line included, so output
    // begins with them and then the first listing.
    EXPECT_EQ(out.rfind("! first\n\nSHOW COMMANDS\nSyntax : QE", 0), 0u) << out;
    EXPECT_NE(out.find("NOSUCH SHOW VERSION\nError: couldn't execute command in process <NOSUCH> -- "
                       "process(es) not in MIB\n"),
              std::string::npos)
        << out;
    // No listing follows the NOSUCH line: the file's second SHOW COMMANDS never ran.
    EXPECT_EQ(out.find("Syntax", out.find("NOSUCH")), std::string::npos);
    // The failed line leaves the context's stop flag set.
    EXPECT_TRUE(tool_context().stop);
}

// A target longer than a process name is refused, not cut to a name the
// operator did not give.
TEST_F(ToolLanguageTest, OverLongTargetIsRefused) {
    testing::internal::CaptureStdout();
    // The target has 20 characters, more than the 15 allowed, so nothing runs and the status is
    // -999052.
    EXPECT_EQ(run_command_line("ABCDEFGHIJKLMNOPQRST SHOW VERSION"), -999052);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Error: target longer than 15 characters <ABCDEFGHIJKLMNOPQRST>; nothing run\n"),
              std::string::npos)
        << out;
    // Its first 15 characters must not appear on their own, which would mean the target had been
    // cut and used.
    EXPECT_EQ(out.find("<ABCDEFGHIJKLMNO>"), std::string::npos) << out;
}

// Targets are upper-cased and shown with their instance; a pattern given no instance is shown with
// '*', while a plain name without one is shown alone.
TEST_F(ToolLanguageTest, TargetsAndInstancesInMessages) {
    const struct {
        const char* text;
        const char* shown;
    } cases[] = {
        {"MYPROC SHOW VERSION", "<MYPROC>"},
        {"myproc 2 SHOW VERSION", "<MYPROC 2>"},
        {"MY* SHOW VERSION", "<MY* *>"},
        {"MYPROC * SHOW VERSION", "<MYPROC *>"},
    };
    for (const auto& c : cases) {
        testing::internal::CaptureStdout();
        // No such process is in the MIB, so every case fails with -999166 and none reports
        // success.
        EXPECT_EQ(run_command_line(c.text), -999166);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_NE(out.find(std::string("Error: couldn't execute command in process ") + c.shown), std::string::npos)
            << out;
        EXPECT_EQ(out.find("successfully completed"), std::string::npos);
    }
    testing::internal::CaptureStdout();
    // A target and instance with no command words form an invalid command.
    EXPECT_NE(run_command_line("MYPROC 3"), 0);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("Error: invalid command <MYPROC 3>"), std::string::npos);
}

// START and STOP PROCESS act on a named process: without one they fail.
TEST_F(ToolLanguageTest, ProcessCommandsWithoutATargetFailClearly) {
    // Neither command has a process in front of it, so each must print the same prompt and never a
    // success message.
    for (const char* command : {"START PROCESS", "STOP PROCESS"}) {
        SCOPED_TRACE(command);
        testing::internal::CaptureStdout();
        EXPECT_NE(run_command_line(command), 0);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_NE(out.find("Error: this command affects a process, prefix it with process to affect\n"),
                  std::string::npos)
            << out;
        EXPECT_EQ(out.find("successfully"), std::string::npos);
    }
}

}  // namespace
