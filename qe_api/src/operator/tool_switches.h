// The command tool's switches: the table (each row with the handler that
// acts on it), the parser that walks the command line through it, the
// lookup and the usage text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qetool {

// Switch ids (select the action).
enum SwitchId : int32_t {
    kSwMode = 1,
    kSwApplication = 2,
    kSwInstance = 3,
    kSwMonitor = 4,
    kSwConfiguration = 5,
    kSwTimeout = 6,
    kSwLog = 7,
    kSwDebug = 8,
    kSwSilent = 9,
    kSwAttach = 10,
    kSwMessage = 11,
    kSwTerminate = 12,
    kSwSubsystem = 13,
    kSwRestart = 14,
    kSwPid = 15,
    kSwInput = 16,
    kSwEnd = 17,
    kSwDispatcher = 18,
    kSwStartup = 19,
    kSwDefault = 20,
    kSwExecLogger = 21,
    kSwRepeat = 22,
    kSwInterval = 23,
    kSwNoInstance = 24,
};

// Argument modes.
constexpr int32_t kArgNone = 0;
constexpr int32_t kArgOptional = 1;
constexpr int32_t kArgRequired = 2;

// Admitted set: 0 a minor switch, -1 a sub-switch, else a main switch whose
// set holds the bits of the switches admitted after it.
constexpr int32_t kMinorSwitch = 0;
constexpr int32_t kSubSwitch = -1;

// Values collected while parsing the switches.
struct SwitchValues {
    std::string first;                    // 127
    std::string second;                   // 127
    std::string pid;                      // 127
    std::string restart;                  // 127
    std::string subsystem;                // 127
    std::string third;                    // 255: message text or log-file name
    std::string application;              // 15
    std::string instance;                 // 15
    std::string attach_name = "QEV_CMD";  // 31
    int32_t attach_instance = -1;
    int32_t main_index = -1;
    int32_t last_index = -1;
    bool has_default = false;
    bool file_logging = false;
    bool silent = false;
    bool attach = true;
    bool help = false;
    int32_t repeat = 0;
    int32_t interval = 0;
};

// Walks the switches at the front of the command line (words[0] is the
// program), checks each against its row and runs the row's handler, and
// removes the words it used. Stops at the first word that is no switch, at
// -end, at a help word, or at the first failure (with the help lines of the
// switch and of the main switch).
class SwitchParser {
  public:
    SwitchParser(std::vector<std::string>& words, SwitchValues& values) : words_(words), v_(values) {}
    int32_t Parse();

    // What the handlers of the table use.
    SwitchValues& values() { return v_; }
    bool HasArgument() const { return has_argument_; }
    size_t WordCount() const { return words_.size(); }
    // The word `offset` places after the switch's argument position (0: the
    // argument), or null when there is none.
    const std::string* Following(size_t offset) const;
    // That word is present and no known switch (an unknown switch counts as
    // an argument).
    bool IsArgument(size_t offset) const;
    // One more word after the argument belongs to the switch.
    void Consume() { ++consumed_; }
    // The switches end here; the rest is the command.
    void End() { ended_ = true; }

  private:
    int32_t CheckKind(int32_t index, const std::string& word);
    int32_t CheckArgument(int32_t index, const std::string& word);

    std::vector<std::string>& words_;
    SwitchValues& v_;
    bool ended_ = false;
    bool has_argument_ = false;
    size_t consumed_ = 0;
};

// Acts on a switch whose kind and argument were checked: `argument` is the
// word after it (empty when it has none). 0, or a failure status.
using SwitchHandler = int32_t (*)(SwitchParser& parser, const std::string& argument);

struct SwitchRow {
    const char* name;
    int32_t id;
    int32_t bit;
    int32_t min_abbreviation;
    int32_t argument;
    int32_t admitted;
    const char* help;  // one usage line; empty for MODE
    SwitchHandler handler;
};

constexpr int32_t kSwitchCount = 24;
extern const SwitchRow kSwitchTable[kSwitchCount];

constexpr int32_t kNotASwitch = -1;
constexpr int32_t kUnknownSwitch = 25;

// Row index 0-23, kNotASwitch for a word that is no switch (also a dash
// followed by a digit: a negative number), kUnknownSwitch for an unknown one.
int32_t find_switch(const char* word);

// The usage text, every line ending in LF.
std::string usage_text();
// Prints the usage text to standard output; returns 0.
int32_t print_usage();

}  // namespace qetool
