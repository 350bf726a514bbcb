/*
 * Tests for EventFilterClass. It reads event class names from the file named by QEV_EVENT_FILTER,
 * trims them and upper-cases them. It then reports whether a given class name is in that list,
 * ignoring case and surrounding blanks. Each test routes the log through capture sinks so it can
 * check the exact lines written. SetUp and TearDown both clear the variable, so no test sees
 * another's filter file. The first test feeds EventObject class names into Match, tying the filter
 * to how events name their classes.
 */
#include "drumvelle_common/event_filter.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "drumvelle_common/event_object.h"
#include "drumvelle_common/oal_log.h"
#include "drumvelle_common/runtime_hooks.h"
#include "tests/support/temp_installation.h"

namespace {

// Holds every line given to the plain sink, as the severity letter, a space and the text. SetUp
// clears it so that Logged only sees the current test.
std::vector<std::string> g_lines;

void capture(char severity, const char* text) { g_lines.push_back(std::string(1, severity) + " " + text); }

class EventFilterTest : public ::testing::Test {
  protected:
    void SetUp() override {
        g_lines.clear();
        // The sink must be installed before ReadFilterFile runs, or its log lines never reach
        // g_lines.
        oal_set_log_sink(capture);
        // Unsetting the variable makes "no filter configured" the starting state of every test.
        unsetenv("QEV_EVENT_FILTER");
    }
    void TearDown() override {
        oal_set_log_sink(nullptr);
        unsetenv("QEV_EVENT_FILTER");
    }
    // Points QEV_EVENT_FILTER at the written file, so the next ReadFilterFile reads exactly this
    // text.
    std::string Write(const std::string& text) {
        const auto path = dir_ / "filter.txt";
        std::ofstream(path) << text;
        setenv("QEV_EVENT_FILTER", path.c_str(), 1);
        return path.string();
    }
    bool Logged(const std::string& line) const {
        for (const auto& l : g_lines)
            if (l == line) return true;
        return false;
    }
    corvane_test::TempDir tmp_;
    std::filesystem::path dir_ = tmp_.root();
};

TEST_F(EventFilterTest, TwoClassesReadAndDropped) {
    // Of the five lines, "! events…" and "!QEV_WARNING" are comments, and the empty line is
    // skipped. The blanks and the CR around "qev_debug" are trimmed. Only two names remain, stored
    // upper-cased.
    Write("! events we do not want\n  qev_debug \r\n\nprocMode\n!QEV_WARNING\n");
    EventFilterClass f;
    EXPECT_EQ(f.ReadFilterFile(), 0);
    ASSERT_EQ(f.Count(), 2);
    EXPECT_EQ(f.Entry(0), "QEV_DEBUG");
    EXPECT_EQ(f.Entry(1), "PROCMODE");
    EXPECT_TRUE(Logged("L Successfully read 2 event classes"));

    EventObject debug(op_eventmsg);
    debug.event_class = event_class_of_severity('D');
    EventObject mode(op_eventmsg);
    mode.event_class = kEvClassProcMode;
    EventObject warning(op_eventmsg);
    warning.event_class = kEvClassWarning;
    EventObject unknown(op_eventmsg);
    EventObject status(op_eventmsg);
    status.SetStatusCodeClass("QEV_DEBUG");
    // Severity 'D' maps to the class whose name is QEV_DEBUG, which is the first entry.
    EXPECT_EQ(f.Match(debug.ClassName().CStr()), 1);
    EXPECT_EQ(f.Match(mode.ClassName().CStr()), 1);
    EXPECT_EQ(f.Match(status.ClassName().CStr()), 1);  // matched by its symbol
    EXPECT_EQ(f.Match(warning.ClassName().CStr()), 0);
    // An event with no class set has an empty class name, and that matches no entry.
    EXPECT_EQ(f.Match(unknown.ClassName().CStr()), 0);
    EXPECT_EQ(f.Match(" Qev_Debug "), 1);
    EXPECT_EQ(f.Match(nullptr), 0);
}

std::vector<std::string> g_status_lines;

void capture_status(char severity, int32_t status, const char* text) {
    g_status_lines.push_back(std::string(1, severity) + " " + std::to_string(status) + " " + text);
}

// The line that says no filter is configured carries the status of the
// failed lookup.
TEST_F(EventFilterTest, NoFilterLineCarriesTheLookupStatus) {
    g_status_lines.clear();
    oal_set_log_status_sink(capture_status);
    EventFilterClass f;
    EXPECT_EQ(f.ReadFilterFile(), 0);
    oal_set_log_status_sink(nullptr);
    char value[8];
    // Repeats the configuration lookup the filter makes, to learn the negative status that its log
    // line must carry.
    const int32_t not_found = common_get_config("/QEV_EVENT_FILTER", nullptr, value, sizeof value);
    ASSERT_LT(not_found, 0);
    EXPECT_EQ(g_status_lines, std::vector<std::string>{"I " + std::to_string(not_found) +
                                                       " No event filter configured (/QEV_EVENT_FILTER not set), "
                                                       "will pass all events"});
    // Without a status sink the line reaches the plain sink as before.
    EXPECT_EQ(f.ReadFilterFile(), 0);
    // With the status sink removed, the same message falls back to the plain sink without the
    // status.
    EXPECT_TRUE(Logged("I No event filter configured (/QEV_EVENT_FILTER not set), will pass all events"));
}

TEST_F(EventFilterTest, NoVariableEmptyVariableAndMissingFile) {
    EventFilterClass f;
    EXPECT_EQ(f.ReadFilterFile(), 0);
    EXPECT_TRUE(Logged("I No event filter configured (/QEV_EVENT_FILTER not set), will pass all events"));
    EXPECT_TRUE(Logged("L Event filter file not parsed"));
    // An empty variable also returns 0, but it logs a different line than an unset one.
    setenv("QEV_EVENT_FILTER", "", 1);
    EXPECT_EQ(f.ReadFilterFile(), 0);
    EXPECT_TRUE(Logged("L Empty configuration variable /QEV_EVENT_FILTER"));
    setenv("QEV_EVENT_FILTER", (dir_ / "missing.txt").c_str(), 1);
    // Only a configured file that cannot be read yields an error status. The filter then stays
    // empty and matches nothing.
    EXPECT_EQ(f.ReadFilterFile(), kStatusFilterFileError);
    EXPECT_EQ(f.Count(), 0);
    EXPECT_EQ(f.Match("QEV_DEBUG"), 0);
}

TEST_F(EventFilterTest, CommentsOnlyAndLongLines) {
    Write("!a\n\n   \n");
    EventFilterClass f;
    EXPECT_EQ(f.ReadFilterFile(), 0);
    EXPECT_EQ(f.Count(), 0);
    EXPECT_TRUE(Logged("L Successfully read 0 event classes"));

    // A line of 300 characters is read as two names (255 + 45).
    Write(std::string(300, 'x') + "\n");
    // A fresh object, so the entries of f cannot leak into this count.
    EventFilterClass g;
    EXPECT_EQ(g.ReadFilterFile(), 0);
    ASSERT_EQ(g.Count(), 2);
    EXPECT_EQ(g.Entry(0).size(), 255u);
    EXPECT_EQ(g.Entry(1).size(), 45u);
}

TEST_F(EventFilterTest, AddBeyondCapacityAndClear) {
    EventFilterClass f;
    f.Add("A");
    // Before Init the filter has no capacity, so Add is silently ignored.
    EXPECT_EQ(f.Count(), 0);
    f.Init(1);
    f.Add("A");
    // With capacity 1, the second Add is dropped rather than growing the list.
    f.Add("B");
    EXPECT_EQ(f.Count(), 1);
    EXPECT_EQ(f.Match("a"), 1);
    f.Clear();
    // Clear releases the storage, so capacity goes back to 0 and the earlier entry no longer
    // matches.
    EXPECT_EQ(f.Capacity(), 0);
    EXPECT_EQ(f.Match("a"), 0);
}

}  // namespace
