// The compilers qev and qev_ito given files as a hostile author or a careless
// operator would: what they cannot use is refused with its file and line,
// nothing blocks, and a failed run leaves no output behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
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
    // Compiles the one file `name` holding `text` alone in the directory with
    // `args`: the run must fail with `error` and write nothing.
    void ExpectRefused(const std::string& name, const std::string& text, const std::vector<std::string>& args,
                       const std::string& error) {
        fs::remove_all(dir_.root());
        fs::create_directory(dir_.root());
        write(name, text);
        const CompilerResult r = Qev(args);
        EXPECT_EQ(r.exit_code, 255) << error << "\n" << r.err;
        EXPECT_TRUE(contains(r.err, "error  : " + error)) << error << "\n" << r.err;
        EXPECT_EQ(outputs({name}), std::vector<std::string>{}) << error;
    }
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
    for (const auto& c : cases) ExpectRefused(c.name, c.text, c.args, c.error);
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

// Two messages of a run never share a number (its magnitude: the sign only
// tells the severity): whatever gives two messages one number is refused
// with the file and the line, and nothing is written.
TEST_F(OutsideInputTest, MessagesNeverShareANumber) {
    const std::string error = "CODE: A\nSEVERITY: E\nMESSAGE: m\nEXPLANATION: e\nACTION: a\n";
    const std::string other = "CODE: B\nSEVERITY: E\nMESSAGE: m\nEXPLANATION: e\nACTION: a\n";
    const struct {
        std::vector<std::pair<std::string, std::string>> files;
        std::vector<std::string> args;
        std::string error;
        std::string where;
    } cases[] = {
        {{{"n.mmf", "SUBSYSTEM: FF 5000\nFACILITY: F 10\n" + error + "FACILITY: G 10\n" + other}},
         {"-m", "n.mmf"},
         "Message G_B gets the number -5010 of message F_A: two messages never share a number!",
         "[file 'n.mmf', line 9]"},
        {{{"n.mmf", "SUBSYSTEM: FF 5000\nFACILITY: F 10\n" + error + "FACILITY: F 10\n" + other}},
         {"-m", "n.mmf", "-java"},
         "Message F_B gets the number -5010 of message F_A: two messages never share a number!",
         "[file 'n.mmf', line 9]"},
        {{{"n.mmf", "SUBSYSTEM: HH 5000\n" + error + "SUBSYSTEM: KK 6000\n" + other}},
         {"-m", "n.mmf"},
         "A message file defines one subsystem: a second SUBSYSTEM/MODULE line is not allowed!",
         "[file 'n.mmf', line 7]"},
        {{{"a.mmf", "SUBSYSTEM: AA\n" + error}, {"b.mmf", "SUBSYSTEM: BB\n" + other}},
         {"-m", "a.mmf,b.mmf", "-b", "AA:5000;BB:5000"},
         "Message BB_B gets the number -5000 of message AA_A: two messages never share a number!",
         "[file 'b.mmf', line 2]"},
    };
    for (const auto& c : cases) {
        fs::remove_all(dir_.root());
        fs::create_directory(dir_.root());
        std::vector<std::string> inputs;
        for (const auto& [name, text] : c.files) {
            write(name, text);
            inputs.push_back(name);
        }
        const CompilerResult r = Qev(c.args);
        EXPECT_EQ(r.exit_code, 255) << c.error << "\n" << r.err;
        EXPECT_TRUE(contains(r.err, "error  : " + c.error + " " + c.where)) << c.error << "\n" << r.err;
        EXPECT_EQ(outputs(inputs), std::vector<std::string>{}) << c.error;
    }
}

// A base written on the SUBSYSTEM line is a number from 0 to INT32_MAX, a
// word of its own; anything else is refused with its file and line.
TEST_F(OutsideInputTest, BadBaseOnTheSubsystemLineIsRefused) {
    for (const std::string base : {"-5000", "5x00", "2147483648", "99999999999999999999"}) {
        write("b.mmf", "! bases\nSUBSYSTEM: HH " + base + "\nCODE: A\n" + kMessage);
        const CompilerResult r = Qev({"-m", "b.mmf"});
        EXPECT_EQ(r.exit_code, 255) << base << "\n" << r.err;
        EXPECT_TRUE(contains(r.err, "error  : Invalid message base '" + base +
                                        "' for subsystem HH: a base is a number from 0 to 2147483647! "
                                        "[file 'b.mmf', line 2]"))
            << r.err;
        EXPECT_EQ(outputs({"b.mmf"}), std::vector<std::string>{}) << base;
    }
    write("b.mmf", "SUBSYSTEM: HH = 2147400000\nCODE: A\n" + kMessage);
    const CompilerResult r = Qev({"-m", "b.mmf"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(contains(file("b.mdf"), "HH_A, 2147400001, m\n")) << file("b.mdf");
}

// A number out of range ends the run with the file and the line of its
// message; the outputs of the files compiled before it go too.
TEST_F(OutsideInputTest, NumberOutOfRangeNamesFileAndLineOfItsMessage) {
    write("a.mmf", "SUBSYSTEM: AA 4000\nCODE: A\n" + kMessage);
    write("r.mmf", "SUBSYSTEM: DB 5000\nFACILITY: F 99999\nCODE: A\nSEVERITY: I\nCODE: B\nSEVERITY: I\n\n");
    const CompilerResult r = Qev({"-m", "a.mmf,r.mmf"});
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_TRUE(contains(r.err, "error  : Message number 105001 out of range for subsystem [file 'r.mmf', line 5]"))
        << r.err;
    EXPECT_EQ(outputs({"a.mmf", "r.mmf"}), std::vector<std::string>{});
}

// The RTF document shows a message text as it was written, as the MDF file
// gives it back: backslashes (a trailing one too) and quotes as they stand.
TEST_F(OutsideInputTest, RtfShowsBackslashesAsWritten) {
    write("k.mmf", "SUBSYSTEM: DB 5000\nCODE: A\nSEVERITY: I\nMESSAGE: b\\\\ack \"q\" {x} \\n end \\\n"
                   "EXPLANATION: one \\\\ two\n  next line\nACTION: a\n");
    CompilerResult r = Qev({"-m", "k.mmf", "-d"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const std::string rtf = file("k.rtf");
    EXPECT_TRUE(contains(rtf, "\\cell b\\\\\\\\ack \\ldblquote q\\rdblquote  \\{x\\} \\\\n end \\\\\\cell"))
        << rtf;
    EXPECT_TRUE(contains(rtf, "\\cell one \\\\\\\\ two next line \\cell")) << rtf;
    r = Qev({"-m", "k.mmf", "-mdf"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(contains(file("k.mdf"), "DB_A, 5001, b\\\\\\\\ack \\\"q\\\" {x} \\\\n end \\\\\n")) << file("k.mdf");
}

// A name that cannot stand in the generated code (a C, C++ or Java reserved
// word, no identifier, a name the generated code takes for itself, more
// constants than a Java class holds) is refused and nothing is written.
TEST_F(OutsideInputTest, NamesThatCannotStandInGeneratedCodeAreRefused) {
    const std::string message = "SUBSYSTEM: DB 5000\nCODE: A\n" + kMessage;
    std::string many = "SUBSYSTEM: DB 5000\n";
    // Each message complete, so that the run writes no warning per message.
    for (int i = 0; i <= 30000; ++i) many += "CODE: M" + std::to_string(i) + "\n" + kMessage;
    const struct {
        std::string name, text;
        std::vector<std::string> args;
        std::string error;
    } cases[] = {
        {"int.mmf", message, {"-m", "int.mmf", "-java"}, "Java class name 'int' is a reserved word of C, C++ or Java!"},
        {"case.pmf", "SUBSYSTEM: DB\nPARAMETER: P\n" + kParameter, {"-p", "case.pmf", "-java"},
         "Java class name 'case' is a reserved word of C, C++ or Java!"},
        {"g.pmf", "SUBSYSTEM: DB\nPARAMETER: int\n" + kParameter, {"-p", "g.pmf"},
         "Parameter name 'int' is a reserved word of C, C++ or Java! [file 'g.pmf', line 2]"},
        {"g.pmf", "SUBSYSTEM: DB\nPARAMETER: new\n" + kParameter, {"-p", "g.pmf", "-java"},
         "Parameter name 'new' is a reserved word of C, C++ or Java! [file 'g.pmf', line 2]"},
        {"g.pmf", "SUBSYSTEM: DB\nPARAMETER: INT\n" + kParameter, {"-p", "g.pmf", "-l"},
         "Parameter name 'int' is a reserved word of C, C++ or Java! [file 'g.pmf', line 2]"},
        {"g.pmf", "SUBSYSTEM: DB\nPARAMETER: P\n" + kParameter, {"-p", "g.pmf", "-cf", "while"},
         "C function name 'while' is a reserved word of C, C++ or Java!"},
        {"g.pmf", "SUBSYSTEM: DB\nPARAMETER: P\n" + kParameter, {"-p", "g.pmf", "-cf", "my-fn"},
         "C function name 'my-fn' is not a valid identifier!"},
        {"g.pmf", "SUBSYSTEM: DB\nPARAMETER: g_prmdef\n" + kParameter, {"-p", "g.pmf"},
         "The name g_prmdef of parameter g_prmdef is also the convenience function! [file 'g.pmf', line 2]"},
        {"g.pmf", "SUBSYSTEM: DB\nPARAMETER: malloc\n" + kParameter, {"-p", "g.pmf"},
         "The name malloc of parameter malloc is also a name of the runtime! [file 'g.pmf', line 2]"},
        {"g.mmf", message, {"-m", "g.mmf", "-pack", "com.bad-pack.x"},
         "Java package 'com.bad-pack.x' is not a valid Java package name!"},
        {"g.pmf", "SUBSYSTEM: DB\nPARAMETER: P\n" + kParameter, {"-p", "g.pmf", "-java", "-pack", "int.x"},
         "Java package 'int.x' is not a valid Java package name!"},
        {"g.mmf", many, {"-m", "g.mmf", "-java"},
         "Java class g can not hold 30001 message constants: at most 30000 are allowed!"},
    };
    for (const auto& c : cases) ExpectRefused(c.name, c.text, c.args, c.error);
}

// Each parameter takes five help ids from the help base on; ids that would
// pass INT32_MAX are refused with the parameter's line, never wrapped.
TEST_F(OutsideInputTest, HelpIdsStayBelowTheirLimit) {
    const std::string stat = "TYPE: NUMBER\nADDITIONAL_STAT: MIN, MAX, AVE, SUM, INT\nDESCRIPTION: \"d\"\n";
    write("g.pmf", "SUBSYSTEM: C\nPARAMETER: A\n" + stat + "PARAMETER: B\n" + stat + "PARAMETER: PP\n" + stat);
    CompilerResult r = Qev({"-do", "-hb", "2147483640", "-p", "g.pmf"});
    EXPECT_EQ(r.exit_code, 255) << r.err;
    EXPECT_TRUE(contains(r.err, "error  : The help ids of parameter B would pass the highest help id 2147483647! "
                                "[file 'g.pmf', line 6]"))
        << r.err;
    EXPECT_EQ(outputs({"g.pmf"}), std::vector<std::string>{});

    write("g.pmf", "SUBSYSTEM: C\nPARAMETER: A\n" + stat + "PARAMETER: B\n" + stat);
    r = Qev({"-do", "-hb", "2147483637", "-p", "g.pmf"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    const std::string map = file("g.hh");
    EXPECT_TRUE(contains(map, "#define IDH_B_INT_C 2147483647\n")) << map;
    EXPECT_FALSE(contains(map, " -")) << map;
}

// The temporary outputs are new files with names of their own: a link
// planted at any name a run may try is never written through.
TEST_F(OutsideInputTest, PlantedLinksAtTemporaryNamesAreNotFollowed) {
    write("g.mmf", "SUBSYSTEM: DB 5000\nCODE: A\n" + kMessage);
    write("victim", "precious");
    const CompilerResult r = corvane_test::run_compiler("qev", dir_, {"-m", "g.mmf"}, [&] {
        // The names the run would take first: the old fixed one and those
        // of this very process (its pid is the compiler's).
        for (const std::string output : {"g.h", "g.mdf"}) {
            (void)!symlink("victim", (output + ".qev-tmp").c_str());
            for (int n = 0; n < 4; ++n)
                (void)!symlink("victim", (output + ".qev-tmp." + std::to_string(getpid()) + "." +
                                          std::to_string(n)).c_str());
        }
    });
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(file("victim"), "precious");
    EXPECT_FALSE(fs::is_symlink(dir_.path("g.h")));
    EXPECT_TRUE(contains(file("g.h"), "#define DB_A"));
    EXPECT_TRUE(contains(file("g.mdf"), "DB_A, 5001, m\n"));
}

// Runs into one folder at once do not take each other's temporary files.
TEST_F(OutsideInputTest, ConcurrentRunsIntoOneFolderAllSucceed) {
    std::string big = "SUBSYSTEM: DB 5000\n";
    for (int i = 0; i < 20000; ++i) big += "CODE: M" + std::to_string(i) + "\n" + kMessage;
    write("big.mmf", big);
    for (int round = 0; round < 5; ++round) {
        std::vector<std::unique_ptr<corvane_test::Child>> runs;
        for (int k = 0; k < 6; ++k)
            runs.push_back(std::make_unique<corvane_test::Child>([&] {
                if (chdir(dir_.root().c_str()) != 0) return 126;
                const int null = open("/dev/null", O_WRONLY);
                dup2(null, 1);
                dup2(null, 2);
                const std::string image = std::string(CORVANE_BIN_DIR) + "/qev";
                execl(image.c_str(), image.c_str(), "-m", "big.mmf", nullptr);
                return 127;
            }));
        for (auto& run : runs) EXPECT_EQ(run->wait_exit(100000), 0) << "round " << round;
        EXPECT_EQ(outputs({"big.mmf"}), (std::vector<std::string>{"big.h", "big.mdf"})) << "round " << round;
    }
}

// A run that fails at the last step, the renames (a directory has the name
// of an output), replaces none of its outputs and leaves no temporary file.
TEST_F(OutsideInputTest, RunFailingAtItsRenamesLeavesNoOutput) {
    write("g.mmf", "SUBSYSTEM: DB 5000\nCODE: A\n" + kMessage);
    write("g.mdf", "old");
    fs::create_directory(dir_.path("g.h"));
    const CompilerResult r = Qev({"-m", "g.mmf"});
    EXPECT_EQ(r.exit_code, 255) << r.err;
    EXPECT_TRUE(contains(r.err, "error  : Can not create file 'g.h', reason: Error code 21, Is a directory")) << r.err;
    EXPECT_EQ(outputs({"g.mmf", "g.mdf", "g.h"}), std::vector<std::string>{});
    EXPECT_EQ(file("g.mdf"), "old");
}

}  // namespace
