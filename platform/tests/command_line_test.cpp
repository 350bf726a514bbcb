// Splitting configured command texts into the runner's pipeline, and
// running them for real.
#include <gtest/gtest.h>

#include "platform/command_line.h"
#include "tests/support/temp_installation.h"

namespace {

using platform::CommandValues;
using platform::split_command_line;
using platform::SplitCommand;
using Words = std::vector<std::string>;

TEST(CommandLineSplit, Cases) {
    struct Case {
        const char* text;
        std::vector<Words> pipeline;
        const char* input;
        const char* output;
        bool append;
        bool error_to_output;
    } cases[] = {
        {"prog a  b", {{"prog", "a", "b"}}, "", "", false, false},
        {"\"my prog\" \"a b\" c\"d e\"f", {{"my prog", "a b", "cd ef"}}, "", "", false, false},
        {"dsilog \"S\" C -t -s 0 > \"l og\" 2>&1", {{"dsilog", "S", "C", "-t", "-s", "0"}}, "", "l og", false, true},
        {"a|b >>out", {{"a"}, {"b"}}, "", "out", true, false},
        {"a < in | b x", {{"a"}, {"b", "x"}}, "in", "", false, false},
        {"type \"f g\" | dsilog S C", {{"dsilog", "S", "C"}}, "f g", "", false, false},
        {"a \"x|y>z&\"", {{"a", "x|y>z&"}}, "", "", false, false},
    };
    for (const Case& c : cases) {
        SplitCommand out;
        std::string error;
        ASSERT_EQ(split_command_line(c.text, {}, out, error), 0) << c.text << ": " << error;
        EXPECT_EQ(out.pipeline, c.pipeline) << c.text;
        EXPECT_EQ(out.options.input_file, c.input) << c.text;
        EXPECT_EQ(out.options.output_file, c.output) << c.text;
        EXPECT_EQ(out.options.append_output, c.append) << c.text;
        EXPECT_EQ(out.options.error_to_output, c.error_to_output) << c.text;
    }
}

TEST(CommandLineSplit, RefusesMalformedTextsNamingTheCommand) {
    for (const char* text : {"", "   ", "a & b", "a&&b", "a | | b", "a >", "a |", "| a", "a \"open", "a < > b"}) {
        SplitCommand out;
        std::string error;
        EXPECT_EQ(split_command_line(text, {}, out, error), -1) << text;
        if (text[0] != '\0' && text[0] != ' ') {
            EXPECT_NE(error.find(text), std::string::npos) << error;
        }
    }
}

TEST(CommandLineSplit, ValuesGoInsideWordsAfterSplitting) {
    CommandValues values;
    values.inside = {{"%NODE%", "a b;rm -rf x|y"}, {"%CLASS%", "%NODE%"}};
    values.whole_word = {{"%INST%", {"-inst", "2"}}, {"%NONE%", {}}};
    SplitCommand out;
    std::string error;
    ASSERT_EQ(split_command_line("qe on %NODE% %INST% x%INST% %NONE% %CLASS% > \"%NODE%.txt\"", values, out, error), 0);
    EXPECT_EQ(out.pipeline, (std::vector<Words>{{"qe", "on", "a b;rm -rf x|y", "-inst", "2", "x%INST%", "%NODE%"}}));
    EXPECT_EQ(out.options.output_file, "a b;rm -rf x|y.txt");
}

TEST(CommandLineRun, RunsPipelinesWithRedirectionsAndReportsStatus) {
    corvane_test::TempDir dir;
    std::string in = dir.write("in file.txt", "one\ntwo\n");
    std::string out = dir.path("out.txt");
    std::string error;
    EXPECT_EQ(platform::run_command_line("type \"" + in + "\" | grep t > \"" + out + "\" 2>&1", {}, error), 0) << error;
    EXPECT_EQ(corvane_test::read_file(out), "two\n");
    EXPECT_EQ(platform::run_command_line("sh -c \"exit 3\"", {}, error), 3);
    EXPECT_EQ(platform::run_command_line("/no/such/program", {}, error), -1);
    std::string captured;
    EXPECT_EQ(platform::run_command_line("echo %X%", {{{"%X%", "$(id)"}}, {}}, error, &captured), 0);
    EXPECT_EQ(captured, "$(id)\n");
}

}  // namespace
