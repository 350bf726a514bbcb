// SHOW, REFRESH, SET PROCESS and the parameter reports of the command tool,
// run as the real qe against a live demo_app in an installation of their
// own. The test looks into the MIB they share to check process records.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "mib/mib_manager.h"
#include "mib/mib_parameter.h"
#include "mib/mib_records.h"
#include "tests/support/test_application.h"
#include "tests/support/run_program.h"
#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;
using corvane_test::output_lines;
using RunResult = corvane_test::ProgramResult;

using corvane_test::contains;

// Renders the row SHOW PROCESSES prints for one process, cut at 159 characters. For slot 3 and pid
// 4711 the demo_app row reads "   3 DEMO_APP              4711   Running   ": slot right-aligned
// in 4, name left-aligned in 15, pid right-aligned in 10, then the flag character and the mode
// left-aligned in 10.
std::string format(const char* f, int a, const char* b, int c, char d, const char* e) {
    char line[160];
    std::snprintf(line, sizeof line, f, a, b, c, d, e);
    return line;
}

constexpr const char kTestMdf[] =
    "! definitions of the tests\n"
    "2,100,199,TST\n"
    "TST_DONE,101,Job done\n"
    "TST_FAILED,-102,Job failed\n";

// Each test gets an installation of its own and at most one demo_app (demo_, instance 0). mib_
// stays -1 until a helper connects to the shared MIB, and slot_ is that process's record slot.
class QeShowSetTest : public ::testing::Test {
  protected:
    // The definitions file is written before the application is prepared and any program starts.
    // QEV_CMD_EDITING is removed so that the runner's own environment does not reach the spawned
    // tools.
    void SetUp() override {
        install_.write("dat/tst.mdf", kTestMdf);
        app_ = corvane_test::prepare_test_application(install_, "S", install_.path("log"));
        unsetenv("QEV_CMD_EDITING");
    }

    // demo_app is resumed before it is killed, because ParameterReportsAndTheirLayouts stops it
    // and can end early, before its own SIGCONT. The descriptor is reset only if some helper
    // connected.
    void TearDown() override {
        if (demo_ > 0) {
            kill(demo_, SIGCONT);
            corvane_test::kill_child(demo_);
        }
        if (mib_ >= 0) ResetMibDescriptor(mib_get_descriptor(mib_));
    }

    static std::string Bin(const char* name) { return std::string(CORVANE_BIN_DIR) + "/" + name; }

    // Every run of the tool is a fresh process; the result carries its exit code and the output
    // text the tests search.
    RunResult Qe(std::vector<std::string> args) {
        args.insert(args.begin(), Bin("qe"));
        return corvane_test::run_program(args);
    }

    // demo_app counts as started only once it answers SHOW VERSION with exit 0, because its record
    // and its commands are usable only then. The slot is found afterwards and kept for Demo() and
    // the parameter owner checks.
    void StartDemo() {
        demo_ = corvane_test::spawn_program({Bin("demo_app"), "0"}, {}, true);
        ASSERT_GT(demo_, 0);
        ASSERT_TRUE(corvane_test::wait_until([&] {
            return Qe({"DEMO_APP", "SHOW", "VERSION"}).exit_code == 0;
        })) << "demo_app did not answer";
        slot_ = SlotOf("DEMO_APP");
        ASSERT_GT(slot_, 0);
    }

    // May return null; Demo() dereferences it unchecked and so relies on StartDemo having
    // connected.
    CMibDescriptor* Mib() { return corvane_test::connect_test_mib(app_, mib_); }

    // Slots run from 1 to the count, inclusive. Free slots and other instances are skipped, and 0
    // means no live instance 0 of that name, as the DELETE ENTRY check expects.
    int32_t SlotOf(const std::string& name) {
        CMibDescriptor* d = Mib();
        if (d == nullptr) return 0;
        for (int32_t slot = 1; slot <= d->view_.counts().processes; ++slot) {
            CMibProcess* p = d->view_.process(slot);
            if (!p->IsFree() && p->GetName() == name && p->instance_ == 0) return slot;
        }
        return 0;
    }

    // Reads whatever record sits in slot_ now, so it describes demo_app only while its record
    // holds that slot.
    CMibProcess* Demo() { return Mib()->view_.process(slot_); }

    // The text of demo_app's log files.
    std::string DemoLog() {
        // Files are joined in directory order, which is unspecified; callers search the text, and
        // SetProcessChangesTheRecordAndTheProcess compares sizes only before any log switch.
        std::string text;
        for (const fs::path& f : LogFiles()) text += corvane_test::read_file(f.string());
        return text;
    }
    // Every entry of the log directory whose name contains demo_app. After SET PROCESS SWITCH LOG
    // the count grows by the new file.
    std::vector<fs::path> LogFiles() {
        std::vector<fs::path> files;
        for (const auto& e : fs::directory_iterator(install_.path("log")))
            if (contains(e.path().filename().string(), "demo_app")) files.push_back(e.path());
        return files;
    }

    // Directories created in the temporary installation; log also receives the application's log
    // files.
    corvane_test::TempInstallation install_{{"dat", "bin", "tmp", "ipc", "services", "log"}};
    std::string app_;
    pid_t demo_ = -1;
    int32_t mib_ = -1;
    int32_t slot_ = 0;
};

TEST_F(QeShowSetTest, ShowProcessesInEachLayout) {
    StartDemo();
    const int pid = static_cast<int>(demo_);
    const std::string header1 = "QEV connected to MIB for application (" + app_ + "), instance ()";
    const std::string header2 = "Slot Process name    id           mode       Log Evt Startup time       ";
    const std::string header3 = "---- --------------- ----------   ---------- --- --- -------------------";
    const std::string demo_line = format("%4i %-15s %10d %c %-10s", slot_, "DEMO_APP", pid, ' ', "Running");

    // ".*" addresses every process. The output must hold the connection line, the two header lines
    // and at least one process row.
    RunResult r = Qe({".*", "SHOW", "PROCESSES"});
    EXPECT_EQ(r.exit_code, 0) << r.output;
    std::vector<std::string> lines = output_lines(r.output);
    ASSERT_GE(lines.size(), 4u) << r.output;
    EXPECT_EQ(lines[0], header1);
    EXPECT_EQ(lines[1], header2);
    EXPECT_EQ(lines[2], header3);
    EXPECT_TRUE(contains(r.output, demo_line)) << r.output;
    // The tool's own record is Unmanaged: shown only with OPTION ENFORCE,
    // then with a '-' after the slot (its facility word is 0).
    EXPECT_FALSE(contains(r.output, "QEV_CMD")) << r.output;
    // With ENFORCE the tool's own Unmanaged record appears, its slot followed directly by '-'.
    r = Qe({".*", "SHOW", "PROCESSES", "OPTION", "ENFORCE"});
    EXPECT_TRUE(std::regex_search(r.output, std::regex("\n +[0-9]+-QEV_CMD .* Unmanaged "))) << r.output;

    // One target: the header and exactly its line.
    r = Qe({".DEMO_APP", "SHOW", "PROCESSES"});
    lines = output_lines(r.output);
    ASSERT_EQ(lines.size(), 4u) << r.output;
    EXPECT_EQ(lines[3].rfind(demo_line, 0), 0u) << r.output;

    // PATROL: the object path and the tab-separated fields, no header.
    r = Qe({"-mode", "PATROL", "-end", ".*", "SHOW", "PROCESSES"});
    // PATROL output may end its lines with "\r\n" or "\n"; both are accepted.
    const std::string patrol =
        "/" + app_ + "_DEMO/" + app_ + ".DEMO_APP\tDEMO_APP\t0\tRunning\t!\t" + std::to_string(pid);
    EXPECT_TRUE(contains(r.output, patrol + "\r\n") || contains(r.output, patrol + "\n")) << r.output;
    EXPECT_FALSE(contains(r.output, "Slot Process name")) << r.output;

    // No target at all: only the error, no header.
    r = Qe({"SHOW", "PROCESSES"});
    // Without a target the tool fails before connecting, so no header appears.
    EXPECT_NE(r.exit_code, 0);
    EXPECT_TRUE(contains(r.output, "Error: this command affects a process, prefix it with process to affect"));
    EXPECT_FALSE(contains(r.output, "connected to MIB")) << r.output;
}

TEST_F(QeShowSetTest, ParameterReportsAndTheirLayouts) {
    StartDemo();
    // Row form with its header; one line per parameter.
    RunResult r = Qe({".DEMO_APP", "SHOW", "PARAMETERS"});
    EXPECT_EQ(r.exit_code, 0) << r.output;
    std::vector<std::string> lines = output_lines(r.output);
    // Three header lines and one row for each of demo_app's three parameters; the short forms
    // below also expect three lines.
    ASSERT_EQ(lines.size(), 6u) << r.output;
    EXPECT_EQ(lines[0], "process              | parameter");
    EXPECT_EQ(lines[1], "slot name            | slot type      name                      value    ");
    EXPECT_EQ(lines[2], "---- --------------- | ---- --------- ------------------------- ---------");
    const std::regex row("^ +[0-9]+ DEMO_APP          +[0-9]+ (NumberOf |Quantity |MeanValue) DEMO_[A-Z]+ +-?[0-9]+$");
    for (size_t i = 3; i < lines.size(); ++i) EXPECT_TRUE(std::regex_match(lines[i], row)) << lines[i];

    // Short forms: NAME<delimiter>value, no header.
    const struct {
        std::vector<std::string> args;
        std::regex line;
    } short_forms[] = {
        {{".DEMO_APP", "SHOW", "PARAMETERS", "VERBOSE", "NO", "HEADER", "NO"}, std::regex("^DEMO_[A-Z]+ -?[0-9]+$")},
        {{".DEMO_APP", "SHOW", "PARAMETERS", "VERBOSE", "NO", "DELIMITER", ";", "HEADER", "N"},
         std::regex("^DEMO_[A-Z]+;-?[0-9]+$")},
    };
    for (const auto& c : short_forms) {
        r = Qe(c.args);
        lines = output_lines(r.output);
        EXPECT_EQ(lines.size(), 3u) << r.output;
        for (const std::string& l : lines) EXPECT_TRUE(std::regex_match(l, c.line)) << l;
    }
    r = Qe({".DEMO_APP", "SHOW", "PARAMETERS", "FORMAT", "COLUMN", "HEADER", "NO"});
    lines = output_lines(r.output);
    // COLUMN puts all parameters on one line: the process name and three values.
    ASSERT_EQ(lines.size(), 1u) << r.output;
    EXPECT_TRUE(std::regex_match(lines[0], std::regex("^DEMO_APP -?[0-9]+ -?[0-9]+ -?[0-9]+$"))) << lines[0];
    r = Qe({"SHOW", "PARAMETERS", "FORMAT", "COLUMN"});
    EXPECT_NE(r.exit_code, 0);
    EXPECT_TRUE(contains(r.output, "Error: this command affects a process, prefix it with process to affect"));

    // REPORT PARAMETERS consumes the changes: with demo_app held still, a
    // second report has nothing to say, INCLUDE ALL says everything again.
    ASSERT_NE(Mib(), nullptr);
    // demo_app is stopped so that no value changes between the reports. The second plain REPORT
    // then has no change left to print, while INCLUDE ALL prints every value again.
    ASSERT_TRUE(corvane_test::stop_outside_mib_lock(demo_, mib_));
    const std::string prefix = "/" + app_ + "_DEMO/" + app_ + ".DEMO_APP/";
    const std::regex value_line("^" + prefix + "DEMO_[A-Z_]+/value   -?[0-9]+$");
    r = Qe({".DEMO_APP", "REPORT", "PARAMETERS", "INCLUDE", "ALL"});
    lines = output_lines(r.output);
    EXPECT_GE(lines.size(), 4u) << r.output;
    for (const std::string& l : lines) EXPECT_TRUE(std::regex_match(l, value_line)) << l;
    EXPECT_TRUE(contains(r.output, prefix + "DEMO_TICKS/value   ")) << r.output;
    EXPECT_TRUE(contains(r.output, prefix + "DEMO_QUEUE_MAX/value   ")) << r.output;
    // Without a process prefix the report covers every process; after the first report there is no
    // change to print.
    r = Qe({"REPORT", "PARAMETERS"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_FALSE(contains(r.output, "/value")) << r.output;
    r = Qe({"REPORT", "PARAMETERS", "INCLUDE", "ALL"});
    EXPECT_TRUE(contains(r.output, prefix + "DEMO_TICKS/value   ")) << r.output;
    // Resumes demo_app for the rest of the test; TearDown resumes it too if an assertion ended the
    // test before this line.
    ASSERT_EQ(kill(demo_, SIGCONT), 0);
}

// A report reads the parameters and leaves them with their owner: a process
// that defines parameters afterwards gets records of its own, demo_app keeps
// updating its mean value and never finds a record taken from it.
TEST_F(QeShowSetTest, AReportLeavesEveryParameterWithItsOwner) {
    StartDemo();
    // Finds the non-free parameter record of a given owner slot and name. The pointer points into
    // the shared MIB, so later GetValue calls see demo_app's live updates.
    const auto parameter = [&](int32_t owner, const char* name) -> const CMibParameter* {
        CMibDescriptor* d = Mib();
        for (int32_t i = 1; d != nullptr && i <= d->view_.counts().parameters; ++i) {
            const auto* p = static_cast<const CMibParameter*>(d->view_.parameter(i));
            if (p->GetType() != kParamTypeFree && p->GetOwnerSlot() == owner && p->NameEquals(name)) return p;
        }
        return nullptr;
    };
    // Passes when the SHOW PARAMETERS row of DEMO_LATENCY holds a mean from 10 to 14. For example,
    // " MeanValue DEMO_LATENCY   12" passes, and 15 would fail.
    const auto latency_shown = [&] {
        const RunResult shown = Qe({".DEMO_APP", "SHOW", "PARAMETERS"});
        std::smatch m;
        return std::regex_search(shown.output, m, std::regex(" MeanValue DEMO_LATENCY +([0-9]+)(\\r?\\n|$)")) &&
               std::stoi(m[1]) >= 10 && std::stoi(m[1]) <= 14;
    };
    // demo_app's latencies are 10 to 14: the mean shows within that range.
    ASSERT_TRUE(corvane_test::wait_until(latency_shown, 30000));

    // The report must carry the mean within range and also DEMO_LATENCY_AVE; the record must still
    // belong to demo_app's slot afterwards.
    RunResult r = Qe({".DEMO_APP", "REPORT", "PARAMETERS", "INCLUDE", "ALL"});
    EXPECT_EQ(r.exit_code, 0) << r.output;
    const std::string prefix = "/" + app_ + "_DEMO/" + app_ + ".DEMO_APP/";
    std::smatch m;
    ASSERT_TRUE(std::regex_search(r.output, m, std::regex(prefix + "DEMO_LATENCY/value   ([0-9]+)(\\r?\\n|$)"))) << r.output;
    EXPECT_GE(std::stoi(m[1]), 10) << r.output;
    EXPECT_LE(std::stoi(m[1]), 14) << r.output;
    EXPECT_TRUE(contains(r.output, prefix + "DEMO_LATENCY_AVE/value   ")) << r.output;
    r = Qe({"REPORT", "PARAMETERS", "INCLUDE", "ALL"});
    EXPECT_TRUE(contains(r.output, prefix + "DEMO_LATENCY/value   ")) << r.output;
    ASSERT_NE(parameter(slot_, "DEMO_LATENCY"), nullptr);

    // A second process defines its parameters after the reports.
    const pid_t second = corvane_test::spawn_program({Bin("demo_app"), "1"}, {}, true);
    ASSERT_GT(second, 0);
    const bool second_up =
        corvane_test::wait_until([&] { return Qe({"DEMO_APP", "1", "SHOW", "VERSION"}).exit_code == 0; }, 30000);
    const CMibParameter* ticks = parameter(slot_, "DEMO_TICKS");
    ASSERT_NE(ticks, nullptr);
    const int32_t ticks_then = ticks->GetValue();
    // Two more updates of demo_app's parameters.
    const bool updated = corvane_test::wait_until([&] { return ticks->GetValue() >= ticks_then + 2; }, 30000);
    // The second process is killed before the assertions, so that a failure does not leave it
    // running.
    corvane_test::kill_child(second);
    ASSERT_TRUE(second_up);
    ASSERT_TRUE(updated);
    const CMibParameter* latency = parameter(slot_, "DEMO_LATENCY");
    ASSERT_NE(latency, nullptr);
    EXPECT_EQ(latency->GetType(), kParamMeanValue);
    EXPECT_TRUE(latency_shown());
    // demo_app logs that text when a record it updates is not its own; it must never appear.
    EXPECT_FALSE(contains(DemoLog(), "not owned by the process")) << DemoLog();
    r = Qe({".DEMO_APP", "SHOW", "PARAMETERS", "VERBOSE", "NO", "HEADER", "NO"});
    // Still three parameter lines: the reports and the second process left no duplicate or missing
    // record.
    EXPECT_EQ(output_lines(r.output).size(), 3u) << r.output;
}

TEST_F(QeShowSetTest, SetProcessChangesTheRecordAndTheProcess) {
    StartDemo();
    ASSERT_EQ(Qe({"DEMO_APP", "SHOW", "STATUS"}).exit_code, 0);
    // The info line is first seen in the log at the default level, so its absence after LOG W
    // means something.
    ASSERT_TRUE(corvane_test::wait_until([&] { return contains(DemoLog(), "SHOW STATUS answered"); }));

    // LOG W: the record says W, SHOW PROCESSES shows it, and demo_app stops
    // writing info lines.
    RunResult r = Qe({".DEMO_APP", "SET", "PROCESS", "LOG", "W"});
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_EQ(Demo()->log_severity_, 'W');
    r = Qe({".DEMO_APP", "SHOW", "PROCESSES"});
    EXPECT_TRUE(contains(r.output, " Running     W  ")) << r.output;
    // Log text up to here is ignored; only lines written after LOG W are searched.
    const size_t before = DemoLog().size();
    ASSERT_EQ(Qe({"DEMO_APP", "SHOW", "STATUS"}).exit_code, 0);
    ASSERT_EQ(Qe({"DEMO_APP", "SHOW", "VERSION"}).exit_code, 0);  // a later command: the first one is done
    // The library's own lines (the received commands) still come; the
    // application's info line does not.
    EXPECT_FALSE(contains(DemoLog().substr(before), "SHOW STATUS answered")) << DemoLog().substr(before);

    // EVENT D raises the log letter with a note; LOG NONE clears both.
    r = Qe({".DEMO_APP", "SET", "PROCESS", "EVENT", "D"});
    EXPECT_TRUE(contains(r.output, "Please note, adjusting log level to D")) << r.output;
    EXPECT_EQ(Demo()->log_severity_, 'D');
    r = Qe({".DEMO_APP", "SET", "PROCESS", "LOG", "W"});
    EXPECT_TRUE(contains(r.output, "Please note, adjusting event level to W")) << r.output;
    EXPECT_EQ(Demo()->event_severity_, 'W');

    // Bad input: an error text, a non-zero exit and no change.
    const struct {
        std::vector<std::string> words;
        const char* text;
    } bad[] = {
        {{"LOG", "X"}, "Error: in argument <X> to attribute LOG"},
        {{"EVENT", "Q"}, "Error: in argument <Q> to attribute EVENT"},
        {{"COLOUR", "RED"}, "Error: executing SET PROCESS command -- no valid attribute found"},
        {{"MEMLOG", "A'B"}, "Error: in argument <A'B> to attribute MEMLOG"},
        {{"MEMLOG", "ABCDEFGHIJKLMNOP"}, "Error: in argument <ABCDEFGHIJKLMNOP> to attribute MEMLOG"},
        {{"TIMEOUT", "5"}, "Error: executing SET PROCESS command -- no valid attribute found"},
    };
    // After each refused attribute both levels stay W and the process stays Running.
    for (const auto& c : bad) {
        std::vector<std::string> args = {".DEMO_APP", "SET", "PROCESS"};
        args.insert(args.end(), c.words.begin(), c.words.end());
        r = Qe(args);
        EXPECT_NE(r.exit_code, 0) << c.words[0];
        EXPECT_TRUE(contains(r.output, c.text)) << r.output;
        EXPECT_EQ(Demo()->log_severity_, 'W');
        EXPECT_EQ(Demo()->event_severity_, 'W');
        EXPECT_EQ(Demo()->GetMode(), QE_MODE_RUNNING);
    }
    // Even without a target a timeout of 0 is refused with its own text.
    r = Qe({"SET", "PROCESS", "TIMEOUT", "0"});
    EXPECT_NE(r.exit_code, 0);
    EXPECT_TRUE(contains(r.output, "Error: timeout value must be > 0. Specify NONE for no timeout checking"));

    // SWITCH LOG: a new log file.
    const size_t files = LogFiles().size();
    r = Qe({".DEMO_APP", "SET", "PROCESS", "SWITCH", "LOG"});
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_TRUE(corvane_test::wait_until([&] { return LogFiles().size() > files; }));

    // TYPE LOG VERSION 1 names the file before the newest one.
    const std::string newest = output_lines(Qe({".DEMO_APP", "SHOW", "MESSAGES", "TYPE", "LOG"}).output).at(0);
    r = Qe({".DEMO_APP", "SHOW", "MESSAGES", "TYPE", "LOG", "VERSION", "1"});
    EXPECT_EQ(r.exit_code, 0) << r.output;
    // The answer must start with "Message=" and the log directory, and must not name the newest
    // file.
    EXPECT_EQ(r.output.rfind("Message=" + install_.path("log") + "/", 0), 0u) << r.output;
    EXPECT_FALSE(contains(r.output, newest)) << r.output;

    // DELETE ENTRY: refused while the process lives, frees the slot after.
    r = Qe({".DEMO_APP", "SET", "PROCESS", "DELETE", "ENTRY"});
    EXPECT_NE(r.exit_code, 0);
    EXPECT_TRUE(
        contains(r.output, "Error: process with pid " + std::to_string(demo_) + " is running, entry not deleted"))
        << r.output;
    EXPECT_EQ(SlotOf("DEMO_APP"), slot_);
    // demo_ is set to -1 so that TearDown does not kill it again. Once it is dead, DELETE ENTRY
    // frees the slot, and SlotOf finds no record.
    corvane_test::kill_child(demo_);
    demo_ = -1;
    r = Qe({".DEMO_APP", "SET", "PROCESS", "DELETE", "ENTRY"});
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_EQ(SlotOf("DEMO_APP"), 0);
}

TEST_F(QeShowSetTest, MessagesAndTheirRefresh) {
    StartDemo();
    RunResult r = Qe({"SHOW", "MESSAGES", "IDENTITY", "TST_*"});
    EXPECT_TRUE(contains(r.output, "Message id=TST_DONE, number=101, severity=I, subsystem=TST\n\"Job done\""))
        << r.output;
    EXPECT_TRUE(contains(r.output, "Message id=TST_FAILED, number=-102")) << r.output;
    r = Qe({"SHOW", "MESSAGES", "IDENTITY", "101"});
    EXPECT_NE(r.exit_code, 0);  // a number ends with -1 after the definition
    EXPECT_TRUE(contains(r.output, "Message id=TST_DONE")) << r.output;

    // A new MDF file is seen after REFRESH MESSAGES.
    r = Qe({"SHOW", "MESSAGES", "IDENTITY", "NEW_*"});
    EXPECT_NE(r.exit_code, 0);
    EXPECT_TRUE(contains(r.output, "Couldn't translate message identity NEW_*")) << r.output;
    // Until REFRESH MESSAGES the new file is not seen, as the failed lookup above shows.
    install_.write("dat/new.mdf", "2,200,299,NEW\nNEW_THING,201,A new thing\n");
    r = Qe({"REFRESH", "MESSAGES"});
    EXPECT_EQ(r.exit_code, 0) << r.output;
    r = Qe({"SHOW", "MESSAGES", "IDENTITY", "NEW_*"});
    EXPECT_TRUE(contains(r.output, "Message id=NEW_THING, number=201")) << r.output;
    // REFRESH MESSAGES with a process prefix is refused with this text.
    EXPECT_TRUE(
        contains(Qe({".DEMO_APP", "REFRESH", "MESSAGES"}).output, "Error: this command does not affects a process"));

    // The listing's header, and the errors of its attributes.
    r = Qe({"SHOW", "MESSAGES", "INCLUDE", "T"});
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_TRUE(contains(r.output, "---- --------------- | ---- -------- -------")) << r.output;
    const struct {
        std::vector<std::string> args;
        const char* text;
    } bad[] = {
        {{".DEMO_APP", "SHOW", "MESSAGES", "TYPE", "BAD"},
         "Error: bad TYPE value. Syntax: SHOW MESSAGE TYPE <RESTART/LOG>"},
        {{"SHOW", "MESSAGES", "INCLUDE", "X"}, "Error: bad INCLUDE value. Syntax: SHOW MESSAGES [INCLUDE TEXT]"},
        {{"SHOW", "MESSAGES", "TYPE", "LOG"},
         "Error: this command affects a process. Reenter command specifiying a process"},
        {{".DEMO_APP", "SHOW", "MESSAGES"}, "Error: this command doesn't affect a process."},
    };
    // Each wrong attribute or target fails with a non-zero exit and its own error text.
    for (const auto& c : bad) {
        r = Qe(c.args);
        EXPECT_NE(r.exit_code, 0) << r.output;
        EXPECT_TRUE(contains(r.output, c.text)) << r.output;
    }
    // TYPE LOG names demo_app's current log file.
    r = Qe({".DEMO_APP", "SHOW", "MESSAGES", "TYPE", "LOG"});
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_TRUE(contains(r.output, "Message=" + install_.path("log") + "/")) << r.output;
}

TEST_F(QeShowSetTest, ConfigurationAndObjects) {
    // An empty tst.cfg exists before demo_app starts.
    install_.write("tst.cfg", "");
    StartDemo();
    // Without a process the tool looks up the variable itself; the prefixed form below gets the
    // same value from demo_app.
    RunResult r = Qe({"SHOW", "CONFIGURATION", "IDENTITY", "QEV_APPL_NAME"});
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_TRUE(contains(r.output, "QEV_APPL_NAME=" + app_)) << r.output;
    r = Qe({"SHOW", "CONFIGURATION"});
    EXPECT_NE(r.exit_code, 0);
    EXPECT_TRUE(contains(r.output, "IDENTITY attribute missing in command")) << r.output;
    r = Qe({"SHOW", "CONFIGURATION", "IDENTITY", "NO_SUCH_VARIABLE_X"});
    EXPECT_NE(r.exit_code, 0);
    EXPECT_TRUE(contains(r.output, "Error: variable [NO_SUCH_VARIABLE_X] does not exist even as environment variable"));
    // About a process: the process answers through its configuration module.
    r = Qe({".DEMO_APP", "SHOW", "CONFIGURATION", "IDENTITY", "QEV_APPL_NAME"});
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_TRUE(contains(r.output, "QEV_APPL_NAME=" + app_)) << r.output;
    r = Qe({"REFRESH", "CONFIGURATION"});
    EXPECT_EQ(r.exit_code, 0) << r.output;

    // No object is registered yet: the header and nothing else.
    r = Qe({"SHOW", "OBJECTS"});
    EXPECT_EQ(r.exit_code, 0) << r.output;
    const std::vector<std::string> lines = output_lines(r.output);
    ASSERT_EQ(lines.size(), 3u) << r.output;
    EXPECT_EQ(lines[1], "Slot Object name     Register Id [/ Parent Id]");
    // In PATROL mode the object path of demo_app still appears, with the count 0.
    r = Qe({"-mode", "PATROL", "-end", ".DEMO_APP", "SHOW", "OBJECTS"});
    EXPECT_TRUE(contains(r.output, "/YOT_OBJECT/" + app_ + ".DEMO_APP\t0")) << r.output;
}

}  // namespace
