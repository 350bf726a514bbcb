// Command language of the command tool (see tool_language.h).
#include "operator/tool_language.h"

#include <cctype>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "base/status.h"
#include "commands/command_routing.h"
#include "commands/command_send.h"
#include "settings/config_lookup.h"
#include "drumvelle_common/file_util.h"
#include "platform/file_io.h"
#include "drumvelle_common/str_util.h"
#include "gen_op_api.h"
#include "operator/mib_show_status.h"
#include "mib/mib_status.h"
#include "base/process_identity.h"
#include "base/qev_trace.h"
#include "operator/tool_context.h"
#include "operator/tool_executors.h"
#include "operator/tool_process.h"
#include "operator/tool_start_stop.h"
#include "operator/tool_switches.h"

namespace {

using qetool::respond;

constexpr const char* kSeparators = " \t\r\v\n";
// A file line may hold 255 characters. With CR, LF and the terminator, the buffer is 258 bytes, so
// a 255-character line ending in CRLF still arrives in one read.
constexpr size_t kFileLineMax = 255;                // longest command-file line
constexpr size_t kFileLineSize = kFileLineMax + 3;  // with CR, LF and the terminator
constexpr size_t kTargetMax = 15;                   // longest target name

// True at the end of the input or of a line (the LF is read).
bool line_ends_here(FILE* file) {
    // Used when the buffer filled up without an LF. If the next byte is the LF or the end of
    // input, the line fitted exactly. Any other byte is pushed back, and the line counts as too
    // long.
    const int c = std::fgetc(file);
    if (c == EOF || c == '\n') return true;
    std::ungetc(c, file);
    return false;
}

// Reads like fgets (at most size - 1 bytes, up to and with the LF) and
// gives the number of bytes read, so that a NUL byte in the line is seen.
// Null when nothing was read (end of the file or an error).
char* read_file_line(char* buffer, size_t size, FILE* file, size_t* length) {
    size_t n = 0;
    // Stops one byte short of size to leave room for the terminator; a last line without an LF is
    // still returned with its bytes.
    while (n + 1 < size) {
        const int c = std::getc(file);
        if (c == EOF) break;
        buffer[n++] = static_cast<char>(c);
        if (c == '\n') break;
    }
    buffer[n] = '\0';
    *length = n;
    return n == 0 ? nullptr : buffer;
}

// NUL is excluded because strchr would find the string's own terminator for '\0'.
bool is_separator(char c) { return c != '\0' && std::strchr(kSeparators, c) != nullptr; }

using qetool::format_text;

void trace_commands(const std::string& text) { qetool::trace(qev_trace_commands, text); }

// Statuses with which the dispatcher says that a text is no tool command.
bool is_not_tool_command(int32_t status) {
    // These statuses send do_parse on to read the text as a target command; any other status is
    // the answer of a tool command.
    return status == kStatusAttributeMissing || status == kStatusCommandNotFound || status == kStatusCommandAmbiguous ||
           status == kStatusCommandUnparsable || status == kStatusWordTooLong;
}

void respond_parse_error(int32_t status) {
    respond("Error: when parsing command");
    qetool::print_status_text(status, nullptr);
}

int32_t dispatch_tool(const char* text) { return cmd_dispatch(tool_verb_table(), tool_verb_count(), text); }

// ---- Executors of the verb table ---------------------------------------------

int32_t show_commands(cmd_command_t*) { return qetool::print_usage(); }
int32_t show_version(cmd_command_t*) { return qetool::show_version(); }

// Several object words share one executor (PROCESSES, CLASSES and MO all go to show_processes).
const cmd_object_t kShowObjects[] = {
    {"PROCESSES", show_processes},  {"MESSAGES", show_messages},     {"CONFIGURATION", show_configuration},
    {"VERSION", show_version},      {"PARAMETERS", show_parameters}, {"OBJECTS", show_objects},
    {"CLASSES", show_processes},    {"MO", show_processes},          {"COMMANDS", show_commands},
    {"MIBSTATUS", show_mib_status},
};
const cmd_object_t kSetObjects[] = {
    {"PROCESS", set_process},
    {"CLASS", set_process},
    {"MO", set_process},
};
const cmd_object_t kStopObjects[] = {{"PROCESS", do_stop_process}};
const cmd_object_t kStartObjects[] = {{"PROCESS", do_start_process}};
const cmd_object_t kForceObjects[] = {{"COMMAND", force_command}};
const cmd_object_t kReportObjects[] = {{"PARAMETERS", report_parameters}};
const cmd_object_t kRefreshObjects[] = {{"MESSAGES", refresh_messages}, {"CONFIGURATION", refresh_configuration}};

// Gives an object table and its element count; it works only on arrays, not on pointers.
#define OBJECTS(table) table, static_cast<int32_t>(sizeof table / sizeof table[0])
const cmd_verb_t kToolVerbs[] = {
    {"SHOW", OBJECTS(kShowObjects)},       {"SET", OBJECTS(kSetObjects)},     {"STOP", OBJECTS(kStopObjects)},
    {"START", OBJECTS(kStartObjects)},     {"FORCE", OBJECTS(kForceObjects)}, {"REPORT", OBJECTS(kReportObjects)},
    {"REFRESH", OBJECTS(kRefreshObjects)},
};
#undef OBJECTS

// ---- OPTION table --------------------------------------------------------------

struct OptionRow {
    const char* name;
    int32_t code;
    size_t min_abbreviation;
};
// The third column is how many leading letters must match. "KI" selects KILL (code 1). "K" alone
// fits neither KILL nor KEEP, which both need two letters, so it is refused.
const OptionRow kOptionTable[] = {
    {"NONE", 0, 1}, {"KILL", 1, 2},    {"RESTART", 2, 1},   {"WAITPID", 3, 1},
    {"KEEP", 4, 2}, {"ENFORCE", 5, 1}, {"CLASSINST", 6, 1}, {"USETERMINATE", 7, 1},
};

// Rows are tried in order, and only the first min_abbreviation letters are compared, so the rest
// of the word is never checked. "KEEPX" fails NONE and KILL, then matches KEEP with code 4.
int32_t option_code(const std::string& value) {
    for (const OptionRow& row : kOptionTable) {
        if (value.size() < row.min_abbreviation) continue;
        bool match = true;
        for (size_t i = 0; i < row.min_abbreviation; ++i) {
            if (std::toupper(static_cast<unsigned char>(value[i])) != row.name[i]) match = false;
        }
        if (match) return row.code;
    }
    return 0;
}

// The values of an attribute, or those of the default attribute text.
// 0 with values, -999002 when neither has one, another failure as is.
int32_t attribute_values(const cmd_command_t* command, const char* keyword, const char* defaults, std::string* out) {
    // The defaults are consulted only when the command lacks the attribute, not when reading it
    // failed.
    int32_t status = collect_attribute_values(command, keyword, out);
    if (status == kStatusAttributeMissing && defaults != nullptr) {
        std::string value;
        if (default_attribute_value(defaults, keyword, &value)) {
            *out = value;
            status = 0;
        }
    }
    return status;
}

// Each item is cut to width characters before it is trimmed, so leading blanks count toward the
// width; the 128-byte buffer also caps width at 127. An empty list gives one empty item, and
// "A,,B" gives three items.
std::vector<std::string> split_items(const std::string& list, size_t width) {
    std::vector<std::string> items;
    size_t start = 0;
    for (;;) {
        const size_t comma = list.find(',', start);
        std::string item = list.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        char buffer[128];
        str_copy_cut(buffer, item.c_str(), std::min(width + 1, sizeof buffer));
        str_trim(buffer);
        items.emplace_back(buffer);
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return items;
}

// ON, FOR and OS: the items decide in order; an undecided walk applies only
// when every item was negative.
int32_t parse_condition(const cmd_command_t* command, const char* keyword, const char* defaults,
                        const std::string& compared, size_t width, int32_t excluded_status,
                        const char* excluded_message, const char* none_trace) {
    std::string list;
    // Worked example for node "N1". "-N2,-N3" matches nothing, and all items are negative, so the
    // command applies. "N2" matches nothing and is positive, so it is excluded. "-N1,N1" is
    // decided by its first item, so it is excluded.
    const int32_t status = attribute_values(command, keyword, defaults, &list);
    // Without the attribute, the command always applies.
    if (status == kStatusAttributeMissing) {
        trace_commands(none_trace);
        return 0;
    }
    if (status != 0) return status;
    bool applies = true;
    bool decided = false;
    bool all_negative = true;
    for (const std::string& item : split_items(list, width)) {
        if (!item.empty() && item[0] == '-') {
            if (item.substr(1) == compared) {
                applies = false;
                decided = true;
                break;
            }
        } else {
            // An empty item counts as positive, so it stops an all-negative list from applying to
            // everything.
            all_negative = false;
            if (item == compared) {
                applies = true;
                decided = true;
                break;
            }
        }
    }
    if (!decided) applies = all_negative;
    if (applies) return 0;
    char text[1024];
    // Callers' fixed formats take the compared value and the list as two %s arguments; the text is
    // cut at 1023 characters.
    std::snprintf(text, sizeof text, excluded_message, compared.c_str(), list.c_str());
    respond(text);
    // Marks the skip so that the command-file loop clears any stop raised by this line and goes on
    // with the next one.
    tool_context().condition_skip = true;
    return excluded_status;
}

int32_t parse_mode_value(const cmd_command_t* command, const char* keyword, const char* defaults, int32_t* mode,
                         bool* equal, const char* invalid_format, const char* failure_format) {
    *mode = 0;
    *equal = true;
    std::string list;
    const int32_t status = attribute_values(command, keyword, defaults, &list);
    if (status == kStatusAttributeMissing) return 0;
    if (status != 0) {
        respond(format_text(failure_format, status));
        return status;
    }
    // split_items gives at least one item, so front() always has one; any further items are
    // ignored.
    std::string value = split_items(list, 79).front();
    std::string name = value;
    // A leading '-' turns the test into "not equal", and only the rest is mapped. Mode 0 from
    // op_text_to_mode means the name is unknown.
    if (!name.empty() && name[0] == '-') {
        *equal = false;
        name.erase(0, 1);
    }
    char upper[80];
    str_copy_cut(upper, name.c_str(), sizeof upper);
    str_to_upper(upper);
    *mode = op_text_to_mode(upper);
    if (*mode == 0) {
        respond(format_text(invalid_format, value.c_str()));
        return kStatusBadValue;
    }
    return 0;
}

}  // namespace

// ---- Tables --------------------------------------------------------------------

const cmd_verb_t* tool_verb_table() { return kToolVerbs; }
int32_t tool_verb_count() { return static_cast<int32_t>(sizeof kToolVerbs / sizeof kToolVerbs[0]); }

// ---- Command line --------------------------------------------------------------

int32_t run_command_line(const char* text) {
    ToolCommandContext& ctx = tool_context();
    int32_t status = 0;
    ctx.stop = false;
    // Starts as true, so the closing success line appears only after do_parse has reset it and
    // nothing answered since.
    command_flags().response_given = true;
    const char* p = text != nullptr ? text : "";
    const bool has_text = skip_qe_word(&p);
    if (has_text) {
        const char* q = p;
        // One leading dot, and any blanks, newlines or dots before '@', are passed over, so
        // "@file" and ". @file" both read a command file.
        if (*q == '.') ++q;
        while (*q == ' ' || *q == '\t' || *q == '\n' || *q == '.') ++q;
        if (*q == '@') {
            ++q;
            while (*q == ' ' || *q == '\t') ++q;
            // The file name is the rest of the text with trailing separators removed; blanks
            // inside it stay.
            std::string name = q;
            while (!name.empty() && is_separator(name.back())) name.pop_back();
            // Never waits on a FIFO: only a regular file is read.
            int error = 0;
            FILE* file = platform::fopen_regular_for_reading(name, &error);
            if (file == nullptr) {
                respond((error == platform::kNotRegularFile ? "Error: can't read the command file <"
                                                            : "Error: can't find/open the command file <") +
                        name + ">");
                return kStatusFileNotOpened;
            }
            // Closes the file on every return out of the loop, the refusals included.
            std::unique_ptr<FILE, int (*)(FILE*)> closer(file, std::fclose);
            char line[kFileLineSize];
            size_t length = 0;
            // The loop ends at the end of the file or when a command sets ctx.stop, for example
            // when no process matched a target.
            while (!ctx.stop && read_file_line(line, sizeof line, file, &length) != nullptr) {
                // memchr over the byte count finds a NUL that strlen would not report.
                if (std::memchr(line, '\0', length) != nullptr) {
                    // The text before the NUL would be run as if it were the line.
                    respond(format_text("Error: line with a NUL character in command file <%s>; nothing run",
                                        name.c_str()));
                    return kStatusCommandUnparsable;
                }
                bool too_long = false;
                // "ABC\r\n" becomes "ABC" after the LF and the CR are cut. A 256-character line
                // with its LF leaves length 256, over the limit. A full buffer without an LF is
                // too long unless the line ends right there.
                if (length > 0 && line[length - 1] == '\n') {
                    line[--length] = '\0';
                } else if (length == sizeof line - 1) {
                    too_long = !line_ends_here(file);
                }
                if (length > 0 && line[length - 1] == '\r') line[--length] = '\0';
                if (too_long || length > kFileLineMax) {
                    // A line that does not fit is refused whole, never run in pieces.
                    respond(format_text("Error: line longer than %d characters in command file <%s>; nothing run",
                                        static_cast<int>(kFileLineMax), name.c_str()));
                    return kStatusTextTooLong;
                }
                // Every line is echoed before it runs, blank ones included.
                respond(line);
                const char* command = line;
                if (skip_qe_word(&command)) {
                    // Cleared per line, so a skip left by an earlier line cannot cancel a stop
                    // raised by this one.
                    ctx.condition_skip = false;
                    status = do_parse(command);
                }
                if (ctx.stop && ctx.condition_skip) ctx.stop = false;
            }
            // Tells a read error from the end of the file; the lines before the error have already
            // run.
            if (std::ferror(file) != 0) {
                respond("Error: can't read the command file <" + name + ">");
                return kStatusFileNotOpened;
            }
        } else if (*p != '\0') {
            status = do_parse(p);
        }
    }
    // The success line needs a command that set no answer, no stop, no patrol mode and a
    // successful status.
    if (!command_flags().response_given && !ctx.stop && has_text && !qetool::patrol_mode() && status_success(status)) {
        respond("Command execution successfully completed");
    }
    return status;
}

// First the whole text is tried as a tool command. Only when the dispatcher says it is none is it
// read as "[.] target [instance | * | %] command" and run on matching processes.
int32_t do_parse(const char* text) {
    if (text == nullptr || text[0] == '\0') return 0;
    ToolCommandContext& ctx = tool_context();
    // The tool's own answers (a report over many records or parameters) go
    // out in blocks; its pauses and waits flush what came before them.
    PrintBatch batch;
    // Reset for each command, so executors see no slot left from an earlier command and know they
    // were reached at tool level.
    command_flags().response_given = false;
    ctx.current_slot = 0;
    ctx.tool_level_dispatch = true;
    int32_t status = dispatch_tool(text);
    // These are parse errors within a real tool command, so they are reported and not retried as a
    // target command.
    if (status == kStatusValueTooLong || status == kStatusCommandIncomplete) {
        respond_parse_error(status);
        return status;
    }
    if (!is_not_tool_command(status)) return status;

    // Stays true unless a dispatch below clears it, so an empty rest or no run at all also shows
    // the status text.
    bool parse_error = true;
    ctx.tool_level_dispatch = false;
    // Without a leading dot, no closing success line is printed. With a dot, the flag is reset,
    // and the tool prints it when nothing answered.
    command_flags().response_given = true;
    std::string copy = text;
    size_t pos = 0;
    while (pos < copy.size() && is_separator(copy[pos])) ++pos;
    while (!copy.empty() && is_separator(copy.back())) copy.pop_back();
    bool dot = false;
    if (pos < copy.size() && copy[pos] == '.') {
        command_flags().response_given = false;
        dot = true;
        ++pos;
        while (pos < copy.size() && is_separator(copy[pos])) ++pos;
    }
    const size_t target_start = pos;
    while (pos < copy.size() && !is_separator(copy[pos])) ++pos;
    const std::string target_word = copy.substr(target_start, pos - target_start);
    if (target_word.size() > kTargetMax) {
        // A cut target could select a process the operator did not name.
        respond(format_text("Error: target longer than %d characters <%s>; nothing run", static_cast<int>(kTargetMax),
                            target_word.c_str()));
        return kStatusTextTooLong;
    }
    FixedString<15> target;
    target.Assign(target_word.c_str());
    while (pos < copy.size() && is_separator(copy[pos])) ++pos;

    // Instance.
    int32_t instance = 0;
    bool all_instances = false;
    // "ABC 3 STOP PROCESS" selects instance 3. "ABC * ..." or "ABC % ..." selects all instances.
    // "AB* SHOW ..." also selects all, because "SHOW" is not a number and the target holds a
    // wildcard.
    if (pos < copy.size() && (copy[pos] == '*' || copy[pos] == '%')) {
        all_instances = true;
        ++pos;
        while (pos < copy.size() && is_separator(copy[pos])) ++pos;
    } else {
        size_t end = pos;
        while (end < copy.size() && !is_separator(copy[end])) ++end;
        const std::string word = copy.substr(pos, end - pos);
        if (!word.empty() && word.find_first_not_of("0123456789") == std::string::npos) {
            // An overlong digit string is held at 2147483647 by number_of.
            instance = qetool::number_of(word.c_str());
            pos = end;
            while (pos < copy.size() && is_separator(copy[pos])) ++pos;
        } else if (target_word.find_first_of("*%") != std::string::npos) {
            all_instances = true;
        }
    }
    const std::string rest = copy.substr(pos);
    // Here status is still the dispatcher's refusal from the first try, and it is shown by the
    // parse error below.
    if (rest.empty()) {
        respond("Error: invalid command <" + std::string(text) + ">");
    } else {
        ctx.header_pending = true;
        // A target word of one dot, as in ".. SHOW VERSION", runs the rest at tool level with no
        // target at all.
        if (target_word == ".") {
            ctx.tool_level_dispatch = true;
            status = dispatch_tool(rest.c_str());
            parse_error = !status_success(status);
        } else {
            status = run_on_targets(target, instance, all_instances, dot, rest.c_str(), &parse_error);
        }
    }
    if (parse_error) respond_parse_error(status);
    return status;
}

// Each matching record is either dispatched at tool level with its slot as current (dot form) or
// sent to its live process, which is then waited on. The status of the last record handled is the
// result.
int32_t run_on_targets(const FixedString<15>& target, int32_t instance, bool all_instances, bool dot, const char* text,
                       bool* parse_error) {
    ToolCommandContext& ctx = tool_context();
    // Both are read after the loop, so each run starts with them false whatever an earlier command
    // left.
    ctx.no_record_pass_wanted = false;
    ctx.restart_requested = false;
    trace_commands(format_text("Do command=%s", text));
    // The target is trimmed and upper-cased before matching.
    const auto pattern_text = target.ToCString(kFixedTrim | kFixedUpper);
    const std::string pattern = pattern_text ? pattern_text.get() : "";

    int32_t status = 0;
    bool matched = false;
    const std::vector<qetool::TargetRecord> records = qetool::matching_records(pattern, instance, all_instances);
    for (const qetool::TargetRecord& record : records) {
        *parse_error = false;
        trace_commands(format_text("Found matching process in slot=%i,pid=%i, IsDead=%i", record.slot, record.pid,
                                   record.dead ? 1 : 0));
        if (dot) {
            trace_commands("Dispatching command as QE");
            ctx.current_slot = record.slot;
            ctx.target_name.Assign(record.name.c_str());
            ctx.target_instance = record.instance;
            status = dispatch_tool(text);
            if (is_parse_error_status(status)) respond_parse_error(status);
            matched = true;
            continue;
        }
        // A dead process gets no command and does not count as matched.
        if (record.dead) {
            status = kStatusNotControlled;
            continue;
        }
        trace_commands(format_text("Dispatching command to process in slot=%i", record.slot));
        status = send_to_process(kCurrentMibIndex, record.slot, text, true, false);
        // A process that took the command was found, whatever the command's
        // own status (a refusal of its own included).
        const bool delivered = status == 0;
        if (delivered) {
            trace_commands(format_text("Waiting for max %i seconds to complete command", ctx.command_wait_seconds));
            int32_t command_status = 0;
            const int32_t wait =
                process_wait(record.slot, true, &command_status, false, 0, true, ctx.command_wait_seconds, 0);
            // A wait status of 0 means the process answered, so its command status becomes the
            // result; otherwise the failed wait is returned.
            status = wait == 0 ? command_status : wait;
        } else if (status == kStatusNotControlled && record.name == "QEV_CMD") {
            status = 0;
        }
        // A pause between targets, none after the last.
        if (&record != &records.back()) qetool::pause(std::chrono::milliseconds(500));
        if (delivered || status != kStatusNotControlled) matched = true;
    }
    // With no_record_pass_wanted set, the tool-level pass below also runs after matches.
    if (matched && !ctx.no_record_pass_wanted) return status;

    trace_commands("No matching process or command ignored");
    // Without a dot, an unmatched target sets stop, which ends a command file.
    if (!dot) {
        ctx.stop = true;
        std::string shown = pattern;
        if (instance > 0) shown += " " + std::to_string(instance);
        if (all_instances) shown += " *";
        respond("Error: couldn't execute command in process <" + shown + "> -- process(es) not in MIB");
        return kStatusNotInMib;
    }
    // The tool-level pass gets the named target and instance, so executors can act on a process
    // that has no record.
    ctx.target_name = target;
    ctx.target_instance = instance;
    // OPTION RESTART first stops the process with KILL and a 10-second timeout, then waits one
    // second. If the process still lives, the restart is given up and the stop's status returned.
    if (ctx.restart_requested) {
        trace_commands("Command contains OPTION RESTART: will send STOP PROCESS before executing");
        ctx.restart_in_progress = true;
        ctx.current_slot = ctx.restart_slot;
        const int32_t stop_status = dispatch_tool("STOP PROCESS TIMEOUT 10 OPTION KILL ");
        qetool::pause(std::chrono::milliseconds(1000));
        if (qetool::slot_process_alive(ctx.restart_slot)) {
            respond("Failed to stop the process - restart failed");
            ctx.restart_in_progress = false;
            return stop_status;
        }
    }
    // Slot 0 means the final pass targets no record.
    ctx.current_slot = 0;
    status = dispatch_tool(text);
    if (is_parse_error_status(status)) respond_parse_error(status);
    ctx.restart_in_progress = false;
    *parse_error = false;
    return status;
}

// The MIB and patrol mode hold only for this dispatch. Afterwards patrol mode gets its old value
// back, while the MIB goes back to index 0 rather than to an earlier selection.
int32_t run_in_mib(int32_t mib_index, const char* text, bool patrol) {
    qetool::select_mib(mib_index);
    const bool old_patrol = qetool::patrol_mode();
    qetool::set_patrol_mode(patrol);
    const int32_t status = dispatch_tool(text);
    qetool::set_patrol_mode(old_patrol);
    qetool::select_mib(0);
    return status;
}

// ---- Attribute values ------------------------------------------------------------

bool default_attribute_value(const char* defaults, const char* keyword, std::string* value) {
    // The defaults text holds "ATTRIBUTE value" pairs, and a value may be quoted with ' or " or
    // put in parentheses. From "ON (N1,N2) TIME 30", keyword "ON" gets "N1,N2". "TIMEOUT" gets
    // "30", because a keyword matches any attribute name it begins with.
    if (defaults == nullptr || keyword == nullptr) return false;
    const std::string text = defaults;
    size_t pos = 0;
    auto skip = [&]() {
        while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t')) ++pos;
    };
    auto word = [&]() {
        skip();
        std::string w;
        if (pos >= text.size()) return w;
        const char open = text[pos];
        const char close = open == '(' ? ')' : open;
        if (open == '\'' || open == '"' || open == '(') {
            // An unclosed quote or parenthesis takes the rest of the text.
            const size_t end = text.find(close, pos + 1);
            w = text.substr(pos + 1, end == std::string::npos ? std::string::npos : end - pos - 1);
            pos = end == std::string::npos ? text.size() : end + 1;
            return w;
        }
        while (pos < text.size() && text[pos] != ' ' && text[pos] != '\t') w.push_back(text[pos++]);
        return w;
    };
    for (;;) {
        skip();
        if (pos >= text.size()) return false;
        std::string attribute = word();
        std::string v = word();
        char upper[CMD_NAME_SIZE];
        str_copy_cut(upper, attribute.c_str(), sizeof upper);
        str_to_upper(upper);
        // An empty attribute name never matches; names are cut to CMD_NAME_SIZE - 1 before the
        // comparison.
        if (upper[0] != '\0' && std::strncmp(keyword, upper, std::strlen(upper)) == 0) {
            *value = v;
            return true;
        }
    }
}

// Reads occurrence 1, 2 and so on until one is missing, joining all values with commas. Missing at
// the first occurrence gives kStatusAttributeMissing.
int32_t collect_attribute_values(const cmd_command_t* command, const char* keyword, std::string* out) {
    trace_commands(format_text("Entering collect values on attribute=%s", keyword));
    out->clear();
    char substitute[8] = "";
    qe_getconfig("/QEV_SUBSTITUTE_OPTIONS", "NO", substitute, sizeof substitute);
    const bool substitution = str_is_true(substitute) != 0;
    int count = 0;
    for (int32_t occurrence = 1;; ++occurrence) {
        char value[CMD_VALUE_SIZE] = "";
        const int32_t status = cmd_get_value(command, keyword, value, sizeof value, occurrence);
        if (status == kStatusAttributeMissing) break;
        if (status != 0) {
            respond(format_text("Error:(%i) occured during parse of attribute <%s>", status, keyword));
            return status;
        }
        std::vector<std::string> items;
        // With substitution on, a value (less any leading '-') is looked up as a configuration
        // name. A found list is upper-cased and split, and each item keeps the '-': "-X" with X =
        // "a,b" gives "-A,-B".
        if (substitution) {
            const bool negative = value[0] == '-';
            char found[CMD_VALUE_SIZE] = "";
            const int32_t lookup = qe_getconfig(negative ? value + 1 : value, nullptr, found, sizeof found);
            // A value that is no configuration name is used literally.
            if (lookup == kStatusConfigNotFound) {
                items.emplace_back(value);
            } else if (lookup != 0) {
                respond(format_text("Error:(%i) occured during parse of attribute <%s>", lookup, keyword));
                return lookup;
            } else {
                str_to_upper(found);
                for (const std::string& item : split_items(found, sizeof found - 1)) {
                    items.push_back(negative ? "-" + item : item);
                }
            }
        } else {
            items.emplace_back(value);
        }
        for (const std::string& item : items) {
            // Commas go only between items; an empty value still counts as an item.
            if (count++ > 0) out->push_back(',');
            *out += item;
        }
    }
    if (count == 0) {
        trace_commands("No values was collected");
        return kStatusAttributeMissing;
    }
    trace_commands(format_text("Exit collect values, got %s", out->c_str()));
    return 0;
}

int32_t parse_on_attribute(const cmd_command_t* command, const char* defaults) {
    // ON is compared with the node name, items cut at 31 characters.
    return parse_condition(command, "ON", defaults, qe::node_record().node_name, 31, kStatusNotThisNode,
                           "Process not started ON this node <%s>, only <%s>", "no ON found");
}

int32_t parse_for_attribute(const cmd_command_t* command, const char* defaults) {
    // FOR is compared with the application instance, items cut at 7 characters.
    return parse_condition(command, "FOR", defaults, qe::node_record().appl_instance, 7, kStatusNotThisInstance,
                           "Process not started FOR this instance <%s>, only <%s>", "No FOR found");
}

int32_t parse_os_attribute(const cmd_command_t* command, const char* defaults) {
    // OS is compared with the fixed text "NT".
    return parse_condition(command, "OS", defaults, "NT", 7, kStatusNotThisSystem,
                           "Process not started on this OS <%s>, only <%s>", "No OS found");
}

int32_t parse_if_attribute(const cmd_command_t* command, const char* defaults) {
    std::string list;
    const int32_t status = attribute_values(command, "IF", defaults, &list);
    if (status == kStatusAttributeMissing) return 0;
    if (status != 0) return status;
    // Every item must hold. A plain item passes when str_is_true holds for it, a '-' item when it
    // does not; the first failing item stops the command.
    for (const std::string& item : split_items(list, 31)) {
        const bool negative = !item.empty() && item[0] == '-';
        const bool value = str_is_true(negative ? item.c_str() + 1 : item.c_str()) != 0;
        if (negative ? value : !value) {
            respond("Process not started due to IF attribute, value(s) <" + list + ">");
            tool_context().condition_skip = true;
            return kStatusConditionFalse;
        }
    }
    return 0;
}

int32_t parse_timeout_attribute(const cmd_command_t* command, int32_t* seconds, const char* defaults) {
    *seconds = tool_context().command_wait_seconds;
    std::string list;
    const int32_t status = attribute_values(command, "TIMEOUT", defaults, &list);
    if (status == kStatusAttributeMissing) {
        trace_commands("No TIMEOUT found");
        return 0;
    }
    if (status != 0) {
        respond(format_text("Error:(%i) occured during parse of TIMEOUT", status));
        return status;
    }
    const std::string value = split_items(list, 79).front();
    // Only the first item counts; a value matched against NONE by str_prefix_nocase means no time
    // limit.
    if (!value.empty() && str_prefix_nocase(value.c_str(), "NONE") != 0) {
        trace_commands("Timeout is NONE");
        *seconds = qetool::kNoTimeLimit;
        return 0;
    }
    const long number = std::strtol(value.c_str(), nullptr, 10);
    // "30" gives 30 seconds. "0", negatives and non-numbers (strtol gives 0) are refused. Values
    // past 2147483647 are held at that bound.
    if (number <= 0) {
        respond("Error: timeout value must be greater than zero.\nSpecify \"NONE\" for no timeout checking");
        return kStatusBadValue;
    }
    *seconds = number > qetool::kNoTimeLimit ? qetool::kNoTimeLimit : static_cast<int32_t>(number);
    return 0;
}

int32_t parse_wait_attribute(const cmd_command_t* command, int32_t* mode, bool* equal, const char* defaults) {
    // WAIT accepts a defaults text, whereas MODE comes only from the command itself.
    return parse_mode_value(command, "WAIT", defaults, mode, equal,
                            "Error: invalid WAIT attribute <%s>. Use '-' as 'not'! Nomode is not valid!",
                            "Error:(%i) occured during parse of WAIT");
}

int32_t parse_mode_attribute(const cmd_command_t* command, int32_t* mode, bool* equal) {
    return parse_mode_value(command, "MODE", nullptr, mode, equal,
                            "Error: invalid MODE attribute <%s>. Use '-' as 'not'! Nomode is not valid!",
                            "Error:(%i) occured during parse of MODE");
}

// Each option sets bit 1 << code, so "KILL,RESTART" gives 2 | 4 = 6. Items past the ninth are
// ignored. The first unknown item adds kOptionNone and refuses the whole attribute.
int32_t parse_option_attribute(const cmd_command_t* command, int32_t* bits, const char* defaults) {
    *bits = 0;
    std::string list;
    const int32_t status = attribute_values(command, "OPTION", defaults, &list);
    if (status == kStatusAttributeMissing) {
        trace_commands("no OPTION found");
        return 0;
    }
    if (status != 0) return status;
    const std::vector<std::string> items = split_items(list, 79);
    for (size_t i = 0; i < items.size() && i < 9; ++i) {
        const int32_t code = option_code(items[i]);
        if (code == 0) {
            *bits |= kOptionNone;
            respond("Error: invalid OPTION attribute <" + items[i] + ">");
            return kStatusBadValue;
        }
        *bits |= 1 << code;
    }
    return 0;
}
