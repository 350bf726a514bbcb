// The program qev_ito end to end: its command line, the OVO templates and
// their upload through the stand-in importpolicies, and the DSI class
// specifications and MeasureWare alarm files, each run as a real process in
// a temporary directory of its own.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "compiler/tests/compiler_run.h"
#include "tests/support/temp_installation.h"
#include "tests/support/test_support.h"

namespace fs = std::filesystem;

namespace {

using corvane_test::read_file;

using ItoResult = corvane_test::CompilerResult;

// std::string::find of an empty string returns 0. An empty expected message therefore always
// matches, which lets the quiet row in BadCommandLinesWriteNothing check only the exit code and
// the files.
bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Date and version lines vary from run to run and build to build.
std::string normalized(const std::string& text) {
    // The regexes are static, so they are compiled once and reused by every call.
    static const std::regex kDate("[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}");
    static const std::regex kVersion("version [0-9.]+ \\(built [A-Za-z]+ +[0-9]+ [0-9]+\\)");
    // Stamps of the form four digits, dash, two, dash, two, then hh:mm:ss become <DATE>.
    // "version", a dotted number and a parenthesised "built" note with a word and two numbers
    // become "version <VERSION>". The result can then be compared byte for byte with the golden
    // files.
    return std::regex_replace(std::regex_replace(text, kDate, "<DATE>"), kVersion, "version <VERSION>");
}

// CORVANE_TESTDATA_DIR is fixed at build time, so the inputs and golden files are read from the
// source tree and not from the temporary directory.
std::string testdata(const std::string& name) { return read_file(std::string(CORVANE_TESTDATA_DIR) + "/" + name); }

class QevItoTest : public ::testing::Test {
  protected:
    // Runs qev_ito in the temporary directory with the given environment
    // (PATH holds only the stand-ins unless `env` sets it), bounded to 30 s.
    ItoResult Ito(const std::vector<std::string>& args,
                  const std::vector<std::pair<std::string, std::string>>& env = {}) {
        return corvane_test::run_compiler("qev_ito", dir_, args, [&] {
            setenv("PATH", CORVANE_STANDIN_DIR, 1);
            setenv("CORVANE_STANDIN_RECORD", record_.c_str(), 1);
            for (const auto& [name, value] : env) {
                // An empty value means "unset", so a case cannot set a variable to the empty
                // string.
                if (value.empty())
                    unsetenv(name.c_str());
                else
                    setenv(name.c_str(), value.c_str(), 1);
            }
        });
    }
    void SetUp() override {
        unsetenv("QEV_MSG_BASE_NUMBERS");
        unsetenv("QEV_ITO_ADD_TEMPLATE_CMD");
        unsetenv("CORVANE_STANDIN_FAIL");
        setenv("QEV_LINE_WIDTH", "10000", 1);  // one diagnostic per line
        // The record file's name starts with a dot, so outputs() skips it and it never counts as a
        // file the program wrote.
        record_ = dir_.path(".record");
    }
    void TearDown() override { unsetenv("QEV_LINE_WIDTH"); }
    void write(const std::string& name, const std::string& text) { dir_.write(name, text); }
    bool exists(const std::string& name) const { return fs::exists(dir_.path(name)); }
    std::string file(const std::string& name) const { return read_file(dir_.path(name)); }
    // The calls the stand-in recorded, one line each, arguments tab-separated.
    std::vector<std::string> calls() const {
        // Splits on newlines. "a\nb\n" gives "a" and "b" with no empty third line, and "a\nb"
        // still gives "b", because substr with npos takes the rest of the text.
        std::vector<std::string> lines;
        const std::string text = read_file(record_);
        size_t start = 0;
        while (start < text.size()) {
            const size_t end = text.find('\n', start);
            lines.push_back(text.substr(start, end - start));
            if (end == std::string::npos) break;
            start = end + 1;
        }
        return lines;
    }
    // The files of the directory other than the given inputs.
    std::vector<std::string> outputs(const std::vector<std::string>& inputs) const {
        // Entries come in directory-iteration order, which is unspecified. The comparisons
        // therefore only expect an empty list or a single name.
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir_.root())) {
            const std::string name = e.path().filename().string();
            if (name.starts_with(".")) continue;
            if (std::find(inputs.begin(), inputs.end(), name) == inputs.end()) names.push_back(name);
        }
        return names;
    }

    corvane_test::TempDir dir_;
    std::string record_;
};

// The smallest message file qev_ito accepts. Without its APPLICATION line, the template compile
// fails unless -a is given (see ApplicationNameOfTemplates).
const char* const kSmall = "APPLICATION: Shop\nSUBSYSTEM: DB 5000\nCODE: START\nSEVERITY: I\nMESSAGE: Started\n";

TEST_F(QevItoTest, UsageBannerAndHelp) {
    const ItoResult r = Ito({});
    // Only a non-zero status is required here, unlike the exact 255 checked for qev.
    EXPECT_NE(r.exit_code, 0);
    EXPECT_TRUE(contains(r.err, "No arguments provided!")) << r.err;
    EXPECT_EQ(r.out.rfind("\nCorvane Definition Compiler for OVO\nVersion ", 0), 0u) << r.out;
    EXPECT_TRUE(
        contains(r.out, "\nUsage: \n  qev_ito [-m] [file1[.mmf][,file2[.mmf]...]] [-a application] [-grp group]\n"))
        << r.out;
    EXPECT_TRUE(contains(r.out, "  qev_ito -p file1[.pmf][,file2[.pmf]...] [-spec] [-alarm [-ds data_source]]\n"));
    EXPECT_TRUE(contains(r.out, "         <= 3600, default value is 12.\n"));
    EXPECT_TRUE(contains(r.out, "         defined in the environment variable \"QEV_MSG_BASE_NUMBERS\".\n"));
    EXPECT_TRUE(contains(r.out, "  -s     Silent mode. Only error messages will be displayed by this tool.\n\n\n"));

    const ItoResult h = Ito({"-h"});
    EXPECT_EQ(h.exit_code, 0);
    EXPECT_EQ(h.out, r.out);
}

// Every bad command line fails with its message before anything is written.
TEST_F(QevItoTest, BadCommandLinesWriteNothing) {
    write("x.mmf", kSmall);
    write("a.pmf", "SUBSYSTEM: DISK\nFACILITY: DISKMON 4000\n");
    // Several numeric rows sit just past 32 bits: 4294967308 is 2^32 plus 12 and 4294967297 is
    // 2^32 plus 1. They must be rejected rather than wrap to 12 or 1. The name with 21 letters and
    // the id with 7 digits each exceed their limit by one.
    const struct {
        std::vector<std::string> args;
        const char* message;
    } kCases[] = {
        {{"-m", "x.mmf", "-p", "a.pmf"}, "Can't use -m and -p switch at the same time!"},
        {{"x.mmf", "a.pmf"}, "Can't use -m and -p switch at the same time!"},
        {{"-p", "a.pmf", "-class_name", "9X"},
         "OpenView DSI requires a class name to begin with an alphabetic character!"},
        {{"-p", "a.pmf", "-class_name", "ABCDEFGHIJKLMNOPQRSTU"}, "A DSI class name can only be 20 characters long!"},
        {{"-p", "a.pmf", "-class_name", "A-B"},
         "OpenView DSI requires a name to only contain alphanumeric characters and underscores (_)!"},
        {{"-p", "a.pmf", "-r", "3601"}, "The number of records per hour must be a numerical value > 0 and <= 3600!"},
        {{"-p", "a.pmf", "-r", "0"}, "The number of records per hour must be a numerical value > 0 and <= 3600!"},
        {{"-p", "a.pmf", "-r", "12a"}, "The number of records per hour must be a numerical value > 0 and <= 3600!"},
        {{"-p", "a.pmf", "-r", "4294967308"},
         "The number of records per hour must be a numerical value > 0 and <= 3600!"},
        {{"-p", "a.pmf", "-i", "0"}, "The instance number must be a positive numerical value!"},
        {{"-p", "a.pmf", "-i", "x"}, "The instance number must be a positive numerical value!"},
        {{"-p", "a.pmf", "-i", "4294967297"}, "The instance number must be a positive numerical value!"},
        {{"-p", "a.pmf", "-class_id", "1234567"}, "A DSI class id number can only be 6 digits long!"},
        {{"-p", "a.pmf", "-class_id", "12a4"}, "A DSI class id number must be numeric!"},
        {{"-p", "a.pmf", "-r"}, "The number of records per hour must be specified when using -r!"},
        {{"-m", "x.mmf", "-grp", "-o", "y"}, "The template group name must be specified when using -grp!"},
        {{"-m", "x.mmf", "-a"}, "The application name must be specified when using -a!"},
        {{"-m", "x.mmf", "-d"}, "Unknown argument -d"},
        {{"-p", "a.pmf", "-v", "2"}, "Unknown argument -v"},
        {{"-q"}, ""},  // quiet: nothing runs, nothing is said
    };
    for (const auto& c : kCases) {
        const ItoResult r = Ito(c.args);
        EXPECT_NE(r.exit_code, 0) << c.message;
        EXPECT_TRUE(contains(r.err, c.message)) << c.message << "\n" << r.err;
        // Every case ends before any output exists, so the directory holds only the two inputs.
        EXPECT_EQ(outputs({"x.mmf", "a.pmf"}), std::vector<std::string>{}) << c.message;
    }
    EXPECT_TRUE(calls().empty());
}

TEST_F(QevItoTest, TemplateFileIsWrittenAndUploadedOnce) {
    write("ito_db.mmf", testdata("ito_db.mmf"));
    const ItoResult r = Ito({"-m", "ito_db.mmf"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(normalized(file("ito_db.dat")), testdata("ito_db.dat.golden"));
    const std::vector<std::string> c = calls();
    // Exactly one upload per run, made after the template file is complete.
    ASSERT_EQ(c.size(), 1u);
    EXPECT_TRUE(std::regex_match(c[0], std::regex("importpolicies\t/f\tito_db\\.dat\t/g\tito_db\\.dat - "
                                                  "[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}")))
        << c[0];
    EXPECT_TRUE(contains(r.err, "Adding template file 'ito_db.dat' to OVO Server..."));
    EXPECT_TRUE(contains(r.err, "Done adding template file 'ito_db.dat' to OVO Server!"));
}

// A failed import, a tool that cannot be started, no tool at all, and -nload.
TEST_F(QevItoTest, UploadOutcomes) {
    write("db.mmf", kSmall);
    const struct {
        const char* what;
        std::vector<std::string> extra_args;
        std::vector<std::pair<std::string, std::string>> env;
        bool ok;
        size_t calls;
        const char* message;
    } kCases[] = {
        {"import fails", {}, {{"CORVANE_STANDIN_FAIL", "importpolicies"}}, false, 1, "Import failed!"},
        {"tool cannot start",
         {},
         {{"QEV_ITO_ADD_TEMPLATE_CMD", "/nonexistent/importpolicies /f %FILENAME%"}},
         false,
         0,
         "Add template command (/nonexistent/importpolicies /f db.dat) failed, reason (No such file or directory)"},
        {"no tool on PATH", {}, {{"PATH", "/nonexistent"}}, true, 0, "Task successfully completed!"},
        {"current directory never searched", {}, {{"PATH", ":."}}, true, 0, "Task successfully completed!"},
        {"upload off", {"-nload"}, {}, true, 0, "Task successfully completed!"},
    };
    for (const auto& c : kCases) {
        // The record is cleared per case, so calls() counts only the current run.
        fs::remove(record_);
        std::vector<std::string> args{"-m", "db.mmf"};
        args.insert(args.end(), c.extra_args.begin(), c.extra_args.end());
        const ItoResult r = Ito(args, c.env);
        // A missing tool or -nload is not an error; only an import that runs and fails, or a
        // command that cannot start, fails the run.
        EXPECT_EQ(r.exit_code == 0, c.ok) << c.what << "\n" << r.err;
        EXPECT_TRUE(contains(r.err, c.message)) << c.what << "\n" << r.err;
        if (!c.ok) {
            EXPECT_TRUE(contains(r.err, "Could not complete task!")) << c.what;
        } else {
            // On success no upload was even attempted, in each of these rows.
            EXPECT_FALSE(contains(r.err, "Adding template file")) << c.what;
        }
        EXPECT_EQ(calls().size(), c.calls) << c.what;
        // The template file is kept even when its upload fails.
        EXPECT_TRUE(exists("db.dat")) << c.what;
    }
    // With "." and an empty element in PATH, a tool in the current directory stays unused.
    fs::copy_file(std::string(CORVANE_STANDIN_DIR) + "/importpolicies", dir_.path("importpolicies"));
    fs::remove(record_);
    const ItoResult r = Ito({"-m", "db.mmf"}, {{"PATH", ":."}});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_TRUE(calls().empty());
}

// A failed upload shows the command that ran: a placeholder inside a value
// put in (a file named "p%GROUP%") is not replaced again.
TEST_F(QevItoTest, FailedUploadShowsTheCommandThatRan) {
    // The file name itself contains %GROUP%. %FILENAME% becomes p%GROUP%.dat, and %GROUP% becomes
    // "p%GROUP%.dat - stamp". The %GROUP% that arrived inside the substituted file name stays as
    // it is in the reported command.
    write("p%GROUP%.mmf", kSmall);
    const ItoResult r =
        Ito({"-m", "p%GROUP%.mmf"}, {{"QEV_ITO_ADD_TEMPLATE_CMD", "/nonexistent/tool %FILENAME% %GROUP%"}});
    EXPECT_NE(r.exit_code, 0);
    EXPECT_TRUE(std::regex_search(r.err, std::regex("Add template command \\(/nonexistent/tool p%GROUP%\\.dat "
                                                    "p%GROUP%\\.dat - [0-9-]+ [0-9:]+\\) failed, reason")))
        << r.err;
}

// Names from outside stay single literal arguments: no shell sees them.
TEST_F(QevItoTest, FileAndGroupTextsAreLiteralArguments) {
    // If any shell evaluated this name, x would be created in the directory.
    write("a$(touch x).mmf", kSmall);
    ItoResult r = Ito({"-m", "a$(touch x).mmf"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_FALSE(exists("x"));
    std::vector<std::string> c = calls();
    ASSERT_EQ(c.size(), 1u);
    // The whole name reaches the tool as one argument, with its $( ) text unchanged.
    EXPECT_TRUE(c[0].starts_with("importpolicies\t/f\ta$(touch x).dat\t/g\ta$(touch x).dat - ")) << c[0];

    // A configured command: words split first, placeholders replaced inside them.
    fs::remove(record_);
    write("my db.mmf", kSmall);
    r = Ito({"-m", "my db.mmf", "-od", "out dir"}, {});
    // The failure to create the output file stops the run before any upload.
    EXPECT_NE(r.exit_code, 0);  // the output directory does not exist
    EXPECT_TRUE(contains(r.err, "Can not create file 'out dir/my db.dat', reason: ")) << r.err;
    EXPECT_TRUE(calls().empty());
    fs::create_directory(dir_.path("out dir"));
    const std::string tool = std::string(CORVANE_STANDIN_DIR) + "/importpolicies";
    // The command is split into words first and placeholders are replaced inside the words. The
    // quotes around %FILENAME% are not part of the recorded argument, the spaces in "out dir/my
    // db.dat" stay inside one argument, and ";echo" stays glued to the group argument instead of
    // running.
    r = Ito({"-m", "my db.mmf", "-od", "out dir"},
            {{"QEV_ITO_ADD_TEMPLATE_CMD", tool + " /f \"%FILENAME%\" /g %GROUP%;echo"}});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    c = calls();
    ASSERT_EQ(c.size(), 1u);
    // The file argument carries the output directory, while the group is built from the bare file
    // name.
    EXPECT_TRUE(std::regex_match(c[0], std::regex("importpolicies\t/f\tout dir/my db\\.dat\t/g\tmy db\\.dat - "
                                                  "[0-9-]+ [0-9:]+;echo")))
        << c[0];
}

// The data source names the alarm file with its directory part cut off, as
// the group name does: the file stays in the output directory.
TEST_F(QevItoTest, DataSourceStaysInOutputDirectory) {
    write("ito_disk.pmf", testdata("ito_disk.pmf"));
    fs::create_directories(dir_.path("a/b/out"));
    // The run works from a/b, so "../../" in the data source would point two levels up if the path
    // were used as written.
    const ItoResult r = corvane_test::run_compiler("qev_ito", dir_, {"-p", "../../ito_disk.pmf", "-alarm", "-ds",
                                                                   "../../escaped", "-od", "out"},
                                                   [&] { (void)!chdir("a/b"); });
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(exists("a/b/out/escaped_ito_disk.alarm")) << r.err;
    EXPECT_FALSE(exists("escaped_ito_disk.alarm"));
    EXPECT_FALSE(exists("a/escaped_ito_disk.alarm"));
    // Only the file name is cut down; the alarm text keeps the data source exactly as given.
    EXPECT_TRUE(contains(file("a/b/out/escaped_ito_disk.alarm"), "../../escaped:"));
}

// A run ended by SIGTERM, SIGINT or SIGHUP leaves none of its temporary
// outputs (nor a final one) behind.
TEST_F(QevItoTest, RunEndedBySignalLeavesNoTemporaryFile) {
    write("ito_disk.pmf", testdata("ito_disk.pmf"));
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        // The child's return values 126 and 127 separate a failed chdir from a failed exec.
        corvane_test::Child run([&] {
            if (chdir(dir_.root().c_str()) != 0) return 126;
            // Output is discarded so that a long run cannot block on a full pipe.
            const int null = open("/dev/null", O_WRONLY);
            dup2(null, 1);
            dup2(null, 2);
            // A run started in the background may have inherited SIGINT ignored.
            for (const int s : {SIGTERM, SIGINT, SIGHUP}) std::signal(s, SIG_DFL);
            // A signal blocked in the inherited mask would stay pending and the kill would not end
            // the run, so the mask is cleared.
            sigset_t none;
            sigemptyset(&none);
            sigprocmask(SIG_SETMASK, &none, nullptr);
            const std::string image = std::string(CORVANE_BIN_DIR) + "/qev_ito";
            // 100000 instances keep the run going long enough, with enough temporary files, to be
            // interrupted partway through.
            execl(image.c_str(), image.c_str(), "-p", "ito_disk.pmf", "-i", "100000", nullptr);
            return 127;
        });
        auto temporaries = [&] {
            size_t n = 0;
            for (const auto& e : fs::directory_iterator(dir_.root()))
                if (contains(e.path().filename().string(), ".qev-tmp")) ++n;
            return n;
        };
        // Waiting for more than ten temporaries shows the run is mid-write when the signal
        // arrives.
        ASSERT_TRUE(corvane_test::wait_until([&] { return temporaries() > 10; }, 60000)) << signal;
        run.kill(signal);
        // A run ended by a signal must report 128 plus its number, for example 143 for SIGTERM
        // (15).
        EXPECT_EQ(run.wait_exit(60000), 128 + signal);
        // Neither temporaries nor any finished output may remain; only the input is left.
        EXPECT_EQ(outputs({"ito_disk.pmf"}), std::vector<std::string>{}) << signal;
    }
}

TEST_F(QevItoTest, TemplateGroupStaysInOutputDirectory) {
    write("ito_db.mmf", testdata("ito_db.mmf"));
    fs::create_directory(dir_.path("out"));
    ItoResult r = Ito({"-m", "ito_db.mmf", "-grp", "myGroup", "-o", "grp", "-nload"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(normalized(file("grp.dat")), testdata("ito_group.dat.golden"));

    // The group name names the file; its directory part is cut off.
    r = Ito({"-m", "ito_db.mmf", "-grp", "../x", "-od", "out"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // "../x" loses its directory part in the file name, so the file lands in out and not one level
    // up.
    EXPECT_TRUE(exists("out/x.dat"));
    EXPECT_FALSE(exists("x.dat"));
    // The group line keeps the name exactly as given, directory part included.
    EXPECT_TRUE(contains(file("out/x.dat"), "TEMPLATE_GROUP \"../x\"\n"));
    // This run is the only one here without -nload, so the record holds exactly its single upload.
    ASSERT_EQ(calls().size(), 1u);

    // A named template in a group: no member lines; quotes in names are escaped.
    r = Ito({"-m", "ito_db.mmf", "-grp", "my\"grp", "-n", "All", "-nload", "-od", "out"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const std::string group = file("out/my\"grp.dat");
    // The double quote in the group name is written escaped with a backslash inside the quoted
    // value.
    EXPECT_TRUE(contains(group, "TEMPLATE_GROUP \"my\\\"grp\"\n")) << group;
    EXPECT_FALSE(contains(group, "MEMBER_OPCMSG"));
}

TEST_F(QevItoTest, ApplicationNameOfTemplates) {
    // No APPLICATION line, so the application name must come from -a.
    write("db.mmf", "SUBSYSTEM: DB 5000\nCODE: START\nSEVERITY: I\nMESSAGE: Started\n");
    ItoResult r = Ito({"-m", "db.mmf", "-nload"});
    // The run fails before writing db.dat.
    EXPECT_NE(r.exit_code, 0);
    EXPECT_TRUE(contains(r.err, "The APPLICATION name is missing!")) << r.err;
    EXPECT_FALSE(exists("db.dat"));

    r = Ito({"-m", "db.mmf", "-nload", "-a", "myapp", "-n", "One"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    std::string t = file("db.dat");
    // -n names the template "One", and its description is built from that name.
    EXPECT_TRUE(contains(t, "OPCMSG \"One\"\n        DESCRIPTION \"One messages -- generated by qev_ito")) << t;
    // In the message pattern the application text appears as MYAPP, the upper-cased form of the
    // given myapp.
    EXPECT_TRUE(contains(t, "TEXT \"(MYAPP-DB_START)$\"")) << t;

    r = Ito({"-m", "db.mmf", "-nload", "-a", "Corvane"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    t = file("db.dat");
    // Without -n the template is named application-subsystem, here Corvane-DB, and "Corvane" keeps
    // its case in the pattern as well.
    EXPECT_TRUE(contains(t, "OPCMSG \"Corvane-DB\"")) << t;
    EXPECT_TRUE(contains(t, "TEXT \"(Corvane-DB_START)$\"")) << t;
}

TEST_F(QevItoTest, ClassSpecificationAndAlarmFiles) {
    write("ito_disk.pmf", testdata("ito_disk.pmf"));
    // With no output switch both the spec and the alarm file are written.
    ItoResult r = Ito({"-p", "ito_disk.pmf"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(normalized(file("ito_disk.spec")), testdata("ito_disk.spec.golden"));
    EXPECT_EQ(normalized(file("ito_disk.alarm")), testdata("ito_disk.alarm.golden"));

    // Earlier outputs are removed so the next run's files can be checked on their own.
    for (const std::string& name : outputs({"ito_disk.pmf"})) fs::remove(dir_.path(name));
    // -i 3 writes one spec per instance with suffixes _1 to _3, and -ds src prefixes every alarm
    // file name with src_.
    r = Ito({"-p", "ito_disk.pmf", "-i", "3", "-ds", "src"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(normalized(file("ito_disk_1.spec")), testdata("ito_disk_1.spec.golden"));
    EXPECT_EQ(normalized(file("ito_disk_2.spec")), testdata("ito_disk_2.spec.golden"));
    // Instance 3 is expected as class DISKMON_3 with number 4003.
    EXPECT_TRUE(contains(file("ito_disk_3.spec"), "CLASS DISKMON_3 = 4003\n"));
    EXPECT_EQ(normalized(file("src_ito_disk_1.alarm")), testdata("src_ito_disk_1.alarm.golden"));
    for (const char* name : {"src_ito_disk_2.alarm", "src_ito_disk_3.alarm"}) EXPECT_TRUE(exists(name)) << name;
    // With -ds, no unprefixed alarm file is written.
    EXPECT_FALSE(exists("ito_disk_1.alarm"));
    EXPECT_TRUE(calls().empty());  // parameters are never uploaded

    // -spec alone, with the class named on the command line and -r.
    for (const std::string& name : outputs({"ito_disk.pmf"})) fs::remove(dir_.path(name));
    // -class_name and -class_id replace the class from the file, 3600 is the largest accepted -r,
    // and -nsort keeps the metrics in file order.
    r = Ito({"-p", "ito_disk.pmf", "-spec", "-class_name", "Disk_2", "-class_id", "77", "-r", "3600", "-nsort"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // -spec suppresses the alarm file, so only the spec is written.
    EXPECT_EQ(outputs({"ito_disk.pmf"}), std::vector<std::string>{"ito_disk.spec"});
    const std::string spec = file("ito_disk.spec");
    EXPECT_TRUE(contains(spec, "CLASS Disk_2 = 77\n")) << spec;
    EXPECT_TRUE(contains(spec, "RECORDS PER HOUR 3600\n"));
    // File order kept: IO_RATE is the last metric.
    EXPECT_TRUE(contains(spec, "IO_RATE = 79\n")) << spec;
}

TEST_F(QevItoTest, ClassSpecificationNeedsClassNameAndNumber) {
    // A parameter file without a FACILITY line, so the class must come from the command line.
    write("nofac.pmf", "SUBSYSTEM: DISK\nPARAMETER: P\nTYPE: NUMBER\nDESCRIPTION: \"p\"\n");
    const char* const kMessage =
        "The OpenView DSI integration requires that the FACILITY tag is defined or that the -class_name and "
        "-class_id switches are used!";
    ItoResult r = Ito({"-p", "nofac.pmf"});
    EXPECT_NE(r.exit_code, 0);
    EXPECT_TRUE(contains(r.err, kMessage)) << r.err;
    // -class_id alone is not enough; the name is still missing.
    r = Ito({"-p", "nofac.pmf", "-class_id", "5"});
    EXPECT_TRUE(contains(r.err, kMessage)) << r.err;
    EXPECT_EQ(outputs({"nofac.pmf"}), std::vector<std::string>{});
    // MeasureWare alarms alone need neither; without ranges no file is written.
    r = Ito({"-p", "nofac.pmf", "-alarm"});
    // With -alarm only, no class is needed, and since no ranges are defined no alarm file appears.
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(outputs({"nofac.pmf"}), std::vector<std::string>{});
    r = Ito({"-p", "nofac.pmf", "-class_name", "D", "-class_id", "5"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    // Giving both switches replaces the missing FACILITY.
    EXPECT_TRUE(contains(file("nofac.spec"), "CLASS D = 5\n"));
}

// More parameters than two digits can tell apart under one shortened name.
TEST_F(QevItoTest, MetricNameSearchStopsAt99) {
    // Each name is 21 letters and underscore plus three digits, 24 characters in all, and %03d
    // runs from 000 to 100. The names share a long prefix, so their shortened forms collide.
    std::string text = "SUBSYSTEM: DISK\nFACILITY: DISKMON 4000\n";
    for (int i = 0; i < 101; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "ABCDEFGHIJKLMNOPQRST_%03d", i);
        text += std::string("PARAMETER: ") + name + "\nTYPE: NUMBER\nDESCRIPTION: \"p\"\n";
    }
    write("many.pmf", text);
    const ItoResult r = Ito({"-p", "many.pmf", "-spec"});
    EXPECT_NE(r.exit_code, 0);
    // Unique names can be formed up to the hundredth parameter, _099, which is where the run
    // fails.
    EXPECT_TRUE(contains(r.err, "No unique DSI metric name can be formed for parameter ABCDEFGHIJKLMNOPQRST_099!"))
        << r.err;
}

}  // namespace

namespace {

// With DSI outputs on, parameter names and FACILITY: lines meet DSI's rules.
TEST_F(QevItoTest, ReaderLimitsOfDsiOutputs) {
    // Each row is a parameter file, extra switches, whether the -spec run should succeed, and a
    // warning or error to find.
    const std::string head = "SUBSYSTEM: DISK\n";
    const std::string body = "TYPE: NUMBER\nDESCRIPTION: \"p\"\n";
    const struct {
        std::string text;
        std::vector<std::string> extra_args;
        bool ok;
        // The 25-letter parameter plus the four-letter facility exceeds 20 and is only truncated.
        // The title of 21 characters loses its last one. A facility starting with a digit, or
        // lacking a number, fails unless -class_name or -class_id supplies that part. The 7-digit
        // number fails outright.
        const char* message;
    } kCases[] = {
        {head + "FACILITY: DISK 7\nPARAMETER: ABCDEFGHIJKLMNOPQRSTUVWXY\n" + body,
         {},
         true,
         "The length of parameter 'ABCDEFGHIJKLMNOPQRSTUVWXY' and the facility name together must not exceed 20 "
         "characters, will truncate..."},
        {head + "FACILITY: DISK 7\nPARAMETER: A-B\n" + body,
         {},
         false,
         "OpenView DSI requires a parameter name to only contain alphanumeric characters and underscores (_)!"},
        {head + "FACILITY: DISK 7\nPARAMETER: P\nTITLE: A title of twenty-one\n" + body,
         {},
         true,
         "Title 'A title of twenty-on' is too long. Max 20 characters allowed, will truncate..."},
        {head + "FACILITY: 9DISK 7\nPARAMETER: P\n" + body,
         {},
         false,
         "OpenView DSI requires a name to begin with an alphabetic character!"},
        {head + "FACILITY: 9DISK 7\nPARAMETER: P\n" + body, {"-class_name", "D"}, true, "Task successfully completed!"},
        {head + "FACILITY: DISK\nPARAMETER: P\n" + body,
         {},
         false,
         "The OpenView DSI integration requires that a numeric value is specified in the FACILITY definition or via "
         "the -class_id switch"},
        {head + "FACILITY: DISK\nPARAMETER: P\n" + body, {"-class_id", "8"}, true, "Task successfully completed!"},
        {head + "FACILITY: DISK 1234567\nPARAMETER: P\n" + body,
         {},
         false,
         "Facility numerical value '1234567' is too long. Max 6 digits allowed!"},
    };
    for (const auto& c : kCases) {
        write("d.pmf", c.text);
        std::vector<std::string> args{"-p", "d.pmf", "-spec"};
        args.insert(args.end(), c.extra_args.begin(), c.extra_args.end());
        const ItoResult r = Ito(args);
        EXPECT_EQ(r.exit_code == 0, c.ok) << c.message << "\n" << r.err;
        EXPECT_TRUE(contains(r.err, c.message)) << c.message << "\n" << r.err;
        // A spec is written exactly when the row expects success.
        EXPECT_EQ(exists("d.spec"), c.ok) << c.message;
        // Removing the spec after each case keeps the next row's existence check meaningful.
        fs::remove(dir_.path("d.spec"));
    }
}

}  // namespace
