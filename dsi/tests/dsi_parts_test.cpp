// The DSI program's parts on their own: process filter, report-line
// parsing, settings texts, specification files, report import with the DSI
// tool stand-ins, and the MWA data-source file.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "dsi/dsi_node_manager.h"
#include "dsi/dsi_program.h"
#include "qe_api/src/base/status.h"
#include "tests/support/small_tmpfs.h"
#include "tests/support/temp_installation.h"

namespace {

using corvane_test::read_file;
using corvane_test::read_lines;
using corvane_test::TempInstallation;

// Each case gives a filter text, what Parse must return (0 when it takes the filter, 1 for a text
// with no class name before the parentheses or no parentheses at all) and, for a taken filter,
// what Match returns for a class and item: 0 when the item is listed under the class, 2 when the
// class is listed but the item is not, 1 when the class is not in the filter or its list is empty.
// Names compare without case or surrounding blanks, "ZEP_*" and "ZEP_%%%" act as patterns, and
// MYAPP_2 and MYAPP are different classes.
TEST(ProcessFilter, ParseAndMatchCases) {
    struct Case {
        const char* filter;
        int parse;
        const char* cls;
        const char* item;
        int match;
    } cases[] = {
        {"CORVANE(ZEP_SYS)", 0, "CORVANE", "ZEP_SYS", 0},
        {"CORVANE(ZEP_SYS)", 0, "CORVANE", "ZEP_AGENT", 2},
        {"CORVANE(ZEP_SYS)", 0, "MYAPP", "X", 1},
        {"corvane( zep_sys , zep_agent )", 0, "CORVANE", "ZEP_AGENT", 0},
        {"CORVANE(ZEP_*)", 0, "CORVANE", "ZEP_AGENT", 0},
        {"CORVANE(ZEP_%%%)", 0, "CORVANE", "ZEP_SYS", 0},
        {"CORVANE()", 0, "CORVANE", "ANY", 1},
        {"A(X);A(Y,X)", 0, "A", "Y", 0},
        {"A(X);;B(Y)", 0, "B", "Y", 0},
        {"MYAPP_2(WORKER)", 0, "MYAPP", "WORKER", 1},
        {"MYAPP_2(WORKER)", 0, "MYAPP_2", "OTHER", 2},
        {"(ZEP_SYS)", 1, "", "", 1},
        {"ZEP_SYS", 1, "", "", 1},
    };
    // A fresh filter for each case, so no entries carry over; Match is asked only of filters that
    // Parse took, since a refused one has nothing to match.
    for (const Case& c : cases) {
        CProcessFilter f;
        EXPECT_EQ(f.Parse(c.filter), c.parse) << c.filter;
        if (c.parse == 0) {
            EXPECT_EQ(f.Match(c.cls, c.item), c.match) << c.filter << " " << c.cls << "." << c.item;
        }
    }
    // Two entries for one class become one, with its items in first-seen order and each item once:
    // "A(X);A(Y,X)" gives A with X then Y, not X, Y, X.
    CProcessFilter merged;
    ASSERT_EQ(merged.Parse("A(X);A(Y,X)"), 0);
    ASSERT_EQ(merged.entries().size(), 1u);
    EXPECT_EQ(merged.entries()[0].second, (std::vector<std::string>{"X", "Y"}));
}

// ParseNoPrefixList upper-cases each comma-separated name, drops the blanks and tabs around it and
// skips empty names, so the trailing comma adds nothing. RootWithSlash ends a non-empty root with
// exactly one slash, however many it had, and leaves an empty root empty.
TEST(DsiSettingsText, NoPrefixListRootAndNames) {
    EXPECT_EQ(ParseNoPrefixList(" corvane ,\tmyapp ,"), (std::vector<std::string>{"CORVANE", "MYAPP"}));
    EXPECT_EQ(RootWithSlash("/opt/q"), "/opt/q/");
    EXPECT_EQ(RootWithSlash("/opt/q//"), "/opt/q/");
    EXPECT_EQ(RootWithSlash(""), "");
    // Class names keep to letters, digits, '_' and '-', and may not start with '-'. A blank, a
    // shell sign such as '$', '(' or ';', a slash or a dot refuses the name, and so does an empty
    // name.
    for (const char* good : {"MYAPP", "A_2", "a-b"}) EXPECT_TRUE(IsSafeClassName(good)) << good;
    for (const char* bad : {"", "-A", "A B", "$(id)", "A;B", "A/B", "A.B"}) EXPECT_FALSE(IsSafeClassName(bad)) << bad;
    // Node names may hold dots, as an address does, but may not start with one. Shell signs,
    // quotes and either slash refuse them, because the name goes into file names and into commands
    // through %NODE%.
    for (const char* good : {"node1", "10.0.0.7", "n-1_x"}) EXPECT_TRUE(IsSafeNodeName(good)) << good;
    for (const char* bad : {"", ".hidden", "a;touch x", "a\"b", "a&b", "a/b", "a\\b"})
        EXPECT_FALSE(IsSafeNodeName(bad)) << bad;
    // NodeFileName keeps letters, digits and '-', and writes '.' as "+2E" and '_' as "+5F", so
    // "a.b_c" gives "a+2Eb+5Fc". A node called "node1.CORVANE" therefore gets files of its own
    // instead of sharing node1's class file "node1.CORVANE".
    struct FileCase {
        const char* node;
        const char* file;
    } files[] = {{"node1", "node1"},           {"n-1", "n-1"},           {"node1.CORVANE", "node1+2ECORVANE"},
                 {"node1_x", "node1+5Fx"},     {"a.b_c", "a+2Eb+5Fc"}, {"10.0.0.7", "10+2E0+2E0+2E7"}};
    for (const FileCase& c : files) EXPECT_EQ(NodeFileName(c.node), c.file) << c.node;
    // MakeDataSourceName upper-cases the name and turns '.' and '-' into '_'. A name that starts
    // with a digit gets a leading 'D', added after the cut to 65 characters, so 70 ones give 66
    // characters while 70 a's give 65. An empty name takes "DATASOURCE" and the number behind
    // next, here 1.
    int next = 1;
    EXPECT_EQ(MakeDataSourceName("10.0.0.7", &next), "D10_0_0_7");
    EXPECT_EQ(MakeDataSourceName("node-1", &next), "NODE_1");
    EXPECT_EQ(MakeDataSourceName("", &next), "DATASOURCE1");
    EXPECT_EQ(MakeDataSourceName(std::string(70, 'a'), &next), std::string(65, 'A'));
    EXPECT_EQ(MakeDataSourceName(std::string(70, '1'), &next), "D" + std::string(65, '1'));
}

// Each test gets a temporary installation and settings for one logfile directory. The template
// defines class CORVANE as 100 with one metric, and CORVANE is the one class whose metrics take no
// prefix. The three DSI tool commands come from CORVANE_STANDINS_DIR with their %...% fields.
// CORVANE_STANDIN_RECORD makes each tool note its call in calls.txt, whose lines the tests count.
class LogfileSetTest : public ::testing::Test {
  protected:
    void SetUp() override {
        settings_.logfile_dir = install_.path("dsi");
        settings_.spec_file =
            install_.write("dat/corvane.spec", "CLASS CORVANE = 100\n\nLABEL \"L\"\nMETRICS\nA = 1\n");
        settings_.no_prefix = {"CORVANE"};
        const std::string tools = CORVANE_STANDINS_DIR;
        // The %...% fields are filled for each call; sdlcomp's output and errors go to the file
        // that %SDLCOMP_LOG% names.
        settings_.sdlcomp_cmd =
            tools + "/sdlcomp -maxclass 16 \"%DSI_SPEC_FILE%\" \"%DSI_LOG_SET%\" > \"%SDLCOMP_LOG%\" 2>&1";
        settings_.dsilog_cmd = tools + "/dsilog \"%DSI_LOG_SET%\" %CLASS% -t -s 0 > \"%DSILOG_LOG%\" 2>&1";
        settings_.sdlutil_rm_cmd = tools + "/sdlutil  \"%DSI_LOG_SET%\" -rm all";
        std::filesystem::create_directories(settings_.logfile_dir);
        install_.set_env("CORVANE_STANDIN_RECORD", install_.path("calls.txt"));
    }
    TempInstallation install_;
    DsiSettings settings_;
};

// Report lines read "/group/application.item/parameter/value" and then the value. The part before
// the last dot becomes the class, with its dots as '_', so "MYAPP.2" gives MYAPP_2. The text is
// the item, '_', the parameter and the value part, with trailing blanks dropped. A no_prefix class
// such as CORVANE keeps only the parameter. A line with no dot gets an empty class, and a line
// without a slash is not a metric line.
TEST_F(LogfileSetTest, ParseMetricLineCases) {
    // The filter counts only when it parses. With CORVANE(ZEP_SYS) active, the ZEP_AGENT line
    // still parses as a metric line but gives an empty text.
    settings_.filter.active = settings_.filter.Parse("CORVANE(ZEP_SYS)") == 0;
    CDsiLogfileSet set(&settings_);
    struct Case {
        const char* line;
        bool metric;
        const char* cls;
        const char* text;
    } cases[] = {
        {"/APP_QEV/MYAPP.2.WORKER/QUEUE_LEN/value   17", true, "MYAPP_2", "WORKER_QUEUE_LEN   17"},
        {"/DEMO_DEMO/DEMO.DEMO_APP/DEMO_TICKS/value   5  ", true, "DEMO", "DEMO_APP_DEMO_TICKS   5"},
        {"/C/CORVANE.ZEP_SYS/P/value   1", true, "CORVANE", "P   1"},
        {"/C/CORVANE.ZEP_AGENT/P/value   1", true, "CORVANE", ""},
        {"/C/NODOT/P/value 3", true, "", "NODOT_P 3"},
        {"no slash", false, "", ""},
    };
    for (const Case& c : cases) {
        std::string cls, text;
        EXPECT_EQ(set.ParseMetricLine(c.line, &cls, &text), c.metric) << c.line;
        if (!c.metric) continue;
        EXPECT_EQ(cls, c.cls) << c.line;
        EXPECT_EQ(text, c.text) << c.line;
    }
}

TEST_F(LogfileSetTest, SpecFilesAndClassNumbers) {
    CDsiLogfileSet set(&settings_);
    set.base_path = settings_.logfile_dir + "/node1";
    // CORVANE creates the set from the template itself; the next class gets a short spec.
    EXPECT_EQ(set.PrepareClass("CORVANE"), 0);
    EXPECT_FALSE(std::filesystem::exists(set.base_path + "_CORVANE_full.spec"));
    EXPECT_TRUE(std::filesystem::exists(set.base_path + ".CORVANE"));
    EXPECT_EQ(set.PrepareClass("MYAPP"), 0);
    // The short spec keeps the template's LABEL line, drops its blank line and replaces the
    // metrics with PRM_NAME and PRM_VALUE, under class number 111.
    EXPECT_EQ(read_file(set.base_path + "_MYAPP_short.spec"),
              "CLASS MYAPP = 111\nLABEL \"L\"\nMETRICS\nPRM_NAME;\nPRM_VALUE;\n");
    // A known class runs no tool again.
    EXPECT_EQ(set.PrepareClass("MYAPP"), 0);
    // The two recorded calls come from the first two preparations.
    EXPECT_EQ(read_lines(install_.path("calls.txt")).size(), 2u);
    // A missing template, and a failing sdlcomp, give their codes.
    CDsiLogfileSet other(&settings_);
    other.base_path = settings_.logfile_dir + "/node2";
    settings_.spec_file = install_.path("dat/missing.spec");
    EXPECT_EQ(other.PrepareClass("APP"), 1);
    EXPECT_EQ(other.failed_path, settings_.spec_file);
    settings_.spec_file = install_.path("dat/corvane.spec");
    install_.set_env("CORVANE_STANDIN_FAIL", "sdlcomp");
    EXPECT_EQ(other.PrepareClass("APP"), 4);
    EXPECT_EQ(other.last_command_status, 1);
    EXPECT_NE(other.failed_command.find("sdlcomp"), std::string::npos);
}

// ImportMetricFile sorts a report's lines into one file per class, each in report order even
// though the classes alternate. It skips the lines whose class name holds shell signs, here
// "$(touch x)": no file name in the directory gets a '$', and no file x appears in the working
// directory, as it would if a shell had run the name.
TEST_F(LogfileSetTest, ImportGroupsClassesAndSkipsUnsafeClassNames) {
    const std::string report = install_.write("r.txt",
                                              "# comment\n"
                                              "/C/CORVANE.ZEP_SYS/UP/value   1\n"
                                              "/A/MYAPP.W/Q/value   2\n"
                                              "/A/$(touch x).W/Q/value   3\n"
                                              "/A/$(touch x).W/R/value   4\n"
                                              "/A/MYAPP.W/R/value   5\n"
                                              "/C/CORVANE.ZEP_SYS/DOWN/value   6\n");
    CDsiLogfileSet set(&settings_);
    set.base_path = settings_.logfile_dir + "/n";
    EXPECT_EQ(set.ImportMetricFile(report), 0);
    EXPECT_EQ(read_file(set.base_path + ".CORVANE"), "UP   1\nDOWN   6\n");
    EXPECT_EQ(read_file(set.base_path + ".MYAPP"), "W_Q   2\nW_R   5\n");
    for (const auto& entry : std::filesystem::directory_iterator(settings_.logfile_dir))
        EXPECT_EQ(entry.path().filename().string().find('$'), std::string::npos) << entry.path();
    EXPECT_FALSE(std::filesystem::exists("x"));
    // Result codes: a missing file, an "Error:" answer, a failing dsilog.
    EXPECT_EQ(set.ImportMetricFile(install_.path("none.txt")), 1);
    EXPECT_EQ(set.ImportMetricFile(install_.write("e.txt", "Error: no such application\n")), 2);
    install_.set_env("CORVANE_STANDIN_FAIL", "dsilog");
    EXPECT_EQ(set.ImportMetricFile(report), 7);
    // Remove runs sdlutil and deletes the files it made.
    ::unsetenv("CORVANE_STANDIN_FAIL");
    EXPECT_EQ(set.Clean(), 0);
    // An empty directory afterwards means no file of the set remains, the metric and tool log
    // files included.
    EXPECT_TRUE(std::filesystem::is_empty(settings_.logfile_dir));
}

// A directory at the metric file's path makes the write fail: LogClassMetrics returns 6, and
// failed_path names base + "_CORVANE_metric.txt".
TEST_F(LogfileSetTest, UnwritableMetricFileFailsTheClass) {
    CDsiLogfileSet set(&settings_);
    set.base_path = settings_.logfile_dir + "/n";
    ASSERT_EQ(set.PrepareClass("CORVANE"), 0);
    std::filesystem::create_directories(set.base_path + "_CORVANE_metric.txt");  // a directory cannot be written
    EXPECT_EQ(set.LogClassMetrics("A 1\n", "CORVANE"), 6);
    EXPECT_EQ(set.failed_path, set.base_path + "_CORVANE_metric.txt");
}

// UpdateMwa offers a set only when the file has no line for its data source name. Names compare
// without case, and a name ended by the end of the file counts. An accepted set is appended as
// DATASOURCE=name LOGFILE="base path" on a line of its own, even though the file did not end with
// a newline, and the answer has three lines, the first naming the file.
TEST_F(LogfileSetTest, UpdateMwaAppendsNewSourcesOnceAndNeverGivesOneNameToTwoSets) {
    DsiParameters parameters;
    CDsiNodeManager manager(&settings_, &parameters);
    // A set of its own for each local name.
    auto set = [this](const char* name) {
        auto local = std::make_unique<CDsiLogfileSet>(&settings_);
        local->base_path = install_.path(std::string("dsi/") + name);
        return local;
    };
    const auto myapp = set("MYAPP_2"), known = set("KNOWN"), fresh = set("NEW");
    const std::string mwa =
        install_.write("perflbd.mwc", "DATASOURCE=MYAPP_2 LOGFILE=\"" + myapp->base_path + "\"\nDATASOURCE=KNOWN");
    install_.set_env("QEV_DSI_MWA_CONFIG_FILE", mwa);
    ASSERT_TRUE(manager.ReadConfiguration());
    auto answer = manager.UpdateMwa("MYAPP_2", myapp.get());
    EXPECT_EQ(answer, std::vector<std::string>{"MWA configuration file *not* updated, was not needed!"});
    answer = manager.UpdateMwa("known", known.get());
    EXPECT_EQ(answer.size(), 1u);  // a name ended by the end of the file counts
    answer = manager.UpdateMwa("NEW", fresh.get());
    ASSERT_EQ(answer.size(), 3u);
    EXPECT_EQ(answer[0], "Successfully updated MWA configuration file (" + mwa + ")!");
    EXPECT_EQ(read_lines(mwa),
              (std::vector<std::string>{"DATASOURCE=MYAPP_2 LOGFILE=\"" + myapp->base_path + "\"", "DATASOURCE=KNOWN",
                                        "DATASOURCE=NEW LOGFILE=\"" + fresh->base_path + "\""}));
    std::filesystem::remove(mwa);
    // With the file gone, the answer is a single line that starts with the error.
    answer = manager.UpdateMwa("NEW", fresh.get());
    ASSERT_EQ(answer.size(), 1u);
    EXPECT_EQ(answer[0].rfind("Error: can't find MWA config file", 0), 0u);
}

// The settings as the environment gives them now (the runtime keeps the
// values it looked up once).
int32_t env_lookup(const char* name, const char* default_value, std::string* value) {
    // Reads the environment at each call and falls back to the default when the name is unset, so
    // values set by this test are seen even if an earlier test in the process looked up the same
    // names. It returns 0 in every case.
    const char* set = std::getenv(name);
    *value = set ? set : default_value;
    return 0;
}

// The names in the file are the operator's: a set whose name the file holds
// already is not offered again, whatever set the line points at, and no new
// line takes a name of the file. Nodes of one command whose names collide
// get names of their own.
TEST_F(LogfileSetTest, UpdateMwaNeverDoublesANameOfTheFile) {
    const std::string dir = settings_.logfile_dir + "/";
    const std::string fixture =
        "# MeasureWare data sources\n"
        "DATASOURCE=NODE2 LOGFILE=\"/var/opt/perf/node2\"\n"
        "DATASOURCE=NODE_1_2 LOGFILE=\"/var/opt/perf/other\"\n"
        "DATASOURCE=MYAPP LOGFILE=\"/var/opt/perf/myapp\"\n";
    const std::string mwa = install_.write("perflbd.mwc", fixture);
    const std::string agents = install_.write("agents.txt", "NODE2#Connected\nnode_1#Connected\nnode-1#Connected\n");
    install_.set_env("QEV_DSI_MWA_CONFIG_FILE", mwa);
    install_.set_env("QEV_DSI_LOGFILE_DIR", settings_.logfile_dir);
    install_.set_env("QEV_DSI_LIST_AGENT_CMD", "cat \"" + agents + "\"");
    DsiParameters parameters;
    CDsiNodeManager manager(&settings_, &parameters);
    ASSERT_TRUE(manager.ReadConfiguration(env_lookup));
    ASSERT_TRUE(manager.RefreshAgentList());
    ASSERT_EQ(manager.node_count(), 3u);
    // A file at each node's set path, named as NodeFileName writes them.
    for (const char* root : {"NODE2", "node+5F1", "node-1"}) install_.write("dsi/" + std::string(root), "");
    CDsiLogfileSet local(&settings_);
    local.base_path = dir + "MYAPP";
    // The file holds NODE2, NODE_1_2 and MYAPP. NODE2 is a name of the file, and "myapp" matches
    // MYAPP without case, so neither is offered. node_1 gets NODE_1. node-1 would also give
    // NODE_1, which this call has just taken, and NODE_1_2 is in the file, so it gets NODE_1_3.
    // Two lines are added, and the answer has three lines.
    EXPECT_EQ(manager.UpdateMwa("myapp", &local).size(), 3u);
    EXPECT_EQ(read_file(mwa), fixture + "DATASOURCE=NODE_1 LOGFILE=\"" + dir + "node+5F1\"\n" +
                                  "DATASOURCE=NODE_1_3 LOGFILE=\"" + dir + "node-1\"\n");
    EXPECT_EQ(manager.UpdateMwa("myapp", &local),
              std::vector<std::string>{"MWA configuration file *not* updated, was not needed!"});
}

// A full disk: a specification file that cannot be written whole is not
// left behind (one that is there counts as written), and the MWA file keeps
// no part of the lines that did not fit.
TEST_F(LogfileSetTest, FullDiskLeavesNoCutSpecFileAndTheMwaFileAsItWas) {
    // A 64 KiB tmpfs of its own; the test is skipped where none is available.
    corvane_test::SmallTmpfs disk(64 * 1024);
    CORVANE_SKIP_WITHOUT_TMPFS(disk);
    settings_.logfile_dir = disk.path();
    CDsiLogfileSet set(&settings_);
    set.base_path = disk.path() + "/node1";
    // The path PrepareClass writes MYAPP's spec to, taken before the disk is filled.
    const std::string spec = set.SpecFile("MYAPP", false);
    // The file ends a few bytes before the end of a page: a new line needs
    // a page that the full disk does not have.
    std::string text = "# data sources\n";
    while (text.size() < 4090) text += "# " + std::string(std::min<size_t>(60, 4090 - text.size() - 1), '-') + "\n";
    const std::string mwa = disk.path() + "/perflbd.mwc";
    corvane_test::write_file(mwa, text);
    install_.set_env("QEV_DSI_MWA_CONFIG_FILE", mwa);
    DsiParameters parameters;
    CDsiNodeManager manager(&settings_, &parameters);
    ASSERT_TRUE(manager.ReadConfiguration(env_lookup));
    // fill takes the rest of the disk with a file named filler, which is removed below to free the
    // room again.
    ASSERT_TRUE(disk.fill());

    // A spec write that runs out of room returns kSpecFileNotWritten, keeps ENOSPC in error_number
    // and leaves no spec file. UpdateMwa answers with the error and the system's text for ENOSPC,
    // and the MWA file still matches the text byte for byte.
    EXPECT_EQ(set.PrepareClass("MYAPP"), CDsiLogfileSet::kSpecFileNotWritten);
    EXPECT_EQ(set.failed_path, spec);
    EXPECT_EQ(set.error_number, ENOSPC);
    EXPECT_FALSE(std::filesystem::exists(spec));
    EXPECT_EQ(manager.UpdateMwa("MYAPP", &set),
              (std::vector<std::string>{"Error: could not append data to file (" + mwa + ")",
                                        "Reason: No space left on device"}));
    EXPECT_EQ(read_file(mwa), text);

    // With room again both are written whole.
    std::filesystem::remove(disk.path() + "/filler");
    // With the filler gone, the same calls succeed: PrepareClass returns kDone, the spec starts
    // with its CLASS line, and the MWA file gains exactly one line.
    EXPECT_EQ(set.PrepareClass("MYAPP"), CDsiLogfileSet::kDone);
    EXPECT_EQ(read_file(spec).rfind("CLASS MYAPP = ", 0), 0u);
    EXPECT_EQ(manager.UpdateMwa("MYAPP", &set).size(), 3u);
    EXPECT_EQ(read_file(mwa), text + "DATASOURCE=MYAPP LOGFILE=\"" + set.base_path + "\"\n");
}

}  // namespace

namespace {

// A clean is requested only when the status is 0 and the option is CLEAN or a shorter start of it,
// such as CL or C. An empty option, a longer word such as CLEANUP, another word, or a status
// telling of a missing or cut attribute ends the program without cleaning. Every case requests the
// end.
TEST(DsiTerminate, OptionValues) {
    struct Case {
        const char* option;
        int32_t status;
        bool clean;
    } cases[] = {
        {"CLEAN", 0, true},
        {"CL", 0, true},
        {"C", 0, true},
        {"", 0, false},
        {"CLEANUP", 0, false},
        {"KILL", 0, false},
        {"", kStatusAttributeMissing, false},
        {"", kStatusAttributeValueCut, false},
    };
    for (const Case& c : cases) {
        // A new program for each case, so no request from an earlier case is seen.
        DsiProgram program;
        program.Terminate(c.option, c.status);
        EXPECT_TRUE(program.terminate_requested()) << c.option;
        EXPECT_EQ(program.clean_requested(), c.clean) << "'" << c.option << "' " << c.status;
    }
}

}  // namespace
