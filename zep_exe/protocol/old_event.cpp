// Conversion of service-100 events into EventObjects.
#include "zep_exe/protocol/old_event.h"
#include "platform/system_info.h"

#include <cstdio>
#include <ctime>
#include <vector>

namespace {

// Process mode names in number order; matched as prefixes in this order.
constexpr const char* kModeNames[] = {"Nomode",  "Starting", "Startup",  "Server",   "Client",     "Concurrent",
                                      "Standby", "Shadow",   "Running",  "Attached", "Terminated", "Alarm",
                                      "Timeout", "Lost",     "Stopping", "Stopped",  "Unmanaged",  "Registered"};

// Plain decimal conversion of a whole field: optional blanks and sign, then
// digits up to the first other character; 0 when none; held to 32 bits.
int32_t decimal(std::string_view text) {
    // Example: "-2147483648" reaches 2147483648 at its last digit, is held at INT32_MAX + 1 and
    // negated to exactly INT32_MIN; " 42abc" gives 42 and "x" gives 0.
    size_t at = 0;
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) ++at;
    bool negative = false;
    if (at < text.size() && (text[at] == '-' || text[at] == '+')) negative = text[at++] == '-';
    int64_t value = 0;
    for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
        value = value * 10 + (text[at] - '0');
        // Stopping at INT32_MAX + 1 keeps the 64-bit value from overflowing on long digit runs and
        // still lets a negated value reach INT32_MIN.
        if (value > INT32_MAX) {
            value = static_cast<int64_t>(INT32_MAX) + 1;
            break;
        }
    }
    if (negative) value = -value;
    if (value > INT32_MAX) return INT32_MAX;
    if (value < INT32_MIN) return INT32_MIN;
    return static_cast<int32_t>(value);
}

// Splits `text` at every `separator`: consumed element by element; a text
// without separators is one element; an empty text has none.
class Elements {
  public:
    Elements(std::string_view text, char separator) {
        // An empty text yields no parts at all, while "a." yields "a" and "" and "a..b" yields
        // "a", "" and "b": empty elements between or after separators are kept.
        if (text.empty()) return;
        size_t start = 0;
        for (;;) {
            size_t end = text.find(separator, start);
            // The parts are views into `text`, so the caller's buffer must outlive this object.
            parts_.push_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
            if (end == std::string_view::npos) break;
            start = end + 1;
        }
    }
    bool left() const { return next_ < parts_.size(); }
    // Past the last part an empty view comes back, so callers can read optional trailing elements
    // without checking left() first.
    std::string_view next() { return left() ? parts_[next_++] : std::string_view(); }

  private:
    std::vector<std::string_view> parts_;
    size_t next_ = 0;
};

// Reads 1..width digits at *at (sscanf's %Nd after no blanks); false when none.
bool read_number(std::string_view text, size_t* at, int width, int* out) {
    int value = 0, digits = 0;
    // The width caps the digits taken: with width 4, "12345" reads 1234 and leaves the cursor on
    // the "5".
    while (*at < text.size() && digits < width && text[*at] >= '0' && text[*at] <= '9') {
        value = value * 10 + (text[*at] - '0');
        ++*at;
        ++digits;
    }
    *out = value;
    return digits > 0;
}

bool read_char(std::string_view text, size_t* at, char c) {
    if (*at >= text.size() || text[*at] != c) return false;
    ++*at;
    return true;
}

// "YYYY-MM-DD,hh:mm:ss,mmm" at the start of the text, all seven numbers.
bool read_timestamp(std::string_view text, int v[7]) {
    size_t at = 0;
    // The first number takes up to 4 digits, the last up to 3 and the others up to 2; each number
    // but the last must be followed by its separator, and whatever follows the last number is not
    // checked.
    static const int widths[7] = {4, 2, 2, 2, 2, 2, 3};
    static const char seps[6] = {'-', '-', ',', ':', ':', ','};
    for (int i = 0; i < 7; ++i) {
        if (!read_number(text, &at, widths[i], &v[i])) return false;
        if (i < 6 && !read_char(text, &at, seps[i])) return false;
    }
    return true;
}

template <class T>
std::unique_ptr<EventObject> as(const EventObject& e) {
    // Builds the given event type from the filled-in base event, so each case of the conversion
    // fills `e` first and picks the type last.
    return std::make_unique<T>(e);
}

}  // namespace

int32_t zep_event_class_of_name(std::string_view name) {
    // Linear scan over classes 0 through kEvClassDebug by exact name; an unmatched name and the
    // name of class 0 both give 0.
    for (int32_t i = 0; i <= kEvClassDebug; ++i)
        if (name == event_class_name(i)) return i;
    return 0;
}

bool zep_is_framework_control_class(int32_t c) {
    return c < 0 || (c >= kEvClassMibStart && c <= kEvClassAgentLost) || c > kEvClassDebug;
}

int32_t zep_mode_in_message(std::string_view prefix, const EventObject& event) {
    std::string_view message(event.message.CStr());
    size_t at = message.find(prefix);
    if (at == std::string_view::npos) return 0;
    std::string_view rest = message.substr(at + prefix.size());
    if (rest.empty()) return 0;
    // Names are tried in table order and the first whose full text starts `rest` wins; for
    // "Process changed mode to Lost." the rest begins with "Lost" and the result is 13. A rest
    // starting with "Nomode" also gives 0.
    for (int32_t mode = 0; mode < static_cast<int32_t>(std::size(kModeNames)); ++mode)
        if (rest.substr(0, std::char_traits<char>::length(kModeNames[mode])) == kModeNames[mode]) return mode;
    return 0;
}

void zep_embedded_subclass_values(std::string_view text, std::string& first, int32_t& second) {
    // After the marker the text is read as "<x>-<first>;<y>-<second>;" with <x> and <y> skipped;
    // for "Ev;1-3;18-5-abc;2-7;" first is "abc" and second 7. Without the marker the rest is
    // empty, so first becomes "" and second 0.
    static constexpr std::string_view kMarker = "Ev;1-3;18-";
    size_t at = text.find(kMarker);
    std::string_view rest = at == std::string_view::npos ? std::string_view() : text.substr(at + kMarker.size());
    // Takes the part up to the next `c` (all of the rest when there is none).
    auto take = [&rest](char c) {
        size_t end = rest.find(c);
        std::string_view part = rest.substr(0, end);
        // When `c` is absent the rest is used up, so later takes give empty parts.
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        return part;
    };
    take('-');
    first = std::string(take(';'));
    take('-');
    second = decimal(take(';'));
}

std::unique_ptr<EventObject> zep_convert_old_event(const OldEventFields& in) {
    EventObject e;
    e.Reset(true);
    e.msg_type = op_eventmsg;
    e.origin_node = std::string(in.node).c_str();
    e.catalogue = std::string(in.catalogue).c_str();

    const std::string class_text(in.class_text);
    e.event_class = zep_event_class_of_name(in.class_text);
    // Only classes that are neither alarm, information, warning nor framework control get their
    // class name recorded as the status-code class.
    if (e.event_class != kEvClassAlarm && e.event_class != kEvClassInformation && e.event_class != kEvClassWarning &&
        !zep_is_framework_control_class(e.event_class))
        e.SetStatusCodeClass(class_text.c_str());

    std::string_view origin = in.origin;
    // An origin of the form "@@@@<domain>.<path>" carries a domain prefix; with no dot all of it
    // is the domain and the path left for the origin fields is empty.
    if (origin.substr(0, 4) == "@@@@") {
        origin.remove_prefix(4);
        size_t dot = origin.find('.');
        std::string domain(origin.substr(0, dot));
        origin = dot == std::string_view::npos ? std::string_view() : origin.substr(dot + 1);
        e.SetDomainPrefix(domain.c_str());
    }

    // An empty severity field gives '\0'; of a longer one only the first character is kept.
    e.severity = in.severity.empty() ? '\0' : in.severity[0];

    std::string_view text = in.text;
    int v[7];
    // A leading timestamp is rewritten with fixed widths (two-digit fields zero-padded,
    // three-digit milliseconds) and dropped from the message together with the text up to the
    // first blank; a text with no blank leaves an empty message.
    if (read_timestamp(text, v)) {
        char stamp[64];
        std::snprintf(stamp, sizeof stamp, "%4d-%.02d-%.02d,%.02d:%.02d:%.02d,%.03d", v[0], v[1], v[2], v[3], v[4],
                      v[5], v[6]);
        e.SetTimestampText(stamp);
        size_t blank = text.find(' ');
        text = blank == std::string_view::npos ? std::string_view() : text.substr(blank + 1);
    } else {
        // Without a readable timestamp the event is stamped with the current wall time, cut to
        // milliseconds.
        const platform::WallTime now = platform::wall_time();
        e.SetTimestamp(now.seconds, now.microseconds / 1000);
    }

    // The dotted origin and the tab-separated arguments are consumed in step: application, then
    // pid and facility, then a flag that decides whether the next path element is an application
    // instance; the fourth argument is skipped, then subsystem, process name and an optional
    // process instance follow.
    Elements path(origin, '.');
    Elements args(in.arguments, '\t');
    e.SetAppl(std::string(path.next()).c_str());
    e.pid = decimal(args.next());
    e.facility = decimal(args.next());
    if (decimal(args.next()) != 0) e.SetApplInst(std::string(path.next()).c_str());
    args.next();
    e.SetSubsys(std::string(path.next()).c_str());
    e.SetProcName(std::string(path.next()).c_str());
    if (path.left()) {
        std::string_view inst = path.next();
        // An empty instance element leaves proc_inst unchanged.
        if (!inst.empty()) e.proc_inst = decimal(inst);
    }

    std::unique_ptr<EventObject> out;
    const std::string message(text);
    switch (e.event_class) {
        case kEvClassProcDelete:
        case kEvClassClassDelete: {
            // Only trailing whitespace is stripped; the subclass flag becomes 1 when the remaining
            // text starts with '1', and 0 for a blank or empty text.
            std::string trimmed = message;
            while (!trimmed.empty() && (trimmed.back() == ' ' || trimmed.back() == '\t' || trimmed.back() == '\r' ||
                                        trimmed.back() == '\n' || trimmed.back() == '\v' || trimmed.back() == '\f'))
                trimmed.pop_back();
            e.severity = 'C';
            e.subclass_data.SetInt(1, !trimmed.empty() && trimmed[0] == '1' ? 1 : 0);
            if (e.event_class == kEvClassProcDelete) {
                e.message = "Process deleted";
                out = as<ProcDeleteEvent>(e);
            } else {
                e.message = "Class deleted";
                out = as<ClassDeleteEvent>(e);
            }
            break;
        }
        case kEvClassProcInit:
            e.message = message.c_str();
            e.subclass_data.SetInt(1, zep_mode_in_message("Process started in mode ", e));
            out = as<ProcInitEvent>(e);
            break;
        case kEvClassProcExit:
        case kEvClassClassExit: {
            std::string first;
            int32_t second = 0;
            zep_embedded_subclass_values(message, first, second);
            // The raw text is set first only so the mode can be read from it; the message is then
            // replaced by the first embedded subclass value, so these two assignments must stay in
            // this order.
            e.message = message.c_str();
            int32_t mode = zep_mode_in_message("Process terminated in mode ", e);
            e.message = first.c_str();
            e.subclass_data.SetInt(1, second);
            if (e.event_class == kEvClassProcExit) {
                e.subclass_data.SetInt(2, mode);
                out = as<ProcExitEvent>(e);
            } else {
                out = as<ClassExitEvent>(e);
            }
            break;
        }
        case kEvClassProcMode: {
            e.message = message.c_str();
            int32_t mode = zep_mode_in_message("Process changed mode to ", e);
            // Mode 13 is "Lost" in the mode table, and a change to it is raised to severity 'C'.
            if (mode == 13) e.severity = 'C';
            e.subclass_data.SetInt(1, mode);
            out = as<ProcModeEvent>(e);
            break;
        }
        case kEvClassClassInit:
            e.message = message.c_str();
            e.subclass_data.SetInt(1, zep_mode_in_message("New Class in mode ", e));
            out = as<ClassInitEvent>(e);
            break;
        default:
            e.message = message.c_str();
            out = std::make_unique<EventObject>(e);
            break;
    }
    // A pid of 0, which also comes from a missing or non-numeric first argument, is replaced by 1
    // on every converted event.
    if (out->pid == 0) out->pid = 1;
    return out;
}
