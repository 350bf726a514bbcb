/*
 * Keeps the run's table of subsystems with their message base numbers, and turns each message
 * definition into a signed message number. load_base_numbers fills the table from the option text
 * or from the environment before any file is read. check_base_number then adds or checks the base
 * that a file names on its SUBSYSTEM line. get_msg_number draws numbers from a subsystem's
 * counters. Lookups go by name through find_sub_index, and the first entry with a matching name
 * wins.
 */
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <iostream>

#include "drumvelle_common/str_util.h"
#include "msg_state.h"
#include "platform/environment.h"
#include "qe_sub_info.h"
#include "qev_settings.h"
#include "report.h"

namespace {
// Every function here shares this table, and sub_table hands it out. load_base_numbers clears it,
// so indexes taken earlier do not survive a reload.
std::vector<qe_sub_info> g_table;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Adds a subsystem with its message base number to the table.
void add_base(const std::string& name, int32_t base) {
    qe_sub_info e;
    e.name = name;
    e.base = base;
    g_table.push_back(std::move(e));
}
}  // namespace

std::vector<qe_sub_info>& sub_table() { return g_table; }

bool load_base_numbers(const std::string& base_text) {
    MessageCompilerState& st = msg_state();
    const std::string& var = qev_settings().base_number_variable;
    // Each call starts from an empty table. A name given twice is stored twice, and lookups then
    // find the first one.
    g_table.clear();
    std::string text = base_text;
    if (text.empty()) {
        const std::string env = platform::env_get_or(var.c_str(), "");
        if (!env.empty()) {
            text = env;
            report_msg("Using message base numbers specified in environment variable " + var, kSevWarning, -1);
            ++st.warnings;
        }
    }
    // With no text from either source, the table gets one default entry and the call succeeds.
    if (text.empty()) {
        g_table.emplace_back();
        return true;
    }
    // Quotes, blanks and tabs are stripped from both ends only. For example,
    // "\"ABC:5000;XYZ:10000\"" becomes ABC:5000;XYZ:10000.
    const char* trim = "\" \t";
    const size_t b = text.find_first_not_of(trim);
    if (b == std::string::npos) {
        text.clear();
    } else {
        text = text.substr(b, text.find_last_not_of(trim) - b + 1);
    }
    const std::string& word = st.subsystem_word;
    std::string name, value;
    bool in_value = false;
    // Stores the pair collected so far. It is called at each ';' and once at the end, so a
    // trailing ';' leaves an empty name and fails the whole text.
    auto store = [&]() {
        if (name.empty()) {
            report_msg("Invalid " + word + " message base number specification - empty " + word + " specification!",
                       kSevError, -1);
            return false;
        }
        name = str_upper(name);
        if (value.empty()) {
            report_msg("Invalid message base number for " + word + " " + name, kSevError, -1);
            return false;
        }
        if (value.find_first_not_of("0123456789") != std::string::npos) {
            report_msg("Message base for " + word + " " + name +
                           ", must only contain numerical values, now specified as " + value,
                       kSevError, -1);
            return false;
        }
        // Accumulation stops once the value passes INT32_MAX, so the int64_t never overflows
        // however many digits follow.
        int64_t base = 0;
        for (char c : value) {
            base = base * 10 + (c - '0');
            if (base > INT32_MAX) break;
        }
        if (base > INT32_MAX) {
            report_msg("Message base for " + word + " " + name + ", must be > 0", kSevError, -1);
            return false;
        }
        add_base(name, static_cast<int32_t>(base));
        name.clear();
        value.clear();
        in_value = false;
        return true;
    };
    // The first ':' of a pair switches to the value; a later ':' lands in the value and then fails
    // the digit check. For example, "abc:5000;xyz:10000" stores ABC with 5000 and XYZ with 10000.
    for (char c : text) {
        if (c == ':' && !in_value) {
            in_value = true;
        } else if (c == ';') {
            if (!store()) return false;
        } else if (in_value) {
            value += c;
        } else {
            name += c;
        }
    }
    return store();
}

// Looks at the text after a SUBSYSTEM/MODULE identifier. Without any digit it returns true and
// leaves the table alone. Text before the first digit is skipped when it ends in a blank, so "base
// 5000" yields 5000.
bool check_base_number(const std::string& rest, const std::string& name, const std::string& file_name, int line) {
    MessageCompilerState& st = msg_state();
    size_t i = 0;
    while (i < rest.size() && !is_digit(rest[i])) ++i;
    if (i == rest.size()) return true;
    // The base is a word of digits: a sign before it ("-5000") or other
    // characters in it ("5x00") would number the messages from another base.
    size_t end = i;
    int64_t base = 0;
    // Digits past INT32_MAX are still walked to find the end of the word, but they no longer
    // change the value.
    for (; end < rest.size() && is_digit(rest[end]); ++end)
        if (base <= INT32_MAX) base = base * 10 + (rest[end] - '0');
    const bool word_start = i == 0 || rest[i - 1] == ' ' || rest[i - 1] == '\t';
    const bool word_end = end == rest.size() || rest[end] == ' ' || rest[end] == '\t';
    const std::string& word = st.subsystem_word;
    if (!word_start || !word_end || base > INT32_MAX) {
        // Widens the span to the whole blank-delimited word, so the message shows '5x00' rather
        // than only '5'.
        size_t b = i, e = end;
        while (b > 0 && rest[b - 1] != ' ' && rest[b - 1] != '\t') --b;
        while (e < rest.size() && rest[e] != ' ' && rest[e] != '\t') ++e;
        report_at("Invalid message base '" + rest.substr(b, e - b) + "' for " + word + " " + name +
                      ": a base is a number from 0 to " + std::to_string(INT32_MAX) + "!",
                  kSevError, file_name, line);
        return false;
    }
    // A base already in the table wins over the file's. A differing value is only warned about and
    // is never stored.
    const int idx = find_sub_index(name);
    if (idx < 0) {
        add_base(name, static_cast<int32_t>(base));
        report_msg("Using the message base " + std::to_string(base) + " for " + word + " " + name +
                       " as specified in file: '" + file_name + "'!",
                   kSevInfo, -1);
    } else if (g_table[idx].base != base) {
        report_msg("The message base " + std::to_string(base) + " for " + word + " " + name + ", specified in file: '" +
                       file_name +
                       "', differs from earlier base number definitions! Will use the previous "
                       "value " +
                       std::to_string(g_table[idx].base) + " as message base for this " + word + "!",
                   kSevWarning, -1);
    }
    return true;
}

// Linear scan that returns the first entry with exactly this name (case-sensitive), or -1.
int find_sub_index(const std::string& name) {
    for (size_t i = 0; i < g_table.size(); ++i)
        if (g_table[i].name == name) return static_cast<int>(i);
    return -1;
}

// Parsed bases are never negative, so -1 cannot be mistaken for a real base.
int32_t find_sub_base(const std::string& name) {
    const int idx = find_sub_index(name);
    return idx < 0 ? -1 : g_table[idx].base;
}

// The candidate is counter + base + offset, and the severity picks its parity and sign:
// information is positive odd, warning is negative odd, error is negative even. When the candidate
// has the wrong parity, the next number is used and the counter moves by 2, so the counter always
// ends past the number given. Example with base 5000, offset 0 and counter 0: information gives
// 5001 (counter 2), then error gives -5002 (counter 3), then warning gives -5003 (counter 4).
int32_t get_msg_number(int64_t offset, int32_t& counter, int index, int32_t base, int severity,
                       const std::string& file_name, int line) {
    // at() throws std::out_of_range for an index outside the table.
    qe_sub_info& e = g_table.at(static_cast<size_t>(index));
    const int64_t n = static_cast<int64_t>(counter) + base + offset;
    int64_t number = n;
    int step = 1;
    // Any severity other than 1 or 2 is counted and numbered as an error.
    switch (severity) {
        case 1:
            ++e.info_count;
            if (n % 2 == 0) {
                number = n + 1;
                step = 2;
            }
            break;
        case 2:
            ++e.warning_count;
            number = (n % 2 != 0) ? -n : -(n + 1);
            if (n % 2 == 0) step = 2;
            break;
        default:
            ++e.error_count;
            number = (n % 2 == 0) ? -n : -(n + 1);
            if (n % 2 != 0) step = 2;
            break;
    }
    counter += step;
    const int64_t magnitude = number < 0 ? -number : number;
    // A magnitude at or past base + kSubsystemRange, or past INT32_MAX, is fatal: the run ends at
    // once with exit status 1. The severity count has already been raised by then.
    if (magnitude >= static_cast<int64_t>(base) + kSubsystemRange || magnitude > INT32_MAX) {
        report_at("Message number " + std::to_string(number) + " out of range for " + msg_state().subsystem_word,
                  kSevError, file_name, line);
        std::exit(1);
    }
    return static_cast<int32_t>(number);
}
