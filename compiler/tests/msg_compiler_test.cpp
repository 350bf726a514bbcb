// Message compiler end to end: message files in, generated files compared
// with golden files, compiled with the real tools, and broken inputs.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "msg_compiler.h"
#include "tests/support/run_program.h"
#include "tests/support/test_support.h"
#include "qev_settings.h"
#include "report.h"

namespace fs = std::filesystem;

namespace {

using corvane_test::read_file;
using corvane_test::write_file;

// Dates and the program version vary from run to run.
std::string normalize(const std::string& text) {
    // Any stamp of the form four digits, dash, two, dash, two, space, then hh:mm:ss becomes
    // <DATE>, so golden files stay equal across runs.
    std::string t = std::regex_replace(text, std::regex(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2})"), "<DATE>");
    const std::string& version = qev_settings().version_text;
    // Each pass searches again from the start and replaces the next occurrence of the version
    // text, until none is left.
    for (size_t pos; (pos = t.find(version)) != std::string::npos;) t.replace(pos, version.size(), "<VERSION>");
    return t;
}

// Runs a program without a shell, bounded in time; what it writes goes to
// `output`. Its exit code (-1 when it did not run).
int run_program(const std::vector<std::string>& args, const fs::path& output) {
    // Output is written to a log file so that a failing expectation can print it with read_file;
    // the limit is 100000 ms, that is 100 seconds.
    const corvane_test::ProgramResult result = corvane_test::run_program(args, {.timeout_ms = 100000});
    write_file(output, result.output);
    return result.exit_code;
}

// Splits PATH on ':' and reports whether any non-empty entry holds a file with the execute bit set
// for this process; an unset PATH gives false.
bool have_program(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::stringstream ss(path ? path : "");
    for (std::string dir; std::getline(ss, dir, ':');)
        if (!dir.empty() && access((fs::path(dir) / name).c_str(), X_OK) == 0) return true;
    return false;
}

// ok is the return of qe_create_c_message_files; err and out are what the run wrote to stderr and
// stdout.
struct RunResult {
    bool ok;
    std::string err;
    std::string out;
};

// Each test runs with its own temporary directory as the working directory, so the relative file
// names in Options and in the assertions all resolve there.
class MsgCompilerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The old working directory is saved before switching, and TearDown restores it.
        old_cwd_ = fs::current_path();
        fs::current_path(dir_);
        // Without this an inherited QEV_MSG_BASE_NUMBERS would supply bases that the tests do not
        // expect.
        unsetenv("QEV_MSG_BASE_NUMBERS");
        // Tests change silent, quiet and c_header_ext on the global settings; the reset keeps
        // those changes from reaching the next test.
        qev_reset_settings();
        qev_settings().line_width = 10000;  // one diagnostic per line
    }
    void TearDown() override { fs::current_path(old_cwd_); }
    // std::filesystem::copy_file with default options fails if the target already exists, so each
    // name can be copied only once per test.
    void copy_testdata(const std::string& name) { fs::copy_file(fs::path(CORVANE_TESTDATA_DIR) / name, dir_ / name); }
    // Tests build this with designated initializers, which C++20 requires in declaration order, so
    // reordering fields breaks calls such as {.files = ..., .header = false}.
    struct Options {
        std::string files{};
        std::string bases{};
        std::string output_name{};
        std::string output_dir{};
        std::string package{};
        std::string version{};
        std::string mdf_dir{};
        bool doc = false, java = false, numbers = false, lower = false;
        // With the defaults, a bare compile writes both the MDF file and the C header.
        bool mdf = true, header = true;
    };
    // Both streams are captured around exactly one compiler call; each Capture must be matched by
    // its GetCaptured before the next capture starts.
    RunResult compile(const Options& o) {
        ::testing::internal::CaptureStderr();
        ::testing::internal::CaptureStdout();
        MessageCompileOptions m;
        m.message_files = o.files;
        m.base_text = o.bases;
        m.output_name = o.output_name;
        m.output_dir = o.output_dir;
        m.documentation = o.doc;
        m.java = o.java;
        m.java_package = o.package;
        m.version_text = o.version;
        m.mdf_dir = o.mdf_dir;
        m.message_numbers = o.numbers;
        m.lower_case_names = o.lower;
        m.mdf_wanted = o.mdf;
        m.c_header_wanted = o.header;
        const bool ok = qe_create_c_message_files(m);
        // Brace initialization evaluates left to right, so stderr is collected before stdout.
        RunResult r{ok, ::testing::internal::GetCapturedStderr(), ::testing::internal::GetCapturedStdout()};
        return r;
    }
    // Compares a generated file with its golden file; QEV_UPDATE_GOLDEN=1 rewrites it.
    void expect_golden(const fs::path& generated, const std::string& golden) {
        ASSERT_TRUE(fs::exists(generated)) << generated;
        const std::string got = normalize(read_file(generated));
        const fs::path gold = fs::path(CORVANE_TESTDATA_DIR) / golden;
        // Only the presence of the variable is checked, not its value. The normalized text is
        // written as the new golden file, and the comparison that follows then passes.
        if (std::getenv("QEV_UPDATE_GOLDEN")) write_file(gold, got);
        EXPECT_EQ(got, read_file(gold)) << "golden file " << golden;
    }
    // Members are initialized in declaration order, so tmp_ exists before dir_ reads its root.
    fs::path old_cwd_;
    corvane_test::TempDir tmp_;
    fs::path dir_ = tmp_.root();
};

TEST_F(MsgCompilerTest, MdfAndHeaderMatchGoldenFilesAndCompile) {
    copy_testdata("db.mmf");
    Options o;
    // The name has no extension; the compiler resolves it to the copied db.mmf.
    o.files = "db";
    RunResult r = compile(o);
    EXPECT_TRUE(r.ok) << r.err;
    expect_golden(dir_ / "db.mdf", "db.mdf.golden");
    expect_golden(dir_ / "db.h", "db.h.golden");
    EXPECT_NE(r.err.find("Found 4 messages in file 'db.mmf'!"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("New facility CONN_ creates gap of size 99"), std::string::npos);
    // A message without explanation, and MESSAGE texts holding '%'.
    EXPECT_NE(r.err.find("Finished with 0 errors and 2 warnings."), std::string::npos) << r.err;
    // The stdout columns are module, informations, warnings, errors, total (the header appears in
    // a later test); DB has 2 + 1 + 1 = 4.
    EXPECT_NE(r.out.find("      DB              2             1             1               4"), std::string::npos)
        << r.out;

    // The header is valid C and C++ and its values are the numbers.
    write_file(dir_ / "use.c",
               "#include \"db.h\"\n_Static_assert(DB_START == 5001, \"start\");\n"
               "_Static_assert(CONN_LOST == -5100, \"lost\");\n"
               "_Static_assert(CONN_UP == 5101, \"up\");\n"
               "_Static_assert(CONN_SLOW == -5103, \"slow\");\n"
               "int main(void) { return DB_START == 5001 ? 0 : 1; }\n");
    write_file(dir_ / "use.cpp",
               "#include \"db.h\"\nstatic_assert(CONN_SLOW == -5103);\n"
               "int main() { return CONN_LOST < 0 ? 0 : 1; }\n");
    // -Werror turns any warning the header causes into a failure; -c compiles only and skips
    // linking.
    EXPECT_EQ(
        run_program({QEV_TEST_CC, "-Wall", "-Wextra", "-Werror", "-c", "use.c", "-o", "use_c.o"}, dir_ / "cc.log"), 0)
        << read_file(dir_ / "cc.log");
    EXPECT_EQ(run_program({QEV_TEST_CXX, "-Wall", "-Wextra", "-Werror", "-c", "use.cpp", "-o", "use_cpp.o"},
                          dir_ / "cxx.log"),
              0)
        << read_file(dir_ / "cxx.log");
}

TEST_F(MsgCompilerTest, JavaClassMatchesGoldenFileAndCompiles) {
    // The copy is named DbErrors.mmf because the Java class, and so the file javac accepts, takes
    // its name from the input file.
    fs::copy_file(fs::path(CORVANE_TESTDATA_DIR) / "db.mmf", dir_ / "DbErrors.mmf");
    // The output directory must exist beforehand; the compiler does not create it (see
    // OutputThatCannotBeCreatedFailsTheRun).
    fs::create_directory(dir_ / "out");
    Options o;
    o.files = "DbErrors.mmf";
    o.java = true;
    o.package = "codes.db";
    o.version = "2.1";
    o.output_dir = "out";
    RunResult r = compile(o);
    EXPECT_TRUE(r.ok) << r.err;
    expect_golden(dir_ / "out" / "DbErrors.java", "DbErrors.java.golden");
    EXPECT_TRUE(fs::exists(dir_ / "out" / "DbErrors.mdf"));
    EXPECT_FALSE(fs::exists(dir_ / "out" / "DbErrors.h"));  // Java replaces the header
    EXPECT_NE(r.err.find("Creating java file 'out/DbErrors.java'"), std::string::npos) << r.err;

    // The skip comes after the generated-file checks, so those checks still run on hosts without
    // javac.
    if (!have_program("javac")) GTEST_SKIP() << "javac is not installed";
    // javac -d places the class under directories named after the package, so codes.db gives
    // classes/codes/db/DbErrors.class.
    EXPECT_EQ(run_program({"javac", "-d", (dir_ / "classes").string(), (dir_ / "out" / "DbErrors.java").string()},
                          dir_ / "javac.log"),
              0)
        << read_file(dir_ / "javac.log");
    EXPECT_TRUE(fs::exists(dir_ / "classes" / "codes" / "db" / "DbErrors.class"));
}

// -lf does not rename a Java file: javac wants it named after its class.
TEST_F(MsgCompilerTest, JavaWithoutPackageOrVersionKeepsClassFileName) {
    fs::copy_file(fs::path(CORVANE_TESTDATA_DIR) / "db.mmf", dir_ / "DbErrors.mmf");
    Options o;
    o.files = "DbErrors";
    o.java = true;
    o.lower = true;
    o.mdf = false;
    RunResult r = compile(o);
    EXPECT_TRUE(r.ok) << r.err;
    // lower is set, yet only the mixed-case DbErrors.java exists.
    EXPECT_FALSE(fs::exists(dir_ / "dberrors.java"));
    const std::string java = read_file(dir_ / "DbErrors.java");
    EXPECT_EQ(java.find("package"), std::string::npos);
    EXPECT_EQ(java.find("@version"), std::string::npos);
    // With no package line, the file header comment is followed by two blank lines and then the
    // class comment.
    EXPECT_NE(java.find(" */\n\n\n/**\n"), std::string::npos);
    EXPECT_NE(java.find("public final class DbErrors\n{\n"), std::string::npos);
    EXPECT_NE(java.find(" * @since QEV "), std::string::npos);
    EXPECT_NE(java.find(" * DB subsystem.\n"), std::string::npos);
    // Names are padded to a fixed column and values are right-aligned.
    EXPECT_NE(java.find("    public static final int DB_START                       =   5001;\n"), std::string::npos);
    EXPECT_NE(java.find("    public static final int CONN_LOST                      =  -5100;\n"), std::string::npos);
    EXPECT_FALSE(fs::exists(dir_ / "dberrors.mdf"));
}

// Braces of an RTF text, escaped ones not counted, must balance.
bool rtf_balanced(const std::string& rtf) {
    // depth counts open braces; a close brace that drives it below zero fails at once, and any
    // brace left open fails at the end.
    int depth = 0;
    for (size_t i = 0; i < rtf.size(); ++i) {
        if (rtf[i] == '\\') {
            ++i;
            continue;
        }
        if (rtf[i] == '{') ++depth;
        if (rtf[i] == '}' && --depth < 0) return false;
    }
    return depth == 0;
}

TEST_F(MsgCompilerTest, RtfDocumentMatchesGoldenFileAndConverts) {
    copy_testdata("db.mmf");
    Options o;
    o.files = "db.mmf";
    // Documentation mode writes only the RTF file; numbers adds a Number row to each message.
    o.doc = true;
    o.numbers = true;
    RunResult r = compile(o);
    EXPECT_TRUE(r.ok) << r.err;
    EXPECT_FALSE(fs::exists(dir_ / "db.mdf"));  // documentation only
    EXPECT_FALSE(fs::exists(dir_ / "db.h"));
    expect_golden(dir_ / "db.rtf", "db.rtf.golden");
    const std::string rtf = read_file(dir_ / "db.rtf");
    EXPECT_TRUE(rtf_balanced(rtf));
    // Sorted by facility, then CODE: CONN_LOST, CONN_SLOW, CONN_UP, DB_START.
    const size_t lost = rtf.find("CONN_LOST"), slow = rtf.find("CONN_SLOW"), up = rtf.find("CONN_UP"),
                 start = rtf.find("DB_START");
    EXPECT_LT(lost, slow);
    EXPECT_LT(slow, up);
    EXPECT_LT(up, start);
    // The text as written (as the MDF file gives it back): every backslash
    // is one backslash, before a letter too.
    EXPECT_NE(rtf.find("Disk full on \\ldblquote %s\\rdblquote  at C:\\\\data \\{it\\lquote s\\} "
                       "\\\\tnow\\cell"),
              std::string::npos);
    EXPECT_NE(rtf.find("Number: \\cell -5100\\cell"), std::string::npos);

    if (!have_program("unrtf")) GTEST_SKIP() << "unrtf is not installed";
    // unrtf --text converts the document to plain text, written to db.txt; ASSERT stops the test
    // if the conversion fails, because the text checks would be meaningless.
    ASSERT_EQ(run_program({"unrtf", "--text", (dir_ / "db.rtf").string()}, dir_ / "db.txt"), 0)
        << read_file(dir_ / "db.txt");
    const std::string text = read_file(dir_ / "db.txt");
    for (const char* want : {"DB MESSAGES", "Alarm Code:", "CONN_LOST", "Connection to %s lost",
                             "The connection to the database was lost.", "Restart the server.", "DB_START",
                             "Server started", "-5100", "Severity:", "C:\\data"})
        EXPECT_NE(text.find(want), std::string::npos) << want << "\n" << text;
}

TEST_F(MsgCompilerTest, RtfOfAFileWithoutMessagesAndWithoutNumbers) {
    // A SUBSYSTEM line with a base and no CODE entries makes a file with zero messages.
    write_file(dir_ / "Empty_Msgs.mmf", "SUBSYSTEM: EM 100\n");
    Options o;
    o.files = "Empty_Msgs";
    o.doc = true;
    o.lower = true;
    RunResult r = compile(o);
    EXPECT_TRUE(r.ok) << r.err;
    // lower gives the lowercase output name empty_msgs.rtf for input Empty_Msgs.
    const std::string rtf = read_file(dir_ / "empty_msgs.rtf");
    EXPECT_TRUE(rtf_balanced(rtf));
    EXPECT_NE(rtf.find("EM MESSAGES\\par }"), std::string::npos);
    // The document closes with two braces and a newline even when no message table was written.
    EXPECT_EQ(rtf.substr(rtf.size() - 3), "}}\n");
    EXPECT_EQ(rtf.find("Number:"), std::string::npos);
}

TEST_F(MsgCompilerTest, OutputNameCollectsAllFilesInBaseOrder) {
    copy_testdata("db.mmf");
    copy_testdata("net.pmsg");
    fs::create_directory(dir_ / "inc");
    fs::create_directory(dir_ / "mdf");
    // SetUp resets the settings, so the .hpp extension applies to this test only.
    qev_settings().c_header_ext = ".hpp";
    Options o;
    // Spaces around names are ignored, and the list order does not decide the parsing order.
    o.files = " net ,db";
    o.bases = "NET:7000;DB:5000";
    o.output_name = "all";
    o.output_dir = "inc";
    // A trailing backslash on the MDF directory is accepted; the file still lands in mdf/all.mdf.
    o.mdf_dir = "mdf\\";
    RunResult r = compile(o);
    EXPECT_TRUE(r.ok) << r.err;
    // db.mmf (base 5000) is parsed before net.pmsg (base 7000), following the bases and not the
    // list.
    EXPECT_LT(r.err.find("Now parsing file 'db.mmf'"), r.err.find("Now parsing file 'net.pmsg'"));
    // When output is merged, no per-file message count is printed.
    EXPECT_EQ(r.err.find("messages in file"), std::string::npos);
    const std::string mdf = read_file(dir_ / "mdf" / "all.mdf");
    // 6 = 4 messages from db plus 2 from net (see the NET summary row); 5001 and 7011 match
    // DB_START and the magnitude of SOCK_RETRY, -7011.
    EXPECT_NE(mdf.find("\n6, 5001, 7011, NET\n"), std::string::npos) << mdf;
    // Double quotes in a message text are written to the MDF with a backslash before each.
    EXPECT_NE(mdf.find("\nSOCK_REFUSED, -7010, Connection refused by \\\"%s\\\"\n"), std::string::npos) << mdf;
    const std::string hdr = read_file(dir_ / "inc" / "all.hpp");
    // The header guard keeps the _H_ suffix even though the extension is .hpp.
    EXPECT_NE(hdr.find("#ifndef _ALL_H_\n"), std::string::npos);
    EXPECT_NE(hdr.find("Module: all.hpp\n"), std::string::npos);
    EXPECT_NE(hdr.find("*end*of* all.hpp\n"), std::string::npos);
    EXPECT_NE(hdr.find("#define SOCK_RETRY                     -7011\n"), std::string::npos);
    EXPECT_NE(r.out.find("     NET              0             1             1               2"), std::string::npos)
        << r.out;
}

TEST_F(MsgCompilerTest, OutputNameWithoutMessagesGivesAnEmptyMdf) {
    write_file(dir_ / "e.mmf", "SUBSYSTEM: EM 100\n");
    Options o;
    o.files = "e";
    o.output_name = "x";
    o.header = false;
    RunResult r = compile(o);
    EXPECT_TRUE(r.ok) << r.err;
    // A merged output with no messages still gets an MDF file, with a 0, 0, 0 line for the
    // subsystem.
    EXPECT_NE(read_file(dir_ / "x.mdf").find("\n\n0, 0, 0, EM\n\n"), std::string::npos);
    EXPECT_FALSE(fs::exists(dir_ / "x.h"));
    EXPECT_EQ(r.out, "");  // no message read, no summary
}

TEST_F(MsgCompilerTest, DriverListCases) {
    {
        // Every name in ",," is empty. This gives a warning, a false result and still the Finished
        // line.
        RunResult r = compile(Options{.files = ",,"});
        EXPECT_FALSE(r.ok);
        EXPECT_NE(r.err.find("qev: warning: File specification invalid!"), std::string::npos);
        EXPECT_NE(r.err.find("Finished with 0 errors and 0 warnings."), std::string::npos);
    }
    {
        // With no file list the compiler searches the working directory; when it finds nothing the
        // run stops before the totals line.
        RunResult r = compile(Options{});
        EXPECT_FALSE(r.ok);
        EXPECT_NE(r.err.find("Searching current directory for .mmf-files..."), std::string::npos);
        EXPECT_NE(r.err.find("qev: error  : No .mmf-files found!"), std::string::npos);
        EXPECT_EQ(r.err.find("Finished"), std::string::npos);
    }
    // The directory search also finds an upper-case .MMF extension.
    write_file(dir_ / "b.MMF", "SUBSYSTEM: BB 200\nCODE: X\nSEVERITY: I\nMESSAGE: x\n");
    {
        RunResult r = compile(Options{});
        EXPECT_TRUE(r.ok) << r.err;
        EXPECT_TRUE(fs::exists(dir_ / "b.h"));
    }
    // b.h is removed so the next run shows which file it compiled.
    fs::remove(dir_ / "b.h");
    // Once a.pmsg is present, a run without a file list writes a.h and does not compile b.MMF
    // again.
    write_file(dir_ / "a.pmsg", "SUBSYSTEM: AA 100\nCODE: X\nSEVERITY: I\nMESSAGE: x\n");
    {
        RunResult r = compile(Options{});
        EXPECT_TRUE(r.ok) << r.err;
        EXPECT_TRUE(fs::exists(dir_ / "a.h"));
        EXPECT_FALSE(fs::exists(dir_ / "b.h"));
    }
}

TEST_F(MsgCompilerTest, FileWithoutMessagesIsWarnedAndOthersCompile) {
    write_file(dir_ / "e.mmf", "SUBSYSTEM: EM 100\n");
    // MODULE works in place of SUBSYSTEM, and its message of severity E is counted in the ERRORS
    // column.
    write_file(dir_ / "m.mmf", "MODULE: MM 300\nCODE: X\nSEVERITY: E\nMESSAGE: x\nEXPLANATION: e\nACTION: a\n");
    Options o;
    o.files = "e,m";
    RunResult r = compile(o);
    EXPECT_TRUE(r.ok) << r.err;
    EXPECT_NE(r.err.find("No messages found in file 'e.mmf'!"), std::string::npos);
    EXPECT_NE(r.err.find("Finished with 0 errors and 1 warning."), std::string::npos);
    // A file without messages is skipped: it gets no header, but its other file still compiles.
    EXPECT_FALSE(fs::exists(dir_ / "e.h"));
    EXPECT_TRUE(fs::exists(dir_ / "m.h"));
    EXPECT_NE(r.err.find("Summary information per module:"), std::string::npos);
    EXPECT_NE(r.out.find("\n    MODULE   INFORMATIONS      WARNINGS        ERRORS           TOTAL\n"
                         " =========   ============   ===========   ===========     ===========\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("        MM              0             0             1               1\n"), std::string::npos);
    // A file of a subsystem without messages has a row of zeros.
    EXPECT_NE(r.out.find("        EM              0             0             0               0\n"), std::string::npos);
}

TEST_F(MsgCompilerTest, SilentModeWritesNoSummaryAndQuietNothing) {
    copy_testdata("db.mmf");
    // silent removes all output on a successful run; it is turned off before quiet is tested, so
    // only quiet applies below.
    qev_settings().silent = true;
    RunResult r = compile(Options{.files = "db"});
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    qev_settings().silent = false;
    qev_settings().quiet = true;
    // A CODE with no SEVERITY fails, and in quiet mode even that failure writes nothing to stderr.
    write_file(dir_ / "bad.mmf", "SUBSYSTEM: DB 5000\nCODE: X\n");
    r = compile(Options{.files = "bad"});
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.err, "");
}

TEST_F(MsgCompilerTest, NamesThatAreNoIdentifiersFailCodeOutput) {
    write_file(dir_ / "my-db.mmf",
               "SUBSYSTEM: DB 5000\nFACILITY: 1x 10\nCODE: A\nSEVERITY: I\nMESSAGE: m\n"
               "EXPLANATION: e\nACTION: a\n");
    RunResult r = compile(Options{.files = "my-db"});
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.err.find("error  : Message symbol '1X_A' is not a valid identifier!"), std::string::npos) << r.err;
    // The identifier check runs before any file is written, so neither output exists.
    EXPECT_FALSE(fs::exists(dir_ / "my-db.h"));
    EXPECT_FALSE(fs::exists(dir_ / "my-db.mdf"));
    // The MDF alone has no such constraint; a file name that is no
    // identifier gives a header guard that is one.
    r = compile(Options{.files = "my-db", .header = false});
    EXPECT_TRUE(r.ok) << r.err;
    EXPECT_EQ(r.err.find("identifier"), std::string::npos);
    write_file(dir_ / "my-ok.mmf", "SUBSYSTEM: DB 5000\nCODE: A\nSEVERITY: I\nMESSAGE: m\nEXPLANATION: e\nACTION: a\n");
    r = compile(Options{.files = "my-ok"});
    EXPECT_TRUE(r.ok) << r.err;
    EXPECT_EQ(r.err.find("identifier"), std::string::npos) << r.err;
    // The '-' in the file name becomes '_' in the guard, giving _MY_OK_H_.
    EXPECT_NE(read_file(dir_ / "my-ok.h").find("#ifndef _MY_OK_H_\n"), std::string::npos);
}

// A symbol defined twice, in one file or across files merged into one
// output, is an error and nothing is written.
TEST_F(MsgCompilerTest, SymbolDefinedTwiceFailsAndWritesNothing) {
    const std::string msg = "CODE: A\nSEVERITY: I\nMESSAGE: m\nEXPLANATION: e\nACTION: a\n";
    // one.mmf repeats the same CODE, giving DB_A twice in one file.
    write_file(dir_ / "one.mmf", "SUBSYSTEM: DB 5000\n" + msg + msg);
    // two and three use different offsets for facility F, but both define F_A, which clashes only
    // when they are merged into one output.
    write_file(dir_ / "two.mmf", "SUBSYSTEM: DB 5000\nFACILITY: F 100\n" + msg);
    write_file(dir_ / "three.mmf", "SUBSYSTEM: DB 5000\nFACILITY: F 200\n" + msg);
    struct Case {
        std::string files, output, absent;
    } cases[] = {{"one", "", "one.mdf"}, {"two,three", "all", "all.mdf"}};
    for (const Case& c : cases) {
        RunResult r = compile(Options{.files = c.files, .output_name = c.output});
        EXPECT_FALSE(r.ok) << c.files;
        EXPECT_NE(r.err.find("is defined twice!"), std::string::npos) << r.err;
        EXPECT_FALSE(fs::exists(dir_ / c.absent)) << c.files;
    }
}

TEST_F(MsgCompilerTest, OutputThatCannotBeCreatedFailsTheRun) {
    copy_testdata("db.mmf");
    // The output directory path does not exist, so the first file that cannot be created is the
    // MDF file.
    RunResult r = compile(Options{.files = "db", .output_dir = "no/such/dir"});
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.err.find("Can not create file 'no/such/dir/db.mdf', reason: Error code 2, No "
                         "such file or directory"),
              std::string::npos)
        << r.err;
    // The failed file creation counts as one error in the totals.
    EXPECT_NE(r.err.find("Finished with 1 error and"), std::string::npos);
}

// Broken message files: each gives its diagnostic with its line number.
TEST_F(MsgCompilerTest, BrokenMessageFilesTable) {
    const std::string head = "SUBSYSTEM: DB 5000\n";
    const std::string ok_texts = "MESSAGE: m\nEXPLANATION: e\nACTION: a\n";
    // Each case gives a file name, its contents, the diagnostics that must appear in stderr, and
    // the expected result of the run.
    const struct {
        const char* name;
        std::string body;
        std::vector<std::string> diagnostics;
        bool ok;
    } cases[] = {
        {"no_offset",
         head + "FACILITY: net\n",
         {"error  : No offset found for facility NET_ Syntax is: FACILITY: <facility-id> "
          "<offset-from-base> [line 2]"},
         false},
        {"bad_offset", head + "FACILITY: net x\n", {"error  : Facility NET_ offset invalid [line 2]"}, false},
        {"low_offset",
         head + "FACILITY: a 200\nCODE: X\nSEVERITY: E\n" + ok_texts + "FACILITY: net 100\n",
         {"error  : Facility NET_ offset 100 too low [line 8]"},
         false},
        {"bad_severity",
         head + "CODE: X\nSEVERITY: fatal\n",
         {"error  : Unknown severity for message DB_X Only ERROR, WARNING and INFORMATION are "
          "supported [line 3]",
          "error  : Message DB_X has no severity defined [line 4]"},
         false},
        {"empty_severity",
         head + "CODE: X\nSEVERITY:\n",
         {"Unknown severity for message DB_X Only ERROR, WARNING and INFORMATION are supported "
          "[line 3]"},
         false},
        {"no_code",
         head + "CODE:\nSEVERITY: I\n" + ok_texts,
         {"error  : Nothing specified after CODE: [line 2]"},
         false},
        {"no_severity_code",
         head + "CODE: A\nMESSAGE: x\nCODE: B\nSEVERITY: I\n" + ok_texts,
         {"error  : No severity for DB_A [line 4]"},
         false},
        {"no_severity_facility",
         head + "CODE: A\nFACILITY: F 10\n",
         {"error  : No severity specified for DB_A [line 3]"},
         false},
        {"symbol_too_long",
         head + "CODE: abcdefghijklmnopqrstuvwxyz1234567\nSEVERITY: I\n" + ok_texts,
         {"error  : Message symbol DB_ABCDEFGHIJKLMNOPQRSTUVWXYZ1234567 is too long - max 30 "
          "characters are allowed! [file 'symbol_too_long.mmf', line 2] \n"},
         false},
        {"name_too_long",
         "SUBSYSTEM: abcde 100\n",
         {"error  : subsystem name 'ABCDE' too long. Max 4 characters are allowed!"},
         false},
        {"no_subsystem",
         "! nothing here\n",
         {"error  : Didn't find any SUBSYSTEM/MODULE token in file 'no_subsystem.mmf'"},
         false},
        {"no_base",
         "SUBSYSTEM: QQ\n",
         {"error  : The subsystem QQ found in file 'no_base.mmf' does not have a defined message "
          "base number. Can't handle this file!"},
         false},
        {"bad_guid",
         head + "CODE: X\nSEVERITY: I\nGUID: not-a-guid\n" + ok_texts,
         {"error  : GUID string for message X ('\"not-a-guid\"') can not be converted to real "
          "GUID"},
         false},
        {"same_guid",
         head + "CODE: X\nSEVERITY: I\nGUID: {6B29FC40-CA47-1067-B31D-00DD010662DA}\n" + ok_texts +
             "CODE: Y\nSEVERITY: I\nGUID: 6B29FC40-CA47-1067-B31D-00DD010662DA\n" + ok_texts +
             "CODE: Z\nSEVERITY: I\nGUID: {6B29FC40-CA47-1067-B31D-00DD010662DA}\n" + ok_texts,
         {"error  : GUID for message Z ('\"{6B29FC40-CA47-1067-B31D-00DD010662DA}\"') is not unique"},
         false},
        {"no_texts",
         head + "CODE: X\nSEVERITY: W\n",
         {"warning: Message definition DB_X did not contain any message text.",
          "warning: Message definition DB_X did not contain explanation and/or action text."},
         true},
        {"long_explanation",
         head + "CODE: X\nSEVERITY: I\nMESSAGE: m\nACTION: a\nEXPLANATION:\n" +
             [] {
                 std::string lines;
                 for (int i = 0; i < 60; ++i) lines += " " + std::string(200, 'e') + "\n";
                 return lines;
             }(),
         {"error  : Explanation text is too long. Max 10000 characters allowed [line 56]"},
         false},
    };
    for (const auto& c : cases) {
        // Each case writes its own file and is compiled by its base name, so no case sees another
        // case's file.
        const std::string file = std::string(c.name) + ".mmf";
        write_file(dir_ / file, c.body);
        RunResult r = compile(Options{.files = c.name});
        EXPECT_EQ(r.ok, c.ok) << c.name << "\n" << r.err;
        for (const std::string& d : c.diagnostics)
            EXPECT_NE(r.err.find(d), std::string::npos) << c.name << ": want «" << d << "»\n" << r.err;
    }
}

TEST_F(MsgCompilerTest, IdeModeNamesFileAndLine) {
    write_file(dir_ / "x.mmf", "SUBSYSTEM: DB 5000\nCODE: X\nSEVERITY: fatal\n");
    // In IDE mode diagnostics start with file(line):, the form IDEs parse to jump to the line.
    set_ide_mode();
    RunResult r = compile(Options{.files = "x"});
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.err.find("x.mmf(3): error  : Unknown severity for message DB_X"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("x.mmf(4): error  : Message DB_X has no severity defined \n"), std::string::npos);
    // Totals come after the file is closed: plain form.
    EXPECT_NE(r.err.find("qev: info   : Finished with 2 errors and 1 warning."), std::string::npos) << r.err;
}

TEST_F(MsgCompilerTest, MissingFilesAndThePmsgFallback) {
    // No missing.mmf exists, so the open fails with errno 2 and counts as one error.
    RunResult r = compile(Options{.files = "missing"});
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.err.find("error  : Can't open file 'missing.mmf', reason: Error code 2, No such "
                         "file or directory"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("Finished with 1 error and 0 warnings."), std::string::npos);

    copy_testdata("net.pmsg");
    // With no net.mmf present, the name falls back to net.pmsg.
    r = compile(Options{.files = "net", .bases = "NET:7000"});
    EXPECT_TRUE(r.ok) << r.err;
    EXPECT_NE(r.err.find("Now parsing file 'net.pmsg'..."), std::string::npos);
    EXPECT_TRUE(fs::exists(dir_ / "net.mdf"));
}

TEST_F(MsgCompilerTest, ReaderDetails) {
    // Tests CRLF endings, a comment line, an indented keyword that is ignored, lower-case and
    // plural keywords, a second MESSAGE replacing the first, and a last line without a newline.
    write_file(dir_ / "r.mmf",
               "! comment line\r\n"
               "SUBSYSTEM: db 5000\r\n"
               " CODE: IGNORED\n"
               "codes: first\n"
               "severity: information\n"
               "MESSAGE: say \"hi\" with \\ and <<b>>bold<</b>>\n"
               "MESSAGE: replaced \"quote\"\n"
               "EXPLANATION:\n"
               "  First line.  \n"
               "x\n"
               "SEVERITY: W\n"
               "ACTION:\n"
               "CODE: long\n"
               "SEVERITY: E\n"
               "MESSAGE: " +
                   std::string(246, 'L') +
                   "\n"
                   "ACTION:");
    RunResult r = compile(Options{.files = "r", .header = false});
    EXPECT_TRUE(r.ok) << r.err;
    const std::string mdf = read_file(dir_ / "r.mdf");
    // DB_FIRST gets -5001, a negative odd number, which is the parity of severity W in
    // NumbersKeepTheParityRule; the later SEVERITY: W line replaced information.
    EXPECT_NE(mdf.find("\nDB_FIRST, -5001, replaced \\\"quote\\\"\n"), std::string::npos) << mdf;
    // A line of 255 characters, the longest there is, is read whole.
    EXPECT_NE(mdf.find("\nDB_LONG, -5002, " + std::string(246, 'L') + "\n"), std::string::npos) << mdf;
    EXPECT_NE(r.err.find("Message definition DB_FIRST did not contain explanation and/or action "
                         "text."),
              std::string::npos);
}

TEST_F(MsgCompilerTest, ExplanationAndMarkupAsStored) {
    write_file(dir_ / "s.mmf",
               "SUBSYSTEM: S 10\nCODE: A\nSEVERITY: I\n"
               "MESSAGE: Disk <<b>>full<</b>> now\n"
               "EXPLANATION:\n  First line.  \nx\nSEVERITY: W\nACTION: act\n");
    // Java output is requested together with the MDF, and the MDF text is the one checked.
    RunResult r = compile(Options{.files = "s", .java = true, .mdf = true});
    EXPECT_TRUE(r.ok) << r.err;
    const std::string mdf = read_file(dir_ / "s.mdf");
    // The <<b>> markup is removed from the stored text. Base 10 with the later SEVERITY: W gives
    // -11.
    EXPECT_NE(mdf.find("\nS_A, -11, Disk full now\n"), std::string::npos) << mdf;
}

TEST_F(MsgCompilerTest, NumberOutOfRangeEndsTheRun) {
    write_file(dir_ / "o.mmf", "SUBSYSTEM: DB 5000\nFACILITY: F 100000\nCODE: X\nSEVERITY: I\n");
    MessageCompileOptions o;
    o.message_files = "o";
    // The compiler ends the process with exit code 1, so a death test runs it in a child process;
    // the brackets are escaped because the expected text is a regex.
    EXPECT_EXIT(qe_create_c_message_files(o), ::testing::ExitedWithCode(1),
                "Message number 105001 out of range for subsystem \\[file 'o.mmf', line 3\\]");
}

}  // namespace

namespace {

// Characters beyond ASCII reach the RTF document as escapes of its code
// page (or as unicode escapes), never as raw UTF-8 bytes.
TEST_F(MsgCompilerTest, RtfDocumentEscapesCharactersBeyondAscii) {
    // The message holds multi-byte UTF-8 characters and braces that RTF must escape.
    write_file(dir_ / "u.mmf",
               "SUBSYSTEM: DB 5000\nCODE: A\nSEVERITY: I\nMESSAGE: Caf\xc3\xa9 \xe6\x97\xa5 {x}\n"
               "EXPLANATION: e\nACTION: a\n");
    RunResult r = compile(Options{.files = "u", .doc = true});
    ASSERT_TRUE(r.ok) << r.err;
    const std::string rtf = read_file(dir_ / "u.rtf");
    EXPECT_NE(rtf.find("Caf\\'e9 \\u26085? \\{x\\}"), std::string::npos) << rtf;
    // ASSERT stops at the first byte of 0x80 or above, so one raw UTF-8 byte fails the test
    // without repeating the failure for every byte.
    for (unsigned char c : rtf) ASSERT_LT(c, 0x80);
    EXPECT_TRUE(rtf_balanced(rtf));
}

}  // namespace
