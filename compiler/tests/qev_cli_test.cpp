// The program qev end to end: its command line, usage, checks, exit codes
// and the files it writes, run as a real process in a temporary directory.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "compiler/tests/compiler_run.h"
#include "tests/support/temp_installation.h"
#include "tests/support/test_support.h"

namespace fs = std::filesystem;

namespace {

using corvane_test::read_file;

using QevResult = corvane_test::CompilerResult;

// Plain substring test. Every expected message checked here is non-empty, so a match means the
// whole message text appeared somewhere in the output.
bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Each test gets a fresh TempDir. Every qev run started through Qev works inside it, and write and
// exists resolve their names against it, so runs in different tests never see each other's files.
class QevTest : public ::testing::Test {
  protected:
    // Runs qev in the temporary directory, bounded to 30 seconds.
    QevResult Qev(const std::vector<std::string>& args) { return corvane_test::run_compiler("qev", dir_, args); }
    // QEV_MSG_BASE_NUMBERS is cleared so that a value set in the caller's environment cannot feed
    // the -b handling and change what these runs accept or write.
    void SetUp() override {
        unsetenv("QEV_MSG_BASE_NUMBERS");
        // The width is far wider than any expected message, so no message is wrapped and a single
        // substring check can match it whole.
        setenv("QEV_LINE_WIDTH", "10000", 1);  // one diagnostic per line
    }
    // setenv in SetUp changes this test process itself, so the width is removed again after each
    // test instead of leaking into later ones.
    void TearDown() override { unsetenv("QEV_LINE_WIDTH"); }
    void write(const std::string& name, const std::string& text) { dir_.write(name, text); }
    bool exists(const std::string& name) const { return fs::exists(dir_.path(name)); }

    corvane_test::TempDir dir_;
};

// A complete single-message file: subsystem DB with base 5000 and one message START.
// DuplicateSymbolFailsTheRun appends a second START to this same text.
const char* const kMessages =
    "SUBSYSTEM: DB 5000\nCODE: START\nSEVERITY: I\nMESSAGE: Started\nEXPLANATION: e\nACTION: a\n";

// Exit status 255 is how the process status shows the program's -1. The usage text goes to stdout
// and the error goes to stderr.
TEST_F(QevTest, UsageAndHelp) {
    QevResult r = Qev({});
    EXPECT_EQ(r.exit_code, 255);
    EXPECT_TRUE(contains(r.err, "No arguments provided!")) << r.err;
    // rfind with start position 0 can only match at index 0, so this checks that stdout begins
    // with a blank line followed by the banner.
    EXPECT_EQ(r.out.rfind("\nCorvane Definition Compiler Version ", 0), 0u) << r.out;
    EXPECT_TRUE(contains(r.out, "\n\nUsage: \n  qev [-m] [file1[.mmf][,file2[.mmf]...]] [-b msgbases]")) << r.out;
    EXPECT_TRUE(contains(r.out, "\nOptions:\n  -b    Used in conjunction")) << r.out;
    EXPECT_TRUE(contains(r.out, "        defined in the environment variable \"QEV_MSG_BASE_NUMBERS\".\n")) << r.out;
    EXPECT_TRUE(contains(r.out, "        generated code should be in YOT compliant format.\n\n\n")) << r.out;

    // Both help spellings must print exactly the usage text of the no-argument run, but with exit
    // 0 and an empty stderr.
    for (const char* help : {"-h", "-?"}) {
        const QevResult h = Qev({help});
        EXPECT_EQ(h.exit_code, 0) << help;
        EXPECT_EQ(h.out, r.out) << help;
        EXPECT_EQ(h.err, "") << help;  // no verdict
    }

    // An unknown option prints only the option list. It has no banner and no usage section, which
    // the starts-with check on the next lines confirms.
    r = Qev({"-x"});
    EXPECT_EQ(r.exit_code, 255);
    EXPECT_TRUE(contains(r.err, "Unknown argument -x")) << r.err;
    EXPECT_EQ(r.out.rfind("Options:\n", 0), 0u) << r.out;  // the option list only
    EXPECT_FALSE(contains(r.out, "Usage:"));
}

// Command-line errors: each ends at once with -1, its message, nothing written.
TEST_F(QevTest, CommandLineErrors) {
    // The inputs exist, so each failure below comes from the command line itself and not from a
    // file that cannot be opened.
    write("a.mmf", kMessages);
    write("a.pmf", "");
    write("b.pmf", "");
    // Some rows test edge cases: -o followed by -m shows that an option is not taken as the
    // missing value, and 99999999999 shows that an out-of-range help base is rejected with the
    // same message as 0.
    const struct {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {{"-o"}, "An outfile name must be specified when using -o!"},
        {{"-o", "-m"}, "An outfile name must be specified when using -o!"},
        {{"-class"}, "The QEV class name must be specified when using -class!"},
        {{"-pack"}, "The Java package name must be specified when using -pack!"},
        {{"-m", "a.mmf", "-b"}, "A string specifying the subsystem message base numbers must be given"},
        {{"-od"}, "An output directory must be specified when using -od!"},
        {{"-mod", "-m"}, "An output directory must be specified when using -mod!"},
        {{"-p"}, "PMF file(s) must be specified when using -p!"},
        {{"-cf"}, "A function name must be specified when specifying -cf!"},
        {{"-ec"}, "The extension of generated C-files must be specified when using -ec!"},
        {{"-eh"}, "The extension of generated C header files must be specified when using -eh!"},
        {{"-v"}, "A version identifier must be given when specifying -v!"},
        {{"-hb"}, "A help base number must be given when specifying -hb!"},
        {{"-hb", "1x"}, "A help base number must be numerical!"},
        {{"-hb", "0"}, "The help base number must be > 0!"},
        {{"-hb", "99999999999"}, "The help base number must be > 0!"},
        {{"-s", "-drumvelle", "-ide"}, "Missing -p or -m switch!"},
        {{"-m", "a.mmf", "-do"}, "Can only generate online documentation for PMF files!"},
        {{"-p", "a.pmf", "-do", "-d", "-hb", "5"}, "The -d switch can't be used together with the -do switch!"},
        {{"-p", "a.pmf", "-do"}, "A help base must be specified when generating online help!"},
        {{"-p", "a.pmf", "b.pmf", "-o", "out"}, "A name of the C convenience function must be specified when merging"},
        {{"a.pmf", "-o", "out"}, "A name of the C convenience function must be specified when merging"},
    };
    for (const auto& c : cases) {
        const QevResult r = Qev(c.args);
        EXPECT_EQ(r.exit_code, 255) << c.args[0] << "\n" << r.err;
        // The severity tag is padded to the width of "warning", so errors appear as "error"
        // followed by two spaces and a colon.
        EXPECT_TRUE(contains(r.err, "error  : " + c.message)) << c.args[0] << "\n" << r.err;
        EXPECT_FALSE(contains(r.err, "Task successfully completed")) << r.err;
        // a.mdf and a.h are what a message compile of a.mmf writes (see MessageFileSelection), so
        // their absence shows that no case got as far as compiling.
        EXPECT_FALSE(exists("a.mdf") || exists("a.h")) << c.args[0];
    }
}

// Which files a message compile writes, by the way its files are named.
TEST_F(QevTest, MessageFileSelection) {
    write("a.mmf", kMessages);
    // A second file with a different subsystem, so two files can be compiled in one run without a
    // symbol clash.
    write("b.mmf", "SUBSYSTEM: NET 7000\nCODE: UP\nSEVERITY: I\nMESSAGE: Up\nEXPLANATION: e\nACTION: a\n");
    const struct {
        std::vector<std::string> args;
        std::vector<std::string> written, absent;
    } cases[] = {
        {{"a.mmf", "b.mmf"}, {"a.h", "b.h"}, {"a.mdf", "b.mdf"}},  // bare names: headers only
        {{"-m", "a.mmf", "b.mmf"}, {"a.h", "b.h", "a.mdf", "b.mdf"}, {}},
        {{"a.mmf", "-m", "b.mmf"}, {"b.h", "b.mdf"}, {"a.h", "a.mdf"}},  // -m replaces the list
        {{"-m", "a, b "}, {"a.h", "b.h", "a.mdf", "b.mdf"}, {}},         // every name trimmed
        {{"-m", "a.mmf", "-mdf", "-c"}, {"a.h"}, {"a.mdf"}},
        {{"-m", "a.mmf", "-mdf"}, {"a.mdf"}, {"a.h"}},
        {{"-m"}, {"a.h", "b.h", "a.mdf", "b.mdf"}, {}},  // the current directory
        {{"-m", "a.mmf", "-eh", "hpp"}, {"a.hpp"}, {"a.h"}},
        {{"-m", "a.mmf", "-eh", ".hh", "-od", "out\""}, {"out/a.hh", "out/a.mdf"}, {"a.mdf"}},
    };
    // The last case passes the directory as out followed by a double quote and still expects its
    // files inside out. The directory is created once, before the loop.
    fs::create_directories(dir_.path("out"));
    // Every file any case may write is deleted before each run, so a file left over by an earlier
    // case cannot satisfy a later case's written check.
    for (const auto& c : cases) {
        for (const char* name : {"a.h", "b.h", "a.mdf", "b.mdf", "a.hpp", "out/a.hh", "out/a.mdf"})
            fs::remove(dir_.path(name));
        const QevResult r = Qev(c.args);
        EXPECT_EQ(r.exit_code, 0) << c.args[0] << "\n" << r.err;
        EXPECT_TRUE(contains(r.err, "success: Task successfully completed!")) << r.err;
        for (const std::string& name : c.written) EXPECT_TRUE(exists(name)) << c.args[0] << " " << name;
        for (const std::string& name : c.absent) EXPECT_FALSE(exists(name)) << c.args[0] << " " << name;
    }
}

// Misplaced switches (-v without Java output, -nu) only warn, and the run still exits 0.
TEST_F(QevTest, WarningsAndReportingModes) {
    write("a.mmf", kMessages);
    QevResult r = Qev({"-m", "a.mmf", "-v", "2", "-nu"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(contains(r.err, "warning: Version numbers are *only* used when generating JAVA files!")) << r.err;
    EXPECT_TRUE(contains(r.err, "warning: The -nu switch is only applicable")) << r.err;

    // -q silences stderr entirely, both on success and on failure. -s drops the info lines but
    // keeps the error and the failure verdict.
    r = Qev({"-m", "a.mmf", "-q"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.err, "");
    // A message that stops after its CODE line, so the compile fails.
    write("bad.mmf", "SUBSYSTEM: DB 5000\nCODE: X\n");
    r = Qev({"-m", "bad.mmf", "-q"});
    EXPECT_EQ(r.exit_code, 255);
    EXPECT_EQ(r.err, "");
    r = Qev({"-m", "bad.mmf", "-s"});
    EXPECT_EQ(r.exit_code, 255);
    EXPECT_FALSE(contains(r.err, "info"));
    EXPECT_TRUE(contains(r.err, "failure: Could not complete task!")) << r.err;
}

// A failing message compile fails the whole run even when the other
// compiler succeeds; a symbol defined twice is named and nothing is written.
TEST_F(QevTest, DuplicateSymbolFailsTheRun) {
    // The appended block repeats CODE START under the same subsystem. The symbol is built from
    // subsystem and code, DB plus START giving DB_START, so it clashes with the first message.
    write("d.mmf", std::string(kMessages) + "CODE: START\nSEVERITY: I\nMESSAGE: Again\nEXPLANATION: e\nACTION: a\n");
    const QevResult r = Qev({"-m", "d.mmf"});
    EXPECT_EQ(r.exit_code, 255);
    EXPECT_TRUE(contains(r.err, "error  : Message symbol DB_START is defined twice!")) << r.err;
    EXPECT_TRUE(contains(r.err, "failure: Could not complete task!")) << r.err;
    // The first message was valid, yet no file is written once the run fails.
    EXPECT_FALSE(exists("d.mdf"));
    EXPECT_FALSE(exists("d.h"));
}

// Builds a file with one parameter under subsystem SHOP. The type defaults to QUANTITY;
// FailingParameterRuns passes MEAN to get a type that Java output rejects.
std::string parameter_file(const std::string& name, const std::string& type = "QUANTITY") {
    return "SUBSYSTEM: SHOP\nPARAMETER: " + name + "\nTYPE: " + type + "\nDESCRIPTION: \"d\"\n";
}

// Parameter files, one by one or merged, and what each run writes.
TEST_F(QevTest, ParameterFilesOneByOneOrMerged) {
    write("a.pmf", parameter_file("A_PAR"));
    write("b.pmf", parameter_file("B_PAR"));
    // "a" has no extension and is still found as a.pmf. Without -o each file is compiled on its
    // own into its own .c file.
    QevResult r = Qev({"-p", "a", "b.pmf"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    // Each separate output holds only its own parameter, which shows that separate compiles do not
    // share state.
    EXPECT_TRUE(contains(read_file(dir_.path("a.c")), "A_PAR") && !contains(read_file(dir_.path("a.c")), "B_PAR"));
    EXPECT_TRUE(contains(read_file(dir_.path("b.c")), "B_PAR") && !contains(read_file(dir_.path("b.c")), "A_PAR"));

    // Merged: one output after the last file, with the last name trimmed.
    r = Qev({"-p", "a.pmf, b.pmf ", "-o", "All", "-cf", "init_all", "-lf"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    // -lf lowercases the output name, so -o All yields all.c.
    const std::string merged = read_file(dir_.path("all.c"));
    EXPECT_TRUE(contains(merged, "A_PAR") && contains(merged, "B_PAR")) << merged;
    // -cf names the generated convenience function, which merging requires (see
    // CommandLineErrors).
    EXPECT_TRUE(contains(merged, "void init_all (void)")) << merged;

    // Java: the file is named after its class, -lf or not.
    r = Qev({"-p", "a.pmf", "-java", "-lf", "-o", "ShopParams"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    // The Java file keeps the class name's case despite -lf.
    EXPECT_TRUE(exists("ShopParams.java"));
    EXPECT_TRUE(contains(r.err, "Creating parameter java file 'ShopParams.java'")) << r.err;
    r = Qev({"-p", "a.pmf", "-yot"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    // -yot writes a .atf file next to the input, holding a line for A_PAR.
    EXPECT_TRUE(contains(read_file(dir_.path("a.atf")), "YOT_GLOBAL_PARAM A_PAR 3 0\n"));
}

// Failing parameter runs: the error named, nothing written, exit -1.
TEST_F(QevTest, FailingParameterRuns) {
    // Each fixture fails for one reason: a type Java cannot take, a missing SUBSYSTEM, a parameter
    // defined twice, no parameters at all, and a file name that is not a valid Java identifier.
    write("mean.pmf", parameter_file("M_PAR", "MEAN"));
    write("nosub.pmf", "PARAMETER: X\n");
    write("twice.pmf", parameter_file("T_PAR") + "PARAMETER: T_PAR\nTYPE: NUMBER\nDESCRIPTION: \"e\"\n");
    write("empty.pmf", "SUBSYSTEM: SHOP\n");
    write("bad-name.pmf", parameter_file("A_PAR"));
    const struct {
        std::vector<std::string> args;
        std::string message;
        std::string absent_file;
    } cases[] = {
        {{"-p", "mean.pmf", "-java"},
         "error  : Parameter M_PAR of TYPE MEAN can not be written as Java code!",
         "mean.java"},
        {{"-p", "nosub.pmf"}, "error  : No SUBSYSTEM/MODULE token found in file nosub.pmf", "nosub.c"},
        {{"-p", "missing.pmf"}, "error  : Can't open file missing.pmf, reason: ", "missing.c"},
        {{"-p", "twice.pmf"}, "error  : Parameter T_PAR is defined twice!", "twice.c"},
        {{"-p", "empty.pmf,empty.pmf"}, "error  : PMF file specification invalid", "empty.c"},
        {{"-p", "bad-name.pmf", "-java"},
         "error  : Java class name 'bad-name' is not a valid identifier!",
         "bad-name.java"},
    };
    // Every case starts with -p, so c.args[1] is always the file being compiled and serves as the
    // label in failure output.
    for (const auto& c : cases) {
        const QevResult r = Qev(c.args);
        EXPECT_EQ(r.exit_code, 255) << c.args[1] << "\n" << r.err;
        EXPECT_TRUE(contains(r.err, c.message)) << c.args[1] << "\n" << r.err;
        EXPECT_TRUE(contains(r.err, "failure: Could not complete task!")) << r.err;
        // absent_file is the output a successful run of that case would have written.
        EXPECT_FALSE(exists(c.absent_file)) << c.absent_file;
    }
    // The empty-file case is run again to check that, alongside the error checked above, it also
    // warns that empty.pmf holds no parameters.
    const QevResult r = Qev({"-p", "empty.pmf,empty.pmf"});
    EXPECT_TRUE(contains(r.err, "warning: No parameters found in empty.pmf")) << r.err;
}

}  // namespace
