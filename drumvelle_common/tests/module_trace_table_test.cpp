/*
 * Tests a trace-switch table. Each row ties a switch character to a name, an ALL flag and a
 * description, and the table turns SET, CLEAR and SHOW commands into switch changes and report
 * text. The switches are globals that every test and every table object shares. SetUp turns them
 * all off before each test. Rows whose flag is 0 are left out when setting ALL, but clearing all
 * still reaches them.
 */
#include "drumvelle_common/module_trace_table.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

// Going by the checks below, enabling writes 'L' into a switch and disabling writes ' '.
char sw_alpha = kTraceOff;
char sw_beta = kTraceOff;
char sw_low = kTraceOff;

// The all-null row ends the table. LOW's 0 keeps it out of ALL, which SHOW also notes.
const TraceTableRow kRows[] = {
    {&sw_alpha, 1, "ALPHA", "First trace"},
    {&sw_beta, 1, "BETA", "Second trace"},
    {&sw_low, 0, "LOW", "Low-level trace"},
    {nullptr, 0, nullptr, nullptr},
};

class ModuleTraceTableTest : public ::testing::Test {
  protected:
    // The switches outlive each test, so they are reset here or one test's state would leak into
    // the next.
    void SetUp() override { sw_alpha = sw_beta = sw_low = kTraceOff; }
    ModuleTraceTable table_{kRows};
};

TEST_F(ModuleTraceTableTest, SetAllSkipsRowsOutsideAllAndClearAllTakesEvery) {
    // Set reports one line per row it changes, in table order. LOW gets no line because it sits
    // outside ALL.
    EXPECT_EQ(table_.Set("ALL", true), "Enabling trace for ALPHA\nEnabling trace for BETA\n");
    EXPECT_EQ(sw_alpha, 'L');
    EXPECT_EQ(sw_beta, 'L');
    EXPECT_EQ(sw_low, ' ');
    // LOW is turned on by hand to show that clearing all reaches rows outside ALL.
    sw_low = kTraceOn;
    EXPECT_EQ(table_.Command("clear all"),
              "Disabling trace for ALPHA\nDisabling trace for BETA\nDisabling trace for LOW\n");
    EXPECT_EQ(sw_alpha, ' ');
    EXPECT_EQ(sw_low, ' ');
}

TEST_F(ModuleTraceTableTest, SetListIgnoresBlanksAndCaseAndReportsUnknown) {
    // The command word and the names match without regard to case, and blanks after a comma are
    // skipped. Reports use the table's own spelling.
    EXPECT_EQ(table_.Command("SET beta, low"), "Enabling trace for BETA\nEnabling trace for LOW\n");
    EXPECT_EQ(sw_beta, 'L');
    EXPECT_EQ(sw_low, 'L');
    // An unknown name gives a warning that quotes the name as typed.
    EXPECT_EQ(table_.Command("set foo"), "Warning: Failed to lookup trace for foo\n");
    // An empty name ends the list.
    EXPECT_EQ(table_.Set("alpha,,beta", false), "Disabling trace for ALPHA\n");
    // BETA stays on because the list stopped at the empty name.
    EXPECT_EQ(sw_beta, 'L');
}

TEST_F(ModuleTraceTableTest, ShowListsStatesAndHelpForOtherWords) {
    sw_beta = kTraceOn;
    // "On:" is padded with one extra space so it lines up with "Off:". A row outside ALL gets an
    // extra note line.
    EXPECT_EQ(table_.Command("show"),
              "Available module traces:\n"
              " Off: ALPHA - First trace\n"
              " On:  BETA - Second trace\n"
              " Off: LOW - Low-level trace\n"
              "      (not included if specifying 'ALL')\n");
    // LIST is not a command, so any other first word gives the help text.
    std::string help = table_.Command("LIST");
    EXPECT_EQ(help.rfind("Available tracing commands: \n", 0), 0u);
    EXPECT_NE(help.find("   Both SET and CLEAR accepts ALL as argument."), std::string::npos);
    // SETX is not taken as SET, so it gives the same help.
    EXPECT_EQ(table_.Command("SETX alpha"), help);
}

TEST_F(ModuleTraceTableTest, ConstructorAppliesEnvironmentVariable) {
    setenv("CORVANE_TRACE_TEST_VAR", "beta", 1);
    testing::internal::CaptureStdout();
    // Given a variable name, the constructor applies that variable's value as a SET list and
    // prints the report to standard output.
    ModuleTraceTable from_env(kRows, "CORVANE_TRACE_TEST_VAR");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Enabling trace for BETA\n");
    EXPECT_EQ(sw_beta, 'L');
    // Removed so that no later test sees it.
    unsetenv("CORVANE_TRACE_TEST_VAR");
}

}  // namespace
