/*
 * Builds, checks, writes and parses event records. A TaggedStringList is an OpString of "ts:"
 * followed by elements "<index><s|i><length>-<value>;", and Put keeps them in ascending index
 * order; an event uses one for dynamic_data (domain prefix at 1, MM suffix at 2) and one for
 * subclass_data (consumer id at 1, more-parts flag at 2). EventObject::Write produces either the
 * compact "Ev1;" form of numbered fields or the descriptive "EvD1;" form with field names, and
 * Parse reads back only the compact form. ControlEvent narrows validity to severity 'C' events.
 */
#include "drumvelle_common/event_object.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "drumvelle_common/status_codes.h"
#include "drumvelle_common/oal_log.h"

namespace {

constexpr std::string_view kListPrefix = "ts:";
constexpr std::string_view kCompactPrefix = "Ev1;";
constexpr std::string_view kDescriptivePrefix = "EvD1;";

// Indexed directly by event_class_name, so an entry's position is its class number; entry 0 also
// serves every out-of-range number.
const char* const kClassNames[] = {
    "Erroneous",   "Unknown",   "QEV_ALARM",   "QEV_INFORMATION", "QEV_WARNING", "StatusCode", "mibStart",
    "procInit",    "procExit",  "procDelete",  "procMode",        "procWait",    "classInit",  "classExit",
    "classDelete", "zepStart",  "proxyInit",   "proxyExit",       "proxyClass",  "agentInit",  "agentExit",
    "agentLost",   "QEV_FATAL", "QEV_SUCCESS", "QEV_DEBUG",
};

// Indexed by the field numbers used in Write and Parse, 1 to 19; "None" at 0 serves out-of-range
// numbers.
const char* const kFieldNames[] = {
    "None",         "msg_type",        "appl",     "appl_inst",     "subsys",
    "proc_name",    "proc_inst",       "facility", "pid",           "origin_node",
    "dynamic_data", "node_path",       "curr_lvl", "severity",      "catalogue",
    "event_class",  "event_class_MMF", "message",  "subclass_data", "timestamp",
};

// Indexed by message type from 0 to op_startmsg.
const char* const kMessageTypeNames[] = {
    "op_nomessage",  "op_commandmsg", "op_responsemsg", "op_eventmsg",   "op_waitingmsg",
    "op_restartmsg", "op_lognamemsg", "op_tmpmessage",  "op_anymessage", "op_startmsg",
};

std::string_view view(const OpString& s) { return {s.CStr(), s.Length()}; }

// Copying through std::string gives the view a terminating NUL, which a substring of a larger text
// lacks.
void assign(OpString& target, std::string_view v) { target = std::string(v).c_str(); }

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// atoi without its undefined behaviour: leading white space, an optional
// sign and digits; the value saturates at the 32-bit limits.
int32_t to_int(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
    int64_t v = 0;
    for (; i < s.size() && is_digit(s[i]); ++i) {
        v = v * 10 + (s[i] - '0');
        // Capping at INT32_MAX + 1 keeps the accumulator from overflowing on any number of digits
        // and still lets "-2147483648" come out exact.
        if (v > int64_t{INT32_MAX} + 1) v = int64_t{INT32_MAX} + 1;
    }
    if (negative) v = -v;
    // Only a positive value can still be too large here, so "99999999999" gives INT32_MAX and
    // "-99999999999" gives INT32_MIN; text with no digits gives 0.
    if (v > INT32_MAX) v = INT32_MAX;
    return static_cast<int32_t>(v);
}

// Non-negative decimal of at most 9 digits (every length fits); -1 otherwise.
int64_t to_length(std::string_view s) {
    // No sign, blanks or other characters are allowed, and "" is rejected; nine digits at most can
    // never overflow.
    if (s.empty() || s.size() > 9) return -1;
    int64_t v = 0;
    for (char c : s) {
        if (!is_digit(c)) return -1;
        v = v * 10 + (c - '0');
    }
    return v;
}

// Takes the text up to the next delimiter and drops it with the delimiter;
// without a delimiter the whole rest is taken.
std::string_view take_until(std::string_view& rest, char delimiter) {
    const std::size_t pos = rest.find(delimiter);
    std::string_view head = rest.substr(0, pos);
    // Without the delimiter the rest becomes empty, so repeated calls always end.
    rest = pos == std::string_view::npos ? std::string_view{} : rest.substr(pos + 1);
    return head;
}

// One element of a tagged list, as positions into the list's text.
struct ListElement {
    int32_t index = 0;
    char type = 0;
    std::size_t begin = 0;  // first character of the element
    std::size_t end = 0;    // one past its ';'
    std::string_view value;
};

// Reads the element at pos. False when no element starts there; sets
// malformed when one starts but is cut or broken.
bool read_element(std::string_view text, std::size_t pos, ListElement& e, bool& malformed) {
    std::size_t i = pos;
    // An optional '-' lets an index be negative.
    if (i < text.size() && text[i] == '-') ++i;
    const std::size_t digits = i;
    while (i < text.size() && is_digit(text[i])) ++i;
    if (i == digits) return false;  // no index: no element here
    e.begin = pos;
    e.index = to_int(text.substr(pos, i - pos));
    // An element has started, so every early return from here on reports it as malformed.
    malformed = true;
    if (i >= text.size() || (text[i] != 's' && text[i] != 'i')) return false;
    e.type = text[i++];
    const std::size_t len_start = i;
    while (i < text.size() && is_digit(text[i])) ++i;
    const int64_t len = to_length(text.substr(len_start, i - len_start));
    if (len < 0 || i >= text.size() || text[i] != '-') return false;
    ++i;
    // The value and its ';' must lie inside the text.
    if (static_cast<uint64_t>(len) + 1 > text.size() - i) return false;
    e.value = text.substr(i, static_cast<std::size_t>(len));
    i += static_cast<std::size_t>(len);
    // This index is inside the text because of the length check above.
    if (text[i] != ';') return false;
    e.end = i + 1;
    malformed = false;
    return true;
}

// Splits a list's text into its elements. The result says whether the whole
// text after "ts:" consists of well-formed elements.
bool scan_list(std::string_view text, std::vector<ListElement>& out) {
    // Stops at the first position that does not hold a complete element, so trailing text of any
    // kind makes the whole list fail.
    out.clear();
    std::size_t pos = kListPrefix.size();
    while (pos < text.size()) {
        ListElement e;
        bool malformed = false;
        if (!read_element(text, pos, e, malformed)) return false;
        out.push_back(e);
        pos = e.end;
    }
    return true;
}

// make_element(2, 's', "ab") gives "2s2-ab;".
std::string make_element(int32_t index, char type, std::string_view value) {
    std::string s = std::to_string(index);
    s += type;
    s += std::to_string(value.size());
    s += '-';
    s += value;
    s += ';';
    return s;
}

// The walk of a lookup: elements are visited from the first while their
// index is below the wanted one and not 0. Returns the element reached, or
// null at the end of the list or at a malformed element.
const ListElement* find_element(const std::vector<ListElement>& elements, int32_t index) {
    // Because Put keeps indices ascending, the element returned is where the wanted index sits or
    // would be inserted: for indices 1 and 3 and a wanted 2 it is element 3; an element with index
    // 0 stops the walk wherever it lies.
    for (const ListElement& e : elements) {
        if (e.index < index && e.index != 0) continue;
        return &e;
    }
    return nullptr;
}

// Visits the elements of a list up to its first malformed element.
std::vector<ListElement> readable_elements(std::string_view text) {
    // Unlike scan_list, a broken tail only ends the walk, so reads still find the elements in
    // front of it while Put refuses the list.
    std::vector<ListElement> out;
    std::size_t pos = kListPrefix.size();
    while (pos < text.size()) {
        ListElement e;
        bool malformed = false;
        if (!read_element(text, pos, e, malformed)) break;
        out.push_back(e);
        pos = e.end;
    }
    return out;
}

// Element `index` of a list as far as it can be read: true with the
// element, false when it is not there.
bool element_at(std::string_view text, int32_t index, ListElement& out) {
    const std::vector<ListElement> elements = readable_elements(text);
    const ListElement* at = find_element(elements, index);
    // Reaching an element with another index means the wanted one is absent.
    if (!at || at->index != index) return false;
    out = *at;
    return true;
}

// Only the first three characters are checked; the rest may still be malformed.
bool starts_with_list_prefix(const OpString& s) { return view(s).substr(0, 3) == kListPrefix; }

}  // namespace

// ---- TaggedStringList ------------------------------------------------------

TaggedStringList::TaggedStringList() : OpString("ts:") {}
TaggedStringList::~TaggedStringList() = default;

// Clear leaves just the "ts:" prefix, which is what IsEmpty tests for.
void TaggedStringList::Clear() { Assign("ts:"); }
bool TaggedStringList::IsValid() const { return starts_with_list_prefix(*this); }
// Any text after the prefix, even a malformed one, counts as non-empty.
bool TaggedStringList::IsEmpty() const { return view(*this) == kListPrefix; }

bool TaggedStringList::IsWellFormed() const {
    if (!IsValid()) return false;
    std::vector<ListElement> elements;
    return scan_list(view(*this), elements);
}

int32_t TaggedStringList::SetString(int32_t index, const char* text) {
    // A null text is stored as an empty string element, for example "3s0-;".
    return Put(index, 's', text ? std::string_view(text) : std::string_view{});
}

int32_t TaggedStringList::SetInt(int32_t index, int32_t value) { return Put(index, 'i', std::to_string(value)); }

int32_t TaggedStringList::Put(int32_t index, char type, std::string_view value) {
    if (!IsValid()) return -1;
    const std::string element = make_element(index, type, value);
    // An empty list takes the element directly without a scan.
    if (IsEmpty()) {
        *this += element.c_str();
        return 0;
    }
    const std::string_view text = view(*this);
    std::vector<ListElement> elements;
    // A list that cannot be walked to its end cannot be spliced safely.
    if (!scan_list(text, elements)) return -1;
    const ListElement* at = find_element(elements, index);
    // The new element goes in front of the element found: for "ts:1s1-a;3i1-5;" Put(2, 's', "b")
    // gives "ts:1s1-a;2s1-b;3i1-5;".
    const std::size_t cut = at ? at->begin : text.size();
    const bool replaced = at && at->index == index;
    std::string result(text.substr(0, cut));
    result += element;
    // A replaced element is skipped by starting after its end; otherwise the found element and
    // everything after it follow the new one, and with none found the new element goes at the end.
    if (at) result += text.substr(replaced ? at->end : at->begin);
    Assign(result.c_str());
    // 1 when an element was replaced, 0 when one was added, -1 for an invalid or unreadable list.
    return replaced ? 1 : 0;
}

int32_t TaggedStringList::GetElement(int32_t index, OpString& out) const {
    if (!IsValid()) return -1;
    const std::string_view text = view(*this);
    ListElement at;
    if (!element_at(text, index, at)) return 2;
    // The element comes back as a one-element list "ts:..." so it can be read as a
    // TaggedStringList; 2 means it is absent.
    std::string s(kListPrefix);
    s += text.substr(at.begin, at.end - at.begin);
    out = s.c_str();
    return 0;
}

int32_t TaggedStringList::GetString(int32_t index, OpString& out) const {
    if (!IsValid()) return -1;
    ListElement at;
    if (!element_at(view(*this), index, at)) return 2;
    // A type mismatch gives -1, the same as an invalid list.
    if (at.type != 's') return -1;
    assign(out, at.value);
    return 0;
}

int32_t TaggedStringList::GetInt(int32_t index, int32_t& out) const {
    if (!IsValid()) return -1;
    ListElement at;
    if (!element_at(view(*this), index, at)) return 2;
    if (at.type != 'i') return -1;
    out = to_int(at.value);
    return 0;
}

OpString TaggedStringList::StringAt(int32_t index) const {
    // GetString leaves `out` untouched on any failure, so a missing element, a wrong type or an
    // invalid list all give "".
    OpString out("");
    GetString(index, out);
    return out;
}

// ---- EventObject -----------------------------------------------------------

EventObject::EventObject() { Reset(false); }

EventObject::EventObject(int32_t message_type) {
    Reset(false);
    msg_type = message_type;
}

EventObject::EventObject(const char* text) {
    Reset(false);
    Parse(text);
}

EventObject::~EventObject() = default;

// Numbers, severity and class are always reset and the object is marked valid again; texts and the
// two lists are cleared only when asked.
void EventObject::Reset(bool clear_texts) {
    msg_type = 0;
    proc_inst = 0;
    facility = 0;
    pid = 0;
    severity = 0;
    event_class = kEvClassUnknown;
    valid = 1;
    if (clear_texts) {
        for (OpString* s :
             {&appl, &appl_inst, &subsys, &proc_name, &origin_node, &catalogue, &mmf_class, &message, &timestamp})
            s->Empty();
        subclass_data.Clear();
        dynamic_data.Clear();
    }
}

bool EventObject::IsValid() {
    // Once valid is 0 it stays 0 here; only Reset and a successful prefix in Parse set it back to
    // 1.
    if (valid && !(subclass_data.IsWellFormed() && dynamic_data.IsWellFormed())) valid = 0;
    // The explicit zero test is needed because strchr also finds the terminating NUL when
    // searching for character 0.
    if (valid && (msg_type == op_eventmsg || msg_type == op_startmsg) &&
        (severity == 0 || !std::strchr("CDEFISW", severity)))
        valid = 0;
    return valid != 0;
}

OpString EventObject::SourcePath() const {
    // With appl "A", no appl_inst, subsys "S", proc_name "P" and proc_inst 0 the path is "A.S.P";
    // an empty instance adds no extra dot.
    OpString path(appl);
    path += ".";
    if (appl_inst.Length() > 0) {
        path += appl_inst;
        path += ".";
    }
    path += subsys;
    path += ".";
    path += proc_name;
    if (proc_inst > 0) {
        path += ".";
        path += proc_inst;
    }
    return path;
}

void EventObject::SetTimestamp(time_t when, int32_t milliseconds) {
    struct tm parts {};
    // If the time cannot be converted the timestamp is left empty.
    if (localtime_r(&when, &parts)) {
        SetTimestamp(parts, milliseconds);
    } else {
        timestamp.Empty();
    }
}

void EventObject::SetTimestamp(const struct tm& local, int32_t milliseconds) {
    char date[48] = "";
    // The date part is "%Y-%m-%d,%H:%M:%S"; precision 3 pads the milliseconds, so 7 gives ",007".
    strftime(date, sizeof date, "%Y-%m-%d,%H:%M:%S", &local);
    char ms[16];
    std::snprintf(ms, sizeof ms, ",%.03d", milliseconds);
    timestamp = date;
    timestamp += ms;
}

void EventObject::SetStatusCodeClass(const char* symbol) {
    // A null symbol gives an empty class text, which ClassName then returns for this class.
    mmf_class = symbol ? symbol : "";
    event_class = kEvClassStatusCode;
}

void EventObject::SetDomainPrefix(const char* text) { dynamic_data.SetString(1, text); }
void EventObject::SetMMSuffix(const char* text) { dynamic_data.SetString(2, text); }
// Both give "" when the element is missing or not a string.
OpString EventObject::GetDomainPrefix() const { return dynamic_data.StringAt(1); }
OpString EventObject::GetMMSuffix() const { return dynamic_data.StringAt(2); }

int32_t EventObject::ApplyMMSuffix(const char* suffix) {
    // -1 without a catalogue, otherwise 1 whether or not the suffix was applied.
    if (catalogue.Length() == 0) return -1;
    if (suffix && *suffix) {
        const std::string_view cat = view(catalogue);
        bool framework = false;
        // Catalogues starting with QEV, ZEP, YOT or FEXO, compared case-sensitively, keep their
        // existing suffix.
        for (std::string_view p : {"QEV", "ZEP", "YOT", "FEXO"})
            if (cat.substr(0, p.size()) == p) framework = true;
        if (!framework) {
            const OpString old = GetMMSuffix();
            if (old.Length() > 0) oal_log('I', "Replacing MM suffix %s in event with %s", old.CStr(), suffix);
            SetMMSuffix(suffix);
        }
    }
    return 1;
}

int32_t EventObject::GetConsumerId() const {
    int32_t id = 0;
    // The id stays 0 when element 1 is missing or not an integer.
    subclass_data.GetInt(1, id);
    return id;
}

void EventObject::SetConsumerId(int32_t id) { subclass_data.SetInt(1, id); }

bool EventObject::HasMoreParts() const {
    int32_t more = 0;
    // Only the integer 1 means more parts; a missing element or any other value means none.
    return subclass_data.GetInt(2, more) == 0 && more == 1;
}

void EventObject::SetMoreParts(bool more) { subclass_data.SetInt(2, more ? 1 : 0); }

OpString EventObject::ClassName() const {
    if (event_class == kEvClassErroneous || event_class == kEvClassUnknown) return OpString("");
    // The success class is named "QEV_SUCCESS_EVENT" here, not the table's "QEV_SUCCESS".
    if (event_class == kEvClassSuccess) return OpString("QEV_SUCCESS_EVENT");
    if (event_class == kEvClassStatusCode) return mmf_class;
    return OpString(event_class_name(event_class));
}

int32_t EventObject::Write(OpString& out, bool descriptive) const {
    out.Empty();
    // A record without a message type writes nothing and leaves `out` empty.
    if (msg_type == op_nomessage) return -1;
    std::string s;
    // Appends one field: its number (compact) or name (descriptive).
    auto field = [&](int32_t no, std::string_view value) {
        if (descriptive) {
            s += ' ';
            s += event_field_name(no);
        } else {
            s += std::to_string(no);
        }
        s += '-';
        s += value;
        s += ';';
    };
    // Length-prefixing lets the value hold ';' and '-': message "a;b" becomes "17-3-a;b;", which
    // Parse reassembles.
    auto counted = [&](int32_t no, std::string_view value) {
        field(no, std::to_string(value.size()) + "-" + std::string(value));
    };
    // Empty texts and zero numbers are left out entirely; only field 1 is always written.
    auto text = [&](int32_t no, const OpString& value) {
        if (value.Length() > 0) field(no, view(value));
    };
    auto number = [&](int32_t no, int32_t value) {
        if (value != 0) field(no, std::to_string(value));
    };

    if (descriptive) {
        s = " ";
        s += kDescriptivePrefix;
        field(1, op_message_type_name(msg_type));
    } else {
        s = kCompactPrefix;
        // With msg_type 3, appl "A" and severity 'E', and everything else empty or zero, the
        // compact text is "Ev1;1-3;2-A;13-E;".
        field(1, std::to_string(msg_type));
    }
    text(2, appl);
    text(3, appl_inst);
    text(4, subsys);
    text(5, proc_name);
    number(6, proc_inst);
    number(7, facility);
    number(8, pid);
    text(9, origin_node);
    if (!dynamic_data.IsEmpty()) {
        if (descriptive) {
            // The descriptive form shows only the domain prefix and MM suffix, not the list
            // itself, so it serves reading rather than round trips; Parse rejects it with -2.
            s += " dynamic_data( ";
            const OpString prefix = GetDomainPrefix();
            const OpString suffix = GetMMSuffix();
            if (prefix.Length() > 0) s += "DomPref-" + std::string(view(prefix)) + " ";
            if (suffix.Length() > 0) s += "MMSuff-" + std::string(view(suffix)) + " ";
            s += ");";
        } else {
            counted(10, view(dynamic_data));
        }
    }
    if (severity != 0) field(13, std::string_view(&severity, 1));
    text(14, catalogue);
    // An unknown class is left out, and Parse keeps the class from Reset when field 15 is absent.
    if (event_class != kEvClassUnknown)
        field(15, descriptive ? std::string(event_class_name(event_class)) : std::to_string(event_class));
    text(16, mmf_class);
    if (message.Length() > 0) counted(17, view(message));
    if (!subclass_data.IsEmpty()) counted(18, view(subclass_data));
    text(19, timestamp);
    out = s.c_str();
    return 0;
}

OpString EventObject::Text(bool descriptive) const {
    OpString out("");
    // Text replaces a failed write with a fixed message.
    if (Write(out, descriptive) != 0) out = "Not a valid event object";
    return out;
}

char* EventObject::NewText(bool descriptive) const {
    OpString out("");
    Write(out, descriptive);
    // The caller owns the malloc'd copy and must release it with free; null when allocation fails,
    // and "" for a record without a message type.
    char* copy = static_cast<char*>(std::malloc(out.Length() + 1));
    if (copy) std::memcpy(copy, out.CStr(), out.Length() + 1);
    return copy;
}

int32_t EventObject::Parse(const char* text) {
    // Fields are not reset first, so any field absent from the text keeps its earlier value.
    valid = 0;
    const std::string_view all = text ? std::string_view(text) : std::string_view{};
    if (all.substr(0, kCompactPrefix.size()) != kCompactPrefix)
        return all.substr(0, kDescriptivePrefix.size()) == kDescriptivePrefix ? -2 : -1;
    std::string_view rest = all.substr(kCompactPrefix.size());
    valid = 1;
    int32_t result = 0;
    while (!rest.empty()) {
        const std::string_view key = take_until(rest, '-');
        // An empty key ends parsing, which is what the empty remainder after the last ';' gives.
        if (key.empty()) break;
        const int32_t no = to_int(key);
        // Fields 10, 17 and 18 carry a length before their value, so the value may contain ';'.
        if (no == 10 || no == 17 || no == 18) {
            const int64_t length = to_length(take_until(rest, '-'));
            // The value and its closing ';' must lie inside what remains.
            if (length < 0 || static_cast<uint64_t>(length) >= rest.size() + 1) {
                valid = 0;
                return -1;
            }
            std::string value;
            // take_until stops at each ';', so the ';' is put back while the value is short: for
            // "a;b;" with length 3 it takes "a", adds ';', then takes "b" to get "a;b".
            while (value.size() < static_cast<std::size_t>(length)) {
                value += take_until(rest, ';');
                // When only a final ';' is missing, the value itself ends in ';' and the ';'
                // characters after it are consumed here, so "a;;" with length 2 gives "a;" and
                // leaves nothing behind.
                if (value.size() + 1 == static_cast<std::size_t>(length))
                    while (!rest.empty() && rest.front() == ';') rest.remove_prefix(1);
                if (value.size() < static_cast<std::size_t>(length)) value += ';';
            }
            // A value that ran past its length, or past the end of the text, makes the record
            // invalid.
            if (value.size() != static_cast<std::size_t>(length)) {
                valid = 0;
                return -1;
            }
            OpString& target = no == 10 ? dynamic_data : no == 17 ? message : subclass_data;
            target = value.c_str();
            continue;
        }
        const std::string_view value = take_until(rest, ';');
        switch (no) {
            case 1:
                msg_type = to_int(value);
                break;
            case 6:
                proc_inst = to_int(value);
                break;
            case 7:
                facility = to_int(value);
                break;
            case 8:
                pid = to_int(value);
                break;
            case 15:
                event_class = to_int(value);
                break;
            case 13:
                // Only the first character of the value is kept.
                severity = value.empty() ? 0 : value.front();
                break;
            case 2:
                assign(appl, value);
                break;
            case 3:
                assign(appl_inst, value);
                break;
            case 4:
                assign(subsys, value);
                break;
            case 5:
                assign(proc_name, value);
                break;
            case 9:
                assign(origin_node, value);
                break;
            case 14:
                assign(catalogue, value);
                break;
            case 16:
                assign(mmf_class, value);
                break;
            case 19:
                assign(timestamp, value);
                break;
            // Fields 11 and 12 are accepted and ignored.
            case 11:
            case 12:
                break;
            default:
                // An unknown field number marks the record invalid and gives -3, but the remaining
                // fields are still read.
                valid = 0;
                result = -3;
                break;
        }
    }
    return result;
}

// ---- ControlEvent ----------------------------------------------------------

ControlEvent::ControlEvent() : EventObject(op_eventmsg) { severity = 'C'; }
ControlEvent::ControlEvent(const EventObject& other) : EventObject(other) {}

bool ControlEvent::IsValid() {
    if (!EventObject::IsValid()) return false;
    // A start message qualifies only with the mibStart class.
    const bool kind_ok = msg_type == op_eventmsg || (msg_type == op_startmsg && event_class == kEvClassMibStart);
    return kind_ok && severity == 'C';
}

// ---- Free functions --------------------------------------------------------

bool event_valid_severity(char severity) {
    // Lower case is accepted; 'C', which EventObject::IsValid allows, is not.
    const char c = static_cast<char>(std::toupper(static_cast<unsigned char>(severity)));
    return c != 0 && std::strchr("DEFISW", c) != nullptr;
}

bool event_severity_passes(char level, char severity) {
    const int l = severity_rank(static_cast<char>(std::toupper(static_cast<unsigned char>(level))));
    const int s = severity_rank(static_cast<char>(std::toupper(static_cast<unsigned char>(severity))));
    // An unranked level passes nothing; an unranked severity passes only at level rank 0;
    // otherwise the severity passes when its rank is at least the level's.
    if (l < 0) return false;
    if (s < 0) return l == 0;
    return l <= s;
}

int32_t event_class_of_severity(char severity) {
    // The match is case-sensitive, and 'C' or any unlisted character gives the unknown class.
    switch (severity) {
        case 'D':
            return kEvClassDebug;
        case 'E':
            return kEvClassAlarm;
        case 'F':
            return kEvClassFatal;
        case 'I':
            return kEvClassInformation;
        case 'S':
            return kEvClassSuccess;
        case 'W':
            return kEvClassWarning;
        default:
            return kEvClassUnknown;
    }
}

const char* event_class_name(int32_t event_class) {
    // Class 0 and numbers outside 1 to kEvClassDebug give "Erroneous".
    if (event_class < 1 || event_class > kEvClassDebug) return kClassNames[0];
    return kClassNames[event_class];
}

const char* event_field_name(int32_t number) {
    if (number < 1 || number > 19) return kFieldNames[0];
    return kFieldNames[number];
}

const char* op_message_type_name(int32_t type) {
    // An out-of-range type gives " unknown messagetype", leading blank included.
    if (type < 0 || type > op_startmsg) return " unknown messagetype";
    return kMessageTypeNames[type];
}
