// Mode table and mode/wait-state exports.
#include "process_modes.h"

#include <strings.h>

#include <cctype>
#include <cstring>
#include <string>

#include "gen_op_api.h"
#include "qe_api.h"

namespace {

// The abbreviation is the fewest characters op_text_to_mode accepts for this name, so "STARTI" and
// "STARTU" tell Starting (6) from Startup (6), while "START" matches neither.
struct ModeName {
  const char* name;
  int abbreviation;
};

// Indexed by mode number; entry 0 also serves as the answer for any mode out of range.
const ModeName kModes[qe::kModeCount] = {
    {"Nomode", 1},  {"Starting", 6},   {"Startup", 6}, {"Server", 2},     {"Client", 2},
    {"Concurrent", 2}, {"Standby", 4}, {"Shadow", 2},  {"Running", 1},    {"Attached", 2},
    {"Terminated", 2}, {"Alarm", 2},   {"Timeout", 2}, {"Lost", 1},       {"Stopping", 6},
    {"Stopped", 6},    {"Unmanaged", 1}, {"Registered", 1},
};

const char* const kFrameworkNames[] = {
    "QEV_MONITOR", "QEV_DISPATCHER", "QEV_LOGGER", "ZEP_AGENT",  "ZEP_PROXY", "QEV_SWEEP",
    "ZEP_LOGVIEWER", "ZEP_EVENT",    "ZEP_NT_MON", "ZEP_WDOG",   "ZEP_SYS",   "YOT_MANAGER",
};

const char* const kFrameworkPrefixes[] = {"QEV_", "ZEP_", "FEX_", "YOT_"};

}  // namespace

namespace qe {

// Known names match whole and ignore case; unless `exact`, any name whose first four characters
// are one of the prefixes also counts, e.g. "fex_x".
bool op_is_framework_process(const char* name, bool exact) {
  if (name == nullptr) return false;
  for (const char* known : kFrameworkNames)
    if (strcasecmp(name, known) == 0) return true;
  if (exact) return false;
  for (const char* prefix : kFrameworkPrefixes)
    if (strncasecmp(name, prefix, 4) == 0) return true;
  return false;
}

}  // namespace qe

extern "C" {

const char* op_xlate_mode(int32_t mode) {
  if (mode < 0 || mode >= qe::kModeCount) return kModes[0].name;
  return kModes[mode].name;
}

int32_t op_text_to_mode(const char* text) {
  if (text == nullptr) return 0;
  size_t length = std::strlen(text);
  // The loop stops before the last entry, so "Registered" is never matched; 0 also means no match.
  for (int32_t mode = 0; mode < qe::kModeCount - 1; ++mode) {
    if (length < static_cast<size_t>(kModes[mode].abbreviation)) continue;
    std::string upper = kModes[mode].name;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // Text is compared with the upper-cased name as it is, so "RUN" gives 8 and "run" gives 0, and
    // the first match in table order wins.
    if (length <= upper.size() && upper.compare(0, length, text) == 0) return mode;
  }
  return 0;
}

}  // extern "C"
