// Switch lookup and usage text of the command tool.
#include "operator/tool_switches.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace qetool;

// The rows pin the expected lookup rules. Case does not matter and a doubled dash is accepted
// ("--MONITOR" gives 4). Letters past the name still match ("-monkey" gives 4). A prefix can be
// too short ("-mo", "-e", "-in" are unknown while "-mon", "-en", "-ins" resolve). Words without a
// dash, and numbers such as "-1", are kNotASwitch.
TEST(ToolSwitchesTest, Lookup) {
    const struct {
        const char* word;
        int32_t index;
    } cases[] = {
        {"-mo", kUnknownSwitch},
        {"-mon", 4},
        {"-monitor", 4},
        {"--MONITOR", 4},
        {"-monkey", 4},
        {"-1", kNotASwitch},
        {"-999022", kNotASwitch},
        {"abc", kNotASwitch},
        {"-p", 18},
        {"-l", 9},
        {"-en", 20},
        {"-e", kUnknownSwitch},
        {"-execl", 21},
        {"-exec", kUnknownSwitch},
        {"-in", kUnknownSwitch},
        {"-ins", 2},
        {"-inp", 19},
        {"-int", 23},
        {"-noins", 3},
        {"-ap", 1},
        {"-MODE", 0},
        {"-h", kUnknownSwitch},
        {"-", kUnknownSwitch},
    };
    // Streaming the word into the failure message names the failing row.
    for (const auto& c : cases) EXPECT_EQ(find_switch(c.word), c.index) << c.word;
    // A null word must give kNotASwitch, like any word that is not a switch.
    EXPECT_EQ(find_switch(nullptr), kNotASwitch);
}

// Each row's admitted mask is compared with a literal sum of bits, so adding or removing one
// admitted sub-switch breaks exactly that row's check.
TEST(ToolSwitchesTest, TableKinds) {
    EXPECT_EQ(kSwitchTable[4].admitted, 0x8000 | 0x40);  // MONITOR: END, DEBUG
    EXPECT_EQ(kSwitchTable[8].admitted, kSubSwitch);     // DEFAULT
    EXPECT_EQ(kSwitchTable[22].admitted, 0x800000);      // REPEAT: INTERVAL
    EXPECT_EQ(kSwitchTable[13].admitted, 0x8000 | 0x2000 | 0x1000 | 0x800 | 0x40 | 0x20);
}

// row.name labels the failure, so a row whose handler is null is named.
TEST(ToolSwitchesTest, EveryRowHasItsHandler) {
    for (const SwitchRow& row : kSwitchTable) EXPECT_NE(row.handler, nullptr) << row.name;
}

// "-at" takes two values, so "-l" after it fills third instead of turning on file logging. "-p"
// fills pid and "-en" leaves main_index at 13.
TEST(ToolSwitchesTest, ParserRunsTheHandlersAndLeavesTheCommand) {
    std::vector<std::string> words = {"qe", "-at", "PROC", "3", "-l", "proc.log", "-p", "12", "-en", "show", "x"};
    SwitchValues values;
    ASSERT_EQ(SwitchParser(words, values).Parse(), 0);
    EXPECT_EQ(values.first, "PROC");
    EXPECT_EQ(values.second, "3");
    EXPECT_EQ(values.third, "proc.log");  // after -attach, -log names the log file
    EXPECT_EQ(values.pid, "12");
    EXPECT_FALSE(values.file_logging);
    EXPECT_EQ(values.main_index, 13);
    // Every switch and its values are erased from words, leaving argv[0] followed by the command
    // words in order.
    EXPECT_EQ(words, (std::vector<std::string>{"qe", "show", "x"}));
}

TEST(ToolSwitchesTest, UsageText) {
    const std::string text = usage_text();
    // rfind with position 0 can only match at offset 0, so this is a starts-with check including
    // the 73-space line.
    EXPECT_EQ(text.rfind("Syntax : QE [switch]  [[.] <target>]]  [<instance>]  <command>\n" + std::string(73, ' ') +
                             "\nSwitches must be placed first",
                         0),
              0u);
    EXPECT_NE(text.find("\n-ap(lication) <application> = set default to a specific application\n"
                        "-ins(tance) <application instance>"),
              std::string::npos);
    EXPECT_NE(text.find("-int(erval) <seconds> = repeat command with specified interval \n"), std::string::npos);
    EXPECT_NE(text.find(" show commands       help on all QE commands, i.e. shows this text\n"), std::string::npos);
    const std::string last = "    [service <service name>]         stops the process as a NT service\n";
    // Guards substr, which would throw out_of_range if the text were shorter than the expected
    // last line.
    ASSERT_GE(text.size(), last.size());
    EXPECT_EQ(text.substr(text.size() - last.size()), last);
    // Every line ends in LF alone; MODE has no help line.
    size_t lines = 0;
    // Each LF is counted, and must neither be the first character nor follow a CR.
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n') {
            ++lines;
            EXPECT_TRUE(i > 0 && text[i - 1] != '\r');
        }
    }
    EXPECT_EQ(text.find("-mode"), std::string::npos);
    // With MODE left out, the whole text has exactly 99 lines.
    EXPECT_EQ(lines, 99u);
}

}  // namespace
