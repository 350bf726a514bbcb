// Settings, trace switches and process filter of the DSI program.
#include "dsi/dsi_settings.h"

#include <cctype>
#include <climits>
#include <cstring>

#include "drumvelle_common/str_util.h"
#include "platform/command_line.h"
#include "qe_api.h"

namespace dsi_trace {
// Each trace switch starts off; ReadDsiConfiguration turns a switch on when its name appears in
// QEV_DSI_TRACE.
char proxy = kTraceOff, thread = kTraceOff, sdlcomp = kTraceOff, dsilog = kTraceOff, sdlutil = kTraceOff,
     spec_file = kTraceOff, metric_file = kTraceOff;
// Each row ties a switch byte to the name matched in QEV_DSI_TRACE. The row with a null switch
// pointer ends the table, and the lookup loop stops there.
const TraceTableRow kTable[] = {
    {&proxy, 1, "PROXY", "Trace command response from proxy."},
    {&thread, 1, "THREAD", "Traces spawning of threads."},
    {&sdlcomp, 1, "SDLCOMP", "Traces sdlcomp execution."},
    {&dsilog, 1, "DSILOG", "Traces dsilog execution."},
    {&sdlutil, 1, "SDLUTIL", "Traces sdlutil -rm all execution."},
    {&spec_file, 1, "SPEC_FILE", "Traces generation of DSI specification files."},
    {&metric_file, 1, "METRIC_FILE", "Traces generation of metric (.txt) files."},
    {nullptr, 0, nullptr, nullptr},
};
}  // namespace dsi_trace

namespace {

// The whitespace set that trim and CProcessFilter::Parse remove.
bool is_white(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\n'; }

std::string upper(std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// Strips whitespace from both ends; all-whitespace input gives an empty string.
std::string trim(const std::string& s) {
    size_t b = 0, e = s.size();
    while (b < e && is_white(s[b])) ++b;
    while (e > b && is_white(s[e - 1])) --e;
    return s.substr(b, e - b);
}

// Splits `text` at `sep` as the filter grammar does: pieces up to each
// separator; at the first empty piece, or when no separator remains, the
// rest without separators is the last piece.
template <typename F>
int split_pieces(std::string text, char sep, F&& take) {
    // Example with ';': "A;B;" gives take("A"), then take("B"), then an empty rest, so 0. "A;;B"
    // gives take("A"), then the text ";B" has its separator at 0, so "B" is the last piece. The
    // first nonzero result of take is returned at once.
    for (;;) {
        size_t pos = text.find(sep);
        if (pos == std::string::npos || pos == 0) {
            std::string rest;
            for (char c : text)
                if (c != sep) rest += c;
            return rest.empty() ? 0 : take(rest);
        }
        int rc = take(text.substr(0, pos));
        if (rc != 0) return rc;
        text.erase(0, pos + 1);
    }
}

}  // namespace

// Every earlier entry is dropped. wildcards_ is set when '*' or '%' appears anywhere in the text.
// Whitespace is removed and letters are upper-cased before splitting, so "proc(a, b); user(x)"
// stores PROC:{A,B} and USER:{X}.
int CProcessFilter::Parse(const std::string& text) {
    entries_.clear();
    wildcards_ = text.find_first_of("*%") != std::string::npos;
    std::string clean;
    for (char c : text)
        if (!is_white(c)) clean += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return split_pieces(clean, ';', [this](const std::string& term) { return ParseTerm(term); });
}

// A term with no '(' or with '(' first has no class name, so the result is 1. Every trailing ')'
// is cut before the items are split at ','.
int CProcessFilter::ParseTerm(const std::string& term) {
    size_t open = term.find('(');
    if (open == std::string::npos || open == 0) return 1;
    std::string cls = term.substr(0, open);
    std::string items = term.substr(open + 1);
    while (!items.empty() && items.back() == ')') items.pop_back();
    return split_pieces(items, ',', [&](const std::string& item) { return AddItem(cls, item); });
}

// A class keeps the place where it was first seen. A repeated item is skipped. Each path here
// returns 0.
int CProcessFilter::AddItem(const std::string& cls, const std::string& item) {
    for (auto& [name, items] : entries_) {
        if (name != cls) continue;
        for (const std::string& i : items)
            if (i == item) return 0;
        items.push_back(item);
        return 0;
    }
    entries_.push_back({cls, {item}});
    return 0;
}

// Only the first entry with this class is searched. A pattern is compared exactly unless the
// filter has wildcards and this pattern holds '*' or '%'. Stored names are upper-case, and the
// exact compare does not fold case.
int CProcessFilter::Match(const std::string& cls, const std::string& item) const {
    for (const auto& [name, items] : entries_) {
        if (name != cls) continue;
        for (const std::string& pattern : items) {
            if (!wildcards_ || pattern.find_first_of("*%") == std::string::npos) {
                if (pattern == item) return 0;
            } else if (str_match_wildcard(item.c_str(), static_cast<int>(item.size()), pattern.c_str(),
                                          static_cast<int>(pattern.size()))) {
                return 0;
            }
        }
        return 2;
    }
    return 1;
}

bool DsiSettings::InNoPrefix(const std::string& cls) const {
    for (const std::string& n : no_prefix)
        if (n == cls) return true;
    return false;
}

// The value may use up to 511 characters plus the terminator. On a nonzero status, *value is
// cleared rather than left with the default.
int32_t dsi_getconfig(const char* name, const char* default_value, std::string* value) {
    char buffer[512] = "";
    int32_t status = qe_getconfig(name, default_value, buffer, sizeof buffer);
    *value = status == 0 ? buffer : "";
    return status;
}

// Example: " corvane, ,x " gives {"CORVANE","X"}. Empty text gives an empty list.
std::vector<std::string> ParseNoPrefixList(const std::string& text) {
    std::vector<std::string> list;
    size_t start = 0;
    for (;;) {
        size_t comma = text.find(',', start);
        std::string piece =
            upper(trim(text.substr(start, comma == std::string::npos ? std::string::npos : comma - start)));
        if (!piece.empty()) list.push_back(piece);
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return list;
}

// Trailing slashes collapse to one. "/opt/q//" gives "/opt/q/", and "///" gives "/". The size
// check keeps a lone "/" from being emptied.
std::string RootWithSlash(const std::string& root) {
    if (root.empty()) return root;
    std::string r = root;
    while (r.size() > 1 && r.back() == '/') r.pop_back();
    if (r != "/") r += '/';
    return r;
}

bool DsiIsTrue(const std::string& text) { return str_is_true(text.c_str()) != 0; }

// '-' is refused only as the first character. "a-b" passes and "-a" fails.
bool IsSafeClassName(const std::string& name) {
    if (name.empty()) return false;
    for (size_t i = 0; i < name.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(name[i]);
        if (std::isalnum(c) || c == '_' || (c == '-' && i > 0)) continue;
        return false;
    }
    return true;
}

// The leading-'.' rule rejects "." and "..", so a node name cannot point at a directory.
bool IsSafeNodeName(const std::string& name) {
    if (name.empty() || name[0] == '.') return false;
    for (char ch : name) {
        unsigned char c = static_cast<unsigned char>(ch);
        if (!(std::isalnum(c) || c == '_' || c == '-' || c == '.')) return false;
    }
    return true;
}

// Example: "host.a_b" gives "host+2Ea+5Fb".
std::string NodeFileName(const std::string& node) {
    std::string name;
    for (char c : node) {
        if (c == '.')
            name += "+2E";
        else if (c == '_')
            name += "+5F";
        else
            name += c;
    }
    return name;
}

namespace {

// One day.
constexpr long long kMaxCommandTimeout = 86400;     // seconds
// 2^40 bytes.
constexpr long long kMaxOutputLimit = 1LL << 40;  // bytes

// A whole positive number within `max`, or `fallback`.
long long positive_or(const std::string& text, long long max, long long fallback) {
    std::string t = trim(text);
    if (t.empty() || t.size() > 18) return fallback;
    long long value = 0;
    for (char c : t) {
        if (c < '0' || c > '9') return fallback;
        value = value * 10 + (c - '0');
    }
    return value > 0 && value <= max ? value : fallback;
}

// A setting that is a whole positive number up to `max` (`what` says of
// what, as the warning tells it). When the lookup gave another value, the
// default is used, with a warning that names the setting and its value; when
// the lookup failed, the default is used as it is.
long long positive_setting(DsiConfigLookup lookup, const char* name, long long max, long long default_value,
                           const std::string& what) {
    std::string v;
    const std::string default_text = std::to_string(default_value);
    // A failed lookup gives the default without a warning.
    if (lookup(name, default_text.c_str(), &v) != 0) return default_value;
    // The fallback 0 marks an invalid value, since valid values are above zero.
    const long long value = positive_or(v, max, 0);
    if (value > 0) return value;
    qe_log('W', 0, "Configuration variable (%s) with the current value (%s) is not a %s, the default (%lld) is used",
           name, v.c_str(), what.c_str(), default_value);
    return default_value;
}

}  // namespace

// The timeout is converted from seconds to milliseconds. At most 86400 * 1000 = 86,400,000, which
// fits in int.
int32_t ReadDsiConfiguration(DsiSettings& s, DsiConfigLookup lookup) {
    std::string v;
    s.command_limits.timeout_ms = static_cast<int>(
        positive_setting(lookup, "QEV_DSI_CMD_TIMEOUT", kMaxCommandTimeout, DsiSettings::kDefaultCommandTimeout,
                         "positive number of seconds up to " + std::to_string(kMaxCommandTimeout)) *
        1000);
    s.command_limits.output_limit = static_cast<size_t>(
        positive_setting(lookup, "QEV_DSI_CMD_OUTPUT_LIMIT", kMaxOutputLimit,
                         static_cast<long long>(DsiSettings::kDefaultOutputLimit),
                         "positive number of bytes up to " + std::to_string(kMaxOutputLimit)));
    // Zero or a value that is no number would start every pass right after
    // the one before.
    s.poll_time = static_cast<int>(positive_setting(lookup, "QEV_DSI_POLL_TIME", INT_MAX, DsiSettings::kDefaultPollTime,
                                                    "positive number of seconds"));
    // The command templates take whatever the lookup leaves. With dsi_getconfig, a failed lookup
    // leaves them empty.
    lookup("QEV_DSI_DSILOG_CMD", "dsilog \"%DSI_LOG_SET%\" %CLASS% -t -s 0 > \"%DSILOG_LOG%\" 2>&1", &s.dsilog_cmd);
    lookup("QEV_DSI_SDLCOMP_CMD", "sdlcomp -maxclass 16 \"%DSI_SPEC_FILE%\" \"%DSI_LOG_SET%\" > \"%SDLCOMP_LOG%\" 2>&1",
           &s.sdlcomp_cmd);
    lookup("QEV_DSI_SDLUTIL_RM_CMD", "sdlutil  \"%DSI_LOG_SET%\" -rm all", &s.sdlutil_rm_cmd);
    // The root is normalized first so that %QEV_ROOT% expands cleanly. For example, "/opt/q" makes
    // the spec file "/opt/q/dat/corvane.spec".
    lookup("QEV_ROOT", "", &v);
    s.root = RootWithSlash(v);
    lookup("QEV_DSI_SPEC_FILE", "%QEV_ROOT%dat/corvane.spec", &s.spec_file);
    s.spec_file = platform::replace_all(s.spec_file, "%QEV_ROOT%", s.root);
    lookup("QEV_DSI_LOGFILE_DIR", "%QEV_ROOT%dsi", &s.logfile_dir);
    s.logfile_dir = platform::replace_all(s.logfile_dir, "%QEV_ROOT%", s.root);
    lookup("QEV_DSI_PERF_DIR", "/opt/corvane/dsi-tools", &s.perf_dir);
    lookup("QEV_DSI_LOCAL_SHOW_PARAM_CMD", "qe -app %APP% %INST% -end show parameters verbose no header no",
           &s.local_show_cmd);
    lookup("QEV_DSI_LOCAL_REPORT_PARAM_CMD", "qe -app %APP% %INST% -end report parameters include all",
           &s.local_report_cmd);
    // collect_local changes only when the lookup succeeds; otherwise it keeps its earlier value.
    if (lookup("QEV_DSI_COLLECT_LOCAL_METRICS", "YES", &v) == 0) s.collect_local = DsiIsTrue(v);
    std::string proxy_mib;
    lookup("/QEV_PROXY_MIB", "", &proxy_mib);
    // Remote collection defaults to YES only when /QEV_PROXY_MIB reads as true.
    if (lookup("QEV_DSI_COLLECT_REMOTE_METRICS", DsiIsTrue(proxy_mib) ? "YES" : "NO", &v) == 0)
        s.collect_remote = DsiIsTrue(v);
    // Matching looks for a substring of the upper-cased value, so "dsilog,spec_file" turns on
    // DSILOG and SPEC_FILE. Switches are only turned on here, never off.
    if (lookup("QEV_DSI_TRACE", "", &v) == 0) {
        std::string names = upper(v);
        for (const TraceTableRow* row = dsi_trace::kTable; row->switch_byte != nullptr; ++row)
            if (names.find(row->name) != std::string::npos) *row->switch_byte = kTraceOn;
    }
    // With the default, CORVANE is the one class in the list.
    lookup("QEV_DSI_NO_PREFIX_MIBS", "CORVANE", &v);
    s.no_prefix = ParseNoPrefixList(v);
    std::string filter;
    int32_t status = lookup("QEV_DSI_PROCESS_FILTER", "", &filter);
    // The filter stays inactive unless the lookup succeeds with a non-empty value and Parse
    // returns 0.
    s.filter.active = false;
    if (status == 0 && !filter.empty()) {
        int rc = s.filter.Parse(filter);
        if (rc == 0) {
            s.filter.active = true;
        } else if (rc == 1) {
            qe_log('W', 0,
                   "Configuration variable (%s) with the current value (%s) does not specify MIB correctly, config "
                   "ignored",
                   "QEV_DSI_PROCESS_FILTER", filter.c_str());
        } else {
            qe_log('W', 0,
                   "Internal parse error when reading configuration variable (%s) with value (%s), config ignored",
                   "QEV_DSI_PROCESS_FILTER", filter.c_str());
        }
    }
    // Only the QEV_DSI_PROCESS_FILTER lookup status reaches the caller; the other lookups'
    // statuses are not reported.
    return status;
}
