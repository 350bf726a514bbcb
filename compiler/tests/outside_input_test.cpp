// The compilers qev and qev_ito given files as a hostile author or a careless
// operator would: what they cannot use is refused with its file and line,
// nothing blocks, and a failed run leaves no output behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "compiler/tests/compiler_run.h"
#include "tests/support/fifo_guard.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_installation.h"
#include "tests/support/test_support.h"

namespace fs = std::filesystem;

namespace {

using corvane_test::CompilerResult;
using corvane_test::read_file;

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

const std::string kMessage = "SEVERITY: I\nMESSAGE: m\nEXPLANATION: e\nACTION: a\n";
const std::string kParameter = "TYPE: NUMBER\nDESCRIPTION: \"d\"\n";

class OutsideInputTest : public ::testing::Test {
  protected:
    void SetUp() override {
        unsetenv("QEV_MSG_BASE_NUMBERS");
        setenv("QEV_LINE_WIDTH", "10000", 1);  // one diagnostic per line
    }
    void TearDown() override { unsetenv("QEV_LINE_WIDTH"); }
    CompilerResult Qev(const std::vector<std::string>& args) { return corvane_test::run_compiler("qev", dir_, args); }
    CompilerResult Ito(const std::vector<std::string>& args) {
        return corvane_test::run_compiler("qev_ito", dir_, args);
    }
    void write(const std::string& name, const std::string& text) { dir_.write(name, text); }
    std::string file(const std::string& name) const { return read_file(dir_.path(name)); }
    bool exists(const std::string& name) const { return fs::exists(dir_.path(name)); }
    // Every name in the directory but the given inputs.
    std::vector<std::string> outputs(const std::vector<std::string>& inputs) const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir_.root())) {
            const std::string name = e.path().filename().string();
            if (std::find(inputs.begin(), inputs.end(), name) == inputs.end()) names.push_back(name);
        }
        std::sort(names.begin(), names.end());
        return names;
    }
    // Compiles a C file of the directory without linking; the compiler's output.
    std::string c_errors(const std::string& name) const {
        const corvane_test::ProgramResult r = corvane_test::run_program(
            {QEV_TEST_CC, "-Wall", "-Wextra", "-Werror", "-fsyntax-only", dir_.path(name)},
            {.timeout_ms = 100000, .error_to_output = true});
        return r.exit_code == 0 ? std::string() : "exit " + std::to_string(r.exit_code) + ": " + r.output;
    }

    corvane_test::TempDir dir_;
};

// A FIFO or a directory named as an input is refused at once with its name;
// the compiler never waits on it (the guard would free it and tell).
TEST_F(OutsideInputTest, InputThatIsNoRegularFileIsRefusedAtOnce) {
    fs::create_directory(dir_.path("d.mmf"));
    fs::create_directory(dir_.path("d.pmf"));
    const struct {
        const char* program;
        std::vector<std::string> args;
        std::string error;
    } cases[] = {
        {"qev", {"-m", "z.mmf"}, "error  : Can't open file 'z.mmf', reason: it is not a regular file"},
        {"qev", {"-p", "z.pmf"}, "error  : Can't open file z.pmf, reason: it is not a regular file"},
        {"qev_ito", {"-p", "z.pmf"}, "error  : Can't open file z.pmf, reason: it is not a regular file"},
        {"qev", {"-m", "d.mmf"}, "error  : Can't open file 'd.mmf', reason: it is not a regular file"},
        {"qev", {"-p", "d.pmf"}, "error  : Can't open file d.pmf, reason: it is not a regular file"},
    };
    for (const auto& c : cases) {
        corvane_test::FifoGuard mmf(dir_.path("z.mmf")), pmf(dir_.path("z.pmf"));
        ASSERT_TRUE(mmf.made() && pmf.made());
        const CompilerResult r = corvane_test::run_compiler(c.program, dir_, c.args);
        EXPECT_EQ(r.exit_code, 255) << c.args[1] << "\n" << r.err;
        EXPECT_TRUE(contains(r.err, c.error)) << c.args[1] << "\n" << r.err;
        EXPECT_FALSE(contains(r.err, "SUBSYSTEM/MODULE")) << r.err;
        EXPECT_FALSE(mmf.freed() || pmf.freed()) << c.program << " " << c.args[1] << " waited on a FIFO";
    }
}

// The directory scan of -m takes regular files only: a directory or a FIFO
// with the ending neither fails nor blocks the run.
TEST_F(OutsideInputTest, DirectoryScanTakesRegularFilesOnly) {
    write("a.mmf", "SUBSYSTEM: DB 5000\nCODE: START\n" + kMessage);
    fs::create_directory(dir_.path("old.mmf"));
    corvane_test::FifoGuard fifo(dir_.path("z.mmf"));
    ASSERT_TRUE(fifo.made());
    const CompilerResult r = Qev({"-m"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(exists("a.h") && exists("a.mdf")) << r.err;
    EXPECT_FALSE(fifo.freed()) << "the scan waited on a FIFO";
}

// A control character (a NUL above all) in a definition is an error with its
// file and line; nothing carries it into an output.
TEST_F(OutsideInputTest, ControlCharactersInDefinitionsAreRefused) {
    const std::string nul(1, '\0');
    const struct {
        std::string name, text;
        std::vector<std::string> args;
        std::string error;
    } cases[] = {
        {"n.mmf", "SUBSYSTEM: DB 5000\nCODE: A\nSEVERITY: I\nMESSAGE: bad" + nul + "text\nEXPLANATION: e\nACTION: a\n",
         {"-m", "n.mmf"}, "Control character 0x00 is not allowed in a definition! [file 'n.mmf', line 4]"},
        {"n.mmf", "SUBSYSTEM: DB 5000\nCODE: A\n" + kMessage + "EXPLANATION:\n more\x01text\n",
         {"-m", "n.mmf", "-d"}, "Control character 0x01 is not allowed in a definition! [file 'n.mmf', line 8]"},
        {"n.mmf", "SUBSYSTEM: DB 5000\nCODE: A\nSEVERITY: I\nMESSAGE: bell\a\nEXPLANATION: e\nACTION: a\n",
         {"-m", "n.mmf"}, "Control character 0x07 is not allowed in a definition! [file 'n.mmf', line 4]"},
        {"n.pmf", "SUBSYSTEM: DB\nPARAMETER: P\nTYPE: NUMBER\nDESCRIPTION: \"bad" + nul + "\"\n",
         {"-p", "n.pmf", "-d"}, "Control character 0x00 is not allowed in a definition! [file 'n.pmf', line 4]"},
        {"n.pmf", "SUBSYSTEM: D" + nul + "B\nPARAMETER: P\n" + kParameter,
         {"-p", "n.pmf"}, "Control character 0x00 is not allowed in a definition! [file 'n.pmf', line 1]"},
    };
    for (const auto& c : cases) {
        fs::remove_all(dir_.root());
        fs::create_directory(dir_.root());
        write(c.name, c.text);
        const CompilerResult r = Qev(c.args);
        EXPECT_EQ(r.exit_code, 255) << c.error << "\n" << r.err;
        EXPECT_TRUE(contains(r.err, "error  : " + c.error)) << r.err;
        EXPECT_EQ(outputs({c.name}), std::vector<std::string>{}) << c.error;
    }
    // A tab is text; the IDE form names file and line.
    write("t.mmf", "SUBSYSTEM: DB 5000\nCODE: A\nSEVERITY: I\nMESSAGE: a\ttab\nEXPLANATION: e\nACTION: a\n");
    EXPECT_EQ(Qev({"-m", "t.mmf"}).exit_code, 0);
    write("n.mmf", "SUBSYSTEM: DB 5000\nCODE: A\nSEVERITY: I\nMESSAGE: b" + nul + "\n");
    const CompilerResult r = Qev({"-ide", "-m", "n.mmf"});
    EXPECT_TRUE(contains(r.err, "n.mmf(4): error  : Control character 0x00 is not allowed in a definition! \n"))
        << r.err;
}

// One parameter defined twice (or once static and once in a PARAM_CLASS)
// would define its help id twice: refused for every output, the help map too.
TEST_F(OutsideInputTest, ParameterDefinedTwiceIsRefusedForEveryOutput) {
    const std::string head = "SUBSYSTEM: A\nFACILITY: PP\n";
    const struct {
        std::string text;
        std::string error;
    } cases[] = {
        {head + "PARAMETER: A\n" + kParameter + "PARAMETER: A\n" + kParameter,
         "Parameter A is defined twice! [file 't.pmf', line 6]"},
        {head + "PARAMETER: A\n" + kParameter + "PARAM_CLASS: C\nPARAMETER: A\n" + kParameter,
         "Parameter A is defined twice! [file 't.pmf', line 7]"},
        {head + "PARAMETER: X\nTYPE: NUMBER\nADDITIONAL_STAT: MAX\nDESCRIPTION: \"d\"\nPARAMETER: X_MAX\n" + kParameter,
         "Help id IDH_X_MAX_PP is defined twice! [file 't.pmf', line 7]"},
    };
    for (const auto& c : cases) {
        write("t.pmf", c.text);
        for (const std::vector<std::string>& args :
             {std::vector<std::string>{"-do", "-hb", "100", "-p", "t.pmf"}, std::vector<std::string>{"-d", "-p", "t.pmf"},
              std::vector<std::string>{"-p", "t.pmf"}}) {
            if (contains(c.error, "Help id") && args[0] != "-do") continue;
            const CompilerResult r = Qev(args);
            EXPECT_EQ(r.exit_code, 255) << args[0] << " " << c.error << "\n" << r.err;
            EXPECT_TRUE(contains(r.err, "error  : " + c.error)) << args[0] << "\n" << r.err;
            EXPECT_EQ(outputs({"t.pmf"}), std::vector<std::string>{}) << args[0];
        }
    }
    // Distinct parameters give a map that compiles without a warning.
    write("t.pmf", head + "PARAMETER: A\nTYPE: NUMBER\nADDITIONAL_STAT: MAX\nDESCRIPTION: \"d\"\nPARAMETER: B\n" +
                       kParameter);
    const CompilerResult r = Qev({"-do", "-hb", "100", "-p", "t.pmf"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    write("use.c", "#include \"t.hh\"\nint ids[] = {IDH_A_PP, IDH_A_MAX_PP, IDH_B_PP};\n");
    EXPECT_EQ(c_errors("use.c"), "");
}

// A run that fails writes no file and leaves an older one as it was.
TEST_F(OutsideInputTest, FailedRunLeavesNoOutput) {
    // Names that collide once shortened for DSI.
    std::string many = "SUBSYSTEM: DISK\nFACILITY: DISKMON 4000\n";
    for (int i = 0; i < 101; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "ABCDEFGHIJKLMNOPQRST_%03d", i);
        many += std::string("PARAMETER: ") + name + "\n" + kParameter;
    }
    write("many.pmf", many);
    CompilerResult r = Ito({"-p", "many.pmf"});
    EXPECT_EQ(r.exit_code, 255) << r.err;
    EXPECT_EQ(outputs({"many.pmf"}), std::vector<std::string>{});

    // An error in the message file: no document, and the old one stays.
    write("x.mmf", "SUBSYSTEM: DB 5000\nCODE: A\nSEVERITY: fatal\n");
    write("x.rtf", "old");
    for (const std::vector<std::string>& args : {std::vector<std::string>{"-m", "x.mmf", "-d"},
                                                 std::vector<std::string>{"-m", "x.mmf"}}) {
        r = Qev(args);
        EXPECT_EQ(r.exit_code, 255) << r.err;
        EXPECT_EQ(outputs({"many.pmf", "x.mmf", "x.rtf"}), std::vector<std::string>{}) << args.back();
        EXPECT_EQ(file("x.rtf"), "old");
    }

    // A good message file and a bad parameter file in one run: nothing.
    write("a.mmf", "SUBSYSTEM: DB 5000\nCODE: A\n" + kMessage);
    write("b.pmf", "SUBSYSTEM: B\nPARAMETER: P\nTYPE: NUMBER\n");
    r = Qev({"-m", "a.mmf", "-p", "b.pmf"});
    EXPECT_EQ(r.exit_code, 255) << r.err;
    EXPECT_EQ(outputs({"many.pmf", "x.mmf", "x.rtf", "a.mmf", "b.pmf"}), std::vector<std::string>{});
    // The same message file alone succeeds.
    r = Qev({"-m", "a.mmf"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(outputs({"many.pmf", "x.mmf", "x.rtf", "a.mmf", "b.pmf"}), (std::vector<std::string>{"a.h", "a.mdf"}));
}

// A message-file line over 255 characters is an error with its real line;
// its tail never becomes a definition, and lines are counted as lines.
TEST_F(OutsideInputTest, OverlongMessageLineIsAnErrorWithItsLine) {
    const std::string message_line = "MESSAGE: " + std::string(246, 'x') + "CODE: EVIL";  // 265 characters
    write("l.mmf", "SUBSYSTEM: LL 5000\nCODE: A\nSEVERITY: I\n" + message_line + "\nEXPLANATION: e\nACTION: a\n");
    CompilerResult r = Qev({"-m", "l.mmf"});
    EXPECT_EQ(r.exit_code, 255) << r.err;
    EXPECT_TRUE(contains(r.err, "error  : The line is longer than 255 characters! [file 'l.mmf', line 4]")) << r.err;
    EXPECT_FALSE(contains(r.err, "EVIL")) << r.err;
    EXPECT_EQ(outputs({"l.mmf"}), std::vector<std::string>{});

    // A line of exactly 255 characters is taken, and the next lines keep
    // their numbers (with CR LF line ends too).
    const std::string full = "MESSAGE: " + std::string(246, 'y');
    write("l.mmf", "SUBSYSTEM: LL 5000\r\nCODE: A\r\nSEVERITY: I\r\n" + full + "\r\nEXPLANATION: e\r\nACTION: a\r\n" +
                       "FACILITY: F x\r\n");
    r = Qev({"-m", "l.mmf"});
    EXPECT_EQ(r.exit_code, 255);
    EXPECT_TRUE(contains(r.err, "error  : Facility F_ offset invalid [line 7]")) << r.err;
    write("l.mmf", "SUBSYSTEM: LL 5000\nCODE: A\nSEVERITY: I\n" + full + "\nEXPLANATION: e\nACTION: a\n");
    r = Qev({"-m", "l.mmf"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(contains(file("l.mdf"), "LL_A, 5001, " + std::string(246, 'y') + "\n"));
}

// Errors found about a definition name its file and its real line, in the
// plain form and in the IDE form.
TEST_F(OutsideInputTest, ErrorsNameFileAndLine) {
    const std::string guid = "GUID: {6B29FC40-CA47-1067-B31D-00DD010662DA}\n";
    const struct {
        std::string name, text;
        std::vector<std::string> args;
        std::string error;
        int line;
    } cases[] = {
        {"e.mmf", "SUBSYSTEM: DB 5000\nCODE: A\n" + kMessage + "CODE: A\nSEVERITY: I\n", {"-m", "e.mmf"},
         "Message symbol DB_A is defined twice!", 7},
        {"e.mmf", "SUBSYSTEM: DB 5000\nFACILITY: 1x 10\nCODE: A\n" + kMessage, {"-m", "e.mmf"},
         "Message symbol '1X_A' is not a valid identifier!", 3},
        {"e.mmf", "SUBSYSTEM: DB 5000\nCODE: A\n" + guid + kMessage + "CODE: B\n" + guid + kMessage,
         {"-m", "e.mmf"},
         "GUID for message B ('\"{6B29FC40-CA47-1067-B31D-00DD010662DA}\"') is not unique", 9},
        {"e.mmf", "SUBSYSTEM: DB 5000\n\nCODE: ABCDEFGHIJKLMNOPQRSTUVWXYZ1234567\n" + kMessage, {"-m", "e.mmf"},
         "Message symbol DB_ABCDEFGHIJKLMNOPQRSTUVWXYZ1234567 is too long - max 30 characters are allowed!", 3},
        {"e.pmf", "SUBSYSTEM: A\nPARAMETER: P\nTYPE: NUMBER\nDESCRIPTION: \"open\nmore\n\n", {"-p", "e.pmf"},
         "Unable to retrieve description text for parameter P. A description text must be enclosed between quotes",
         4},
    };
    for (const auto& c : cases) {
        fs::remove_all(dir_.root());
        fs::create_directory(dir_.root());
        write(c.name, c.text);
        CompilerResult r = Qev(c.args);
        EXPECT_EQ(r.exit_code, 255) << c.error << "\n" << r.err;
        const std::string where = "[file '" + c.name + "', line " + std::to_string(c.line) + "]";
        const size_t at = r.err.find("error  : " + c.error);
        EXPECT_NE(at, std::string::npos) << r.err;
        if (at != std::string::npos) {
            EXPECT_TRUE(contains(r.err.substr(at), where)) << where << "\n" << r.err;
        }

        std::vector<std::string> ide{"-ide"};
        ide.insert(ide.end(), c.args.begin(), c.args.end());
        r = Qev(ide);
        EXPECT_TRUE(contains(r.err, c.name + "(" + std::to_string(c.line) + "): error  : " + c.error)) << r.err;
    }
}

// Names derived from a file stem that is no identifier: the header guard and
// the C function are made identifiers; a Java class cannot be (its file is
// named after it), so that run is refused.
TEST_F(OutsideInputTest, FileStemThatIsNoIdentifier) {
    write("my-msgs.mmf", "SUBSYSTEM: DB 5000\nCODE: A\n" + kMessage);
    CompilerResult r = Qev({"-m", "my-msgs.mmf"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_FALSE(contains(r.err, "warning:")) << r.err;
    EXPECT_TRUE(contains(file("my-msgs.h"), "#ifndef _MY_MSGS_H_\n#define _MY_MSGS_H_\n")) << file("my-msgs.h");
    write("use.c", "#include \"my-msgs.h\"\n#include \"my-msgs.h\"\nint a = DB_A;\n");
    EXPECT_EQ(c_errors("use.c"), "");

    r = Qev({"-m", "my-msgs.mmf", "-java"});
    EXPECT_EQ(r.exit_code, 255) << r.err;
    EXPECT_TRUE(contains(r.err, "error  : Java class name 'my-msgs' is not a valid identifier!")) << r.err;
    EXPECT_FALSE(exists("my-msgs.java"));

    write("my-pars.pmf", "SUBSYSTEM: DB\nPARAMETER: P\n" + kParameter);
    r = Qev({"-p", "my-pars.pmf"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    const std::string header = file("my-pars.h");
    EXPECT_TRUE(contains(header, "#ifndef _my_pars_h\n#define _my_pars_h\n")) << header;
    EXPECT_TRUE(contains(header, "#endif /* _my_pars_h */")) << header;
    EXPECT_TRUE(contains(header, "void my_pars_prmdef (void);")) << header;
}

// A UTF-8 byte-order mark before the first line is skipped.
TEST_F(OutsideInputTest, ByteOrderMarkIsSkipped) {
    const std::string bom = "\xEF\xBB\xBF";
    write("b.mmf", bom + "SUBSYSTEM: DB 5000\nCODE: A\n" + kMessage);
    write("b.pmf", bom + "SUBSYSTEM: DB\nPARAMETER: P\n" + kParameter);
    CompilerResult r = Qev({"-m", "b.mmf"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(contains(file("b.mdf"), "DB_A, 5001, m\n"));
    r = Qev({"-p", "b.pmf"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(exists("b.c"));
}

// Characters beyond 16 bits (emoji) go into RTF as a UTF-16 surrogate pair,
// so RTF readers show them (unrtf passes the pair on into its HTML).
TEST_F(OutsideInputTest, RtfWritesCharactersBeyondSixteenBitsAsSurrogatePairs) {
    const std::string grin = "\xF0\x9F\x98\x80";  // U+1F600
    write("r.mmf", "SUBSYSTEM: DB 5000\nCODE: A\nSEVERITY: I\nMESSAGE: smile " + grin +
                       "\nEXPLANATION: e\nACTION: a\n");
    write("r.pmf", "SUBSYSTEM: DB\nPARAMETER: P\nTYPE: NUMBER\nDESCRIPTION: \"smile " + grin + "\"\n");
    const std::string pair = "\\u-10179?\\u-8704?";  // D83D DE00
    CompilerResult r = Qev({"-m", "r.mmf", "-d"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(contains(file("r.rtf"), "smile " + pair)) << file("r.rtf");
    r = Qev({"-p", "r.pmf", "-d"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(contains(file("r_par.rtf"), "smile " + pair)) << file("r_par.rtf");

    const corvane_test::ProgramResult html =
        corvane_test::run_program({"unrtf", "--html", dir_.path("r.rtf")}, {.timeout_ms = 100000});
    if (html.exit_code < 0) GTEST_SKIP() << "unrtf is not installed";
    EXPECT_TRUE(contains(html.output, "smile &#55357;&#56832;")) << html.output;
}

}  // namespace
