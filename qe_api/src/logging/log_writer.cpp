// The log core and the qe_log / op_log exports (see log_writer.h).
#include "logging/log_writer.h"

#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

#include "base/status.h"
#include "settings/attach_config.h"
#include "process/module_callbacks.h"
#include "drumvelle_common/str_util.h"
#include "oal/oal.h"
#include "log/log_section.h"
#include "log/qev_logfile_backend_handle.h"
#include "platform/system_info.h"
#include "platform/never_destroyed.h"

namespace qe {
namespace {

// By default the MIB's message-definition lookups.
int default_severity(int32_t code) { return qe_msgsev(code); }
int32_t default_text(int32_t code, char* buffer, int32_t size) { return qe_msgtext(code, buffer, size); }
const char* default_symbol(int32_t code) { return qe_msgid(code); }

// Replaced through log_set_message_source, which puts the matching default lookup back for each
// member that is null, so every member here can always be called.
LogMessageSource g_messages{default_severity, default_text, default_symbol};

constexpr size_t kDefinitionSize = 2008;
constexpr size_t kTextSize = 2048;
constexpr size_t kHookBuffer = 120;
// ReadLayoutSettings ignores a configured line width below this and keeps the previous width.
constexpr int32_t kMinLineWidth = 16;

// These no-op defaults keep the atomics below callable at all times. no_record reports no record,
// so nothing is filtered, dumped or sent as an event until a query is installed.
bool no_record(int32_t, int32_t, bool, LogRecordView*) { return false; }
int32_t no_slot() { return 0; }
void no_reset() {}

std::atomic<LogRecordQuery> g_record_query{no_record};
// The event sender alone starts null; core checks it before calling.
std::atomic<LogEventSender> g_event_sender{nullptr};
std::atomic<LogEnsureReset> g_ensure_reset{no_reset};
std::atomic<LogCurrentSlot> g_current_slot{no_slot};
// When set to ' ', core prints E and F lines to standard output with an "Error: " field instead of
// writing them to the log.
std::atomic<char> g_lifecycle_level{'L'};

// Lines of the OS layer reach the log as library lines.
void oal_sink(char severity, const char* text) { log_text(severity, 0, text); }
// Both sinks go through log_text, so these lines take the current slot and are never expanded as
// formats.
void oal_status_sink(char severity, int32_t status, const char* text) { log_text(severity, status, text); }

// Ring of the last n output lines, dumped when a line reaches the flush
// severity; `suppressed` tells whether some line in it was not written.
class LogHistoryRing {
  public:
    // One slot more than `lines` is kept empty so that read_ == write_ means the ring is empty.
    // For example, with lines=3 there are 4 slots, and the fourth Push advances read_, which drops
    // the oldest line.
    explicit LogHistoryRing(int32_t lines) : slots_(static_cast<size_t>(lines) + 1) {}
    void Push(const std::string& line) {
        slots_[write_] = line;
        write_ = (write_ + 1) % slots_.size();
        // Once the ring is full, each Push overwrites the oldest entry.
        if (write_ == read_) read_ = (read_ + 1) % slots_.size();
    }
    bool Empty() const { return read_ == write_; }
    bool Pop(std::string* line) {
        if (Empty()) return false;
        *line = std::move(slots_[read_]);
        read_ = (read_ + 1) % slots_.size();
        return true;
    }

  private:
    std::vector<std::string> slots_;
    size_t read_ = 0;
    size_t write_ = 0;
};

// g_history stays null until log_create_history is called with a positive count. While it is null
// no history is kept, and a filtered line returns before it is formatted.
platform::NeverDestroyed<std::unique_ptr<LogHistoryRing>> g_history_storage;
std::unique_ptr<LogHistoryRing>& g_history = *g_history_storage;  // guarded by the log section
// Set when a line goes into the ring without being written. Cleared when a dump happens.
bool g_suppressed = false;                  // guarded by the log section

// Repeat suppression of events from log lines.
std::mutex g_repeat_lock;
int32_t g_last_code = 0;
time_t g_last_sent = 0;
// In seconds. An event with the same status inside this window is not sent again.
int32_t g_repeat_interval = 60;

// Rank of a severity letter in either case; -1 for a letter that is none.
int rank(int letter) { return severity_rank(static_cast<char>(std::toupper(letter))); }

// `line_end`: the text ends a line (its last wrapped piece, or a line of
// its own); only then may the log file be switched.
void write_line(LogWriter& writer, const char* line, bool line_end = true) {
    // The console copy is made before the file write. Only the backend uses `line_end`, to decide
    // whether it may switch files.
    writer.CopyToConsole(line);
    writer.backend().Write(line, line_end);
}

// `forced` marks M and N..R, and `library` marks L/l. Both skip severity filtering. Library lines
// also skip history and events.
struct Settled {
    char letter = 'I';
    bool forced = false;
    bool library = false;
};

// Examples: 'P' is forced and gives 'W'; 'M' is forced but takes the message's severity; 0 and 'L'
// take the message's severity; 'e' becomes 'E'.
Settled settle(int severity, int32_t status) {
    Settled s;
    char fixed;
    if (severity == 0) {
        s.letter = static_cast<char>(g_messages.severity(status));
    } else if (forced_log_severity(severity, &fixed)) {
        s.forced = true;
        s.letter = severity == 'M' ? static_cast<char>(g_messages.severity(status)) : fixed;
    } else if (severity == 'L' || severity == 'l') {
        s.library = true;
        s.letter = static_cast<char>(g_messages.severity(status));
    } else {
        s.letter = static_cast<char>(std::toupper(severity));
    }
    return s;
}

// Composes the definition text and the caller's expanded text into one
// text. The definition text is taken as it stands: its directives are never
// handed any argument, so a message file cannot make the writer read
// arguments the caller did not pass.
std::string compose(const LogWriter& w, int32_t status, const char* caller_text) {
    // Zero-filled, so for status 0 or -2 no lookup is made and the definition stays empty.
    char definition[kDefinitionSize] = {0};
    if (status != 0 && status != -2) {
        // A failed lookup still yields a definition text, so a status with no message is reported
        // rather than dropped.
        if (g_messages.text(status, definition, sizeof definition) != 0)
            std::snprintf(definition, sizeof definition, "No message found for status code %d", status);
    }
    std::string fmt = caller_text != nullptr ? caller_text : "";
    std::string def = definition;
    // Only a definition: it is cut to kTextSize-1 characters.
    if (!def.empty() && caller_text == nullptr) return def.substr(0, kTextSize - 1);
    if (def.empty() && !fmt.empty()) return fmt.substr(0, kTextSize - 1);
    if (def.empty()) {
        if (caller_text != nullptr) return fmt;
        // Reached only when there is neither a definition nor any caller text.
        return "This message should never be issued!";
    }
    const size_t limit = kTextSize - 1;
    std::string text;
    // The ",\n" joint makes the wrap loop in core put the second text on a new piece. With
    // status_first the definition leads; otherwise the caller text is cut to kTextSize-3
    // characters so the joint still fits.
    if (w.status_first) {
        text = def;
        if (!fmt.empty()) text += ",\n" + fmt;
        if (text.size() > limit) text.resize(limit);
    } else {
        if (!fmt.empty()) text = fmt.substr(0, kTextSize - 3) + ",\n";
        text += def;
        if (text.size() > limit) text.resize(limit);
    }
    // The symbol is appended last and is cut at the same limit, so a long text may lose its
    // closing part.
    if (w.status_code) {
        const char* symbol = g_messages.symbol(status);
        if (symbol != nullptr && *symbol != '\0') {
            text += std::string(" (") + symbol + ")";
            if (text.size() > limit) text.resize(limit);
        }
    }
    return text;
}

// The caller's format expanded with the caller's arguments; unchanged with
// the safe flag, for an already formatted text, or when the result does not
// fit.
std::string expand(const LogWriter& w, const char* format, bool expand_args, va_list args) {
    // With the safe flag, or a text that is already formatted, the format is used literally, cut
    // to kTextSize-1 characters.
    if (w.safe || !expand_args) return std::string(format, strnlen(format, kTextSize - 1));
    char buffer[kTextSize];
    va_list copy;
    // A copy is expanded so that `args` stays untouched for the caller.
    va_copy(copy, args);
    int32_t n = bounded_vsprintf(buffer, sizeof buffer, format, copy);
    va_end(copy);
    // If the expansion fails or would be truncated, the raw format is used instead of a cut
    // expansion.
    if (n < 0 || static_cast<size_t>(n) >= sizeof buffer) return std::string(format, strnlen(format, kTextSize - 1));
    return buffer;
}

// If localtime_r fails, have_local is false and MakePrefix prints asterisks instead of the time.
// Milliseconds come from the microseconds.
void current_time(struct tm* local, bool* have_local, int32_t* ms) {
    const platform::WallTime now = platform::wall_time();
    time_t seconds = static_cast<time_t>(now.seconds);
    *have_local = localtime_r(&seconds, local) != nullptr;
    *ms = now.microseconds / 1000;
}

void core(int32_t mib_index, int32_t slot, int severity, int32_t status, const char* extra, const char* format,
          bool expand_args, va_list args);

// Used to log the repeat-suppression notice. Its 'L' severity makes that line a library line, so
// it never sends an event itself.
void core_va(int32_t mib_index, int32_t slot, int severity, int32_t status, const char* format, ...) {
    va_list args;
    va_start(args, format);
    core(mib_index, slot, severity, status, nullptr, format, true, args);
    va_end(args);
}

void core(int32_t mib_index, int32_t slot, int severity, int32_t status, const char* extra, const char* format,
          bool expand_args, va_list args) {
    // Called first on every line, before the record lookup.
    g_ensure_reset.load()();
    LogRecordView record;
    // Only a positive slot is queried. For slot 0 or a negative slot there is no record, so no
    // filter, dump, hook or event applies.
    bool has_record = slot > 0 && g_record_query.load()(mib_index, slot, true, &record);

    // ' ' suppresses the line. A line with neither a status nor a format has nothing to show.
    if (severity == ' ') return;
    if (status == 0 && format == nullptr) return;
    Settled s = settle(severity, status);
    // A line is filtered only when a record exists, the line is neither forced nor library, and
    // its letter is below the record's log_severity.
    bool filtered =
        slot != 0 && has_record && !s.forced && !s.library && !severity_passes(s.letter, record.log_severity);

    LogWriter& w = log_writer();
    std::unique_lock<LogSection> section(log_section());
    // The section is held only to test the ring. A filtered line with no history is dropped before
    // any formatting is done.
    if (filtered && !g_history) return;
    // Expansion and message lookup run outside the section.
    section.unlock();

    std::string caller_text;
    if (format != nullptr) caller_text = expand(w, format, expand_args, args);
    std::string text = compose(w, status, format != nullptr ? caller_text.c_str() : nullptr);

    struct tm local {};
    bool have_local = false;
    int32_t ms = 0;
    // Held across all pieces so that one line's pieces, the dump and the ring stay together.
    section.lock();
    bool first = true;
    size_t pos = 0;
    const size_t length = text.size();
    do {
        // Each piece reads the clock afresh. Its prefix shows the time if the timestamp setting is
        // on, otherwise blanks or " - ".
        current_time(&local, &have_local, &ms);
        std::string prefix = w.MakePrefix(first, s.letter, have_local ? &local : nullptr, ms);
        first = false;

        // Cut the next piece: at a line feed, else at the last blank or tab
        // within the text width, else hard at the width.
        size_t width = static_cast<size_t>(w.text_width > 0 ? w.text_width : 1);
        // Example: with text_width 65 and a 100-character text that has no line feed and a blank
        // at index 60, the first piece is 60 characters, the blank is skipped, and the next piece
        // starts at 61 with 39 left.
        size_t remaining = length - pos;
        size_t piece_len = remaining;
        size_t skip = 0;
        const char* start = text.c_str() + pos;
        // Only the first `width` characters are searched, so a later line feed is found by a later
        // piece.
        const void* lf = std::memchr(start, '\n', std::min(width, remaining));
        if (lf != nullptr) {
            piece_len = static_cast<const char*>(lf) - start;
            skip = 1;
        } else if (remaining > width) {
            piece_len = width;
            // The scan starts at start[width], the character just past the width, so a blank there
            // yields a full-width piece. It stops at 1, so no piece is ever empty because of a
            // blank at its start.
            for (size_t i = width; i >= 1; --i) {
                if (start[i] == ' ' || start[i] == '\t') {
                    piece_len = i;
                    skip = 1;
                    break;
                }
            }
        }
        std::string piece(start, piece_len);

        // "Error: " is right-aligned in a field prefix_width wide. These lines skip the log file,
        // console copy, history and hook.
        if (g_lifecycle_level.load() == ' ' && (s.letter == 'E' || s.letter == 'F')) {
            std::printf("%*.*s %s\n", w.prefix_width, w.prefix_width, "Error: ", piece.c_str());
        } else {
            std::string line;
            // Each piece gets `extra` when prefix_width plus the length of `extra` plus 3 plus the
            // text still remaining stays under kTextSize.
            if (extra != nullptr &&
                static_cast<size_t>(w.prefix_width) + std::strlen(extra) + 3 + remaining < kTextSize)
                line = prefix + piece + " [" + extra + "]\n";
            else
                line = prefix + piece + "\n";

            bool dumped = false;
            // Slot-0 lines are never filtered, so they are always written.
            bool written = !(slot != 0 && filtered);
            if (written) {
                // A written line at or above the record's flush severity dumps the ring before the
                // line itself. If nothing was suppressed, only a note is written and the ring
                // keeps its lines.
                if (g_history && !s.library && slot != 0 && has_record &&
                    severity_passes(s.letter, record.flush_severity) && !g_history->Empty()) {
                    if (g_suppressed) {
                        write_line(w, "=========== LOG HISTORY DUMP ====================\n");
                        std::string old;
                        while (g_history->Pop(&old)) write_line(w, old.c_str());
                        write_line(w, "=========== END LOG HISTORY DUMP ================\n");
                    } else {
                        write_line(w, "No log history dump since no suppressed logs\n");
                    }
                    g_suppressed = false;
                    dumped = true;
                }
                // Only the last piece ends the line, so the backend cannot switch files between
                // wrapped pieces.
                write_line(w, line.c_str(), pos + piece_len + skip >= length);
            }
            // Every slotted piece goes into the ring unless it caused a dump, whether written or
            // not. An unwritten piece marks the ring as holding suppressed lines.
            if (slot != 0 && !dumped && g_history) {
                g_history->Push(line);
                if (!written) g_suppressed = true;
            }
        }

        if (has_record && record.hook != nullptr) {
            char hook_text[kHookBuffer];
            // The hook gets the prefix and piece without the line feed or `extra`, cut to
            // kHookBuffer-1 characters.
            std::snprintf(hook_text, sizeof hook_text, "%s%s", prefix.c_str(), piece.c_str());
            record.hook(hook_text);
        }
        pos += piece_len + skip;
    } while (pos < length);
    section.unlock();

    // Event from the line.
    if (!has_record || slot == 0 || s.library) return;
    if (!s.forced && !severity_passes(s.letter, record.event_severity)) return;
    {
        std::unique_lock<std::mutex> repeat(g_repeat_lock);
        time_t now = time(nullptr);
        // g_last_sent is not updated while suppressing, so the window runs from the last sent
        // event. With interval 60 and a send at t=100, the same status at 130 is suppressed and at
        // 161 is sent.
        if (g_last_code != 0 && g_last_code == status && now - g_last_sent < g_repeat_interval) {
            // Released before core_va, which re-enters core.
            repeat.unlock();
            core_va(mib_index, slot, 'L', kStatusEventRepeatsSuppressed, "Status code %d", status);
            return;
        }
        g_last_code = status;
        g_last_sent = now;
    }
    LogEventSender sender = g_event_sender.load();
    // The sender gets the whole composed text, not the wrapped pieces, together with the time of
    // the last piece.
    if (sender != nullptr) sender(mib_index, slot, s.letter, status, text.c_str(), have_local ? &local : nullptr, ms);
}

}  // namespace

bool severity_passes(int severity, int threshold) {
    // A blank or zero threshold lets nothing through.
    if (threshold == ' ' || threshold == 0) return false;
    int t = rank(threshold);
    int r = rank(severity);
    // An unrecognized letter passes only a threshold of rank 0. An unrecognized threshold counts
    // as rank 0.
    if (r < 0) return t == 0;
    if (t < 0) t = 0;
    return r >= t;
}

bool forced_log_severity(int severity, char* letter) {
    static const char kFixed[] = {'I', 'S', 'W', 'E', 'F'};
    // 'M' is forced without setting `letter`; settle takes the message's severity for it.
    if (severity == 'M') return true;
    if (severity >= 'N' && severity <= 'R') {
        *letter = kFixed[severity - 'N'];
        return true;
    }
    return false;
}

void log_set_message_source(const LogMessageSource& source) {
    g_messages.severity = source.severity ? source.severity : default_severity;
    g_messages.text = source.text ? source.text : default_text;
    g_messages.symbol = source.symbol ? source.symbol : default_symbol;
}

int log_message_severity(int32_t code) { return g_messages.severity(code); }

// Passing null reinstalls the no-op default instead of storing null.
void log_set_record_query(LogRecordQuery query) { g_record_query = query ? query : no_record; }
void log_set_event_sender(LogEventSender sender) { g_event_sender = sender; }
void log_set_ensure_reset(LogEnsureReset reset) { g_ensure_reset = reset ? reset : no_reset; }
void log_set_current_slot(LogCurrentSlot slot) { g_current_slot = slot ? slot : no_slot; }
void log_set_lifecycle_level(char level) { g_lifecycle_level = level; }
char log_lifecycle_level() { return g_lifecycle_level.load(); }

// A count of 0 or less leaves the current ring as it is. A new positive count replaces the ring
// and drops its lines.
void log_create_history(int32_t lines) {
    std::lock_guard<LogSection> guard(log_section());
    if (lines > 0) g_history = std::make_unique<LogHistoryRing>(lines);
}

// After this call the next event is sent even if its status repeats.
void log_forget_last_event_status() {
    std::lock_guard<std::mutex> guard(g_repeat_lock);
    g_last_code = 0;
    g_last_sent = 0;
}

void log_set_repeat_interval(int32_t seconds) {
    std::lock_guard<std::mutex> guard(g_repeat_lock);
    g_repeat_interval = seconds;
}

void log_core(int32_t mib_index, int32_t slot, int severity, int32_t status, const char* extra, const char* format,
              va_list args) {
    core(mib_index, slot, severity, status, extra, format, true, args);
}

void log_text(int severity, int32_t status, const char* text) {
    va_list none{};
    // The text is passed as the format with expansion off, so '%' stays literal and `none` is
    // never read. A null text becomes "", which with status 0 writes a line holding only its
    // prefix.
    core(kCurrentMibIndex, g_current_slot.load()(), severity, status, nullptr, text ? text : "", false, none);
}

// ---- LogWriter ---------------------------------------------------------------

LogWriter::LogWriter() : backend_(std::make_unique<LogBackendHandle>()) { SetDefaults(); }

LogWriter::~LogWriter() {
    // Removes the SWITCHLOG callback only if Open registered it.
    if (module_installed_) module_callbacks().Remove(kLoggingModule, 0);
}

// Gives text_width 80-14-1=65.
void LogWriter::SetDefaults() {
    line_width = 80;
    ticks = false;
    ticks_separator = ".";
    prefix_width = ComputePrefixWidth();
    text_width = line_width - prefix_width - 1;
    console = true;
    capture = true;
    console_flush_limit = 0;
    console_lines = 0;
    timestamp = true;
    date = true;
    status_first = true;
    status_code = false;
}

int32_t LogWriter::ComputePrefixWidth() const {
    // 14 is "mmdd-HHMMSS" (11) plus "-I-" (3). Ticks add a separator and three digits for 18, or
    // just the digits for 17.
    if (!ticks) return 14;
    return ticks_separator.empty() ? 17 : 18;
}

int32_t LogWriter::ReadLayoutSettings() {
    std::string value;
    int32_t status;
    auto read = [&](const char* name, const char* def) {
        status = config_text(name, def, &value, 127);
        return status_success(status);
    };
    // Each read returns at the first failed lookup with its status, which leaves all later
    // settings unchanged.
    if (!read("/QEV_LOG_TIMESTAMP", "YES")) return status;
    timestamp = str_is_true(value.c_str()) != 0;
    if (!read("/QEV_LOG_DATE", "YES")) return status;
    date = str_is_true(value.c_str()) != 0;
    if (!read("/QEV_LOG_TICS", "NO")) return status;
    ticks = str_is_true(value.c_str()) != 0;
    // Recomputed after each setting that changes the prefix, so the line-width check below uses
    // the current prefix.
    prefix_width = ComputePrefixWidth();
    if (!read("/QEV_LOG_TICS_SEPARATOR", ".")) return status;
    // The value is taken if it is empty or its first character is printable, and only that first
    // character is kept. An empty value means no separator and a width of 17.
    if (value.empty() || std::isprint(static_cast<unsigned char>(value[0]))) ticks_separator = value.substr(0, 1);
    prefix_width = ComputePrefixWidth();
    if (!read("/QEV_LOG_LINEWIDTH", "80")) return status;
    int32_t width = config_number(value);
    // A width that leaves no room for text keeps the previous width.
    if (width >= kMinLineWidth && width - prefix_width - 1 >= 1) line_width = width;
    text_width = line_width - prefix_width - 1;
    // Keeps at least one column when the prefix has grown past a line width kept from before.
    if (text_width < 1) text_width = 1;
    if (!read("/QEV_LOG_STATUS_FIRST", "TRUE")) return status;
    status_first = str_is_true(value.c_str()) != 0;
    if (!read("/QEV_LOG_STATUS_CODE", "FALSE")) return status;
    status_code = str_is_true(value.c_str()) != 0;
    if (!read("/QEV_LOG_SAFE", "FALSE")) return status;
    safe = str_is_true(value.c_str()) != 0;
    return 0;
}

void LogWriter::ReadCaptureSetting() {
    char value[128] = {0};
    op_get_compat_config("/QEV_LOG_CAPTURE_STDOUT", "TRUE", "FALSE", value, sizeof value);
    capture = str_is_true(value) != 0;
}

// The flush limit is read only when the TO_STDOUT lookup succeeds. Lookup failures are not
// reported; the result is always 0.
int32_t LogWriter::ReadOutputSettings() {
    ReadCaptureSetting();
    std::string text;
    if (status_success(config_text("/QEV_LOG_TO_STDOUT", "YES", &text, 127))) {
        console = str_is_true(text.c_str()) != 0;
        if (status_success(config_text("/QEV_LOG_FLUSH_LIM", "1", &text, 127)))
            console_flush_limit = config_number(text);
    }
    backend_->ReadLogSettings();
    return 0;
}

std::string LogWriter::MakePrefix(bool first_piece, char severity, const struct tm* local, int32_t milliseconds) {
    char buffer[64];
    // Continuation pieces get blanks as wide as the prefix, or " - " when timestamps are off.
    if (!first_piece) {
        if (!timestamp) return " - ";
        std::snprintf(buffer, sizeof buffer, "%*s", prefix_width, " ");
        return buffer;
    }
    // Without timestamps a first piece has no prefix at all, not even the severity letter.
    if (!timestamp) return std::string();

    struct tm now_tm;
    const struct tm* when = local;
    if (when == nullptr) {
        bool have = false;
        int32_t ms = 0;
        current_time(&now_tm, &have, &ms);
        when = have ? &now_tm : nullptr;
        milliseconds = ms;
    }
    std::string prefix;
    if (when == nullptr) {
        prefix = "****-******";
    } else {
        char today[5];
        std::strftime(today, sizeof today, "%m%d", when);
        // With the date setting off, month and day appear only on the first prefix of a new day.
        // Other prefixes get five blanks so the columns stay aligned.
        if (date || std::strcmp(today, last_prefix_date_) != 0)
            std::strftime(buffer, sizeof buffer, "%m%d-%H%M%S", when);
        else
            std::strftime(buffer, sizeof buffer, "     %H%M%S", when);
        std::memcpy(last_prefix_date_, today, sizeof today);
        prefix = buffer;
        if (ticks) {
            if (!ticks_separator.empty())
                std::snprintf(buffer, sizeof buffer, "%c%.03d", ticks_separator[0], milliseconds);
            else
                std::snprintf(buffer, sizeof buffer, "%.03d", milliseconds);
            prefix += buffer;
        }
    }
    std::snprintf(buffer, sizeof buffer, "-%c-", severity);
    return prefix + buffer;
}

void LogWriter::CopyToConsole(const char* line) {
    // Written when the console copy is on, or when capture is on and standard output is a file. A
    // flush limit below 1 never flushes here.
    if (!console && !(capture && oal_stdout_is_file() != 0)) return;
    std::fputs(line, stdout);
    if (console_flush_limit >= 1 && ++console_lines >= console_flush_limit) {
        std::fflush(stdout);
        console_lines = 0;
    }
}

int32_t LogWriter::Open(const std::string& file_name, const NameParts& parts) {
    std::string name = file_name;
    // With no explicit file name, the name is built from the process name parts.
    if (name.empty()) {
        int32_t status =
            op_make_logfile_name(parts.application.c_str(), parts.appl_instance.c_str(), parts.subsystem.c_str(),
                                 parts.process_name.c_str(), parts.instance, parts.node.c_str(), &name);
        if (status != 0) {
            op_log('L', status, "Error %d when creating log file name", status);
            return status;
        }
    }
    int32_t status = backend_->SetFileName(name.c_str());
    if (status != 0) {
        op_log('L', status, "Error %d when creating log file name", status);
        return status;
    }
    // Output settings, which include the backend's, are read only when every layout lookup
    // succeeded.
    if (ReadLayoutSettings() == 0) ReadOutputSettings();
    // Lines that reach standard output only: with the console copy, or the
    // captured copy of CopyToConsole.
    status = backend_->OpenLog(console || capture);
    // The operator's SWITCHLOG reaches the log through the QEV_LOGGING module.
    // An earlier attach installed it already (999119): the log stays usable
    // either way.
    int32_t install = module_callbacks().Add(kLoggingModule, 0, logging_module_callback);
    // Set whatever Add returned, so the destructor always removes the entry.
    module_installed_ = true;
    if (install != 0) op_log('L', kStatusCallbackReplaced, "for module %s, error %d", kLoggingModule, install);
    return status;
}

int32_t logging_module_callback(char* text) {
    const std::string command = str_trimmed(text != nullptr ? text : "");
    // The command is trimmed and matched without regard to case. Any other command is left to
    // other handlers.
    if (!str_equal_nocase(command.c_str(), "SWITCHLOG")) return kStatusNotHandled;
    int32_t status = 0;
    {
        // Switching under the log section keeps a line from being split across two files.
        std::lock_guard<LogSection> guard(log_section());
        status = log_writer().backend().SwitchFile();
    }
    if (status == 0)
        qe_response("The process has begun a new log file.");
    else
        qe_response("Error when switching to new log file, error code %d", status);
    // Returns 0 even when the switch fails; the error code goes to the operator in the response.
    return 0;
}

LogWriter& log_writer() {
    // Built once, on first use. The OS-layer sinks are installed before the writer exists, and the
    // writer is never deleted.
    static LogWriter* writer = [] {
        oal_set_log_sink(oal_sink);
        oal_set_log_status_sink(oal_status_sink);
        return new LogWriter();  // lives until the process ends
    }();
    return *writer;
}

}  // namespace qe

// ---- Exports -------------------------------------------------------------------

extern "C" {

void qe_logev(int severity, int32_t status, const char* extra, const char* format, va_list args) {
    // Every export logs against the current slot, as returned by the installed slot function.
    qe::log_core(kCurrentMibIndex, qe::g_current_slot.load()(), severity, status, extra, format, args);
}

void qe_logv(int severity, int32_t status, const char* format, va_list args) {
    qe_logev(severity, status, nullptr, format, args);
}

void op_logv(int severity, int32_t status, const char* format, va_list args) {
    qe_logev(severity, status, nullptr, format, args);
}

void qe_log(int severity, int32_t status, const char* format, ...) {
    va_list args;
    va_start(args, format);
    qe_logev(severity, status, nullptr, format, args);
    va_end(args);
}

void op_log(int severity, int32_t status, const char* format, ...) {
    va_list args;
    va_start(args, format);
    qe_logev(severity, status, nullptr, format, args);
    va_end(args);
}

void qe_loge(int severity, int32_t status, const char* extra, const char* format, ...) {
    va_list args;
    va_start(args, format);
    qe_logev(severity, status, extra, format, args);
    va_end(args);
}

int32_t qe_checklog(int severity) {
    // Blank or zero severity never logs.
    if (severity == ' ' || severity == 0) return 0;
    qe::LogRecordView record;
    int32_t slot = qe::g_current_slot.load()();
    // With no slot or no record nothing can filter the line, so it counts as logged. The query
    // here passes false where core passes true.
    if (slot <= 0 || !qe::g_record_query.load()(kCurrentMibIndex, slot, false, &record)) return 1;
    char fixed;
    // Library and forced severities always count as logged.
    if (severity == 'L' || severity == 'l' || qe::forced_log_severity(severity, &fixed)) return 1;
    return qe::severity_passes(std::toupper(severity), record.log_severity) ? 1 : 0;
}

}  // extern "C"
