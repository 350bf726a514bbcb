// The command tool's switch table, its lookup and the usage text.
#pragma once

#include <cstdint>
#include <string>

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

struct SwitchRow {
    const char* name;
    int32_t id;
    int32_t bit;
    int32_t min_abbreviation;
    int32_t argument;
    int32_t admitted;
    const char* help;  // one usage line; empty for MODE
};

constexpr int32_t kSwitchCount = 24;
extern const SwitchRow kSwitchTable[kSwitchCount];

constexpr int32_t kNotASwitch = -1;
constexpr int32_t kUnknownSwitch = 25;

// Row index 0-23, kNotASwitch for a word that is no switch (also a dash
// followed by a digit: a negative number), kUnknownSwitch for an unknown one.
int32_t find_switch(const char* word);

// The usage text, every line ending in CR LF.
std::string usage_text();
// Prints the usage text to standard output; returns 0.
int32_t print_usage();

}  // namespace qetool
