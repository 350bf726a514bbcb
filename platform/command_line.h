// Splits a configured command text into the runner's pipeline and options
// (platform/command_runner.h), so that configured command lines run
// without a shell.
//
// Words end at unquoted blanks and tabs; double quotes group blanks into a
// word and are removed. Unquoted operators: "|" between programs, "<" file
// (input of the first program), ">" and ">>" file (output of the last; "1>"
// and "1>>" are the same), "2>&1" (standard error joins the output). What
// the runner cannot carry out is refused, never read another way: an
// unquoted "&", another descriptor's redirection ("2>file", "0<file"), a
// second input or output redirection. The Windows form
// `type FILE | program ...` reads FILE as the program's input. Values are
// put in after splitting, inside each word, so a value can never add words
// or operators.
#pragma once

#include <atomic>
#include <string>
#include <utility>
#include <vector>

#include "platform/command_runner.h"

namespace platform {

struct SplitCommand {
    std::vector<std::vector<std::string>> pipeline;
    RunOptions options;
};

struct CommandValues {
    // Replaced inside every word in one scan from left to right (at each
    // place the first placeholder of the list that starts there); a value
    // put in is never scanned again, not even for the later placeholders.
    std::vector<std::pair<std::string, std::string>> inside;
    // A word that is exactly the placeholder becomes these words (maybe none).
    std::vector<std::pair<std::string, std::vector<std::string>>> whole_word;
};

// 0 with the pipeline and options; -1 with a reason naming the command when
// the text is empty or malformed (an "&", an operator without its file, an
// empty program).
int split_command_line(const std::string& text, const CommandValues& values, SplitCommand& out, std::string& error);

// The text with the values of `values.inside` put in (as inside each word).
std::string substitute_values(const std::string& text, const CommandValues& values);

// Limits of one command run (see RunOptions).
struct CommandLimits {
    int timeout_ms = -1;      // < 0: none
    size_t output_limit = 0;  // 0: none
    const std::atomic<bool>* stop = nullptr;  // none: the run is never stopped
};

// Runs a configured command text: its exit status, or -1 when it could not
// be split or started (the reason in `error`). A run that ends early leaves
// the reason in `error` too: killed at the time limit, its output cut (the
// command is then killed at the cut), or stopped by the caller; its status is
// then that of a killed program. `ended` (when given) receives the run's
// flags and status (not its output).
int run_command_line(const std::string& text, const CommandValues& values, std::string& error,
                     std::string* captured = nullptr, const CommandLimits& limits = {}, RunResult* ended = nullptr);

// Replaces every occurrence of `placeholder` (left to right, replacements not
// scanned again).
std::string replace_all(const std::string& text, const std::string& placeholder, const std::string& value);

}  // namespace platform
