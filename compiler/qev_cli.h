// The command line of the definition compiler qev: switches, checks, the
// message and parameter compilers, the verdict and the usage text.
#pragma once

#include <span>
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

// The definition files named on a command line, by -m, -p or their endings.
struct DefinitionFiles {
    std::string message_files;
    bool message_files_given = false;
    std::string parameter_files;
    bool parameter_files_given = false;
};

// Takes `word` as a file when it ends in the message or parameter file
// ending; false when it is neither.
bool take_definition_file(const std::string& word, DefinitionFiles& files);

// The program a run is for: its names and its usage text (with or without
// the banner).
struct CliProgram {
    const char* name;
    const char* title;
    void (*usage)(bool banner);
};

// Sets the program's names and the output widths. False when there are no
// arguments: the error and the usage are written, and the run ends with
// kQevExitFailure.
bool begin_run(const CliProgram& program, const std::vector<std::string>& args);

// The words every build takes: -ide, -m LIST, -p LIST, -? and -h, -q, -s.
// Returns false when args[i] is none of them. A run that ends here (the
// usage asked for, or -p without files) leaves its exit status in `*exit`.
bool take_common_word(const CliProgram& program, const std::vector<std::string>& args, size_t& i,
                      DefinitionFiles& files, int* exit, bool* ends);

// The last word of the switch chain: a definition file by its ending, else
// an unknown argument (error and option list). False, with the exit status,
// for an unknown one.
bool take_file_or_refuse(const CliProgram& program, const std::string& word, DefinitionFiles& files, int* exit);

// The closing verdict of a run; returns the exit status.
int report_verdict(bool ok);

// A switch that sets a field of the command line `Line` to `value`.
template <class Line>
struct FlagSwitch {
    const char* name;
    bool Line::*field;
    bool value = true;
};

// A switch that takes the next word into a field of `Line`; `missing` is
// the error when there is none.
template <class Line>
struct ValueSwitch {
    const char* name;
    std::string Line::*field;
    const char* missing;
};

// Applies args[i] when one of the tables names it. Returns whether it did;
// `missing` is left on the error of a value switch without its value.
template <class Line>
bool take_table_switch(const std::vector<std::string>& args, size_t& i, Line& line,
                       std::span<const FlagSwitch<Line>> flags, std::span<const ValueSwitch<Line>> values,
                       const char*& missing) {
    const std::string& word = args[i];
    for (const FlagSwitch<Line>& f : flags) {
        if (word != f.name) continue;
        line.*f.field = f.value;
        return true;
    }
    for (const ValueSwitch<Line>& v : values) {
        if (word != v.name) continue;
        std::string value;
        if (!take_value(args, i, value))
            missing = v.missing;
        else
            line.*v.field = value;
        return true;
    }
    return false;
}
