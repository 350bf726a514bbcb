/*
 * Tests the command parser: cmd_dispatch splits a line into verb, object and attributes, matches
 * them against static tables and calls the handler found. Also covered are cmd_get_value reading
 * attribute values inside a handler, the HELP and exit word tests, and cmd_do_command_procedure
 * running command files with continuation lines, nested files and error checking. Each handler
 * appends to g_calls, which the fixture clears, so a test checks routing and values by comparing
 * that log. Failures come back as negative -999xxx statuses, and a handler's own status is passed
 * through as the result.
 */
#include "commands/cmd_procedure.h"
#include "tests/support/temp_installation.h"

#include <gtest/gtest.h>

#include "tests/support/fifo_guard.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

// Every handler records what it saw, so tests can check routing and values.
std::vector<std::string> g_calls;

// A failed lookup shows as "<status>" in the log, so a missing attribute is visible in the
// comparison. For example, a third OPTION that is absent reads as "<-999002>".
std::string value_of(cmd_command_t* c, const char* keyword, int occurrence = 1) {
    char buf[CMD_VALUE_SIZE];
    int32_t s = cmd_get_value(c, keyword, buf, sizeof buf, occurrence);
    return s == 0 ? std::string(buf) : "<" + std::to_string(s) + ">";
}

int32_t show_commands(cmd_command_t* c) {
    g_calls.push_back("SHOW COMMANDS");
    return 0;
}
int32_t show_version(cmd_command_t* c) {
    g_calls.push_back("SHOW VERSION");
    return 0;
}
// Reached in the procedure file test as the only handler that runs there.
int32_t stop_process(cmd_command_t* c) {
    g_calls.push_back("STOP PROCESS");
    return 0;
}
int32_t start_process(cmd_command_t* c) {
    g_calls.push_back("START PROCESS " + value_of(c, "IMAGE") + " " + value_of(c, "OPTION", 1) + " " +
                      value_of(c, "OPTION", 2) + " " + value_of(c, "OPTION", 3));
    return 0;
}
// The 4-byte buffer holds "run" plus its terminator. cmd_get_value returns -999010 for the cut
// value but still fills the buffer. Quoted text keeps its case, while unquoted values come back
// upper-cased, as ENFORCE in the start test shows.
int32_t set_process(cmd_command_t* c) {
    g_calls.push_back("SET PROCESS TIMEOUT=" + value_of(c, "TIMEOUT") + " TIME=" + value_of(c, "TIME"));
    char small[4] = "";
    int32_t s = cmd_get_value(c, "MODE", small, sizeof small, 1);
    g_calls.push_back("MODE " + std::to_string(s) + " " + small);
    return 7;  // a handler's own status is the result
}

// Each object entry pairs a name with its handler. Each verb entry below pairs a name with its
// object array and that array's count.
const cmd_object_t kShowObjects[] = {{"COMMANDS", show_commands}, {"VERSION", show_version}};
const cmd_object_t kStopObjects[] = {{"PROCESS", stop_process}};
const cmd_object_t kStartObjects[] = {{"PROCESS", start_process}};
const cmd_object_t kSetObjects[] = {{"PROCESS", set_process}};
// With only SHOW and STOP, "s" is ambiguous and gives -999006.
const cmd_verb_t kShowStop[] = {{"SHOW", kShowObjects, 2}, {"STOP", kStopObjects, 1}};
// START and SET are added so that the attribute tests can reach handlers that read values.
const cmd_verb_t kTable[] = {
    {"SHOW", kShowObjects, 2}, {"STOP", kStopObjects, 1}, {"START", kStartObjects, 1}, {"SET", kSetObjects, 1}};

class CmdProcedureTest : public ::testing::Test {
  protected:
    void SetUp() override { g_calls.clear(); }
};

TEST_F(CmdProcedureTest, VerbAndObjectMatchByAbbreviation) {
    // An empty, blank or null text gives -999000, and a verb matching nothing gives -999004. A
    // line with no object gives -999008, even for an ambiguous "S" and for a line that is only a
    // comment, as "show !x" does. A trailing "!" comment after a full command is ignored.
    struct Case {
        const char* text;
        int32_t status;
        const char* call;
    } cases[] = {
        {"sh commands", 0, "SHOW COMMANDS"},
        {"shx commands", 0, "SHOW COMMANDS"},  // two shared characters beat one
        {"show v", 0, "SHOW VERSION"},
        {"s commands", -999006, nullptr},
        {"x y", -999004, nullptr},
        {"showx commands", -999004, nullptr},  // longer than every verb
        {"SHOW", -999008, nullptr},
        {"!comment line", -999008, nullptr},
        {"", -999000, nullptr},
        {"   ", -999000, nullptr},
        {"S", -999008, nullptr},
        {"show !x", -999008, nullptr},
        {"show commands ! trailing comment", 0, "SHOW COMMANDS"},
    };
    for (const Case& c : cases) {
        g_calls.clear();
        EXPECT_EQ(cmd_dispatch(kShowStop, 2, c.text), c.status) << c.text;
        if (c.call != nullptr) {
            ASSERT_EQ(g_calls.size(), 1u) << c.text;
            EXPECT_EQ(g_calls[0], c.call);
        } else {
            EXPECT_TRUE(g_calls.empty()) << c.text;
        }
    }
    EXPECT_EQ(cmd_dispatch(kShowStop, 2, nullptr), -999000);
}

TEST_F(CmdProcedureTest, AttributesValuesListsAndQuotes) {
    // Single quotes keep the backslashes and spaces of the path. The list in parentheses gives one
    // occurrence per item, and asking for a third occurrence returns -999002.
    EXPECT_EQ(cmd_dispatch(kTable, 4, "start process image 'C:\\My Dir\\x.exe' option (enforce, keep)"), 0);
    ASSERT_EQ(g_calls.size(), 1u);
    EXPECT_EQ(g_calls[0], "START PROCESS C:\\My Dir\\x.exe ENFORCE KEEP <-999002>");

    g_calls.clear();
    EXPECT_EQ(cmd_dispatch(kTable, 4, "set process timeout 5 time 7 mode \"running\""), 7);
    ASSERT_EQ(g_calls.size(), 2u);
    EXPECT_EQ(g_calls[0], "SET PROCESS TIMEOUT=5 TIME=7");
    EXPECT_EQ(g_calls[1], "MODE -999010 run");  // cut to the buffer, quoted case kept

    g_calls.clear();
    // Abbreviated keyword: TIM is a prefix of TIMEOUT and of TIME.
    EXPECT_EQ(cmd_dispatch(kTable, 4, "set process tim 9"), 7);
    EXPECT_EQ(g_calls[0], "SET PROCESS TIMEOUT=9 TIME=9");
}

TEST_F(CmdProcedureTest, MalformedAttributes) {
    // A keyword with no value, a comment as a value, a nested list, empty list items or a comment
    // inside a list all give -999002. A verb, object or keyword of 64 characters gives -999084. A
    // value or list of 512 or more characters gives -999082. No handler runs in any of these
    // cases.
    struct Case {
        std::string text;
        int32_t status;
    } cases[] = {
        {"SET PROCESS MODE", -999002},
        {"SET PROCESS MODE !x", -999002},
        {"SET PROCESS OPTION (A,(B))", -999002},
        {"SET PROCESS OPTION (,,)", -999002},
        {"SET PROCESS OPTION (A,!B)", -999002},
        {"SET PROCESS " + std::string(64, 'K') + " 1", -999084},
        {std::string(64, 'V') + " PROCESS", -999084},
        {"SET " + std::string(64, 'O'), -999084},
        {"SET PROCESS MODE " + std::string(512, 'x'), -999082},
        {"SET PROCESS OPTION (" + std::string(600, 'x') + ")", -999082},
    };
    for (const Case& c : cases) EXPECT_EQ(cmd_dispatch(kTable, 4, c.text.c_str()), c.status) << c.text;
    EXPECT_TRUE(g_calls.empty());
    // 511 characters still fit.
    EXPECT_EQ(cmd_dispatch(kTable, 4, ("SET PROCESS MODE " + std::string(511, 'x')).c_str()), 7);
}

// The notice gives the full length, 17 + 1100 = 1117. The text is cut to 1024 characters, but the
// cut value is still too long for an attribute, so the result is -999082.
TEST_F(CmdProcedureTest, OverLongTextIsCutWithNotice) {
    std::string text = "SET PROCESS MODE " + std::string(1100, 'x');
    testing::internal::CaptureStdout();
    EXPECT_EQ(cmd_dispatch(kTable, 4, text.c_str()), -999082);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "cmd_dispatch(): error -- cmdstr too long (1117, max 1024)\n");
}

// The tool's HELP and session-ending words count only as whole words: a
// target or command that merely begins with one is no such word.
TEST_F(CmdProcedureTest, ToolWordsAreWholeWords) {
    // Leading whitespace and a trailing CR LF are allowed before the word is tested.
    const struct {
        const char* text;
        bool exit;
        bool help;
    } cases[] = {
        {"exit", true, false},    {" Quit\r\n", true, false},
        {"BYE now", true, false}, {"BYEBYE_PROC SHOW", false, false},
        {"EXITS", false, false},  {"quitter x", false, false},
        {"help", false, true},    {"\tHELP SHOW", false, true},
        {"?", false, true},       {"HELPDESK SHOW VERSION", false, false},
        {"", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(cmd_is_exit_text(c.text), c.exit) << c.text;
        EXPECT_EQ(cmd_is_help_text(c.text), c.help) << c.text;
    }
}

// Unlike the _text forms, the _command forms test only the very start of the text. They do not
// skip a leading space (" help" gives 0), they accept a prefix ("exits" gives 1), and they return
// 0 for null.
TEST_F(CmdProcedureTest, WordTests) {
    EXPECT_EQ(cmd_is_help_command("help me"), 1);
    EXPECT_EQ(cmd_is_help_command("?"), 1);
    EXPECT_EQ(cmd_is_help_command(" help"), 0);
    EXPECT_EQ(cmd_is_help_command(nullptr), 0);
    EXPECT_EQ(cmd_is_exit_command("Quit"), 1);
    EXPECT_EQ(cmd_is_exit_command("bye"), 1);
    EXPECT_EQ(cmd_is_exit_command("exits"), 1);
    EXPECT_EQ(cmd_is_exit_command("stop"), 0);
    EXPECT_TRUE(cmd_is_exit_text("\r\n\t exit"));
    EXPECT_TRUE(cmd_is_help_text("  ?"));
    EXPECT_FALSE(cmd_is_help_text("  x"));
    EXPECT_EQ(find_char_index("abc", 'c'), 2);
    EXPECT_EQ(find_char_index("", 'c'), -1);
    EXPECT_TRUE(is_parse_error_status(-999051));
    EXPECT_FALSE(is_parse_error_status(-999082));

    // skip_qe_word skips the whitespace and the word qe along with the spaces after it, then
    // returns true. For a comment line it returns false and leaves the pointer unmoved.
    const char* text = " \tqe show x";
    EXPECT_TRUE(skip_qe_word(&text));
    EXPECT_STREQ(text, "show x");
    const char* comment = "  !x";
    EXPECT_FALSE(skip_qe_word(&comment));
    EXPECT_STREQ(comment, "  !x");
    const char* blank = " \n ";
    EXPECT_FALSE(skip_qe_word(&blank));
}

class CmdProcedureFileTest : public CmdProcedureTest {
  protected:
    // Writes the file into the temporary directory and returns its full path.
    std::string Write(const std::string& name, const std::string& content) {
        std::string path = (dir_ / name).string();
        std::ofstream(path) << content;
        return path;
    }
    corvane_test::TempDir tmp_;
    std::filesystem::path dir_ = tmp_.root();
};

TEST_F(CmdProcedureFileTest, FileWithCommentsContinuationAndNestedFile) {
    std::string inner = Write("inner.cmd", "show version\n");
    std::string outer = Write("outer.cmd",
                              "! a comment\n"
                              "\n"
                              "start process -\n"
                              "   image 'a b' -\n"
                              "   option (x,y)\n"
                              "help\n"
                              "@" +
                                  inner +
                                  "\n"
                                  "show commands\n");
    // The "do file" form starts a procedure just as "@file" does. Comment and blank lines are
    // skipped, and a trailing "-" joins the next line to the command. The "help" line reaches no
    // handler.
    EXPECT_EQ(cmd_do_command_procedure(kTable, 4, ("do " + outer).c_str()), 0);
    // The nested file replaces the outer one: "show commands" after it never runs.
    std::vector<std::string> expected = {"START PROCESS a b X Y <-999002>", "SHOW COMMANDS", "SHOW VERSION"};
    EXPECT_EQ(g_calls, expected);
}

TEST_F(CmdProcedureFileTest, ErrorCheckingAndMissingFile) {
    std::string path = Write("err.cmd",
                             "error disable\n"
                             "bogus command\n"
                             "@/nonexistent/file.cmd\n"
                             "error enable\n"
                             "exit\n"
                             "x y\n"
                             "show commands\n");
    // While checking is disabled, the bogus command and the missing nested file are passed over.
    // After "error enable", the failing "x y" line ends the procedure with its status, so "show
    // commands" never runs.
    EXPECT_EQ(cmd_do_command_procedure(kTable, 4, ("@" + path).c_str()), -999004);
    std::vector<std::string> expected = {"STOP PROCESS"};
    EXPECT_EQ(g_calls, expected);

    // A missing top-level file gives -999012. An empty or null text gives -999013, and a line that
    // is only a comment succeeds with 0.
    EXPECT_EQ(cmd_do_command_procedure(kTable, 4, "@/nonexistent/file.cmd"), -999012);
    EXPECT_EQ(cmd_do_command_procedure(kTable, 4, ""), -999013);
    EXPECT_EQ(cmd_do_command_procedure(kTable, 4, nullptr), -999013);
    EXPECT_EQ(cmd_do_command_procedure(kTable, 4, "  ! only a comment "), 0);
}

// A FIFO in place of a procedure's file is refused at once, never waited on.
TEST_F(CmdProcedureFileTest, FifoInPlaceOfACommandFileIsRefused) {
    const std::string path = (dir_ / "fifo.cmd").string();
    corvane_test::FifoGuard fifo(path);
    ASSERT_TRUE(fifo.made());
    // The FIFO gets the same status as a missing file, and no command runs.
    EXPECT_EQ(cmd_do_command_procedure(kTable, 4, ("@" + path).c_str()), -999012);
    EXPECT_FALSE(fifo.freed()) << "the procedure waited on the FIFO";
    EXPECT_TRUE(g_calls.empty());
}

TEST_F(CmdProcedureFileTest, ContinuationIsBoundedByTheCommandBuffer) {
    // Continuation lines adding up to far more than the buffer: the command is
    // cut, and the lines that belonged to it are not run as commands.
    std::string content = "error disable\nset process mode -\n";
    for (int i = 0; i < 200; ++i) content += "show version -\n";
    content += "x\nshow commands\n";
    std::string path = Write("long.cmd", content);
    testing::internal::CaptureStdout();
    // The procedure joins continuation lines only up to its own buffer and hands the cut text of
    // 2047 characters to cmd_dispatch. Because checking is disabled, the -999082 that follows does
    // not stop the file, so the later "show commands" runs and the whole procedure returns 0. None
    // of the absorbed "show version" lines runs.
    EXPECT_EQ(cmd_do_command_procedure(kTable, 4, ("@" + path).c_str()), 0);
    std::string out = testing::internal::GetCapturedStdout();
    // The cut command reaches cmd_dispatch, which cuts it again and reports.
    EXPECT_NE(out.find("cmdstr too long (2047, max 1024)"), std::string::npos);
    ASSERT_FALSE(g_calls.empty());
    EXPECT_EQ(g_calls.back(), "SHOW COMMANDS");
    for (const std::string& call : g_calls) EXPECT_NE(call, "SHOW VERSION");
}

}  // namespace
