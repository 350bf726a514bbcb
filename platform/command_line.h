// Splits a configured command text into the runner's pipeline and options
// (platform/command_runner.h), so that configured command lines run
// without a shell.
//
// Words end at unquoted blanks and tabs; double quotes group blanks into a
// word and are removed. Unquoted operators: "|" between programs, "<" file
// (input of the first program), ">" and ">>" file (output of the last),
// "2>&1" (standard error joins the output). An unquoted "&" is refused.
// The Windows form `type FILE | program ...` reads FILE as the program's
// input. Values are put in after splitting, inside each word, so a value
// can never add words or operators.
#pragma once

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
    // Replaced inside every word, in order; a replacement is not scanned again.
    std::vector<std::pair<std::string, std::string>> inside;
    // A word that is exactly the placeholder becomes these words (maybe none).
    std::vector<std::pair<std::string, std::vector<std::string>>> whole_word;
};

// 0 with the pipeline and options; -1 with a reason naming the command when
// the text is empty or malformed (an "&", an operator without its file, an
// empty program).
int split_command_line(const std::string& text, const CommandValues& values, SplitCommand& out, std::string& error);

// Runs a configured command text: its exit status, or -1 when it could not
// be split or started (the reason in `error`).
int run_command_line(const std::string& text, const CommandValues& values, std::string& error,
                     std::string* captured = nullptr);

// Replaces every occurrence of `placeholder` (left to right, replacements not
// scanned again).
std::string replace_all(const std::string& text, const std::string& placeholder, const std::string& value);

}  // namespace platform
