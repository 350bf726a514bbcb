/*
 * Reads message files in two passes and turns each definition into a qe_km_evt record.
 * prescan_message_file reads only a file's SUBSYSTEM/MODULE line and its first FACILITY offset,
 * checking the base against the table loaded by load_base_numbers, and records an entry that
 * compare_prescan_entries can order. parse_message_file reads the header, then a BodyReader
 * continues on the same LineSource through the rest of the file. A definition waits in
 * MessageBuffers until the next CODE or FACILITY line, or the end of input, completes it; it is
 * then numbered through get_msg_number and stored. ReaderState and msg_state() are shared by all
 * files of a run, and reset_reader_state clears only the former.
 */
#include "msg_reader.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <unordered_set>

#include "drumvelle_common/str_util.h"
#include "msg_state.h"
#include "platform/file_io.h"
#include "msg_writers.h"
#include "qev_settings.h"
#include "qe_sub_info.h"
#include "report.h"

namespace {

// match_keyword returns an index into this array. Each entry includes its ':', so an exact match
// needs the colon too.
constexpr const char* kKeywords[] = {"SUBSYSTEM:",   "MODULE:", "FACILITY:", "DESCRIPTION:", "CODE:", "MESSAGE:",
                                     "EXPLANATION:", "ACTION:", "SEVERITY:", "SYNOPSIS:",    "GUID:", "APPLICATION:"};

constexpr size_t kMaxLine = 255;                 // characters of one line read
constexpr size_t kMaxIdentifier = 20;            // subsystem and facility identifiers
constexpr size_t kMaxCode = 30;                  // CODE and the whole symbol
constexpr size_t kMaxLineField = 256;            // MESSAGE, SYNOPSIS, GUID with their quotes
constexpr size_t kMaxTextField = 10000;          // EXPLANATION, ACTION before the closing quote
// Offsets are clamped to this value while their digits are read. A long digit string therefore
// cannot overflow int64_t, and it still lands past every subsystem's range.
constexpr int64_t kOffsetCap = 1000000000000LL;  // beyond any subsystem's range

// Lives for the whole run: application_name keeps a value set by an earlier file until
// reset_reader_state runs. guids_seen holds every stored GUID joined by ", ".
struct ReaderState {
    std::string subsystem_name;
    std::string application_name;
    std::string current_file_name;
    std::string guids_seen;
    std::vector<PrescanEntry> prescan;
};

ReaderState& rs() {
    static ReaderState s;
    return s;
}

// Fields of the message being defined.
struct MessageBuffers {
    std::string facility;
    std::string code;
    std::string message;
    std::string synopsis;
    std::string explanation;
    std::string action;
    std::string guid;
    std::string description;
    int severity = 0;
    // -1 means no CODE or GUID line has been seen yet; complete then falls back to the current
    // line.
    int code_line = -1;
    int guid_line = -1;

    // The facility prefix survives, so consecutive CODE lines under one FACILITY share it.
    void reset() {  // the facility is kept
        code.clear();
        message.clear();
        synopsis.clear();
        explanation.clear();
        action.clear();
        guid.clear();
        description.clear();
        severity = 0;
        code_line = guid_line = -1;
    }
};

// An error about a line of the file being read, named with its file.
void msg_at_error(const std::string& text, int line) {
    report_at(text, kSevError, rs().current_file_name, line);
    ++msg_state().errors;
}

bool is_alnum(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; }
bool is_graph(char c) { return std::isgraph(static_cast<unsigned char>(c)) != 0; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// An open message file; closing it clears the reporter's current file.
struct FileCloser {
    // std::unique_ptr calls the deleter only for a non-null pointer. After a failed open, clearing
    // the reporter's file is left to open_message_file.
    void operator()(FILE* f) const {
        std::fclose(f);
        set_current_file(nullptr);
    }
};
using MessageFile = std::unique_ptr<FILE, FileCloser>;

// Reads the lines of a message file: drops the line end, a trailing CR and a
// byte-order mark before the first line, and counts the lines for the
// reporter. A line over kMaxLine characters or with a control character
// (text from outside must not change what is defined, nor reach the
// outputs) is an error with its line; it ends the reading and fails the run.
class LineSource {
  public:
    explicit LineSource(FILE* f) : f_(f) {}
    // Returns false at end of file, after any earlier failure, or on a failing line. eol tells
    // whether the line ended in '\n'; it is false for a last line without one.
    bool next(std::string& line, bool& eol) {
        line.clear();
        eol = false;
        if (failed_) return false;
        bool any = false, over = false;
        for (int c; (c = std::getc(f_)) != EOF;) {
            any = true;
            if (c == '\n') {
                eol = true;
                break;
            }
            // Up to kMaxLine + 1 characters are kept. A 255-character line followed by a CR
            // therefore still passes once the CR is dropped, while 256 real characters fail as too
            // long.
            if (line.size() <= kMaxLine)
                line += static_cast<char>(c);
            else
                over = true;  // the rest is read past, never kept
        }
        // Reading nothing at all means end of file; a line holding only '\n' still counts as a
        // line.
        if (!any) return false;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (first_) drop_byte_order_mark(line);
        first_ = false;
        // The reporter's counter advances with each line, so errors raised after next() name this
        // line.
        set_current_line(current_line() + 1);
        if (over || line.size() > kMaxLine) {
            fail("The line is longer than " + std::to_string(kMaxLine) + " characters!");
        } else if (const int c = control_character_in(line); c >= 0) {
            fail(control_character_text(c));
        }
        // failed_ is sticky: after a bad line, every later call returns false at once, which ends
        // both the header loop and the body.
        return !failed_;
    }
    bool failed() const { return failed_; }

  private:
    void fail(const std::string& text) {
        msg_at_error(text, current_line());
        msg_state().run_ok = false;
        failed_ = true;
    }

    FILE* f_;
    bool first_ = true;
    bool failed_ = false;
};

// The value of a keyword line: after its first ':', blanks, tabs, VT and CR skipped.
struct Value {
    std::string text;
    bool missing = false;  // nothing follows, not even a line end
    bool present() const { return !text.empty(); }
};

// Without a ':', the value is empty, and trailing blanks are kept. missing is true only for a last
// line, without '\n', that has nothing after its colon.
Value value_of(const std::string& line, bool eol) {
    Value v;
    size_t pos = line.find(':');
    pos = (pos == std::string::npos) ? line.size() : pos + 1;
    while (pos < line.size() && (line[pos] == ' ' || line[pos] == '\t' || line[pos] == '\v' || line[pos] == '\r'))
        ++pos;
    v.text = line.substr(pos);
    v.missing = v.text.empty() && !eol;
    return v;
}

// Returns the longest prefix of at most max characters that all pass accept. For example,
// leading("AB-C 10", 20, is_alnum) is "AB".
std::string leading(const std::string& s, size_t max, bool (*accept)(char)) {
    size_t n = 0;
    while (n < s.size() && n < max && accept(s[n])) ++n;
    return s.substr(0, n);
}

// Escaped form of one character of a value: '"' and '\' get a backslash.
std::string escaped(char c) {
    if (c == '"') return "\\\"";
    if (c == '\\') return "\\\\";
    return std::string(1, c);
}

// MESSAGE, SYNOPSIS and GUID: the value in quotes, escaped, markup «<<...>>»
// dropped, at most kMaxLineField characters; an escape is never split.
std::string quoted_line_value(const std::string& v) {
    std::string out = "\"";
    bool drop_next_gt = false;
    for (size_t i = 0; i < v.size(); ++i) {
        const char c = v[i];
        // A "<<" with a later '>' on the line skips to that '>' and marks the next '>' to be
        // dropped too, so a <<b>> c becomes a  c.
        if (c == '<' && i + 1 < v.size() && v[i + 1] == '<') {
            const size_t gt = v.find('>', i + 2);
            if (gt != std::string::npos) {
                i = gt;
                drop_next_gt = true;
                continue;
            }
            // No closing '>' on the line: the text is kept as written.
        }
        if (c == '>' && drop_next_gt) {
            drop_next_gt = false;
            continue;
        }
        const std::string unit = escaped(c);
        // One place is held back for the closing quote, so the result has at most kMaxLineField
        // characters. A unit that would not fit ends the copy whole, so no lone backslash is left.
        if (out.size() + unit.size() > kMaxLineField - 1) break;
        out += unit;
    }
    out += '"';
    return out;
}

bool is_text_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\n'; }

// Appends one line of an EXPLANATION/ACTION text; false when the field is full.
bool append_text_line(std::string& field, const std::string& line, bool eol) {
    size_t b = 0, e = line.size();
    while (b < e && is_text_space(line[b])) ++b;
    while (e > b && is_text_space(line[e - 1])) --e;
    if (b == e && !eol) return field.size() < kMaxTextField;  // blank last line without end
    bool fits = true;
    for (size_t i = b; i < e && fits; ++i) {
        const std::string unit = escaped(line[i]);
        if (field.size() + unit.size() > kMaxTextField)
            fits = false;
        else
            field += unit;
    }
    if (fits) {
        if (field.size() + 2 > kMaxTextField)
            fits = false;
        else
            field += "\\n";
    }
    return fits && field.size() < kMaxTextField;
}

// Takes the stored quoted value and peels off blanks, the quotes and one pair of braces. The rest
// must be 36 characters: 32 hex digits with '-' at offsets 8, 13, 18 and 23.
bool parse_guid(const std::string& stored) {
    auto trim = [](std::string& s, const char* set) {
        const size_t b = s.find_first_not_of(set);
        if (b == std::string::npos) {
            s.clear();
            return;
        }
        s = s.substr(b, s.find_last_not_of(set) - b + 1);
    };
    std::string g = stored;
    trim(g, " ");
    trim(g, "\"");
    trim(g, " ");
    if (!g.empty() && g.front() == '{') g.erase(0, 1);
    if (!g.empty() && g.back() == '}') g.pop_back();
    trim(g, " ");
    if (g.size() != 36) return false;
    for (size_t i = 0; i < g.size(); ++i) {
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (g[i] != '-') return false;
        } else if (!std::isxdigit(static_cast<unsigned char>(g[i]))) {
            return false;
        }
    }
    return true;
}

// Opens a message file; a missing ".mmf" is looked for as ".pmsg". Only a
// regular file is read (a FIFO would block the open or the reads for good);
// `error` is left on the reason of a failure (-errno or not a regular file).
MessageFile open_message_file(const std::string& name, int& error) {
    ReaderState& r = rs();
    r.current_file_name = name;
    set_current_file(name.c_str());
    error = 0;
    // Paths go through normalize_path before opening; on failure, error holds a negative errno.
    FILE* f = platform::fopen_regular_for_reading(normalize_path(name), &error);
    // Only a missing .mmf triggers the fallback, with the suffix matched ignoring case, so "x.MMF"
    // tries "x.pmsg". If the .pmsg is also missing, the first error stays; any other failure of it
    // replaces the first error.
    if (!f && error == -ENOENT && str_ends_with_nocase(name, ".mmf")) {
        const std::string alt = name.substr(0, name.size() - 4) + ".pmsg";
        int alt_error = 0;
        f = platform::fopen_regular_for_reading(normalize_path(alt), &alt_error);
        if (f) {
            r.current_file_name = alt;
            set_current_file(alt.c_str());
        } else if (alt_error != -ENOENT) {
            error = alt_error;
        }
    }
    if (!f) set_current_file(nullptr);
    return MessageFile(f);
}

// Reads the definitions after the SUBSYSTEM/MODULE line for table entry index_. pending_ marks
// that a CODE line has begun the definition held in b_. offset_ is 0 until a FACILITY line, which
// selects the subsystem's plain counter. last_number_ is the last number given, used for the
// facility gap check.
class BodyReader {
  public:
    BodyReader(LineSource& src, int index) : src_(src), index_(index) {}
    void run(const std::string& subsystem);
    // The records read, in reading order.
    std::vector<qe_km_evt> take_records() { return std::move(records_); }

  private:
    // The entry is looked up by index on each call rather than held, since the table is a vector
    // whose growth moves its elements.
    qe_sub_info& sub() { return sub_table()[static_cast<size_t>(index_)]; }
    void complete(const std::string& no_severity_text);
    void store_message(int32_t number);
    // Whether another message of the run has the number (its magnitude:
    // the sign only tells the severity); reported as an error.
    bool number_taken(int32_t number, int line);
    bool facility_line(const std::string& line, bool eol);
    void code_line(const std::string& line, bool eol);
    // Reads an EXPLANATION/ACTION text; false at the end of the file. When a
    // keyword line ended the text, it is left in line for the main loop.
    bool text_lines(std::string& field, const char* too_long, std::string& line, bool& eol, bool& keep_line);
    // Warns, once per file, of a MESSAGE text holding '%': the runtime
    // prints a definition's text as written and hands it no argument.
    void warn_of_directives(const std::string& text);

    LineSource& src_;
    int index_;
    MessageBuffers b_;
    int64_t offset_ = 0;
    bool pending_ = false;
    int64_t last_number_ = 0;
    std::vector<qe_km_evt> records_;
    bool directives_reported_ = false;
};

void BodyReader::warn_of_directives(const std::string& text) {
    if (directives_reported_ || text.find('%') == std::string::npos) return;
    directives_reported_ = true;
    msg_warning("A MESSAGE text holds '%' directives (first: " + b_.facility + b_.code +
                    "); they are printed as written: only the caller's format takes arguments",
                current_line());
}

void BodyReader::run(const std::string& subsystem) {
    MessageCompilerState& st = msg_state();
    // Buffers are fresh for each file. Until a FACILITY line, the prefix is the subsystem name
    // plus '_', for example ABC_.
    b_ = MessageBuffers();
    b_.facility = subsystem + "_";
    offset_ = 0;
    pending_ = false;
    // Starting from the base makes the first facility's gap count from the base.
    last_number_ = st.numbered() ? sub().base : 0;

    std::string line;
    bool eol = false;
    bool have = src_.next(line, eol);
    bool stop = false;
    // Keywords are recognised only at the start of a line. Any other line is ignored unless
    // text_lines is collecting text.
    while (have && !stop) {
        bool keep_line = false;
        const Value v = value_of(line, eol);
        switch (match_keyword(line)) {
            case kKwFacility:
                stop = !facility_line(line, eol);
                break;
            case kKwCode:
                code_line(line, eol);
                break;
            case kKwMessage:
                // A keyword without a value leaves the field as it was, which after a reset is
                // empty.
                if (v.present()) {
                    b_.message = quoted_line_value(v.text);
                    warn_of_directives(v.text);
                }
                break;
            case kKwSynopsis:
                if (v.present()) b_.synopsis = quoted_line_value(v.text);
                break;
            case kKwGuid:
                if (v.present()) {
                    b_.guid = quoted_line_value(v.text);
                    b_.guid_line = current_line();
                }
                break;
            case kKwDescription:
                // DESCRIPTION lines accumulate, escaped, with nothing between them.
                for (char c : v.text) b_.description += escaped(c);
                break;
            case kKwExplanation:
                // text_lines may read ahead. When it stops on a keyword line it sets keep_line, so
                // that line is matched on the next pass instead of being skipped.
                have = text_lines(b_.explanation, "Explanation text is too long. Max 10000 characters allowed", line,
                                  eol, keep_line);
                break;
            case kKwAction:
                have = text_lines(b_.action, "Action text is too long. Max 10000 characters allowed", line, eol,
                                  keep_line);
                break;
            case kKwSeverity:
                // A SEVERITY line that ends the file with nothing after its colon is ignored. An
                // empty value with a line end falls through to the unknown-severity error.
                if (v.missing) break;
                // Only the first letter counts, so "Err" and "information" are both accepted.
                switch (v.text.empty() ? '\n' : std::toupper(static_cast<unsigned char>(v.text[0]))) {
                    case 'E':
                        b_.severity = 3;
                        break;
                    case 'I':
                        b_.severity = 1;
                        break;
                    case 'W':
                        b_.severity = 2;
                        break;
                    default:
                        msg_error("Unknown severity for message " + b_.facility + b_.code +
                                      " Only ERROR, WARNING and INFORMATION are supported",
                                  current_line());
                        stop = true;
                        break;
                }
                break;
            case kKwSubsystem:
            case kKwModule:
                // The messages that follow would be numbered in the first one.
                msg_at_error("A message file defines one " + st.subsystem_word +
                                 ": a second SUBSYSTEM/MODULE line is not allowed!",
                             current_line());
                stop = true;
                break;
            default:
                break;  // the APPLICATION line and other lines
        }
        // A stop leaves the pending definition to the completion after the loop.
        if (stop || !have) break;
        if (!keep_line) have = src_.next(line, eol);
    }
    // After a failed read nothing more is stored. Otherwise the line counter moves one past the
    // last line read, so a no-severity error names the line after the end of the file.
    if (pending_ && !src_.failed()) {
        set_current_line(current_line() + 1);
        complete("Message " + b_.facility + b_.code + " has no severity defined");
    }
}

// The pending definition is completed first, so it is numbered under the old facility. A false
// return ends the file's body.
bool BodyReader::facility_line(const std::string& line, bool eol) {
    MessageCompilerState& st = msg_state();
    if (pending_) complete("No severity specified for " + b_.facility + b_.code);
    b_.description.clear();
    offset_ = 0;
    const Value v = value_of(line, eol);
    std::string rest = v.text;
    if (v.present()) {
        // An identifier takes up to kMaxIdentifier printable characters, digits included.
        // "FACILITY: 100" therefore gives the prefix 100_ and then fails for a missing offset.
        const std::string id = leading(v.text, kMaxIdentifier, is_graph);
        b_.facility = str_upper(id) + "_";
        rest = v.text.substr(id.size());
    }
    size_t pos = 0;
    while (pos < rest.size() && (rest[pos] == ' ' || rest[pos] == '\t')) ++pos;
    if (pos >= rest.size()) {
        msg_error(
            "No offset found for facility " + b_.facility + " Syntax is: FACILITY: <facility-id> <offset-from-base>",
            current_line());
        return false;
    }
    int64_t offset = 0;
    // Digits are clamped at kOffsetCap. A value that starts with a non-digit parses as 0 and is
    // rejected below.
    for (; pos < rest.size() && is_digit(rest[pos]); ++pos)
        offset = std::min(offset * 10 + (rest[pos] - '0'), kOffsetCap);
    offset_ = offset;
    if (offset == 0) {
        msg_error("Facility " + b_.facility + " offset invalid", current_line());
        return false;
    }
    // Each facility numbers from base + offset with a fresh facility counter. Example: base 5000,
    // last number -5003 and offset 100 give start 5100 and a gap of 97; offset 2 would give start
    // 5002, which is below 5003 and fails as too low.
    if (st.numbered()) {
        sub().facility_counter = 0;
        const int64_t last = last_number_ < 0 ? -last_number_ : last_number_;
        const int64_t start = static_cast<int64_t>(sub().base) + offset;
        if (st.list_outputs())
            report_msg("New facility " + b_.facility + " creates gap of size " + std::to_string(start - last), kSevInfo,
                       -1);
        if (last > start) {
            msg_error("Facility " + b_.facility + " offset " + std::to_string(offset) + " too low", current_line());
            return false;
        }
    }
    return true;
}

// A CODE line completes any pending definition and always starts a new one, even with no code, so
// an empty code still gets numbered once a severity follows.
void BodyReader::code_line(const std::string& line, bool eol) {
    MessageCompilerState& st = msg_state();
    if (pending_) complete("No severity for " + b_.facility + b_.code);
    const Value v = value_of(line, eol);
    b_.code_line = current_line();
    if (!v.present()) {
        msg_error("Nothing specified after CODE:", current_line());
    } else {
        b_.code = str_upper(leading(v.text, kMaxCode, is_graph));
        // The whole symbol, prefix and its '_' included, may have at most kMaxCode characters;
        // with prefix ABC_ (4 characters), a 27-character code is too long. When the code itself
        // was cut at kMaxCode, the message shows the full value.
        if (b_.facility.size() + b_.code.size() > kMaxCode) {
            const bool cut = v.text.size() > b_.code.size() && is_graph(v.text[b_.code.size()]);
            const std::string shown = cut ? str_upper(v.text) : b_.code;
            msg_at_error("Message symbol " + b_.facility + shown + " is too long - max 30 characters are allowed!",
                         current_line());
            st.run_ok = false;
        }
    }
    pending_ = true;
}

// The field is cleared first, so a second EXPLANATION or ACTION replaces the first. Text may start
// on the keyword line or on the next line; a keyword line right after an empty keyword leaves the
// field empty.
bool BodyReader::text_lines(std::string& field, const char* too_long, std::string& line, bool& eol, bool& keep_line) {
    field.clear();
    const Value v = value_of(line, eol);
    bool room = true;
    if (v.present()) {
        field = "\"";
        room = append_text_line(field, v.text, eol);
    } else {
        if (!src_.next(line, eol)) return false;
        if (match_keyword(line) >= 0) {
            keep_line = true;
            return true;
        }
        field = "\"";
        room = append_text_line(field, line, eol);
    }
    bool have = true;
    for (;;) {
        // After an overflow the loop ends, and the remaining text lines reach the main loop, which
        // ignores lines that are not keywords.
        if (!room) {
            msg_error(too_long, current_line());
            break;
        }
        if (!src_.next(line, eol)) {
            have = false;
            break;
        }
        if (match_keyword(line) >= 0) {
            keep_line = true;
            break;
        }
        room = append_text_line(field, line, eol);
    }
    // The opening quote is written only when text was started, so an empty field stays empty and
    // store_message can warn of it.
    if (!field.empty()) field += '"';
    return have;
}

// A definition without a severity is reported and dropped without taking a number. Otherwise it is
// numbered from the facility counter once a FACILITY is in force, and from the plain counter
// before the first one.
void BodyReader::complete(const std::string& no_severity_text) {
    if (b_.severity == 0) {
        msg_error(no_severity_text, current_line());
        b_.reset();
        pending_ = false;
        return;
    }
    qe_sub_info& s = sub();
    int32_t& counter = offset_ == 0 ? s.plain_counter : s.facility_counter;
    // A definition with a CODE line is numbered at that line, so numbering errors point at the
    // definition rather than at the line that completed it.
    const int line = b_.code_line > 0 ? b_.code_line : current_line();
    const int32_t number = get_msg_number(offset_, counter, index_, s.base, b_.severity, rs().current_file_name, line);
    // last_number_ moves even when the number is rejected below, because the counter has already
    // passed it.
    last_number_ = number;
    if (number_taken(number, line)) {
        b_.reset();
        pending_ = false;
        return;
    }
    store_message(number);
    b_.reset();
    pending_ = false;
}

// Only numbered runs check. The key is the magnitude, so information 5001 and warning -5001 count
// as one number.
bool BodyReader::number_taken(int32_t number, int line) {
    MessageCompilerState& st = msg_state();
    if (!st.numbered()) return false;
    const int64_t magnitude = number < 0 ? -static_cast<int64_t>(number) : number;
    const std::string symbol = b_.facility + b_.code;
    // emplace keeps the first symbol stored, and the error names it.
    const auto [it, fresh] = st.numbers.emplace(magnitude, symbol);
    if (fresh) return false;
    msg_at_error("Message " + symbol + " gets the number " + std::to_string(number) + " of message " + it->second +
                     ": two messages never share a number!",
                 line);
    return true;
}

// A GUID is checked only when its stored quoted value is longer than 4 characters. A bad or
// repeated GUID drops the message after it has already been numbered.
void BodyReader::store_message(int32_t number) {
    MessageCompilerState& st = msg_state();
    ReaderState& r = rs();
    if (b_.guid.size() > 4) {
        if (!parse_guid(b_.guid)) {
            msg_at_error(
                "GUID string for message " + b_.code + " ('" + b_.guid + "') can not be converted to real GUID",
                b_.guid_line);
            return;
        }
        // The search runs over the joined text of earlier GUIDs.
        if (r.guids_seen.find(b_.guid) != std::string::npos) {
            msg_at_error("GUID for message " + b_.code + " ('" + b_.guid + "') is not unique", b_.guid_line);
            return;
        }
        r.guids_seen += ", " + b_.guid;
    }
    const qe_km_evt record(b_.facility, b_.description, b_.code, b_.guid, b_.message, b_.synopsis, b_.explanation,
                           b_.action, b_.severity, number);
    // The symbol and name checks run only when outputs are listed. An unusable name is reported,
    // but the message is still listed and stored.
    if (st.list_outputs()) {
        // Two definitions of one symbol would give a header and a class that
        // do not compile, and an MDF with two codes for one name.
        if (!st.symbols.insert(record.symbol()).second) {
            msg_at_error("Message symbol " + record.symbol() + " is defined twice!", b_.code_line);
            return;
        }
        // A header or a class needs every symbol to be an identifier.
        const bool code_output = st.java || (st.c_and_mdf && st.c_header_wanted);
        if (const std::string problem = code_name_problem(record.symbol()); code_output && !problem.empty())
            msg_at_error("Message symbol '" + record.symbol() + "' " + problem + "!", b_.code_line);
        st.list.Insert(record);
    }
    // records_ gets each message that passed the GUID and duplicate-symbol checks, in reading
    // order.
    records_.push_back(record);
    const std::string symbol = b_.facility + b_.code;
    if (b_.message.empty()) msg_warning("Message definition " + symbol + " did not contain any message text.", -1);
    if (b_.explanation.empty() || b_.action.empty())
        msg_warning("Message definition " + symbol + " did not contain explanation and/or action text.", -1);
    ++st.messages_read;
}

}  // namespace

// Matching ignores letter case and is anchored at the start of the line; an exact keyword returns
// at once. Otherwise a keyword counts as a candidate when its matched prefix is followed by one
// differing character and then ':', so "CODX:" gives CODE. The longest such prefix wins, and two
// of the same length give -1, as "MX:" does for MODULE and MESSAGE.
int match_keyword(const std::string& line) {
    size_t best = 0;
    int best_id = -1;
    bool tie = false;
    for (int id = 0; id < static_cast<int>(std::size(kKeywords)); ++id) {
        const std::string kw = kKeywords[id];
        size_t k = 0;
        while (k < kw.size() && k < line.size() && std::toupper(static_cast<unsigned char>(line[k])) == kw[k]) ++k;
        if (k == kw.size()) return id;
        const size_t s = k + 1;
        if (s < line.size() && line[s] == ':' && s >= best) {
            if (s == best) {
                tie = true;
            } else {
                best = s;
                best_id = id;
                tie = false;
            }
        }
    }
    return tie ? -1 : best_id;
}

std::vector<PrescanEntry>& prescan_list() { return rs().prescan; }

// Replaces the whole state, including the prescan list and the GUIDs seen.
void reset_reader_state() { rs() = ReaderState(); }

std::string get_application_name() { return rs().application_name; }

const std::string& current_subsystem_name() { return rs().subsystem_name; }

// The first character must be a letter or '_', and the rest letters, digits or '_', as
// std::isalpha and std::isalnum classify them in the current locale.
bool is_identifier(const std::string& text) {
    if (text.empty()) return false;
    const unsigned char first = static_cast<unsigned char>(text[0]);
    if (!(std::isalpha(first) || first == '_')) return false;
    for (char c : text)
        if (!(is_alnum(c) || c == '_')) return false;
    return true;
}

// Returns an empty string for a usable name; otherwise it returns the words that complete the
// caller's error message.
std::string code_name_problem(const std::string& name) {
    // C (C23), C++ (C++23, with its alternative operator names) and Java
    // (with its literals and the names it does not take for a type).
    static const std::unordered_set<std::string> kReserved = {
        "_Alignas", "_Alignof", "_Atomic", "_BitInt", "_Bool", "_Complex", "_Decimal128", "_Decimal32",
        "_Decimal64", "_Generic", "_Imaginary", "_Noreturn", "_Static_assert", "_Thread_local", "_", "abstract",
        "alignas", "alignof", "and", "and_eq", "asm", "assert", "auto", "bitand", "bitor", "bool", "boolean",
        "break", "byte", "case", "catch", "char", "char16_t", "char32_t", "char8_t", "class", "co_await",
        "co_return", "co_yield", "compl", "concept", "const", "const_cast", "consteval", "constexpr", "constinit",
        "continue", "decltype", "default", "delete", "do", "double", "dynamic_cast", "else", "enum", "explicit",
        "export", "extends", "extern", "false", "final", "finally", "float", "for", "friend", "goto", "if",
        "implements", "import", "inline", "instanceof", "int", "interface", "long", "mutable", "namespace",
        "native", "new", "noexcept", "not", "not_eq", "null", "nullptr", "operator", "or", "or_eq", "package",
        "permits", "private", "protected", "public", "record", "register", "reinterpret_cast", "requires",
        "restrict", "return", "sealed", "short", "signed", "sizeof", "static", "static_assert", "static_cast",
        "strictfp", "struct", "super", "switch", "synchronized", "template", "this", "thread_local", "throw",
        "throws", "transient", "true", "try", "typedef", "typeid", "typename", "typeof", "typeof_unqual", "union",
        "unsigned", "using", "var", "virtual", "void", "volatile", "wchar_t", "while", "xor", "xor_eq", "yield"};
    if (!is_identifier(name)) return "is not a valid identifier";
    if (kReserved.contains(name)) return "is a reserved word of C, C++ or Java";
    return {};
}

// Each dot-separated part must pass code_name_problem, so an empty package, a leading or trailing
// dot, or "a..b" is rejected.
std::string java_package_problem(const std::string& package) {
    size_t start = 0;
    for (;;) {
        const size_t dot = package.find('.', start);
        const std::string part = package.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
        if (!code_name_problem(part).empty()) return "is not a valid Java package name";
        if (dot == std::string::npos) return {};
        start = dot + 1;
    }
}

// Each character other than a letter, digit or '_' becomes '_'. The length is unchanged, and a
// leading digit is kept.
std::string identifier_part(const std::string& text) {
    std::string out = text;
    for (char& c : out)
        if (!(is_alnum(c) || c == '_')) c = '_';
    return out;
}

// Reads only what ordering needs: the SUBSYSTEM/MODULE line with its base check, and the first
// positive FACILITY offset, after which the scan stops. No entry is recorded for a file without a
// subsystem or with a malformed base.
void prescan_message_file(const std::string& name) {
    MessageCompilerState& st = msg_state();
    ReaderState& r = rs();
    int error = 0;
    MessageFile file = open_message_file(name, error);
    set_current_line(0);
    if (!file) {
        set_current_line(-1);
        const std::string reason = input_error_text(error);
        msg_error("Can't open file '" + name + "', reason: " + reason, -1);
        st.run_ok = false;
        return;
    }
    PrescanEntry entry;
    std::string sub_name;
    LineSource src(file.get());
    std::string line;
    bool eol = false;
    while (src.next(line, eol)) {
        const int kw = match_keyword(line);
        if (kw == kKwSubsystem || kw == kKwModule) {
            // Once a MODULE line is seen, messages say "module" for the rest of the run, later
            // files included.
            if (kw == kKwModule) st.subsystem_word = "module";
            const Value v = value_of(line, eol);
            const std::string id = leading(v.text, kMaxIdentifier, is_alnum);
            // A SUBSYSTEM line without an alphanumeric identifier is skipped, and the scan goes
            // on.
            if (id.empty()) continue;
            sub_name = str_upper(id);
            if (!check_base_number(v.text.substr(id.size()), sub_name, r.current_file_name, current_line())) {
                ++st.errors;
                st.run_ok = false;
                return;
            }
            // When the file names a base, check_base_number has just added any missing entry, so
            // the error below is reached only by a file with no base whose subsystem the options
            // did not list.
            const int32_t base = find_sub_base(sub_name);
            if (find_sub_index(sub_name) < 0) {
                msg_error("The " + st.subsystem_word + " " + sub_name + " found in file '" + r.current_file_name +
                              "' does not have a defined message base number. Can't handle "
                              "this file!",
                          -1);
                st.run_ok = false;
                break;
            }
            entry.base = base;
        } else if (kw == kKwFacility) {
            const Value v = value_of(line, eol);
            const std::string id = leading(v.text, kMaxIdentifier, is_graph);
            size_t pos = id.size();
            while (pos < v.text.size() && (v.text[pos] == ' ' || v.text[pos] == '\t')) ++pos;
            int64_t offset = 0;
            for (; pos < v.text.size() && is_digit(v.text[pos]); ++pos)
                offset = std::min(offset * 10 + (v.text[pos] - '0'), kOffsetCap);
            // Only a positive offset ends the scan; FACILITY lines without one are passed over.
            if (offset > 0) {
                entry.first_facility_offset = offset;
                break;
            }
        }
    }
    // LineSource has already reported the failing line.
    if (src.failed()) return;
    if (sub_name.empty()) {
        msg_error("Didn't find any SUBSYSTEM/MODULE token in file '" + r.current_file_name + "'", -1);
        return;
    }
    entry.file_name = r.current_file_name;
    r.prescan.push_back(std::move(entry));
}

// Three-way comparison: by base first, then by the first facility offset, returning 0 when both
// are equal.
int compare_prescan_entries(const PrescanEntry& a, const PrescanEntry& b) {
    if (a.base != b.base) return a.base < b.base ? -1 : 1;
    if (a.first_facility_offset != b.first_facility_offset)
        return a.first_facility_offset < b.first_facility_offset ? -1 : 1;
    return 0;
}

// Returns an empty set on each failure. The file closes when file leaves scope, which clears the
// reporter's current file.
MessageSet parse_message_file(const std::string& name) {
    MessageSet set;
    MessageCompilerState& st = msg_state();
    ReaderState& r = rs();
    int error = 0;
    MessageFile file = open_message_file(name, error);
    if (!file) {
        const std::string reason = input_error_text(error);
        msg_error("Can't open file '" + name + "' for reading, reason: " + reason, -1);
        st.run_ok = false;
        return set;
    }
    set_current_line(0);
    LineSource src(file.get());
    std::string line;
    bool eol = false;
    bool found = false;
    // The header loop reads up to the first SUBSYSTEM/MODULE line with a value, so only
    // APPLICATION lines before it are taken.
    while (!found && src.next(line, eol)) {
        const int kw = match_keyword(line);
        const Value v = value_of(line, eol);
        if (kw == kKwApplication) {
            const std::string app = leading(v.text, std::string::npos, is_alnum);
            // The application name is uppercased unless it is exactly "Corvane".
            if (!app.empty()) r.application_name = (app == "Corvane") ? app : str_upper(app);
        } else if (kw == kKwSubsystem || kw == kKwModule) {
            if (kw == kKwModule) st.subsystem_word = "module";
            // A SUBSYSTEM line that ends the file with nothing after its colon is skipped. Any
            // other such line sets the name, even an empty one.
            if (v.missing) continue;
            r.subsystem_name = str_upper(leading(v.text, kMaxIdentifier, is_alnum));
            found = true;
        }
    }
    if (src.failed()) return set;
    if (!found) {
        msg_error("No SUBSYSTEM/MODULE specification in file '" + r.current_file_name + "'", -1);
        return set;
    }
    // Up to kMaxIdentifier characters are read for the name, but only 4 are accepted here.
    if (r.subsystem_name.size() > 4) {
        msg_error(st.subsystem_word + " name '" + r.subsystem_name + "' too long. Max 4 characters are allowed!", -1);
        st.run_ok = false;
        return set;
    }
    if (st.ovo_templates) {
        // The framework's own subsystems belong to Corvane; any other needs
        // an application name for its templates.
        if (r.subsystem_name == "QEV" || r.subsystem_name == "ZEP") {
            r.application_name = "Corvane";
        } else if (qev_settings().application_name.empty() && r.application_name.empty()) {
            msg_error(
                "The APPLICATION name is missing! This can be specified via the APPLICATION tag directly in a MMF "
                "file or via the -a switch!",
                -1);
            st.run_ok = false;
            return set;
        }
    }
    const int index = find_sub_index(r.subsystem_name);
    if (index < 0) return set;  // the prescan has reported it
    st.list.SetName(r.subsystem_name);
    report_msg("Now parsing file '" + r.current_file_name + "'...", kSevInfo, -1);
    // The body reader goes on from the same LineSource, starting at the line after
    // SUBSYSTEM/MODULE, and the line count continues from there.
    BodyReader body(src, index);
    body.run(r.subsystem_name);
    // file_seen is set once the body has run, whatever errors it reported.
    sub_table()[static_cast<size_t>(index)].file_seen = true;
    set.subsystem = r.subsystem_name;
    set.messages = body.take_records();
    return set;
}
