// Trace switch table and its operator commands.
#include "drumvelle_common/module_trace_table.h"

#include "drumvelle_common/str_util.h"
#include "platform/environment.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

bool is_trace_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\n'; }

}  // namespace

// When the named environment variable is set, its value is taken as a name list to switch on, and
// the report is printed to standard output.
ModuleTraceTable::ModuleTraceTable(const TraceTableRow* table, const char* env_var) : table_(table) {
    if (env_var == nullptr || *env_var == '\0') return;
    const std::optional<std::string> value = platform::env_get(env_var);
    if (!value) return;
    std::string report = Set(value->c_str(), true);
    std::fputs(report.c_str(), stdout);
    std::fflush(stdout);
}

// Every blank is removed from the whole text first, so " a , b " is handled as "a,b".
std::string ModuleTraceTable::Set(const std::string& given, bool on) {
    std::string names;
    names.reserve(given.size());
    for (char c : given)
        if (!is_trace_blank(c)) names.push_back(c);

    // ALL is replaced by a comma-terminated list of every row's name. Switching on leaves out rows
    // whose in_all is 0, while clearing includes them.
    if (str_prefix_nocase("ALL", names.c_str())) {
        names.clear();
        // The table ends at the first row with a null switch_byte; a null table has no rows.
        for (const TraceTableRow* row = table_; row != nullptr && row->switch_byte != nullptr; ++row) {
            if (on && row->in_all == 0) continue;
            names += row->name;
            names += ',';
        }
    }

    std::string report;
    size_t pos = 0;
    while (pos < names.size()) {
        size_t comma = names.find(',', pos);
        std::string name = names.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
        // An empty name ends the processing, so "a,,b" handles only "a". The trailing comma left
        // by ALL just ends the loop.
        if (name.empty()) break;
        pos = comma == std::string::npos ? names.size() : comma + 1;

        const TraceTableRow* found = nullptr;
        // The first row in table order that matches the name wins.
        for (const TraceTableRow* row = table_; row != nullptr && row->switch_byte != nullptr; ++row) {
            if (str_prefix_nocase(row->name, name.c_str())) {
                found = row;
                break;
            }
        }
        if (found == nullptr) {
            // An unknown name is reported, and the remaining names are still processed.
            report += "Warning: Failed to lookup trace for " + name + "\n";
        } else if (on) {
            *found->switch_byte = kTraceOn;
            report += std::string("Enabling trace for ") + found->name + "\n";
        } else {
            *found->switch_byte = kTraceOff;
            report += std::string("Disabling trace for ") + found->name + "\n";
        }
    }
    return report;
}

std::string ModuleTraceTable::Command(const std::string& text) {
    // The command word runs up to the first blank, and everything after that one blank is passed
    // to Set as the name list.
    size_t blank = text.find(' ');
    std::string word = text.substr(0, blank);
    std::string rest = blank == std::string::npos ? std::string() : text.substr(blank + 1);

    // Command words are compared without regard to case.
    if (str_equal_nocase(word.c_str(), "SHOW")) {
        std::string answer = "Available module traces:\n";
        for (const TraceTableRow* row = table_; row != nullptr && row->switch_byte != nullptr; ++row) {
            answer += *row->switch_byte == kTraceOn ? " On:  " : " Off: ";
            answer += std::string(row->name) + " - " + row->description + "\n";
            if (row->in_all == 0) answer += "      (not included if specifying 'ALL')\n";
        }
        return answer;
    }
    if (str_equal_nocase(word.c_str(), "SET")) return Set(rest, true);
    if (str_equal_nocase(word.c_str(), "CLEAR")) return Set(rest, false);
    // Any other word, including an empty text, returns the usage text.
    return "Available tracing commands: \n"
           " SHOW                     - Lists all possible traces\n"
           " SET <trace>[, <trace>]   - Sets one or several traces\n"
           " CLEAR <trace>[, <trace>] - Clears one or several traces\n"
           "   Both SET and CLEAR accepts ALL as argument.";
}
