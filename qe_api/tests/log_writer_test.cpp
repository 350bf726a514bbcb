// The log core: severities, filtering, composition, splitting, history ring,
// repeat suppression and the checklog test.
#include <cstdio>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "gen_op_api.h"
#include "log_test_support.h"
#include "logging/log_writer.h"
#include "process/module_callbacks.h"
#include "qe_api.h"
#include "log/qev_logfile_backend_handle.h"

namespace {

using logtest::read_lines;

// A process record as the writer sees it, and what it was handed.
qe::LogRecordView g_record;
// While false, fake_record reports that no process record exists; CheckLog clears it to test a
// process that is not attached.
bool g_attached = false;
// Each event the writer sends, written as "<severity> <status> <text>", so a test can count the
// sends and compare their texts.
std::vector<std::string> g_events;
// Each line that the writer passes to the record's hook, kept whole so its length can be checked.
std::vector<std::string> g_hooked;

// Replaces the process-record lookup. It copies g_record into out only while attached and only for
// a positive slot, so the tests steer the writer through g_record's severities and hook.
bool fake_record(int32_t, int32_t slot, bool, qe::LogRecordView* out) {
    if (!g_attached || slot <= 0) return false;
    *out = g_record;
    return true;
}
// Keeps only the severity character, status and text; the time and the last integer are not used.
void fake_sender(int32_t, int32_t, char severity, int32_t status, const char* text, const struct tm*, int32_t) {
    g_events.push_back(std::string(1, severity) + " " + std::to_string(status) + " " + text);
}
void fake_hook(const char* line) { g_hooked.push_back(line); }
// Reports slot 1, which fake_record accepts because it is positive.
int32_t slot_one() { return 1; }

class LogWriterTest : public logtest::TempDirTest {
  protected:
    // A flush interval and limit of zero make each line reach the file at once, so lines() can
    // read it right after qe_log. Every test starts with a default record that is attached, with
    // no events or hooked lines, and with the three fakes installed.
    void SetUp() override {
        TempDirTest::SetUp();
        logtest::set_env("QEV_LOG_FLUSH_INT", "0");  // every line flushed
        logtest::set_env("QEV_LOG_FLUSH_LIM", "0");
        g_record = qe::LogRecordView();
        g_attached = true;
        g_events.clear();
        g_hooked.clear();
        qe::log_set_record_query(fake_record);
        qe::log_set_event_sender(fake_sender);
        qe::log_set_current_slot(slot_one);
    }
    // Opens w.log in the temporary directory with default name parts; ASSERT_EQ ends the test if
    // the open fails.
    void open() { ASSERT_EQ(qe::log_writer().Open(path("w.log"), qe::LogWriter::NameParts()), 0); }
    std::vector<std::string> lines() { return read_lines(path("w.log")); }
    // Text of a line without its 14-character prefix.
    static std::string body(const std::string& line) { return line.substr(14); }
    // The prefix is four digits, a dash and six digits (11 characters), so a tag such as "-E-"
    // takes characters 11 to 13.
    static std::string tag(const std::string& line) { return line.substr(11, 3); }
};

TEST_F(LogWriterTest, SeveritiesAgainstLogSeverityW) {
    g_record.log_severity = 'W';
    open();
    qe_log(' ', 0, "blank severity");
    qe_log(0, 0, nullptr);
    qe_log('I', 0, "info filtered");
    qe_log('N', 0, "forced info");
    qe_log('L', -999044, nullptr);
    qe_log(0, 0, "plain text");  // NUL with status 0: severity I, filtered
    auto out = lines();
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(tag(out[0]), "-I-");
    EXPECT_EQ(body(out[0]), "forced info");
    EXPECT_EQ(tag(out[1]), "-E-");
    EXPECT_EQ(body(out[1]), "Failed to lock the MIB mutex");
    ASSERT_EQ(g_events.size(), 1u);  // N is sent, L never
    EXPECT_EQ(g_events[0], "I 0 forced info");
}

// The tag comes straight after the time digits, and the text comes straight after the tag, with no
// separator.
TEST_F(LogWriterTest, PrefixLooksLikeDateTimeAndTag) {
    open();
    qe_log('E', 0, "hello");
    auto out = lines();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_TRUE(std::regex_match(out[0], std::regex(R"(\d{4}-\d{6}-E-hello)"))) << out[0];
}

// The definition text stands as it is; only the caller's format consumes
// the caller's arguments.
TEST_F(LogWriterTest, DefinitionFirstThenFormatOnNextLine) {
    open();
    // Code 1234 has the definition "Value is %d". It is written unexpanded and ends in a comma.
    // The caller's "x=%d" takes 5 on a continuation line indented by 14 blanks, and 7 is never
    // read.
    qe_log('I', 1234, "x=%d", 5, 7);
    auto out = lines();
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(body(out[0]), "Value is %d,");
    EXPECT_EQ(out[1], std::string(14, ' ') + "x=5");
}

// A definition text full of directives, with and without a format of the
// caller: nothing reads an argument that was not passed, and the caller's
// arguments reach only the caller's format (in the line and in its event).
TEST_F(LogWriterTest, DefinitionDirectivesAreNeverExpanded) {
    // The same text that fake_text returns for code 4242, so the expected bodies can name it.
    const std::string hostile = "%s %d %n %999999s %*d";
    // status_first YES puts the definition line first and NO puts the caller's formatted line
    // first. A null or empty format gives only the definition line.
    struct Case {
        const char* status_first;
        const char* format;
        std::vector<std::string> bodies;
    } cases[] = {
        {"YES", nullptr, {hostile}},
        {"YES", "", {hostile}},
        {"YES", "disk %s", {hostile + ",", "disk D1"}},
        {"NO", "disk %s", {"disk D1,", hostile}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format != nullptr ? c.format : "(null)");
        logtest::set_env("QEV_LOG_STATUS_FIRST", c.status_first);
        open();
        g_events.clear();
        size_t before = lines().size();
        // An interval of zero lets code 4242 be sent in every case. Otherwise each case after the
        // first would be a repeat, and it would send no event.
        qe::log_set_repeat_interval(0);
        qe_log('E', 4242, c.format, "D1");
        auto out = lines();
        std::vector<std::string> bodies;
        for (size_t i = before; i < out.size(); ++i) bodies.push_back(out[i].substr(14));
        EXPECT_EQ(bodies, c.bodies);
        ASSERT_EQ(g_events.size(), 1u);
        // The event holds the same lines joined by a newline. The third case gives "E 4242 "
        // followed by the hostile text, a comma, a newline and "disk D1".
        std::string joined = c.bodies[0] + (c.bodies.size() > 1 ? "\n" + c.bodies[1] : "");
        EXPECT_EQ(g_events[0], "E 4242 " + joined);
    }
    // Undoes the per-case settings so that later tests run with the setting unset and the interval
    // back at 60.
    logtest::unset_env("QEV_LOG_STATUS_FIRST");
    qe::log_set_repeat_interval(60);
}

// With QEV_LOG_STATUS_CODE on, the caller's text gets the code's symbol in parentheses: "more"
// becomes "more (TEST_VALUE)", and the unused 3 is never read. Code 4321 has no definition, so it
// gets the "No message found" text.
TEST_F(LogWriterTest, StatusCodeSymbolAndUnknownCode) {
    logtest::set_env("QEV_LOG_STATUS_CODE", "TRUE");
    open();
    qe_log('I', 1234, "more", 3);
    qe_log('I', 4321, nullptr);
    auto out = lines();
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(body(out[0]), "Value is %d,");
    EXPECT_EQ(out[1], std::string(14, ' ') + "more (TEST_VALUE)");
    EXPECT_EQ(body(out[2]), "No message found for status code 4321");
}

// How the definition text, the caller's format and the arguments make the
// output lines, under the layout settings.
TEST_F(LogWriterTest, Composition) {
    // Traces: with STATUS_FIRST NO, "x=5," comes before the definition. Code -2 has no definition
    // and gives its own fixed text. QEV_LOG_SAFE leaves "100%d done" unexpanded. A trailing line
    // feed is dropped, and an empty format with code 0 still writes one empty line.
    struct Case {
        const char* setting;  // set for this case only, or null
        const char* value;
        int32_t code;
        const char* format;
        std::vector<std::string> bodies;
    } cases[] = {
        {"QEV_LOG_STATUS_FIRST", "NO", 1234, "x=%d", {"x=5,", "Value is %d"}},
        {nullptr, nullptr, 1234, "", {"Value is %d"}},
        {nullptr, nullptr, -2, nullptr, {"This message should never be issued!"}},
        {"QEV_LOG_SAFE", "YES", 0, "100%d done", {"100%d done"}},
        {nullptr, nullptr, 0, "ends with a line feed\n", {"ends with a line feed"}},
        {nullptr, nullptr, 0, "", {""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format != nullptr ? c.format : "(null)");
        if (c.setting != nullptr) logtest::set_env(c.setting, c.value);
        open();  // a new w.log; from the second open on it notes the module's reinstall
        size_t before = lines().size();
        qe_log('I', c.code, c.format, 5, 7);
        // Unset right after the call and before the next open, so the setting applies only to its
        // own case.
        if (c.setting != nullptr) logtest::unset_env(c.setting);
        auto out = lines();
        std::vector<std::string> bodies;
        for (size_t i = before; i < out.size(); ++i) bodies.push_back(out[i].substr(14));
        EXPECT_EQ(bodies, c.bodies);
    }
}

// The default text width is 65 (80 minus a 14-character prefix minus 1), so 150 x's become 65, 65
// and 20. A blank that falls exactly at the cut is dropped instead of starting the next line.
TEST_F(LogWriterTest, LongTextIsCutAtWidthAndBlanks) {
    open();
    qe_log('I', 0, "%s", std::string(150, 'x').c_str());
    std::string text = std::string(65, 'a') + " " + std::string(10, 'b');
    qe_log('I', 0, "%s", text.c_str());
    auto out = lines();
    ASSERT_EQ(out.size(), 5u);
    EXPECT_EQ(body(out[0]), std::string(65, 'x'));
    EXPECT_EQ(out[1], std::string(14, ' ') + std::string(65, 'x'));
    EXPECT_EQ(out[2], std::string(14, ' ') + std::string(20, 'x'));
    EXPECT_EQ(body(out[3]), std::string(65, 'a'));  // the blank at 65 is dropped
    EXPECT_EQ(out[4], std::string(14, ' ') + std::string(10, 'b'));
}

// A size switch comes after a whole line: a line and its wrapped
// continuations are always in one file, and none is lost.
TEST_F(LogWriterTest, SizeSwitchNeverSplitsAWrappedLine) {
    // Each logged text is 130 characters ("L000 " plus 125 x's), so it always wraps beyond the
    // 65-character width. A 1100-byte limit holds only a few such groups, which forces many
    // switches into numbered copies.
    logtest::set_env("QEV_LOG_MAX_FILE_SIZE", "1100");
    logtest::set_env("QEV_LOG_FILES", "99");
    open();
    const int kLines = 60;
    for (int i = 0; i < kLines; ++i) {
        char head[16];
        std::snprintf(head, sizeof head, "L%03d ", i);
        qe_log('I', 0, "%s", (head + std::string(125, 'x')).c_str());
    }
    // Closes the file so that all lines are on disk before the copies and w.log are read.
    qe::log_writer().backend().Close();
    logtest::unset_env("QEV_LOG_MAX_FILE_SIZE");
    logtest::unset_env("QEV_LOG_FILES");
    int starts = 0;
    // Copies are named w_00.log to w_99.log, and a missing one is skipped. Every logged text
    // wraps, so a whole group means the file starts with a prefixed line and ends with a
    // continuation that begins with 14 blanks.
    for (int copy = 0; copy <= 99; ++copy) {
        char name[32];
        std::snprintf(name, sizeof name, "w_%02d.log", copy);
        if (!std::filesystem::exists(path(name))) continue;
        const std::vector<std::string> file = read_lines(path(name));
        SCOPED_TRACE(name);
        ASSERT_FALSE(file.empty());
        EXPECT_EQ(file.front().rfind(std::string(14, ' '), 0), std::string::npos) << "file begins with a continuation";
        EXPECT_EQ(file.back().rfind(std::string(14, ' '), 0), 0u) << "file ends before a line's continuation";
        for (const std::string& line : file)
            if (line.size() > 14 && line[14] == 'L') ++starts;
    }
    // The open w.log holds what was logged after the last switch; the groups counted across all
    // files must add up to exactly 60.
    for (const std::string& line : lines())
        if (line.size() > 14 && line[14] == 'L') ++starts;
    EXPECT_EQ(starts, kLines);
}

// A width of 10 is refused and the earlier 80/65 stays. A width of 30 is taken and gives 30 - 14 -
// 1 = 15 columns of text.
TEST_F(LogWriterTest, TinyLineWidthKeepsThePreviousWidth) {
    logtest::set_env("QEV_LOG_LINEWIDTH", "10");
    open();
    EXPECT_EQ(qe::log_writer().line_width, 80);
    EXPECT_EQ(qe::log_writer().text_width, 65);
    logtest::set_env("QEV_LOG_LINEWIDTH", "30");
    open();
    EXPECT_EQ(qe::log_writer().text_width, 15);
}

// The extra text is added to every output line and does not count toward the 65-column cut. The
// hook gets one call per output line, and the first line, 87 characters in the file, reaches it
// cut to 79.
TEST_F(LogWriterTest, ExtraTextOnEveryLineAndHookCut) {
    g_record.hook = fake_hook;
    open();
    qe_loge('I', 0, "EXTRA", "%s", (std::string(65, 'a') + " tail").c_str());
    auto out = lines();
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(body(out[0]), std::string(65, 'a') + " [EXTRA]");
    EXPECT_EQ(out[1], std::string(14, ' ') + "tail [EXTRA]");
    ASSERT_EQ(g_hooked.size(), 2u);
    EXPECT_EQ(g_hooked[0].size(), 79u);

    logtest::set_env("QEV_LOG_LINEWIDTH", "200");
    open();
    g_hooked.clear();  // the second open notes the module installed again
    qe_log('I', 0, "%s", std::string(180, 'z').c_str());
    ASSERT_EQ(g_hooked.size(), 1u);
    EXPECT_EQ(g_hooked[0].size(), 119u);  // cut to the hook's buffer
}

TEST_F(LogWriterTest, HistoryRingDumpsSuppressedLines) {
    g_record.log_severity = 'W';
    g_record.flush_severity = 'E';
    g_record.event_severity = ' ';
    qe::log_create_history(3);
    open();
    qe_log('I', 0, "one");
    qe_log('I', 0, "two");
    EXPECT_TRUE(lines().empty());
    qe_log('E', 0, "first error");
    auto out = lines();
    ASSERT_EQ(out.size(), 5u);
    EXPECT_EQ(out[0], "=========== LOG HISTORY DUMP ====================");
    EXPECT_EQ(body(out[1]), "one");
    EXPECT_EQ(body(out[2]), "two");
    EXPECT_EQ(out[3], "=========== END LOG HISTORY DUMP ================");
    EXPECT_EQ(body(out[4]), "first error");
    qe_log('E', 0, "second error");  // ring empty: written and pushed
    qe_log('E', 0, "third error");   // only written lines in the ring
    out = lines();
    ASSERT_EQ(out.size(), 8u);
    EXPECT_EQ(body(out[5]), "second error");
    EXPECT_EQ(out[6], "No log history dump since no suppressed logs");
    EXPECT_EQ(body(out[7]), "third error");
}

// A second -999044 within the interval sends no event. Its own line is still written, followed by
// the two-line notice (definition of 999109, then "Status code -999044"), which gives four lines.
// With an interval of zero, the third call is sent again.
TEST_F(LogWriterTest, RepeatedCodeIsNotSentAgainWithinInterval) {
    open();
    qe_log('E', -999044, nullptr);
    qe_log('E', -999044, nullptr);
    ASSERT_EQ(g_events.size(), 1u);
    auto out = lines();
    ASSERT_EQ(out.size(), 4u);
    EXPECT_EQ(body(out[2]), "Repeated status %d not sent,");
    EXPECT_EQ(out[3], std::string(14, ' ') + "Status code -999044");
    qe::log_set_repeat_interval(0);
    qe_log('E', -999044, nullptr);
    EXPECT_EQ(g_events.size(), 2u);
}

// With QEV_LOG_DATE NO, only the first line of the day shows the date digits; later lines have
// five blanks in their place.
TEST_F(LogWriterTest, DateOnlyOnFirstLineOfTheDayWithoutDateFlag) {
    logtest::set_env("QEV_LOG_DATE", "NO");
    open();
    qe_log('I', 0, "a");
    qe_log('I', 0, "b");
    auto out = lines();
    ASSERT_EQ(out.size(), 2u);
    EXPECT_TRUE(std::regex_match(out[0], std::regex(R"(\d{4}-\d{6}-I-a)"))) << out[0];
    EXPECT_TRUE(std::regex_match(out[1], std::regex(R"( {5}\d{6}-I-b)"))) << out[1];
}

// Ticks add a dot and three digits, making the prefix 18 characters, so the text width falls to
// 61.
TEST_F(LogWriterTest, TicksWidenThePrefix) {
    logtest::set_env("QEV_LOG_TICS", "YES");
    open();
    qe_log('W', 0, "t");
    auto out = lines();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_TRUE(std::regex_match(out[0], std::regex(R"(\d{4}-\d{6}\.\d{3}-W-t)"))) << out[0];
    EXPECT_EQ(qe::log_writer().text_width, 80 - 18 - 1);
}

// Lifecycle level ' ' prints E lines to stdout in the "Error:" layout instead of the file. The
// level goes back to L before the checks, so later tests log to the file again.
TEST_F(LogWriterTest, CommandToolPrintsErrorsOnStdout) {
    open();
    qe::log_set_lifecycle_level(' ');
    testing::internal::CaptureStdout();
    qe_log('E', 0, "bad thing");
    std::string printed = testing::internal::GetCapturedStdout();
    qe::log_set_lifecycle_level('L');
    EXPECT_EQ(printed, "       Error:  bad thing\n");
    EXPECT_TRUE(lines().empty());
}

TEST_F(LogWriterTest, CheckLog) {
    g_record.log_severity = 'W';
    struct Case {
        int severity;
        int32_t expected;
    } cases[] = {{' ', 0}, {0, 0}, {'l', 1}, {'L', 1}, {'M', 1}, {'R', 1}, {'I', 0}, {'w', 1}, {'E', 1}, {'m', 0}};
    for (const Case& c : cases) EXPECT_EQ(qe_checklog(c.severity), c.expected) << c.severity;
    g_record.log_severity = 'D';
    EXPECT_EQ(qe_checklog('m'), 1);
    g_attached = false;
    EXPECT_EQ(qe_checklog('I'), 1);
}

// Closing and reopening the log (detach, a new attach) while another thread
// logs: every line goes to an open file or nowhere, none to a closed one.
TEST_F(LogWriterTest, CloseAndReopenWhileAnotherThreadLogs) {
    // One thread logs 3000 numbered lines while the main thread closes and reopens the backend 300
    // times. Each line read back must match "line N" whole, with N rising, so no line is torn,
    // reordered or written twice.
    open();
    std::thread writer([] {
        for (int i = 0; i < 3000; ++i) qe_log('I', 0, "line %d", i);
    });
    LogBackendHandle& backend = qe::log_writer().backend();
    for (int i = 0; i < 300; ++i) {
        backend.Close();
        EXPECT_EQ(backend.OpenFile(true), 0);
    }
    writer.join();
    backend.Close();
    // Whole lines only, in the order they were logged.
    int last = -1;
    for (const std::string& line : lines()) {
        std::smatch m;
        std::string text = body(line);
        ASSERT_TRUE(std::regex_match(text, m, std::regex(R"(line (\d+))"))) << line;
        EXPECT_GT(std::stoi(m[1]), last);
        last = std::stoi(m[1]);
    }
}

// E passes W, and lowercase w passes W. Nothing passes a blank threshold, not even F. The unknown
// X passes D but not I.
TEST(SeverityTest, Ranking) {
    EXPECT_TRUE(qe::severity_passes('E', 'W'));
    EXPECT_FALSE(qe::severity_passes('I', 'W'));
    EXPECT_TRUE(qe::severity_passes('w', 'W'));
    EXPECT_FALSE(qe::severity_passes('F', ' '));
    EXPECT_TRUE(qe::severity_passes('X', 'D'));
    EXPECT_FALSE(qe::severity_passes('X', 'I'));
}

// A memory sink that appends each text to the vector given as its context and ignores the flag; it
// returns 0.
int32_t memory_sink(void* lines, const char* text, bool) {
    static_cast<std::vector<std::string>*>(lines)->push_back(text);
    return 0;
}

// The log's module: opening the log installs it; SWITCHLOG starts a new
// file (the old one becomes a copy) and answers; other texts go on.
TEST_F(LogWriterTest, LoggingModuleSwitchesTheFile) {
    // Opening the log registers the qev_logging module. A text other than switchlog gets 999077
    // and leaves no copy behind.
    open();
    qe_log('E', 0, "before the switch");
    qe_module_callback_t module = module_callbacks().Find("qev_logging");
    ASSERT_NE(module, nullptr);
    char other[] = "SWITCH";
    EXPECT_EQ(module(other), 999077);
    EXPECT_FALSE(std::filesystem::exists(path("w_00.log")));

    // Case and surrounding blanks are ignored. The module answers on stdout, the old file becomes
    // w_00.log, and later lines go to a new w.log.
    char text[] = " switchlog ";
    testing::internal::CaptureStdout();
    EXPECT_EQ(module(text), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "The process has begun a new log file.\n");
    qe_log('E', 0, "after the switch");
    auto old_lines = read_lines(path("w_00.log"));
    ASSERT_EQ(old_lines.size(), 1u);
    EXPECT_EQ(body(old_lines[0]), "before the switch");
    auto out = lines();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(body(out[0]), "after the switch");

    // While the process logs into memory the command changes no file.
    std::vector<std::string> memory;
    // While memory logging is on, SWITCHLOG still returns 0 but creates no w_01.log and leaves
    // w.log unchanged; the line goes to the sink instead.
    qe::log_writer().backend().StartMemoryLogging("AREA", memory_sink, &memory);
    char again[] = "SWITCHLOG";
    EXPECT_EQ(module(again), 0);
    qe_log('E', 0, "into memory");
    EXPECT_FALSE(std::filesystem::exists(path("w_01.log")));
    EXPECT_EQ(lines(), out);
    ASSERT_EQ(memory.size(), 1u);
    EXPECT_NE(memory[0].find("into memory"), std::string::npos);
}

}  // namespace
