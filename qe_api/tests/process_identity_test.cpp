// Name rules and identity record operations.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "logging/log_writer.h"
#include "base/process_identity.h"

namespace {

// The process name joins the subsystem, or a prefix from the program name, with the program name.
// For example, "MYPROGRAM_X" keeps the four-letter prefix "MYPR", and a program without a
// subsystem gets "VOID_".
TEST(CheckNamesTest, NameRules) {
    struct Case {
        const char* program;
        const char* subsystem;
        const char* expected;
    } cases[] = {
        {"QEV_MONITOR", "QEV", "QEV_MONITOR"},
        {"server", "ABC", "ABC_server"},
        {"MYPROGRAM_X", nullptr, "MYPR_X"},
        {"my prog!", nullptr, "VOID_my_prog"},
        {"myprog", nullptr, "VOID_myprog"},
        {"QEV_CMD", nullptr, "QEV_CMD"},
        {"x", "AB_C", "AB_x"},
        {"ABC_server", "ABC", "ABC_server"},
        {"averyveryverylongname", nullptr, "VOID_averyveryve"},
        {"ABCDEFG_program_name_long", nullptr, "ABCD_program_nam"},
    };
    for (const auto& c : cases) {
        qe::CheckedNames names = qe::op_check_names(c.program, c.subsystem, false);
        EXPECT_TRUE(names.ok) << c.program;
        // Expected strings are cut to 15 before comparing: "VOID_averyveryve" has 16 characters,
        // and the name must equal its first 15, "VOID_averyveryv".
        EXPECT_EQ(names.process_name, std::string(c.expected).substr(0, 15)) << c.program;
        EXPECT_LE(names.process_name.size(), 15u);
    }
    // A bare prefix, or a name made only of punctuation, leaves nothing usable and is refused.
    EXPECT_FALSE(qe::op_check_names("QEV_", nullptr, false).ok);
    EXPECT_FALSE(qe::op_check_names("!!", nullptr, false).ok);
}

// The warning lines of the name rules, caught through a log hook.
std::vector<std::string> g_lines;

TEST(CheckNamesTest, StrippingLinesOnlyWhenCharactersGo) {
    // These hooks give slot 1 severity D and send every log line to g_lines, so each warning the
    // name check writes is captured; the record query is removed at the end.
    qe::log_set_current_slot([] { return int32_t{1}; });
    qe::log_set_record_query([](int32_t, int32_t, bool, qe::LogRecordView* out) {
        out->log_severity = 'D';
        out->hook = [](const char* line) { g_lines.emplace_back(line); };
        return true;
    });
    struct Case {
        const char* program;
        const char* subsystem;
        const char* line;  // the expected warning, or null for none
    } cases[] = {
        {"my prog", nullptr, nullptr},
        {"my prog!", nullptr, "Program name my prog! stripped of characters; new name my_prog"},
        {"x", "A-B", "Subsystem name A-B stripped of characters; new name AB"},
        {"averyveryverylongname", "SUBSYS", "QEV_INFOTRUNCATED - Subsystem name too long (max 4): SUBSYS"},
    };
    for (const Case& c : cases) {
        g_lines.clear();
        qe::op_check_names(c.program, c.subsystem, true);
        std::string all;
        for (const std::string& line : g_lines) all += line + "\n";
        if (c.line == nullptr) {
            // "my prog" only has its space turned into an underscore, and that logs no stripping
            // warning; only removed characters do.
            EXPECT_EQ(all.find("stripped"), std::string::npos) << all;
        } else {
            EXPECT_NE(all.find(c.line), std::string::npos) << all;
        }
    }
    qe::log_set_record_query(nullptr);
}

TEST(ProcessIdentityTest, NamesAndReset) {
    qe::CProcessIdentity id;
    // The given name keeps 15 characters and the subsystem four, both also kept in upper case.
    id.SetGivenName("abc_server_with_long_name");
    EXPECT_EQ(id.given_name, "abc_server_with");
    EXPECT_EQ(id.given_name_upper, "ABC_SERVER_WITH");
    id.SetSubsystem("abcdef");
    EXPECT_EQ(id.subsystem_upper, "ABCD");
    id.SetInstance(12);
    EXPECT_EQ(id.instance_text, "12");
    // A 33-character command thread name is refused with -1.
    EXPECT_EQ(id.SetCommandThreadName(std::string(33, 'n').c_str()), -1);
    EXPECT_EQ(id.SetCommandThreadName("MYAPP_3"), 0);
    id.current_slot = 4;
    // Reset clears the slot, the names and the instance.
    id.Reset();
    EXPECT_EQ(id.current_slot, 0);
    EXPECT_TRUE(id.given_name.empty());
    EXPECT_EQ(id.instance, 0);
}

}  // namespace

namespace {

TEST(CommandEventNameTest, CarriesApplicationInstanceAndSlot) {
    EXPECT_EQ(qe::command_event_name("MYAPP", "B", 3), "MYAPP_B_3");
    // An empty instance still leaves both separators, giving a double underscore.
    EXPECT_EQ(qe::command_event_name("MYAPP", "", 3), "MYAPP__3");
    EXPECT_NE(qe::command_event_name("APPA", "X", 3), qe::command_event_name("APPB", "X", 3));
}

}  // namespace
