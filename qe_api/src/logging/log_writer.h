// The log core: every line a process logs passes through log_core, which
// settles its severity, filters it by the process's log severity, composes
// its text from the status code's message definition and the caller's
// format, cuts it into output lines behind a date/time/severity prefix and
// hands each line to the log file, the console, the history ring and the
// process's log hook; then sends the line on as an event when it passes the
// process's event severity.
//
// Internal entry points for the rest of the library: log_core (with an
// explicit slot), op_logv / op_log (the current process, printf style) and
// log_text (an already formatted text, never expanded again).
#pragma once

#include <cstdarg>
#include <cstdint>
#include <ctime>
#include <memory>
#include <string>

#include "drumvelle_common/status_codes.h"
#include "gen_op_api.h"
#include "qe_api.h"

class LogBackendHandle;

namespace qe {

// What the log core reads from the writing process's MIB record.
struct LogRecordView {
    char log_severity = 'I';
    char event_severity = 'E';
    char flush_severity = 'E';
    qe_log_hook_t hook = nullptr;
};

// Looks up the record of (MIB, slot) in the current MIB: false when there is
// no current MIB or the slot is not valid. With count_activity the record's
// activity counter is advanced (unless switched off).
using LogRecordQuery = bool (*)(int32_t mib_index, int32_t slot, bool count_activity, LogRecordView* out);
// Hands a logged line on as an event of the process into the MIB.
using LogEventSender = void (*)(int32_t mib_index, int32_t slot, char severity, int32_t status, const char* text,
                                const struct tm* local, int32_t milliseconds);
// Resets the process state of the library when that has not happened yet.
using LogEnsureReset = void (*)();

void log_set_record_query(LogRecordQuery query);
void log_set_event_sender(LogEventSender sender);
void log_set_ensure_reset(LogEnsureReset reset);

// Where the log core finds the message definitions of status codes: the
// severity letter, the text (0 found, else not) and the symbol (or null).
// By default the MIB's message-definition lookups.
struct LogMessageSource {
    int (*severity)(int32_t code) = nullptr;
    int32_t (*text)(int32_t code, char* buffer, int32_t size) = nullptr;
    const char* (*symbol)(int32_t code) = nullptr;
};
void log_set_message_source(const LogMessageSource& source);
int log_message_severity(int32_t code);

// Slot of the current process (0 when it has none), used by the exports.
using LogCurrentSlot = int32_t (*)();
void log_set_current_slot(LogCurrentSlot slot);

// Severity ranking used for every threshold: D < I < S < W < E < F. A blank
// threshold passes nothing; a letter outside F, E, W, S, I passes only D.
bool severity_passes(int severity, int threshold);

// Maps the forced severities N..R to I, S, W, E, F. Returns true for M..R;
// `letter` gets the fixed letter for N..R and is left alone for M.
bool forced_log_severity(int severity, char* letter);

// The writer's layout and output settings and its log backend.
class LogWriter {
  public:
    LogWriter();
    ~LogWriter();
    LogWriter(const LogWriter&) = delete;
    LogWriter& operator=(const LogWriter&) = delete;

    void SetDefaults();
    int32_t ComputePrefixWidth() const;
    int32_t ReadLayoutSettings();
    int32_t ReadOutputSettings();
    // Reads the capture flag (/QEV_LOG_CAPTURE_STDOUT): whether lines are
    // copied into a standard output that is a disk file while the console
    // copy is off. Part of ReadOutputSettings; a process that opens no log
    // reads it alone.
    void ReadCaptureSetting();
    std::string MakePrefix(bool first_piece, char severity, const struct tm* local, int32_t milliseconds);
    void CopyToConsole(const char* line);

    // Opens the process's log under `file_name`, or under a name made by the
    // naming rule from `parts` when it is empty, and installs the QEV_LOGGING
    // module. Returns 0 or the status of the open.
    struct NameParts {
        std::string application, appl_instance, subsystem, process_name, node;
        int32_t instance = 0;
    };
    int32_t Open(const std::string& file_name, const NameParts& parts);

    LogBackendHandle& backend() { return *backend_; }

    int32_t line_width = 80;
    int32_t text_width = 65;
    int32_t prefix_width = 14;
    bool console = true;
    bool capture = true;
    int32_t console_flush_limit = 0;
    int32_t console_lines = 0;
    bool timestamp = true;
    bool date = true;
    bool ticks = false;
    std::string ticks_separator = ".";
    bool status_first = true;
    bool status_code = false;
    bool safe = false;

  private:
    std::unique_ptr<LogBackendHandle> backend_;
    char last_prefix_date_[5] = {0};
    bool module_installed_ = false;
};

// Name of the module through which operators switch the log file.
inline constexpr const char* kLoggingModule = "QEV_LOGGING";
// The module's callback: "SWITCHLOG" (any case) begins a new log file and
// answers how that went; any other text is not handled (999077).
int32_t logging_module_callback(char* text);

// The process's writer.
LogWriter& log_writer();

// Severity letter with which the connection and termination lines are
// written ('L' by default; blank in the command tool, which then prints
// error lines on standard output instead of logging them).
void log_set_lifecycle_level(char level);
char log_lifecycle_level();

// Creates the history ring with `lines` lines (attach, /QEV_LOG_HISTORY).
void log_create_history(int32_t lines);

// Sets the interval below which a repeated status code is not sent again.
void log_set_repeat_interval(int32_t seconds);
// Forgets the status code last sent as an event, so that its next repeat is
// sent again (the monitor, after reporting a process's exit status).
void log_forget_last_event_status();

// The log core. mib_index and slot name the writing process (slot 0: no
// filter, history, hook or event). `extra` is appended to every output line.
void log_core(int32_t mib_index, int32_t slot, int severity, int32_t status, const char* extra, const char* format,
              va_list args);

// Logs an already formatted text for the current process; the text is not
// expanded again.
void log_text(int severity, int32_t status, const char* text);

}  // namespace qe
