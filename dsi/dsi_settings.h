// Settings, trace switches, process filter and name rules of the DSI
// program qev_dsi.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "drumvelle_common/module_trace_table.h"
#include "drumvelle_common/status_codes.h"
#include "platform/command_line.h"

// Trace switches (severity bytes: ' ' off, 'L' on) and their table.
namespace dsi_trace {
extern char proxy, thread, sdlcomp, dsilog, sdlutil, spec_file, metric_file;
extern const TraceTableRow kTable[];
}  // namespace dsi_trace

// The classes and items whose metric lines are logged (QEV_DSI_PROCESS_FILTER).
class CProcessFilter {
  public:
    // 0 parsed; 1 a term without class name; 2 an entry cannot be stored.
    int Parse(const std::string& text);
    // 0 the item is listed for the class; 1 the class is not in the filter;
    // 2 the class is listed and the item is not.
    int Match(const std::string& cls, const std::string& item) const;
    bool active = false;
    const std::vector<std::pair<std::string, std::vector<std::string>>>& entries() const { return entries_; }

  private:
    int ParseTerm(const std::string& term);
    int AddItem(const std::string& cls, const std::string& item);
    std::vector<std::pair<std::string, std::vector<std::string>>> entries_;
    bool wildcards_ = false;
};

struct DsiSettings {
    int poll_time = kDefaultPollTime;
    std::string dsilog_cmd;
    std::string sdlcomp_cmd;
    std::string sdlutil_rm_cmd;
    std::string root;  // QEV_ROOT with one trailing '/', or empty
    std::string spec_file;
    std::string logfile_dir;
    std::string perf_dir;
    std::string local_show_cmd;
    std::string local_report_cmd;
    bool collect_local = true;
    bool collect_remote = false;
    std::vector<std::string> no_prefix;
    CProcessFilter filter;
    // Every command run gets these limits (QEV_DSI_CMD_TIMEOUT in seconds,
    // QEV_DSI_CMD_OUTPUT_LIMIT in bytes).
    platform::CommandLimits command_limits{kDefaultCommandTimeout * 1000, kDefaultOutputLimit};

    static constexpr int kDefaultPollTime = 300;
    static constexpr int kDefaultCommandTimeout = 300;
    static constexpr size_t kDefaultOutputLimit = 32 * 1024 * 1024;

    bool InNoPrefix(const std::string& cls) const;
};

// Configuration lookup used by the settings: (name, default, value) -> status.
using DsiConfigLookup = int32_t (*)(const char* name, const char* default_value, std::string* value);
// The runtime's lookup (qe_getconfig).
int32_t dsi_getconfig(const char* name, const char* default_value, std::string* value);

// Reads the local settings; the result is the status of the
// QEV_DSI_PROCESS_FILTER lookup.
int32_t ReadDsiConfiguration(DsiSettings& settings, DsiConfigLookup lookup = dsi_getconfig);

// The value of QEV_DSI_NO_PREFIX_MIBS as a list: pieces at ',', trimmed, upper-cased, non-empty.
std::vector<std::string> ParseNoPrefixList(const std::string& text);
// %QEV_ROOT%'s value: the root with exactly one trailing '/' (empty stays empty).
std::string RootWithSlash(const std::string& root);
bool DsiIsTrue(const std::string& text);

// Name rules: names that become arguments and file names.
// Application, instance and class: letters, digits, '_', and '-' after the first.
bool IsSafeClassName(const std::string& name);
// Node: not empty, not beginning with '.', only letters, digits, '_', '-', '.'.
bool IsSafeNodeName(const std::string& name);

// The file name of a node's logfile set (a safe node name): the name itself
// when it holds only letters, digits and '-'; otherwise each '.' and '_'
// written as "+2E" and "+5F". The map is one-to-one ('+' is no name
// character), and the result holds neither '.' nor '_', the characters
// that join a set's base path to its class and file parts, so one node's
// files are never another node's.
std::string NodeFileName(const std::string& node);
