/*
 * Reads parameter-definition files into ParamRecords. read_pmf_file loads the whole file under a
 * size limit and scans its head for APPLICATION: until a SUBSYSTEM: or MODULE: line. It then hands
 * the same stream and line count to a BodyReader, which keeps the open PARAMETER:, COMMAND: or
 * FIELD: record and fills it through the ParamDef, CommandDef and FieldDef keyword handlers. Each
 * opening keyword commits the block before it, and the last block is committed at the end of the
 * stream. ParamRunState is shared across files: its ok flag ends reading at the first error, and
 * because ParamDiagnostics::error() does not count, every failing path here also increments
 * diag.errors.
 */
#include "param_reader.h"

#include <cctype>
#include <cstdint>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "drumvelle_common/str_util.h"
#include "platform/file_io.h"
#include "qev_settings.h"
#include "report.h"

namespace {

// Longest quoted description text, in characters; once the joined text passes it after a line,
// reading the text stops with a warning and the text is refused.
constexpr size_t kMaxQuotedText = 10000;

// The block whose record keywords fill; kBlockNone until the first opening keyword.
enum Block : int { kBlockNone = 0, kBlockParameter, kBlockCommand, kBlockField };

// Keywords of the three block tables, in search order. Index 0 opens the block.
const char* const kParameterKeywords[] = {
    "PARAMETER:", "TYPE:",     "ADDITIONAL_STAT:", "OUTPUT:",         "DESCRIPTION:",   "TITLE:",      "SHORT_TITLE:",
    "UNITS:",     "B_MIN:",    "B_MAX:",           "B_STATE:",        "B_TRIGG_ALARM:", "B_ALARM_N:",  "B_ALARM_T:",
    "A1_MIN:",    "A1_MAX:",   "A1_STATE:",        "A1_TRIGG_ALARM:", "A1_ALARM_N:",    "A1_ALARM_T:", "A2_MIN:",
    "A2_MAX:",    "A2_STATE:", "A2_TRIGG_ALARM:",  "A2_ALARM_N:",     "A2_ALARM_T:"};
// "TYPE:" appears in all three tables; because a non-opening keyword is taken only while its own
// block is open, TYPE: goes to whichever block is open.
const char* const kCommandKeywords[] = {
    "COMMAND:", "TITLE:", "TYPE:", "EXEC_TYPE:", "CONFIRM_LABEL:", "HELP_CMD:", "SYNTAX:"};
const char* const kFieldKeywords[] = {"FIELD:", "TYPE:", "LIMITS:", "CHOICES:", "LABEL:", "HELP_FIELD:", "DEFAULT:"};

// The keyword's colon takes part in the match, so "TYPE:" does not match "TYPES:"; "type: x"
// matches because both sides are upper-cased.
bool begins_with_nocase(const std::string& line, const char* keyword) {
    size_t i = 0;
    for (; keyword[i]; ++i)
        if (i >= line.size() ||
            std::toupper(static_cast<unsigned char>(line[i])) != std::toupper(static_cast<unsigned char>(keyword[i])))
            return false;
    return true;
}

// Only leading blanks go; the value text after a keyword is trimmed separately by str_trimmed.
std::string trim_left(const std::string& text) {
    size_t i = 0;
    while (i < text.size() && str_is_space(static_cast<unsigned char>(text[i]))) ++i;
    return text.substr(i);
}

// Returns the index of the first table entry that starts the line. Handlers depend on that index,
// so the tables' order must not change.
template <size_t N>
int find_keyword(const char* const (&table)[N], const std::string& line) {
    for (size_t i = 0; i < N; ++i)
        if (begins_with_nocase(line, table[i])) return static_cast<int>(i);
    return -1;
}

// An error about a line of the file being read, named with its file when
// there is one.
void error_at(const ParamRunState& st, const std::string& text, int line) {
    // Neither branch counts the error; the caller increments diag.errors.
    if (st.file_name.empty())
        st.diag.error(text, line);
    else
        report_at(text, kSevError, st.file_name, line);
}

// The next line of the stream, counted in line_no, its line end dropped.
// False at the end of the stream, or after a line over the limit or with a
// control character (an error, counted, the run failed).
bool read_checked_line(std::istream& in, std::string& line, int& line_no, ParamRunState& st) {
    if (!std::getline(in, line)) return false;
    ++line_no;
    // The line number is recorded before the checks, so it is already current when an overlong or
    // bad line is reported.
    set_current_line(line_no);
    // Drops a CR left by CRLF line ends, so such files count lines and length the same way; the
    // limit applies after it is gone.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.size() > kPmfMaxLine) {
        st.diag.error(
            "Line " + std::to_string(line_no) + " is longer than " + std::to_string(kPmfMaxLine) + " characters!", -1);
    } else if (const int c = control_character_in(line); c >= 0) {
        error_at(st, control_character_text(c), line_no);
    } else {
        return true;
    }
    // Both error branches land here, because the reports above do not count themselves.
    ++st.diag.errors;
    st.ok = false;
    return false;
}

// Example: plural(1, "command") is "1 command"; plural(0, "command") is "0 commands".
std::string plural(int n, const char* word) { return std::to_string(n) + " " + word + (n == 1 ? "" : "s"); }

// Reads the body of one file. It holds one record of each kind until its block is committed. line_
// continues the numbering of the head scan, and one instance lives for one body.
class BodyReader {
  public:
    BodyReader(std::istream& in, int line, ParamRunState& state, ParamRecords& records)
        : in_(in), line_(line), st_(state), rec_(records) {}

    void run();

  private:
    // The next line of the stream, counted; false at its end or after a
    // line over the limit (reported as an error).
    bool next_line(std::string& line);
    // Reporting is left to the caller; once ok is cleared, the loop in run() stops.
    void fail() {
        ++st_.diag.errors;
        st_.ok = false;
    }
    void commit_block(int kind, int next_kind, bool at_end);
    // Gives the parameter its help ids, the next five numbers from the help
    // base; false (reported, the run failed) when they would pass INT32_MAX.
    bool take_help_ids();
    void commit_command();
    bool check_facility(const std::string& value, int line);
    bool check_param_class(const std::string& value, int line);
    // Completes a quoted text; false when it cannot be completed (reported).
    // start_line: the line of its keyword.
    bool read_quoted_text(std::string& text, bool process_form, const std::string& name, int start_line);
    bool handle_parameter(int id, const std::string& value, int line);
    bool handle_command(int id, const std::string& value, int line);
    bool handle_field(int id, const std::string& value, int line);

    std::istream& in_;
    int line_;
    ParamRunState& st_;
    ParamRecords& rec_;
    // Set by each opening keyword; commit_block reads it to know which record to close.
    int block_ = kBlockNone;
    ParamDef par_;
    CommandDef cmd_;
    FieldDef field_;
    // The class in force and the one before it. A record whose line lies after class_line_ gets
    // param_class_, otherwise previous_class_, so a record begun before a PARAM_CLASS: line but
    // committed after it keeps the earlier class.
    std::string param_class_, previous_class_;
    int class_line_ = -1;
    // Counts of committed records, used only in the summary message.
    int parameters_ = 0, commands_ = 0, descriptions_ = 0;
};

// Also advances line_, which handlers use after a description has consumed further lines.
bool BodyReader::next_line(std::string& line) { return read_checked_line(in_, line, line_, st_); }

// Splits the value into a name, then separators (blank , . : ;), then digits. Example: "DBSRV,
// 1234" gives the name DBSRV and the number 1234.
bool BodyReader::check_facility(const std::string& value, int line) {
    size_t i = 0;
    while (i < value.size() && (std::isalnum(static_cast<unsigned char>(value[i])) || value[i] == '_')) ++i;
    const std::string name = value.substr(0, i);
    while (i < value.size() &&
           (value[i] == ' ' || value[i] == ',' || value[i] == '.' || value[i] == ':' || value[i] == ';'))
        ++i;
    size_t digits = i;
    while (digits < value.size() && std::isdigit(static_cast<unsigned char>(value[digits])) && digits - i < 9) ++digits;
    // The number is stored even outside DSI mode; with no digits the previous number stays.
    if (digits > i) st_.dsi_class_number = std::stoi(value.substr(i, digits - i));
    // The name rules apply only in DSI mode and only when the class name was not given on the
    // command line.
    if (st_.dsi_mode && !st_.class_name_on_command_line) {
        if (name.size() > 26) {
            st_.diag.error("Facility name '" + name + "' is too long. Max 26 characters allowed!", line);
            return false;
        }
        if (name.empty()) {
            st_.diag.error("Expected facility name!", line);
            return false;
        }
        if (!std::isalpha(static_cast<unsigned char>(name[0]))) {
            st_.diag.error("OpenView DSI requires a name to begin with an alphabetic character!", line);
            return false;
        }
    }
    if (st_.dsi_mode && !st_.class_id_on_command_line) {
        // Unlike the capped read above, this counts every digit, so "X 1234567" fails here with
        // seven digits.
        size_t all_digits = i;
        while (all_digits < value.size() && std::isdigit(static_cast<unsigned char>(value[all_digits]))) ++all_digits;
        if (all_digits == i) {
            st_.diag.error(
                "The OpenView DSI integration requires that a numeric value is specified in the FACILITY definition "
                "or via the -class_id switch",
                line);
            return false;
        }
        if (all_digits - i > 6) {
            st_.diag.error(
                "Facility numerical value '" + value.substr(i, all_digits - i) + "' is too long. Max 6 digits allowed!",
                line);
            return false;
        }
    }
    // Outside DSI mode any value is taken, even one without a name, which leaves the facility
    // empty.
    st_.facility = name;
    st_.facility_line_seen = !name.empty();
    return true;
}

bool BodyReader::check_param_class(const std::string& value, int line) {
    // Length is tested before emptiness. The caller has already upper-cased the value.
    if (value.size() > 30) {
        st_.diag.error("PARAM_CLASS name '" + value + "' is too long. Max 30 characters allowed!", line);
        return false;
    }
    if (value.empty()) {
        st_.diag.error("Expected PARAM CLASS name!", line);
        return false;
    }
    for (char c : value)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') {
            st_.diag.error("The class name can only contain alphanumeric characters and underscores (_)!", line);
            return false;
        }
    return true;
}

// count holds the unquoted double quotes seen so far; a quote after a backslash is not counted.
// With exactly two on the keyword line, the text is complete without reading further.
bool BodyReader::read_quoted_text(std::string& text, bool process_form, const std::string& name, int start_line) {
    auto count_quotes = [](const std::string& t) {
        int n = 0;
        for (size_t i = 0; i < t.size(); ++i)
            if (t[i] == '"' && (i == 0 || t[i - 1] != '\\')) ++n;
        return n;
    };
    auto strip_quotes = [](std::string& t) {
        while (!t.empty() && t.front() == '"') t.erase(0, 1);
        while (!t.empty() && t.back() == '"') t.pop_back();
    };
    // The text ends only when the count is exactly two after a whole line; a count that passes two
    // reads on to the end of the stream.
    int count = count_quotes(text);
    if (count == 2) {
        if (process_form) strip_quotes(text);
        return true;
    }
    // A process description keeps its line breaks, while a parameter description is joined into
    // one line with blanks.
    const char separator = process_form ? '\n' : ' ';
    // The keyword line's own text is kept; when it opened the quotes, the
    // next line is separated from it like every further line.
    if (count == 1 && text.size() > 1) text += separator;
    std::string line;
    while (next_line(line)) {
        // Until the opening quote is seen, blank and '!' comment lines are skipped, and the
        // characters before the quote are not kept.
        if (count == 0) {
            line = trim_left(line);
            if (line.empty() || line[0] == '!') continue;
        }
        for (size_t i = 0; i < line.size(); ++i) {
            const char c = line[i];
            // Quotes on continuation lines are counted but not copied, so only a quote on the
            // keyword line itself stays in the text.
            if (c == '"' && (i == 0 || line[i - 1] != '\\')) {
                ++count;
                continue;
            }
            if (count > 0) text += c;
        }
        if (count == 2) {
            if (process_form) strip_quotes(text);
            return true;
        }
        // Going over the limit is only a warning here; the caller turns the false result into a
        // failed record.
        if (text.size() > kMaxQuotedText) {
            if (process_form)
                report_msg("The process description text is too long! A maximum of 10000 are allowed", kSevWarning,
                           line_);
            else
                report_msg(
                    "The description text for parameter " + name + " is too long!\n    A maximum of 10000 are allowed",
                    kSevWarning, line_);
            return false;
        }
        if (count > 0) text += separator;
    }
    if (!st_.ok) return false;  // a line over the limit, already reported
    if (process_form)
        error_at(st_,
                 "Unable to retrieve process description text! The description text must be enclosed between quotes "
                 "(\"\").",
                 start_line);
    else
        error_at(st_,
                 "Unable to retrieve description text for parameter " + name +
                     ". A description text must be enclosed between quotes (\"\").",
                 start_line);
    return false;
}

// The command is committed whether or not it has fields, and cmd_ is reset in both cases so the
// next COMMAND: starts empty.
void BodyReader::commit_command() {
    if (!cmd_.check(st_.diag)) {
        st_.ok = false;
        ++st_.diag.errors;
    } else {
        cmd_.param_class = cmd_.line > class_line_ ? param_class_ : previous_class_;
        rec_.commands.push_back(cmd_);
        ++commands_;
    }
    cmd_ = CommandDef();
}

// Example: with help_base 1000 the parameter gets help_id 1000 and help_base becomes 1005. The
// guard keeps the addition from overflowing int32_t.
bool BodyReader::take_help_ids() {
    constexpr int32_t kHelpIdsPerParameter = 5;
    if (st_.help_base > INT32_MAX - kHelpIdsPerParameter) {
        error_at(st_, "The help ids of parameter " + par_.name + " would pass the highest help id " +
                          std::to_string(INT32_MAX) + "!",
                 par_.line);
        fail();
        return false;
    }
    par_.help_id = st_.help_base;
    st_.help_base += kHelpIdsPerParameter;
    return true;
}

// kind is the block being closed, next_kind the block being opened, and at_end marks the end of
// the body.
void BodyReader::commit_block(int kind, int next_kind, bool at_end) {
    switch (kind) {
        case kBlockParameter:
            // A parameter without a name is refused even when its own checks pass.
            if (!par_.check(st_.diag) || par_.name.empty()) {
                fail();
            } else {
                // Help ids are handed out only when a help base was set (help_base >= 0).
                if (st_.help_base >= 0 && !take_help_ids()) {
                    par_ = ParamDef();
                    break;
                }
                par_.param_class = par_.line > class_line_ ? param_class_ : previous_class_;
                // Facility and file are stamped at commit time, so a FACILITY: line inside a
                // parameter's block applies to that parameter.
                par_.facility = st_.facility;
                par_.file = st_.file_name;
                rec_.parameters.push_back(par_);
                ++parameters_;
            }
            par_ = ParamDef();
            break;
        case kBlockCommand:
            commit_command();
            break;
        case kBlockField: {
            if (!field_.check(st_.diag)) {
                fail();
            } else {
                // Field names are compared exactly, with letter case counting.
                bool duplicate = false;
                for (const FieldDef& f : cmd_.fields) duplicate = duplicate || f.name == field_.name;
                if (duplicate) {
                    st_.diag.error("Found duplicate field '" + field_.name + "' for command '" + cmd_.name + "'",
                                   field_.line);
                    fail();
                } else if (static_cast<int>(cmd_.fields.size()) >= CommandDef::kMaxFields) {
                    st_.diag.error(
                        "Command '" + cmd_.name + "' has too many dynamic fields, max 10 fields are allowed!",
                        cmd_.line);
                    fail();
                } else {
                    cmd_.fields.push_back(field_);
                }
            }
            // Fields stay in cmd_ until a PARAMETER:, COMMAND: or the end of the body closes the
            // command; a further FIELD: keeps it open.
            if (st_.ok && (next_kind == kBlockParameter || next_kind == kBlockCommand || at_end)) commit_command();
            field_ = FieldDef();
            break;
        }
        default:
            break;
    }
}

bool BodyReader::handle_parameter(int id, const std::string& value, int line) {
    ParamDiagnostics& d = st_.diag;
    switch (id) {
        case 0:
            par_.set_name(value, line, d, st_.facility);
            break;
        case 1:
            par_.set_type(value, d, line);
            break;
        case 2:
            par_.set_stats(value, d, line);
            break;
        case 3:
            par_.set_output(value, d, line);
            break;
        // The description may span lines, so read_quoted_text consumes them from the stream and
        // line_ moves past them.
        case 4: {
            std::string text = value;
            if (!read_quoted_text(text, false, par_.name, line)) {
                par_.valid = false;
                break;
            }
            par_.set_description(text, d, line);
            break;
        }
        case 5:
            par_.add_title(value, d, line);
            break;
        case 6:
            par_.add_short_title(value, d, line);
            break;
        case 7:
            par_.add_units(value, d, line);
            break;
        default: {
            // Six keywords per range: MIN, MAX, STATE, TRIGG_ALARM, ALARM_N, ALARM_T.
            const int range = (id - 8) / 6;
            const int which = (id - 8) % 6;
            if (which == 2)
                par_.set_state(range, value, d, line);
            else if (which == 3)
                par_.set_trigger(range, value, d, line);
            else
                par_.set_threshold(range, which < 2 ? which : which - 2, value, d, line);
            break;
        }
    }
    // The record's validity is returned, not just this keyword's, so the caller fails once any
    // earlier handler has marked it invalid.
    return par_.valid;
}

bool BodyReader::handle_command(int id, const std::string& value, int line) {
    ParamDiagnostics& d = st_.diag;
    switch (id) {
        case 0:
            cmd_.set_name(value, line, d);
            break;
        case 1:
            cmd_.set_title(value, d, line);
            break;
        case 2:
            cmd_.set_type(value, d, line);
            break;
        case 3:
            cmd_.set_exec_type(value, d, line);
            break;
        case 4:
            cmd_.set_confirm_label(value, d, line);
            break;
        case 5:
            cmd_.add_help(value, d, line);
            break;
        // Index 6, SYNTAX:, is the only id that reaches default.
        default:
            cmd_.set_syntax(value, d, line);
            break;
    }
    return cmd_.valid;
}

bool BodyReader::handle_field(int id, const std::string& value, int line) {
    ParamDiagnostics& d = st_.diag;
    switch (id) {
        case 0:
            field_.set_name(value, line, d);
            break;
        case 1:
            field_.set_type(value, d, line);
            break;
        case 2:
            field_.set_limits(value, d, line);
            break;
        case 3:
            field_.set_choices(value, d, line);
            break;
        case 4:
            field_.set_label(value, d, line);
            break;
        case 5:
            field_.add_help(value, d, line);
            break;
        // Index 6, DEFAULT:, is the only id that reaches default.
        default:
            field_.set_default(value, d, line);
            break;
    }
    return field_.valid;
}

// Lines are tried in this order: FACILITY:, PARAM_CLASS:, then the parameter, command and field
// tables, then PROC_DESCRIPTION:. Any failure clears st_.ok and ends the loop, so reading stops at
// the first error.
void BodyReader::run() {
    std::string raw;
    while (st_.ok) {
        if (!next_line(raw)) break;
        const std::string line = trim_left(raw);
        if (line.empty() || line[0] == '!') continue;
        // The keyword's line is saved because a description handler may read more lines and move
        // line_.
        const int at = line_;
        const size_t colon = line.find(':');
        if (colon == std::string::npos) {
            st_.diag.error("Expected token on line " + std::to_string(at) + ", found text '" + line + "'.", -1);
            fail();
            break;
        }
        // Cuts the keyword's length off the line, so this only works for keywords matched at its
        // start.
        auto value_after = [&](const char* keyword) { return str_trimmed(line.substr(std::strlen(keyword))); };
        if (begins_with_nocase(line, "FACILITY:")) {
            if (!check_facility(value_after("FACILITY:"), at)) fail();
            continue;
        }
        if (begins_with_nocase(line, "PARAM_CLASS:")) {
            const std::string value = str_upper(value_after("PARAM_CLASS:"));
            if (!check_param_class(value, at)) {
                fail();
            } else {
                // Keeps the class that was in force before, for records begun before this line.
                previous_class_ = param_class_;
                param_class_ = value;
                class_line_ = at;
            }
            continue;
        }
        int id = find_keyword(kParameterKeywords, line);
        // A non-opening keyword outside its block falls through to the next table. If none takes
        // it, it is reported as an unexpected token.
        if (id == 0 || (id > 0 && block_ == kBlockParameter)) {
            if (id == 0) {
                commit_block(block_, kBlockParameter, false);
                if (!st_.ok) break;
                block_ = kBlockParameter;
            }
            if (!handle_parameter(id, value_after(kParameterKeywords[id]), at)) fail();
            continue;
        }
        id = find_keyword(kCommandKeywords, line);
        if (id == 0 || (id > 0 && block_ == kBlockCommand)) {
            if (id == 0) {
                commit_block(block_, kBlockCommand, false);
                if (!st_.ok) break;
                block_ = kBlockCommand;
            }
            if (!handle_command(id, value_after(kCommandKeywords[id]), at)) fail();
            continue;
        }
        id = find_keyword(kFieldKeywords, line);
        if (id == 0 || (id > 0 && block_ == kBlockField)) {
            if (id == 0) {
                // A field of an open command leaves the command open.
                if (block_ != kBlockCommand) commit_block(block_, kBlockField, false);
                if (!st_.ok) break;
                block_ = kBlockField;
            }
            if (!handle_field(id, value_after(kFieldKeywords[id]), at)) fail();
            continue;
        }
        // PROC_DESCRIPTION: leaves the open block open. The process record lives in rec_ across
        // files, and set() is called with repeats not allowed.
        if (begins_with_nocase(line, "PROC_DESCRIPTION:")) {
            std::string text = value_after("PROC_DESCRIPTION:");
            if (read_quoted_text(text, true, "", at))
                rec_.proc.set(text, at, false, st_.diag);
            else
                rec_.proc.valid = false;
            if (rec_.proc.valid && st_.ok) {
                ++descriptions_;
                rec_.proc_taken = true;
            } else {
                fail();
            }
            continue;
        }
        st_.diag.error("Unexpected token '" + line.substr(0, colon) + "' found on line " + std::to_string(at) + "!",
                       -1);
        fail();
    }
    if (!st_.ok) return;
    // Passing block_ as next_kind together with at_end makes an open field also commit its
    // command.
    commit_block(block_, block_, true);
    if (!st_.ok) return;
    report_msg("Read " + plural(parameters_, "parameter") + ", " + plural(commands_, "command") + " and " +
                   plural(descriptions_, "process information description") + ".",
               kSevInfo, -1);
    // Only a body that ends without errors records the facility and prints the summary.
    rec_.facility = st_.facility;
}

}  // namespace

void parse_pmf_body(const std::string& text, int first_line, ParamRunState& state, ParamRecords& records) {
    std::istringstream in(text);
    BodyReader(in, first_line, state, records).run();
}

void read_pmf_file(const std::string& name, ParamRunState& state, ParamRecords& records) {
    std::string text;
    // Errors come back as negative errno values; -EFBIG means the file is over kPmfMaxFileBytes.
    const int error = platform::read_regular_file(normalize_path(name), text, kPmfMaxFileBytes);
    set_current_file(name.c_str());
    if (error != 0) {
        set_current_line(-1);
        state.diag.error("Can't open file " + name + ", reason: " +
                             (error == -EFBIG ? std::string("it is larger than ") +
                                                    std::to_string(kPmfMaxFileBytes) + " bytes"
                                              : input_error_text(error)),
                         -1);
        ++state.diag.errors;
        state.ok = false;
        set_current_file(nullptr);
        return;
    }
    state.file_name = name;
    drop_byte_order_mark(text);
    std::istringstream in(text);
    int line_no = 0;
    set_current_line(0);
    // Cleared for each file, so the subsystem of an earlier file cannot stand in for a missing
    // one.
    state.subsystem_name.clear();
    std::string line;
    // The head scan ignores other lines; a repeated APPLICATION: keeps the last value, and the
    // first SUBSYSTEM: or MODULE: ends the scan.
    while (read_checked_line(in, line, line_no, state)) {
        line = trim_left(line);
        if (line.empty() || line[0] == '!') continue;
        if (begins_with_nocase(line, "APPLICATION:")) {
            state.application_name = str_trimmed(line.substr(12));
        } else if (begins_with_nocase(line, "SUBSYSTEM:")) {
            state.subsystem_name = str_trimmed(line.substr(10));
            break;
        } else if (begins_with_nocase(line, "MODULE:")) {
            state.subsystem_name = str_trimmed(line.substr(7));
            break;
        }
    }
    set_current_line(line_no);
    if (!state.ok) {
        state.file_name.clear();
        set_current_file(nullptr);
        return;
    }
    // A SUBSYSTEM: or MODULE: line with an empty value also ends up here.
    if (state.subsystem_name.empty()) {
        state.diag.error("No SUBSYSTEM/MODULE token found in file " + name, -1);
        ++state.diag.errors;
        state.ok = false;
        state.file_name.clear();
        set_current_file(nullptr);
        return;
    }
    // The facility is defaulted only while empty, so the first file's subsystem, or an earlier
    // FACILITY:, stays in force for later files.
    if (state.facility.empty()) state.facility = state.subsystem_name;
    report_msg("Now parsing file " + name, kSevInfo, -1);
    // The body reader continues the same stream from the line after SUBSYSTEM:/MODULE:, with the
    // line count carried over.
    BodyReader(in, line_no, state, records).run();
    state.file_name.clear();
    set_current_file(nullptr);
}
