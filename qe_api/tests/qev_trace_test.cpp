/*
 * Checks the module trace table: SET ALL turns the command and parameter flags to 'L' but leaves
 * the MIB flag blank, while a named SET list switches MIB on too.
 */
#include "base/qev_trace.h"

#include <gtest/gtest.h>

namespace {

TEST(QevTraceTable, SetAllLeavesMibOffAndNamedListSwitchesBoth) {
    ModuleTraceTable table(kQevTraceTable);
    std::string report = table.Set("ALL", true);
    EXPECT_EQ(qev_trace_commands, 'L');
    EXPECT_EQ(qev_trace_parameters, 'L');
    EXPECT_EQ(qev_trace_mib, ' ');
    EXPECT_EQ(report.find("MIB\n"), std::string::npos);
    table.Set("ALL", false);
    EXPECT_EQ(qev_trace_commands, ' ');

    EXPECT_EQ(table.Command("SET commands,mib"), "Enabling trace for COMMANDS\nEnabling trace for MIB\n");
    EXPECT_EQ(qev_trace_mib, 'L');
    table.Set("ALL", false);
    EXPECT_EQ(qev_trace_mib, ' ');
}

}  // namespace
