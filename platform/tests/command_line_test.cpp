// Splitting configured command texts into the runner's pipeline, and
// running them for real.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "platform/command_line.h"
#include "platform/process.h"
#include "tests/support/temp_installation.h"
#include "tests/support/test_support.h"

namespace {

using platform::CommandValues;
using platform::split_command_line;
using platform::SplitCommand;
using Words = std::vector<std::string>;

// Each case gives the pipeline as one word list per program, plus the redirections found; an empty
// input or output text means none. Quotes group words and are dropped, and text joined to a quoted
// part stays one word, so c"d e"f gives cd ef.
TEST(CommandLineSplit, Cases) {
    // A leading type stage is not kept as a program: in type "f g" | dsilog S C its file becomes
    // the pipeline's input and only dsilog remains.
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
        {"a 1>x", {{"a"}}, "", "x", false, false},
        {"a b 1>>x 2>&1", {{"a", "b"}}, "", "x", true, true},
        {"a \"2\">x a2", {{"a", "2", "a2"}}, "", "x", false, false},  // a quoted or mixed word is a word
    };
    for (const Case& c : cases) {
        SplitCommand out;
        std::string error;
        // ASSERT stops at the first text that fails to split, printing the text and the splitter's
        // error with it.
        ASSERT_EQ(split_command_line(c.text, {}, out, error), 0) << c.text << ": " << error;
        EXPECT_EQ(out.pipeline, c.pipeline) << c.text;
        EXPECT_EQ(out.options.input_file, c.input) << c.text;
        EXPECT_EQ(out.options.output_file, c.output) << c.text;
        EXPECT_EQ(out.options.append_output, c.append) << c.text;
        EXPECT_EQ(out.options.error_to_output, c.error_to_output) << c.text;
    }
}

// Each text must fail with -1; unless it is empty or starts with a space, the error must quote the
// whole text so the refused command can be found.
TEST(CommandLineSplit, RefusesMalformedTextsNamingTheCommand) {
    // The cases accept only <, >, >>, 1>, 1>> and 2>&1; these refuse stderr to a file, descriptors
    // 0 and 3, >&2 and a second redirection of one stream.
    for (const char* text : {"", "   ", "a & b", "a&&b", "a | | b", "a >", "a |", "| a", "a \"open", "a < > b",
                             // Redirections the runner does not carry out, never read another way.
                             "a 2>err", "a 2>>err", "a 0<in", "a 3>x", "a >&2", "a >x >y", "a >x 1>>y", "a <x <y"}) {
        SplitCommand out;
        std::string error;
        EXPECT_EQ(split_command_line(text, {}, out, error), -1) << text;
        if (text[0] != '\0' && text[0] != ' ') {
            EXPECT_NE(error.find(text), std::string::npos) << error;
        }
    }
}

// Values go in after splitting, so spaces, ; and | inside a value stay in one word and never start
// a new word or pipeline stage.
TEST(CommandLineSplit, ValuesGoInsideWordsAfterSplitting) {
    CommandValues values;
    // Inside values replace their name anywhere within a word; %CLASS% becomes the text %NODE%,
    // which is not replaced again.
    values.inside = {{"%NODE%", "a b;rm -rf x|y"}, {"%CLASS%", "%NODE%"}};
    // Whole-word values apply only when the name is the entire word and may give several words or
    // none: %INST% becomes -inst 2, %NONE% vanishes, and x%INST% stays as written.
    values.whole_word = {{"%INST%", {"-inst", "2"}}, {"%NONE%", {}}};
    SplitCommand out;
    std::string error;
    // The quoted target "%NODE%.txt" gets inside values too, so the output file name carries the
    // value's spaces and symbols.
    ASSERT_EQ(split_command_line("qe on %NODE% %INST% x%INST% %NONE% %CLASS% > \"%NODE%.txt\"", values, out, error), 0);
    EXPECT_EQ(out.pipeline, (std::vector<Words>{{"qe", "on", "a b;rm -rf x|y", "-inst", "2", "x%INST%", "%NODE%"}}));
    EXPECT_EQ(out.options.output_file, "a b;rm -rf x|y.txt");
}

// Text that came from a value is not scanned again, nor is a name formed where a value meets the
// text after it: %A%B% with %A% as % gives %B%, not the value of %B%.
TEST(CommandLineSplit, AValuePutInIsNotScannedAgain) {
    struct Case {
        std::vector<std::pair<std::string, std::string>> inside;
        const char* text;
        const char* expected;
    } cases[] = {
        {{{"%A%", "%B%"}, {"%B%", "zz"}}, "x%A%y", "x%B%y"},
        {{{"%B%", "zz"}, {"%A%", "%B%"}}, "%A%%B%", "%B%zz"},
        {{{"%A%", "%A%%A%"}}, "%A%-%A%", "%A%%A%-%A%%A%"},
        {{{"%A%", "%"}, {"%B%", "B%"}}, "%A%B%", "%B%"},
    };
    for (const Case& c : cases) {
        CommandValues values;
        values.inside = c.inside;
        // substitute_values and the splitter must agree on the same expected word.
        EXPECT_EQ(platform::substitute_values(c.text, values), c.expected) << c.text;
        SplitCommand out;
        std::string error;
        ASSERT_EQ(split_command_line(std::string("prog ") + c.text, values, out, error), 0) << error;
        EXPECT_EQ(out.pipeline, (std::vector<Words>{{"prog", c.expected}})) << c.text;
    }
}

TEST(CommandLineRun, ATimeLimitKillsTheProgramAndWhatItStarted) {
    corvane_test::TempDir dir;
    const std::string out = dir.path("out.txt");
    // The shell's child holds the output open: it must go with the shell.
    for (const std::string& text : {std::string("sh -c \"sleep 120; :\""), "sh -c \"sleep 120; :\" > \"" + out + "\"",
                                    std::string("sh -c \"sleep 120 & wait\" | cat")}) {
        for (bool capture : {false, true}) {
            std::string error, captured;
            const auto start = std::chrono::steady_clock::now();
            const int status =
                platform::run_command_line(text, {}, error, capture ? &captured : nullptr, {.timeout_ms = 300});
            const auto seconds =
                std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start).count();
            // A killed run reports 128 plus the signal number, 137 for SIGKILL.
            EXPECT_EQ(status, 128 + 9) << text;
            // sleep 120 would take two minutes, so returning in under 60 s shows the sleeping
            // child was killed too rather than waited for.
            EXPECT_LT(seconds, 60) << text;
            EXPECT_NE(error.find("killed after its time limit of 300 ms"), std::string::npos) << error;
        }
    }
    std::string error;
    // A time limit that is not reached changes nothing: the command's own exit status comes back
    // and error stays empty.
    EXPECT_EQ(platform::run_command_line("sh -c \"exit 4\"", {}, error, nullptr, {.timeout_ms = 30000}), 4);
    EXPECT_EQ(error, "");
}

// With output_limit 1000 the run keeps the first 1000 bytes, adds a newline when they do not end
// in one, appends the cut line and kills the command.
TEST(CommandLineRun, OutputBeyondTheLimitIsCutWithALineAndTheCommandEndsThere) {
    corvane_test::TempDir dir;
    const std::string out = dir.path("out.txt");
    const std::string cut = "*** output cut after 1000 bytes ***\n";
    constexpr int kKilled = 128 + 9;
    // Commands that would write for ever end at the cut.
    struct Case {
        std::string text;
        bool capture;
        std::string expected;
        int status;
    } cases[] = {
        {"cat /dev/zero", true, std::string(1000, '\0') + "\n" + cut, kKilled},
        {"cat /dev/zero > \"" + out + "\"", false, std::string(1000, '\0') + "\n" + cut, kKilled},
        {"sh -c \"yes | cat -n; echo end >&2\" 2>&1 | cat >> \"" + out + "\"", false, "", kKilled},
        {"head -c 1000 /dev/zero", true, std::string(1000, '\0'), 0},
    };
    for (const Case& c : cases) {
        std::filesystem::remove(out);
        std::string error, captured;
        platform::RunResult ended;
        EXPECT_EQ(platform::run_command_line(c.text, {}, error, c.capture ? &captured : nullptr,
                                             {.timeout_ms = 120000, .output_limit = 1000}, &ended),
                  c.status)
            << c.text;
        // Output goes to the string when captured, otherwise to the redirected file; the limit
        // holds for both.
        const std::string got = c.capture ? captured : corvane_test::read_file(out);
        if (c.expected.empty()) {
            // The lines up to the limit, then the line saying so.
            std::string lines;
            // cat -n writes each line as its number right-aligned in six columns, a tab and y, as
            // in "     1\ty\n"; lines are built until they cover 1000 bytes.
            for (int i = 1; lines.size() < 1000; ++i)
                lines += std::string(6 - std::to_string(i).size(), ' ') + std::to_string(i) + "\ty\n";
            EXPECT_EQ(got, lines.substr(0, 1000) + (lines[999] == '\n' ? "" : "\n") + cut) << c.text;
        } else {
            EXPECT_EQ(got, c.expected) << c.text;
        }
        EXPECT_FALSE(ended.timed_out) << c.text;
        // Only the killed runs were cut; head -c 1000 writes exactly the limit and is not.
        EXPECT_EQ(ended.output_cut, c.status != 0) << c.text;
        EXPECT_EQ(error.empty(), c.status == 0) << c.text << ": " << error;
        if (c.status != 0) {
            EXPECT_NE(error.find("cut after 1000 bytes, the command ended there"), std::string::npos) << error;
        }
    }
}

// A second thread sets the stop flag once the shell is sleeping; the run must kill the shell and
// its sleep and report stopped, not a time-out.
TEST(CommandLineRun, AStopFlagEndsTheCommandAndWhatItStarted) {
    corvane_test::TempDir dir;
    const std::string pid_file = dir.path("pid");
    std::atomic<bool> stop{false};
    std::thread stopper([&] {
        // The shell has started its sleep once it wrote its pid.
        corvane_test::wait_until([&] { return !corvane_test::read_file(pid_file).empty(); });
        stop = true;
    });
    std::string error;
    platform::RunResult ended;
    const int status = platform::run_command_line(
        "sh -c \"echo $$ > '" + pid_file + "'; sleep 1000; :\" > \"" + dir.path("out") + "\"", {}, error, nullptr,
        {.timeout_ms = corvane_test::kHangMs, .stop = &stop}, &ended);
    stopper.join();
    EXPECT_EQ(status, 128 + 9);
    EXPECT_TRUE(ended.stopped);
    EXPECT_FALSE(ended.timed_out);
    EXPECT_NE(error.find("stopped before its end"), std::string::npos) << error;
    // The shell wrote its own pid with echo $$, so the test can check that process is gone after
    // the run returns.
    const pid_t shell = static_cast<pid_t>(std::stol(corvane_test::read_file(pid_file)));
    EXPECT_FALSE(platform::process_alive(shell));
}

// A run that ends early is killed, and says so in its status, whatever
// order its programs end in: here the last program ends on its own with 0
// (at once, or as soon as its input or its own output ends) while the run
// is being killed. Many runs side by side make the orders vary.
TEST(CommandLineRun, AKilledRunNeverReportsSuccess) {
    // Set before any run starts, so these runs are stopped at once.
    const std::atomic<bool> stopped{true};
    struct Case {
        const char* text;
        platform::CommandLimits limits;
        bool (*flag)(const platform::RunResult&);
    } cases[] = {
        {"sleep 60 | true", {.timeout_ms = 50}, [](const platform::RunResult& r) { return r.timed_out; }},
        {"sleep 60 | true", {.timeout_ms = corvane_test::kHangMs, .stop = &stopped},
         [](const platform::RunResult& r) { return r.stopped; }},
        {"sleep 60 | head -c 5000 /dev/zero", {.timeout_ms = corvane_test::kHangMs, .output_limit = 1000},
         [](const platform::RunResult& r) { return r.output_cut; }},
        {"sh -c \"yes | cat -n\" | cat", {.timeout_ms = corvane_test::kHangMs, .output_limit = 1000},
         [](const platform::RunResult& r) { return r.output_cut; }},
        {"sh -c \"yes | cat -n\" | cat", {.timeout_ms = 50}, [](const platform::RunResult& r) { return r.timed_out; }},
    };
    constexpr int kSideBySide = 8;
    constexpr int kRounds = 6;
    for (const Case& c : cases) {
        std::atomic<int> successes{0}, wrong{0};
        std::vector<std::thread> runners;
        for (int t = 0; t < kSideBySide; ++t) {
            runners.emplace_back([&] {
                for (int round = 0; round < kRounds; ++round) {
                    std::string error, captured;
                    platform::RunResult ended;
                    const int status = platform::run_command_line(c.text, {}, error, &captured, c.limits, &ended);
                    if (status == 0) ++successes;
                    // A run counts as wrong unless it has status 137, its case's flag and an error
                    // text.
                    if (status != 128 + 9 || !c.flag(ended) || error.empty()) ++wrong;
                }
            });
        }
        for (std::thread& runner : runners) runner.join();
        EXPECT_EQ(successes.load(), 0) << c.text << ": killed runs that reported 0";
        EXPECT_EQ(wrong.load(), 0) << c.text << ": killed runs without the status of a kill, their flag or their text";
    }
}

TEST(CommandLineRun, RunsPipelinesWithRedirectionsAndReportsStatus) {
    corvane_test::TempDir dir;
    std::string in = dir.write("in file.txt", "one\ntwo\n");
    std::string out = dir.path("out.txt");
    std::string error;
    // type's file becomes grep's input; of one and two only two holds a t, so out.txt holds two.
    EXPECT_EQ(platform::run_command_line("type \"" + in + "\" | grep t > \"" + out + "\" 2>&1", {}, error), 0) << error;
    EXPECT_EQ(corvane_test::read_file(out), "two\n");
    EXPECT_EQ(platform::run_command_line("sh -c \"exit 3\"", {}, error), 3);
    // A program that cannot be started gives -1, not an exit status.
    EXPECT_EQ(platform::run_command_line("/no/such/program", {}, error), -1);
    std::string captured;
    // The value $(id) reaches echo as plain text and comes back unchanged, so no shell expands it.
    EXPECT_EQ(platform::run_command_line("echo %X%", {{{"%X%", "$(id)"}}, {}}, error, &captured), 0);
    EXPECT_EQ(captured, "$(id)\n");
}

}  // namespace
