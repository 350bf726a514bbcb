// The command line of the definition compiler qev: switches, checks, the
// message and parameter compilers, the verdict and the usage text.
#pragma once

#include <string>
#include <vector>

// Runs qev on its arguments (without the program name); returns the exit
// status: 0 on success, 255 (-1) on any failure.
int qev_run(const std::vector<std::string>& args);

// Writes the usage text to standard output; with the banner it begins with
// the title and the syntax lines, else it is the option list only.
void write_usage(bool banner);

// Shared by the command lines of both builds.
inline constexpr int kQevExitFailure = 255;  // the -1 of the command line's failures
// One usage line, ended and flushed on its own.
void usage_line(const std::string& text);
// A failure of the command line: its message as an error; returns the exit status.
int fail_command_line(const std::string& text);
// The words after index i up to the next word that begins with "-", joined
// with ","; i is left on the last word taken.
std::string take_list(const std::vector<std::string>& args, size_t& i);
// The value of a switch: the next word unless there is none or it is a switch.
bool take_value(const std::vector<std::string>& args, size_t& i, std::string& value);
std::string strip_trailing_quotes(std::string text);
