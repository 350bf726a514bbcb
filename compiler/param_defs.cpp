/*
 * Checks the values read from parameter-definition files and stores them into ParamDef, FieldDef,
 * CommandDef and ProcDescription records. Each setter takes one keyword's text, reports problems
 * through ParamDiagnostics with the source line and sets the record's valid flag to show whether
 * the value was taken. The check methods then test a finished record as a whole and fill in
 * defaults and derived text. Keyword values are matched by case-insensitive prefix against the
 * name tables, and the matching position is the stored code. Text bound for generated C, Java or
 * command strings is escaped as it is stored. param_set_mode switches the name and title limits
 * between normal and DSI mode and must come before reading.
 */
#include "param_defs.h"

#include <cctype>
#include <climits>
#include <cstring>

#include "drumvelle_common/str_util.h"
#include "report.h"

// The index of a matched entry is what gets stored, so reordering a table changes the stored
// codes.
const std::vector<std::string> kParamTypeNames{"QUANTITY", "NUMBER", "MEAN", "NO_TYPE"};
const std::vector<std::string> kOutputNames{"NONE", "TEXT", "GRAPH", "GAUGE", "BOOLEAN", "STOPLIGHT"};
const std::vector<std::string> kStateNames{"OK", "WARN", "ALARM", "NO_STATE"};
const std::vector<std::string> kTriggerNames{"INSTANT", "AFTER_N", "AFTER_T", "AFTER_X", "NO_ALARM"};
const std::vector<std::string> kStatNames{"MIN", "MAX", "AVE", "SUM", "INT"};
const std::vector<std::string> kFieldTypeNames{"TEXT", "SCALE", "INTEGER", "REAL", "TOGGLE", "ENUM"};
const std::vector<std::string> kCommandTypeNames{"INTERACTIVE", "INTERACTIVE_REPEAT", "CONFIRM", "CONFIRM_REPEAT",
                                                 "DIRECT",      "DIRECT_REPEAT",      "INFOBOX"};
const std::vector<std::string> kExecTypeNames{"OS", "QE"};

namespace {

constexpr size_t kNormalNameMax = 26;
constexpr size_t kNormalTitleMax = 100;
constexpr size_t kDsiMax = 20;  // name and title maximum of OpenView DSI

// Module-wide limits: DSI mode lowers them.
bool g_dsi_mode = false;
// Changed only by param_set_mode.
size_t g_name_max = kNormalNameMax;
size_t g_title_max = kNormalTitleMax;
constexpr size_t kUnitsMax = 30;

bool starts_with_nocase(const std::string& text, const std::string& prefix) {
    // Only the prefix length is compared, so "QUANTITYX" starts with "QUANTITY".
    if (text.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i)
        if (std::toupper(static_cast<unsigned char>(text[i])) != std::toupper(static_cast<unsigned char>(prefix[i])))
            return false;
    return true;
}

// A double quote as backslash and quote, ready for C and Java literals.
std::string escape_quotes(const std::string& text) {
    std::string out;
    for (char c : text) {
        // Backslashes pass unchanged; only the quote gains one.
        if (c == '"') out += '\\';
        out += c;
    }
    return out;
}

// Escaping of command texts: a quote as three backslashes and the quote, a
// backslash as four; '#' dropped when asked.
std::string escape_command_text(const std::string& text, bool drop_hash) {
    std::string out;
    for (char c : text) {
        // The result survives two levels of unescaping: after the first, a quote reads as
        // backslash and quote, and a backslash as two backslashes.
        if (c == '"')
            out += "\\\\\\\"";
        else if (c == '\\')
            out += "\\\\\\\\";
        else if (c == '#' && drop_hash)
            continue;
        else
            out += c;
    }
    return out;
}

// Quote as backslash and quote; '#' dropped when asked.
std::string escape_field_text(const std::string& text, bool drop_hash) {
    std::string out;
    for (char c : text) {
        // The hash is dropped before the quote test, so no escape is left without its character.
        if (c == '#' && drop_hash) continue;
        if (c == '"') out += '\\';
        out += c;
    }
    return out;
}

// An optional sign and digits only, within 32 bits; a lone sign is 0.
bool parse_int32(const std::string& text, int32_t& value) {
    size_t i = 0;
    bool negative = false;
    // Example: "+" alone and the empty string both give 0 and return true; "-12" gives -12.
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    long long v = 0;
    for (; i < text.size(); ++i) {
        if (!std::isdigit(static_cast<unsigned char>(text[i]))) return false;
        v = v * 10 + (text[i] - '0');
        // Stops once the magnitude passes INT_MAX+1, so the long long cannot overflow. INT_MAX+1
        // is let through for -2147483648 and refused below when positive.
        if (v > static_cast<long long>(INT_MAX) + 1) return false;
    }
    if (negative) v = -v;
    if (v > INT_MAX || v < INT_MIN) return false;
    value = static_cast<int32_t>(v);
    return true;
}

}  // namespace

// Example: {A,B,C} gives "A, B and C."; one name gives "A."; no names give ".".
std::string join_value_names(const std::vector<std::string>& names) {
    std::string out;
    for (size_t i = 0; i < names.size(); ++i) {
        if (i > 0) out += i + 1 == names.size() ? " and " : ", ";
        out += names[i];
    }
    return out + ".";
}

// The value only has to begin with a table name, in any case, and the first entry that fits wins.
// Example: "number_x" matches NUMBER, while "NUM" matches nothing.
int match_value(const std::vector<std::string>& names, const std::string& value) {
    if (value.empty()) return -1;
    for (size_t i = 0; i < names.size(); ++i)
        if (starts_with_nocase(value, names[i])) return static_cast<int>(i);
    return -1;
}

// Unlike warning, error does not count; each caller adds to errors itself.
void ParamDiagnostics::error(const std::string& text, int line) const { report_msg(text, kSevError, line); }

void ParamDiagnostics::warning(const std::string& text, int line) {
    report_msg(text, kSevWarning, line);
    ++warnings;
}

// range must be 0, 1 or 2, for B, A1 and A2.
const char* range_prefix(int range) {
    static const char* const kPrefixes[] = {"B", "A1", "A2"};
    return kPrefixes[range];
}

// Byte-wise, case-sensitive order through strcmp.
bool par_name_less(const ParamDef& a, const ParamDef& b) { return std::strcmp(a.name.c_str(), b.name.c_str()) < 0; }

// Parameters ---------------------------------------------------------------

void param_set_mode(int mode) {
    g_dsi_mode = mode == kParamModeDsi;
    g_name_max = g_dsi_mode ? kDsiMax : kNormalNameMax;
    g_title_max = g_dsi_mode ? kDsiMax : kNormalTitleMax;
}

void ParamDef::set_name(const std::string& value, int at, ParamDiagnostics& d, const std::string& facility_in_force) {
    valid = false;
    // DSI mode: an over-long name is only warned about; a character other than a letter, digit or
    // underscore is an error.
    if (g_dsi_mode) {
        if (value.empty()) {
            d.error("Expected paramater name!", at);
            return;
        }
        // Room left after the facility and one separator. Example: facility CPU leaves 20-3-1 = 16
        // characters.
        const long room = static_cast<long>(g_name_max) - static_cast<long>(facility_in_force.size()) - 1;
        if (static_cast<long>(value.size()) > room)
            d.warning("The length of parameter '" + value + "' and the facility name together must not exceed " +
                          std::to_string(g_name_max) + " characters, will truncate...",
                      at);
        for (char c : value)
            if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') {
                d.error(
                    "OpenView DSI requires a parameter name to only contain alphanumeric characters and "
                    "underscores (_)!",
                    at);
                return;
            }
        name = value;
        line = at;
        valid = true;
        return;
    }
    // Normal mode tests the length before emptiness and escapes quotes into the name.
    if (value.size() > g_name_max) {
        d.error(
            "Parameter name '" + value + "' is too long. Max " + std::to_string(g_name_max) + " characters allowed!",
            at);
        return;
    }
    if (value.empty()) {
        d.error("Expected paramater name!", at);
        return;
    }
    name += escape_quotes(value);
    line = at;
    valid = true;
}

void ParamDef::set_type(const std::string& value, ParamDiagnostics& d, int at) {
    const int id = match_value(kParamTypeNames, value);
    // valid reflects only this value; the next setter overwrites it.
    valid = id >= 0;
    if (!valid) {
        d.error("TYPE value " + value + " for parameter " + name +
                    " is not valid. Valid types are: " + join_value_names(kParamTypeNames),
                at);
        return;
    }
    type = id;
}

void ParamDef::set_stats(const std::string& value, ParamDiagnostics& d, int at) {
    int mask = 0;
    std::string token;
    valid = false;
    // Runs one past the end so that the last token is handled as if a comma followed it.
    for (size_t i = 0; i <= value.size(); ++i) {
        if (i < value.size() && value[i] != ',') {
            token += static_cast<char>(std::toupper(static_cast<unsigned char>(value[i])));
            continue;
        }
        token = str_trimmed(token);
        int bit = -1;
        for (size_t k = 0; k < kStatNames.size() && !token.empty(); ++k)
            if (token.compare(0, kStatNames[k].size(), kStatNames[k]) == 0) {
                bit = static_cast<int>(k);
                break;
            }
        if (bit < 0) {
            d.error("ADDITIONAL_STAT value " + token + " for parameter " + name +
                        " is not valid. Valid types are: " + join_value_names(kStatNames),
                    at);
            return;
        }
        // Bit positions follow kStatNames: "MIN,SUM" gives 1|8 = 9.
        mask |= 1 << bit;
        token.clear();
    }
    // The mask is stored only when every token matched; on an error the old mask stays.
    stat_mask = mask;
    valid = true;
}

void ParamDef::set_output(const std::string& value, ParamDiagnostics& d, int at) {
    const int id = match_value(kOutputNames, value);
    valid = id >= 0;
    if (!valid) {
        d.error("Parameter Output " + value + " is not valid. Valid types are: " + join_value_names(kOutputNames), at);
        return;
    }
    output = id;
}

void ParamDef::set_description(const std::string& text, ParamDiagnostics& d, int at) {
    // Skipped when the last setter failed. An empty text is warned about through report_msg, so it
    // does not count in warnings.
    if (!valid) return;
    if (text.empty()) {
        report_msg("No description defined for parameter " + name, kSevWarning, at);
        return;
    }
    description = text;
}

void ParamDef::add_title(const std::string& value, ParamDiagnostics& d, int at) {
    valid = !value.empty();
    if (!valid) {
        d.error("Expected title text!", at);
        return;
    }
    // A too-long title is cut and remembered. check gives the warning later and drops it when a
    // short title was given.
    if (value.size() > g_title_max) title_truncated = true;
    // Appended, so several TITLE lines join into one title, each piece cut on its own.
    title += escape_quotes(value.substr(0, g_title_max));
}

void ParamDef::add_short_title(const std::string& value, ParamDiagnostics& d, int at) {
    valid = false;
    if (value.size() > g_title_max) {
        d.error("Short title '" + value + "' is too long. Max " + std::to_string(g_title_max) + " characters allowed!",
                at);
        return;
    }
    if (value.empty()) {
        d.error("Expected short title text!", at);
        return;
    }
    short_title_given = true;
    short_title += escape_quotes(value);
    valid = true;
}

void ParamDef::add_units(const std::string& value, ParamDiagnostics& d, int at) {
    valid = false;
    if (value.size() > kUnitsMax) {
        d.error("Units " + value + " is too long. Max 30 characters allowed!", at);
        return;
    }
    if (value.empty()) {
        d.error("Expected unit text!", at);
        return;
    }
    units += escape_quotes(value);
    valid = true;
}

void ParamDef::set_threshold(int range, int kind, const std::string& value, ParamDiagnostics& d, int at) {
    // kind 0 to 3 selects MIN, MAX, ALARM_N or ALARM_T.
    static const char* const kKinds[] = {"_MIN", "_MAX", "_ALARM_N", "_ALARM_T"};
    const std::string bare = std::string(range_prefix(range)) + kKinds[kind];
    ParamRange& r = ranges[range];
    valid = false;
    if (value.empty()) {
        d.error("Expected value for " + bare + " for parameter " + name, at);
        return;
    }
    int32_t v = 0;
    if (!parse_int32(value, v)) {
        // Example: "12a" and "99999999999" fail; "-5" gives -5.
        d.error(bare + value + " value for parameter " + name + " is not a valid integer value!", at);
        return;
    }
    switch (kind) {
        case 0:
            r.min = v;
            // Only MIN and MAX mark the range used; alarm counts and times alone do not.
            r.used = r.has_min = true;
            break;
        case 1:
            r.max = v;
            r.used = r.has_max = true;
            break;
        case 2:
            // ALARM_N takes 0 to 999, but check treats 0 as missing for AFTER_N and AFTER_X
            // triggers.
            if (v < 0 || v > 999) {
                d.error(bare + " value for parameter " + name + " must be within the range [0,999]", at);
                return;
            }
            r.alarm_n = v;
            break;
        default:
            if (v < 1 || v > 31536000) {
                d.error(bare + " value for parameter " + name + " must be within the range [1 s, 1 year (31536000 s)]",
                        at);
                return;
            }
            r.alarm_t = v;
            break;
    }
    valid = true;
}

void ParamDef::set_state(int range, const std::string& value, ParamDiagnostics& d, int at) {
    static const char* const kKeywords[] = {"B_STATE:", "A1_STATE:", "A2_STATE"};
    const int id = match_value(kStateNames, value);
    valid = id >= 0;
    if (!valid) {
        d.error(std::string(kKeywords[range]) + " value " + value + " for parameter " + name +
                    " is not valid. Valid types are: " + join_value_names(kStateNames),
                at);
        return;
    }
    // A state alone marks the range used.
    ranges[range].state = id;
    ranges[range].used = true;
}

void ParamDef::set_trigger(int range, const std::string& value, ParamDiagnostics& d, int at) {
    const int id = match_value(kTriggerNames, value);
    valid = id >= 0;
    if (!valid) {
        d.error(std::string(range_prefix(range)) + "_TRIGG_ALARM value " + value + " for parameter " + name +
                    " is not valid. Valid types are: " + join_value_names(kTriggerNames),
                at);
        return;
    }
    ranges[range].trigger = id;
    ranges[range].used = true;
}

bool ParamDef::check(ParamDiagnostics& d) {
    valid = false;
    if (type == kParNoType) {
        d.error("No TYPE specified for parameter " + name, line);
        return false;
    }
    if (title_truncated && !short_title_given)
        d.warning("Title '" + title + "' is too long. Max " + std::to_string(g_title_max) +
                      " characters allowed, will truncate...",
                  line);
    title_truncated = short_title_given = false;
    if (description.empty()) {
        d.error("No DESCRIPTION specified for parameter " + name, line);
        return false;
    }
    for (int i = 0; i < 3; ++i) {
        const std::string r = range_prefix(i);
        // MIN and MAX must come in pairs within each range.
        if (ranges[i].has_min && !ranges[i].has_max) {
            d.error(name + " - " + r + "_MAX must be defined when defining " + r + "_MIN", line);
            return false;
        }
        if (ranges[i].has_max && !ranges[i].has_min) {
            d.error(name + " - " + r + "_MIN must be defined when defining " + r + "_MAX", line);
            return false;
        }
    }
    static const char* const kStateMissing[] = {" - B_STATE must be specified when border ranges are defined!",
                                                " - A1_STATE must be specified when A1 alarm ranges are defined!",
                                                " - A2_STATE must be specified when A2 alarm ranges are defined!"};
    for (int i = 0; i < 3; ++i) {
        ParamRange& rg = ranges[i];
        // A range counts as used once it has MIN, MAX, STATE or TRIGGER.
        if (!rg.used) continue;
        const std::string r = range_prefix(i);
        if (rg.min > rg.max) {
            d.error(name + " - " + r + "_MAX must be greater than " + r + "_MIN", line);
            return false;
        }
        if (rg.state == kStateNone) {
            d.error(name + kStateMissing[i], line);
            return false;
        }
        // NO_ALARM is stored as INSTANT without further tests.
        if (rg.trigger == kTrigNoAlarm) {
            rg.trigger = kTrigInstant;
            continue;
        }
        // AFTER_X needs both a count and a time, and each missing one falls back to INSTANT with a
        // warning. Example: AFTER_X with ALARM_N 3 and no ALARM_T ends as INSTANT at the second
        // test.
        if ((rg.trigger == kTrigAfterN || rg.trigger == kTrigAfterX) && rg.alarm_n < 1) {
            d.warning("Expected value for " + r + "_ALARM_N since " + r +
                          "_TRIGG_ALARM was set to either AFTER_N or AFTER_X, setting " + r +
                          "_TRIGG_ALARM to INSTANT.",
                      line);
            rg.trigger = kTrigInstant;
        }
        if ((rg.trigger == kTrigAfterT || rg.trigger == kTrigAfterX) && rg.alarm_t < 1) {
            d.warning("Expected value for " + r + "_ALARM_T since " + r +
                          "_TRIGG_ALARM was set to either AFTER_T or AFTER_X, setting " + r +
                          "_TRIGG_ALARM to INSTANT.",
                      line);
            rg.trigger = kTrigInstant;
        }
    }
    const ParamRange& b = ranges[kRangeB];
    const ParamRange& a1 = ranges[kRangeA1];
    const ParamRange& a2 = ranges[kRangeA2];
    const char* nesting_error = nullptr;
    // Only the first violation is reported. A1 and A2 must lie within B, and A2 may neither start
    // nor end below A1. Example: B 0..100, A1 20..80, A2 10..90 fails with the A2_MIN message;
    // equal bounds pass.
    if (b.used && a1.used && a1.min < b.min)
        nesting_error = " - A1_MIN must be > than B_MIN";
    else if (b.used && a1.used && a1.max > b.max)
        nesting_error = " - A1_MAX must be < than B_MAX";
    else if (b.used && a2.used && a2.min < b.min)
        nesting_error = " - A2_MIN must be > than B_MIN";
    else if (b.used && a2.used && a2.max > b.max)
        nesting_error = " - A2_MAX must be < than B_MAX";
    else if (a1.used && a2.used && a2.min < a1.min)
        nesting_error = " - A2_MIN must be greater than A1_MIN";
    else if (a1.used && a2.used && a1.max > a2.max)
        nesting_error = " - A2_MAX must be > than A1_MAX";
    if (nesting_error) {
        d.error(name + nesting_error, line);
        return false;
    }
    valid = true;
    return true;
}

// Fields ---------------------------------------------------------------------

void FieldDef::set_name(const std::string& value, int at, ParamDiagnostics& d) {
    valid = !value.empty();
    if (!valid) {
        d.error("Expected command field name", at);
        return;
    }
    // Hashes are removed from the field name.
    name = escape_field_text(value, true);
    line = at;
}

void FieldDef::set_type(const std::string& value, ParamDiagnostics& d, int at) {
    valid = false;
    if (value.empty()) {
        d.error("Expected command field type!", at);
        return;
    }
    // kFieldNone marks a type not yet set, so a second TYPE is refused.
    if (type != kFieldNone) {
        d.error("Duplicate type for field " + name, at);
        return;
    }
    const int id = match_value(kFieldTypeNames, value);
    if (id < 0) {
        d.error(
            "Command field type '" + value + "' is not valid. Valid types are: " + join_value_names(kFieldTypeNames),
            at);
        return;
    }
    type = id;
    valid = true;
}

void FieldDef::set_limits(const std::string& value, ParamDiagnostics& d, int at) {
    valid = false;
    if (value.empty()) {
        d.error("Expected command field limit value(s)!", at);
        return;
    }
    // Both limits come from one LIMITS entry; a second entry is refused even when the first set
    // only one bound.
    if (has_min || has_max) {
        d.error("Duplicate limit value(s) for field " + name, at);
        return;
    }
    // Example: "5," gives min 5 only, ",10" gives max 10 only, "5" gives min only, and "1,2,3" is
    // an error.
    const size_t comma = value.find(',');
    const std::string min_text = value.substr(0, comma);
    const std::string max_text = comma == std::string::npos ? "" : value.substr(comma + 1);
    if (max_text.find(',') != std::string::npos) {
        d.error("A field limit should be specified as [<min>],[<max>]!", at);
        return;
    }
    int32_t v = 0;
    if (!min_text.empty()) {
        if (!parse_int32(min_text, v)) {
            d.error("The field limit min value '" + min_text + "' is not a valid interger number!", at);
            return;
        }
        min = v;
        has_min = true;
    }
    if (!max_text.empty()) {
        if (!parse_int32(max_text, v)) {
            d.error("The field limit max value '" + max_text + "' is not a valid interger number!", at);
            return;
        }
        max = v;
        has_max = true;
    }
    if (has_min && has_max && min > max) {
        d.error("The field limit min value " + std::to_string(min) + " is greater than the max value " +
                    std::to_string(max) + " for field " + name,
                at);
        return;
    }
    valid = true;
}

void FieldDef::set_choices(const std::string& raw, ParamDiagnostics& d, int at) {
    valid = false;
    const std::string value = str_trimmed(raw);
    if (value.empty()) {
        d.error("Expected command field choices!", at);
        return;
    }
    if (!choices.empty()) {
        d.error("Duplicate choices for field " + name, at);
        return;
    }
    // Walks the text one character at a time. Outside a label a comma ends a choice and '&' starts
    // a label that must be quoted. Example: a&"Alpha",b gives choices "a,b" and labels "Alpha#b".
    bool label_mode = false, opened = false, committed = false;
    char previous = ' ';
    std::string current, label;
    auto commit = [&] {
        current = str_trimmed(current);
        committed = true;
        // choices joins names with ',', and choice_labels joins labels, or names where no label
        // was given, with '#'.
        if (!choices.empty()) choices += ',';
        choices += current;
        if (!choice_labels.empty()) choice_labels += '#';
        choice_labels += label.empty() ? current : label;
        current.clear();
        label.clear();
    };
    for (char c : value) {
        if (!label_mode) {
            if (c == ',') {
                if (str_trimmed(current).empty()) {
                    d.error("Expected a command choice name!", at);
                    return;
                }
                commit();
            } else if (c == '&') {
                label_mode = true;
                opened = false;
            } else if (c == '"') {
                d.error("The character '\"' found in choice string '" + current + "' is not allowed!", at);
                return;
            } else if (c == 'n' && previous == '\\') {
                d.error("The '\\n' character sequence is not allowed in a CHOICES: specification!", at);
                return;
            } else if (c == '\\') {
                current += "\\\\";
            } else {
                current += c;
            }
        } else {
            // A quote after a backslash is kept in the label instead of closing it.
            if (c == '"' && previous == '\\') {
                label += c;
            } else if (c == '"') {
                // The first quote opens the label and the second leaves label mode; text after it,
                // up to the next comma, goes to the name.
                if (!opened) {
                    opened = true;
                } else {
                    label_mode = false;
                }
            } else if (c == ',' && !opened) {
                d.error("The text label for choice '" + current + "', defined in field '" + name +
                            "', must be enclosed within quotes (\"\")",
                        at);
                return;
            } else if (c == 'n' && previous == '\\') {
                d.error("The '\\n' character sequence is not allowed in a CHOICES: specification!", at);
                return;
            } else if (c == '\\') {
                label += "\\\\";
            } else {
                label += c;
            }
        }
        previous = c;
    }
    // The last choice has no trailing comma, so it is committed here. An unclosed label is only
    // reported when a name is pending.
    if (!str_trimmed(current).empty()) {
        if (label_mode) {
            d.error("Missing end quoute (\") for choice label '" + str_trimmed(current) + "', defined in field '" +
                        name + "'",
                    at);
            return;
        }
        commit();
    } else if (previous == ',' && !committed) {
        d.error("Expected a command choice name!", at);
        return;
    }
    valid = true;
}

void FieldDef::set_label(const std::string& value, ParamDiagnostics& d, int at) {
    valid = false;
    if (value.size() > 100) {
        d.error("Command field label '" + value + "' is too long. Max 100 characters allowed!", at);
        return;
    }
    if (value.empty()) {
        d.error("Expected command field label!", at);
        return;
    }
    if (!label.empty()) {
        d.error("Duplicate label specification for field " + name, at);
        return;
    }
    // Hashes dropped and quotes and backslashes escaped for two levels of unescaping.
    label = escape_command_text(value, true);
    valid = true;
}

void FieldDef::add_help(const std::string& value, ParamDiagnostics& d, int at) {
    valid = !value.empty();
    if (!valid) {
        d.error("Expected command help field!", at);
        return;
    }
    // Appended, so help lines join into one text.
    help += escape_field_text(value, false);
}

void FieldDef::set_default(const std::string& value, ParamDiagnostics& d, int at) {
    valid = false;
    if (value.empty()) {
        d.error("Expected command field default value!", at);
        return;
    }
    if (has_default) {
        d.error("Duplicate default value for field " + name, at);
        return;
    }
    default_value = escape_field_text(value, true);
    has_default = true;
    valid = true;
}

namespace {

// The unselected value derived from a TOGGLE default, or empty.
std::string toggle_unselected(const std::string& default_part) {
    // Recognizes the pairs YES/NO, Y/N, ON/OFF, TRUE/FALSE and 1/0 in any case, and returns the
    // off value in upper case.
    const std::string u = str_upper(default_part);
    if (u == "YES" || u == "NO") return "NO";
    if (u == "Y" || u == "N") return "N";
    if (u == "ON" || u == "OFF") return "OFF";
    if (u == "TRUE" || u == "FALSE") return "FALSE";
    if (u == "1" || u == "0") return "0";
    return "";
}

std::string toggle_selected(const std::string& unselected) {
    if (unselected == "NO") return "YES";
    if (unselected == "N") return "Y";
    if (unselected == "OFF") return "ON";
    if (unselected == "FALSE") return "TRUE";
    if (unselected == "0") return "1";
    return "";
}

int32_t leading_int(const std::string& text) {
    size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    long long v = 0;
    // Reads the leading sign and digits and ignores the rest, stopping once past INT_MAX and
    // clamping. Example: "42abc" gives 42, and "abc" gives 0.
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])) && v <= INT_MAX; ++i)
        v = v * 10 + (text[i] - '0');
    if (negative) v = -v;
    if (v > INT_MAX) v = INT_MAX;
    if (v < INT_MIN) v = INT_MIN;
    return static_cast<int32_t>(v);
}

}  // namespace

bool FieldDef::check(ParamDiagnostics& d) {
    valid = false;
    if (type == kFieldNone) {
        d.error("No TYPE: specified for field '" + name + "'", line);
        return false;
    }
    if (type == kFieldScale) {
        // A SCALE needs both bounds.
        if (!has_min && !has_max) {
            d.error("LIMITS: must specified for fields of type 'SCALE' for field '" + name + "'", line);
            return false;
        }
        if (!has_min) {
            d.error("The LIMITS: minumum value must specified for field '" + name + "'", line);
            return false;
        }
        if (!has_max) {
            d.error("The LIMITS: maximum value must specified for field '" + name + "'", line);
            return false;
        }
    }
    if ((type == kFieldText || type == kFieldToggle || type == kFieldEnum) && (has_min || has_max)) {
        d.error("The LIMITS: specification can't be used together with fields of type '" + kFieldTypeNames[type] +
                    "' as specified for field '" + name + "'",
                line);
        return false;
    }
    if (type == kFieldEnum) {
        if (choices.empty()) {
            d.error("Missing CHOICES: for field '" + name + "'", line);
            return false;
        }
        int position = 1;
        if (has_default) {
            // Commas on both sides make the match cover a whole choice: default b in "a,b,c" is
            // found as ",b," and never inside "ab".
            const std::string all = "," + choices + ",";
            const size_t at = all.find("," + default_value + ",");
            if (at == std::string::npos) {
                d.error("The default value '" + default_value + "' is not within the choices '" + choices +
                            "' for field '" + name + "'",
                        line);
                return false;
            }
            // Commas before the match give the default's 1-based position.
            for (size_t i = 1; i <= at; ++i)
                if (all[i] == ',') ++position;
        }
        // The default's position leads the labels. Example: choices a,b,c with default c give "3#"
        // before the labels; without a default the position is 1.
        choice_labels = std::to_string(position) + "#" + choice_labels;
    }
    if (has_default && (has_min || has_max)) {
        // Only the leading integer of the default is compared. Example: default "15x" with LIMITS
        // 0,10 fails.
        const int32_t v = leading_int(default_value);
        if (has_min && v < min) {
            d.error("The DEFAULT: value for field '" + name + "' must be greater than the LIMITS: MIN value!", line);
            return false;
        }
        if (has_max && v > max) {
            d.error("The DEFAULT: value for field '" + name + "' must be less than the LIMITS: MAX value!", line);
            return false;
        }
    }
    if (type == kFieldToggle) {
        if (!has_default) {
            // Without a default the toggle is off, with OFF unselected and ON selected.
            default_value = "OFF;OFF,ON";
        } else {
            static const std::string kToggleHelp =
                "The DEFAULT: value for a TOGGLE is specified as: <DEFAULT>;<UNSELECTED>,<SELECTED>, e.g. "
                "'TRUE;FALSE,TRUE'";
            const size_t semi = default_value.find(';');
            // The format is <default>;<unselected>,<selected>, and any missing part is derived
            // from the one before it. Example: "ON" gives OFF and ON, stored as "ON;OFF,ON".
            std::string def = str_trimmed(default_value.substr(0, semi)), unselected, selected;
            if (semi != std::string::npos) {
                const std::string rest = default_value.substr(semi + 1);
                const size_t comma = rest.find(',');
                unselected = str_trimmed(rest.substr(0, comma));
                if (comma != std::string::npos) selected = str_trimmed(rest.substr(comma + 1));
            }
            if (def.empty()) {
                d.error(kToggleHelp, line);
                return false;
            }
            if (unselected.empty()) unselected = toggle_unselected(def);
            if (unselected.empty()) {
                d.error(kToggleHelp, line);
                return false;
            }
            if (selected.empty()) selected = toggle_selected(unselected);
            if (selected.empty()) {
                d.error(kToggleHelp, line);
                return false;
            }
            // The default must equal one of the two values exactly.
            if (def != unselected && def != selected) {
                d.error(kToggleHelp + ". The found default value '" + def + "' is not found in the specified values '" +
                            unselected + "' or '" + selected + "'.",
                        line);
                return false;
            }
            default_value = def + ";" + unselected + "," + selected;
        }
    }
    valid = true;
    return true;
}

// Commands ---------------------------------------------------------------------

void CommandDef::set_name(const std::string& value, int at, ParamDiagnostics& d) {
    valid = false;
    if (value.size() > 30) {
        d.error("Command name " + value + " is too long. Max 30 characters allowed!", at);
        return;
    }
    if (value.empty()) {
        d.error("Expected command name!", at);
        return;
    }
    // Quotes and backslashes are escaped for two levels; hashes are kept.
    name = escape_command_text(value, false);
    line = at;
    valid = true;
}

void CommandDef::set_title(const std::string& value, ParamDiagnostics& d, int at) {
    valid = false;
    if (value.size() > 100) {
        d.error("Command title '" + value + "' is too long. Max 100 characters allowed!", at);
        return;
    }
    if (value.empty()) {
        d.error("Expected command title!", at);
        return;
    }
    if (!title.empty()) {
        d.error("Duplicate command title found for command " + name, at);
        return;
    }
    title = escape_command_text(value, false);
    valid = true;
}

void CommandDef::set_type(const std::string& value, ParamDiagnostics& d, int at) {
    valid = false;
    if (type_given) {
        d.error("Duplicate command type found for command '" + name + "'", at);
        return;
    }
    // The other way round: the first name that begins with the value.
    int id = -1;
    // Example: "INTER" selects INTERACTIVE, and "CONF" selects CONFIRM before CONFIRM_REPEAT,
    // since the first name that begins with the value wins.
    for (size_t i = 0; i < kCommandTypeNames.size() && !value.empty(); ++i)
        if (starts_with_nocase(kCommandTypeNames[i], value)) {
            id = static_cast<int>(i);
            break;
        }
    if (id < 0) {
        d.error("Command type '" + value + "' is not valid. Valid types are: " + join_value_names(kCommandTypeNames),
                at);
        return;
    }
    type = id;
    type_given = true;
    valid = true;
}

void CommandDef::set_exec_type(const std::string& value, ParamDiagnostics& d, int at) {
    valid = false;
    if (exec_type_given) {
        d.error("Duplicate command exec type found for command '" + name + "'", at);
        return;
    }
    const int id = match_value(kExecTypeNames, value);
    if (id < 0) {
        d.error(
            "Command execution type '" + value + "' is not valid. Valid types are: " + join_value_names(kExecTypeNames),
            at);
        return;
    }
    exec_type = id;
    exec_type_given = true;
    valid = true;
}

void CommandDef::set_confirm_label(const std::string& value, ParamDiagnostics& d, int at) {
    valid = false;
    if (value.size() > 100) {
        d.error("Command confirmation label '" + value + "' is too long. Max 100 characters allowed!", at);
        return;
    }
    if (value.empty()) {
        d.error("Expected command confirmation label!", at);
        return;
    }
    if (!confirm_label.empty()) {
        d.error("Duplicate configr label'" + value + "' for command " + name, at);
        return;
    }
    confirm_label = escape_command_text(value, false);
    valid = true;
}

void CommandDef::add_help(const std::string& value, ParamDiagnostics& d, int at) {
    valid = false;
    if (value.size() > 100000) {
        d.error("Command help text is too long. Max 100000 characters allowed!", at);
        return;
    }
    if (value.empty()) {
        d.error("Expected command help text!", at);
        return;
    }
    help += escape_field_text(value, false);
    valid = true;
}

void CommandDef::set_syntax(const std::string& value, ParamDiagnostics& d, int at) {
    valid = false;
    if (value.empty()) {
        d.error("Expected command syntax!", at);
        return;
    }
    if (!syntax.empty()) {
        d.error("Duplicate command syntax found for command " + name, at);
        return;
    }
    syntax = escape_command_text(value, false);
    valid = true;
}

bool CommandDef::check(ParamDiagnostics& d) {
    valid = false;
    if (syntax.empty()) {
        d.error("No SYNTAX: specified for command " + name, line);
        return false;
    }
    // Fields belong only to interactive commands.
    if (!fields.empty() && type != kCmdInteractive && type != kCmdInteractiveRepeat) {
        d.error("Only commands of type INTERACTIVE or INTERACTIVE_REPEAT can have dynamic fields!", line);
        return false;
    }
    if ((type == kCmdConfirm || type == kCmdConfirmRepeat) && confirm_label.empty()) {
        d.error("Command '" + name + "' that is of type CONFIRM or CONFIRM_REPEAT must have CONFIRM_LABEL: specified!",
                line);
        return false;
    }
    std::string placeholder;
    bool inside = false;
    // Each <name> in the syntax must be a field unless it ends in "()", and a match marks that
    // field as used.
    auto look_up = [&]() -> bool {
        if (placeholder.empty()) return true;
        const std::string found = placeholder;
        placeholder.clear();
        if (found.size() >= 2 && found.compare(found.size() - 2, 2, "()") == 0) return true;
        for (FieldDef& f : fields)
            if (f.name == found) {
                f.in_syntax = true;
                return true;
            }
        d.error("Missing field definition for field '" + found + "' specified for command '" + name + "'", line);
        return false;
    };
    // A '<' restarts the placeholder even inside another one; a '>' outside a placeholder is plain
    // text.
    for (char c : syntax) {
        if (c == '<') {
            placeholder.clear();
            inside = true;
        } else if (c == '>' && inside) {
            inside = false;
            if (!look_up()) return false;
        } else if (inside) {
            placeholder += c;
        }
    }
    // label_width becomes the longest field label, and at least 10.
    label_width = 10;
    // Every field must appear in the syntax.
    for (const FieldDef& f : fields) {
        if (!f.in_syntax) {
            d.error("The field description '" + f.name + "' specified for command '" + name +
                        "' is not included in the command syntax: '" + syntax + "'!",
                    line);
            return false;
        }
        label_width = std::max(label_width, static_cast<int>(f.label.size()));
    }
    valid = true;
    return true;
}

// Process description -------------------------------------------------------------

void ProcDescription::set(const std::string& value, int at, bool repeat_allowed, ParamDiagnostics& d) {
    valid = false;
    if (value.empty()) {
        d.error("Expected process description text!", at);
        return;
    }
    // With repeat_allowed a later line replaces the stored text instead of failing.
    if (!text.empty() && !repeat_allowed) {
        d.error("Found duplicate process description!", at);
        return;
    }
    line = at;
    const std::string lead = str_trimmed(value);
    // The trimmed text decides: a leading <HTML>, in any case, marks HTML, while the text is
    // stored untrimmed.
    html = lead.size() >= 6 && starts_with_nocase(lead, "<HTML>");
    text = value;
    valid = true;
}
