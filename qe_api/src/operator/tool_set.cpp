// SET PROCESS (also SET CLASS and SET MO) of the command tool: changes one
// process record, asks its process to change its logging, or, without a
// record, sets the tool's command wait time.
#include <cctype>
#include <cstring>
#include <string>

#include "base/qev_trace.h"
#include "commands/cmd_procedure.h"
#include "commands/command_env.h"
#include "commands/command_send.h"
#include "drumvelle_common/message_types.h"
#include "events/event_send.h"
#include "gen_op_api.h"
#include "mib/mib_manager.h"
#include "mib/mib_message_table.h"
#include "mib/mib_records.h"
#include "objects/yot_objects.h"
#include "params/param_api.h"
#include "process/process_slots.h"
#include "operator/tool_context.h"
#include "operator/tool_executors.h"
#include "operator/tool_language.h"
#include "operator/tool_process.h"

using qetool::format_text;
using qetool::respond;

namespace {

// qetool::first_value reads into a zero-filled buffer one byte wider than this, so each attribute
// value read in this file has room for 131 characters and its terminator.
constexpr size_t kValueWidth = 131;
constexpr size_t kMemlogIdMax = 15;
// Letters further right rank higher in severity_position; set_log and set_event keep a record's
// event letter at or before its log letter in this order, so a blank event (position -1) fits
// under any log letter and ALL (D) is the top.
constexpr const char* kSeverityOrder = "FEWSID";
constexpr const char* kLoggerName = "QEV_LOGGER";

// A value selects a word when it is a leading part of it (an empty value
// selects every word).
bool selects(const std::string& value, const char* word) {
    // Case-sensitive prefix test: for the word NONE, the values "N" and "NON" select it, "NONEX"
    // is too long and "none" differs in case.
    return value.size() <= std::strlen(word) && std::strncmp(word, value.c_str(), value.size()) == 0;
}

// Position in FEWSID; a blank (no lines) stands before F.
int severity_position(char letter) {
    // A stored letter outside FEWSID falls through to -1 as well, ranking the same as blank.
    if (letter == ' ' || letter == '\0') return -1;
    const char* at = std::strchr(kSeverityOrder, letter);
    return at != nullptr ? static_cast<int>(at - kSeverityOrder) : -1;
}

// NONE (blank), ALL (D) or one letter of FEWSID; false for anything else.
bool severity_letter(const std::string& value, char* letter) {
    if (selects(value, "NONE")) {
        *letter = ' ';
        return true;
    }
    if (selects(value, "ALL")) {
        *letter = 'D';
        return true;
    }
    if (value.size() == 1 && std::strchr(kSeverityOrder, value[0]) != nullptr) {
        *letter = value[0];
        return true;
    }
    return false;
}

// Reads an attribute; a failure other than absence is reported. True when
// the attribute was read.
bool read_attribute(const cmd_command_t* command, const char* keyword, std::string* value) {
    // An absent attribute gives false without a message, which lets set_process go on to the next
    // keyword; any other failure is also false but is reported.
    const int32_t status = qetool::first_value(command, keyword, kValueWidth, value);
    if (status == 0) return true;
    if (status != kStatusAttributeMissing)
        respond(format_text("Error: (%i) occured during parse of %s", status, keyword));
    return false;
}

// The memory-logging and switch paths test the receiver's mode here and, when it refuses commands,
// only trace and report success (0) without sending.
bool mode_rejects(int32_t slot) { return slot_mode_rejects_commands(mib::current_view(), slot); }

void trace_not_managed(int32_t slot) {
    qetool::trace(qev_trace_memlogging, format_text("Process with slot %d is not managed, ignoring command", slot));
}

// Example: the record's event letter is I (position 4) and the value is W (position 2); the event
// letter is lowered to W with a note, then the log letter becomes W. Choosing a log level while
// events are blank only adds a note.
int32_t set_log(CMibProcess* record, const std::string& value) {
    char letter = ' ';
    if (!severity_letter(value, &letter)) {
        respond("Error: in argument <" + value + "> to attribute LOG");
        return kStatusBadValue;
    }
    const char event = record->event_severity_;
    if (severity_position(event) > severity_position(letter)) {
        record->SetEventSeverity(letter);
        respond("Please note, adjusting event level to " + value);
    } else if (letter != ' ' && event == ' ') {
        respond("Please note that no events is still ordered");
    }
    record->SetLogSeverity(letter);
    return 0;
}

int32_t set_event(CMibProcess* record, const std::string& value) {
    char letter = ' ';
    if (!severity_letter(value, &letter)) {
        respond("Error: in argument <" + value + "> to attribute EVENT");
        return kStatusBadValue;
    }
    // Raising events above the log level drags the log level up: with log W (2) and value ALL (D,
    // 5), the log letter becomes D before the event letter is set.
    if (severity_position(letter) > severity_position(record->log_severity_)) {
        record->SetLogSeverity(letter);
        respond("Please note, adjusting log level to " + value);
    }
    record->SetEventSeverity(letter);
    return 0;
}

// A class entry may go only when its slot owns no register entry, a process entry only when it has
// no pid, is detached or its pid no longer runs; a record that is neither is logged and deleted.
// Otherwise OPTIONS must carry ENFORCE, and an options parse failure other than absence is
// returned as is.
int32_t delete_entry(cmd_command_t* command, int32_t slot, CMibProcess* record) {
    bool deletable = false;
    bool is_class = false;
    if (record->IsClass()) {
        is_class = true;
        deletable = !slot_owns_register_entry(mib::current_view(), slot);
    } else if (record->IsProcess()) {
        const int32_t pid = record->GetPid();
        deletable = pid == 0 || record->IsDetached() || !qe::process_alive(pid);
    } else {
        op_log('L', 0, "set proc del entry with non-class AND non-process!");
        deletable = true;
    }
    bool enforced = false;
    if (!deletable) {
        int32_t bits = 0;
        const int32_t parsed = parse_option_attribute(command, &bits, nullptr);
        if (parsed != 0 && parsed != kStatusAttributeMissing) return parsed;
        if ((bits & kOptionEnforce) == 0) {
            if (is_class)
                respond("Error: An object is running in specified class, entry not deleted");
            else
                respond(format_text("Error: process with pid %d is running, entry not deleted", record->GetPid()));
            return kStatusNotControlled;
        }
        enforced = true;
    }
    // Class parameters and the map icon are cleared before the MIB lock is taken; the lock, held
    // until return, covers the slot's parameter reset, the enforced release of register entries
    // and the record's Init.
    if (is_class) qe_class_reset_parameters(slot);
    op_remove_ems_map_icon(kCurrentMibIndex, slot, enforced ? 1 : 0);
    CQEVMIBLock lock(kCurrentMibIndex, __FILE__, __LINE__);
    op_reset_slot_parameters(kCurrentMibIndex, slot);
    if (is_class && enforced) {
        // The class's objects go with it, so that the slot never shows the
        // objects of a program that died holding them.
        const mib::MibView& view = mib::current_view();
        // valid() is tested again on each pass; every register entry owned by the slot loses its
        // owner, timeout, key and text, and an owner slot of 0 is what makes SHOW OBJECTS skip an
        // entry.
        for (int32_t i = 1; view.valid() && i <= view.counts().registers; ++i) {
            CMibRegisterEntry* e = view.register_entry(i);
            if (e->GetOwnerSlot() != slot) continue;
            e->SetOwnerSlot(0);
            e->ClearTimeout();
            e->SetKey("");
            e->SetText("");
        }
    }
    record->Init();
    return 0;
}

// The count of deleted slots is taken and reported under the MIB lock; the result is 0 whatever
// the count, including none.
int32_t delete_messages_of(int32_t slot, int32_t selector, const char* what) {
    CQEVMIBLock lock(kCurrentMibIndex, __FILE__, __LINE__);
    const int32_t count = mib_access_delete_messages(kCurrentMibIndex, slot, selector);
    respond(format_text("%i %s slots deleted for process in slot %i", count, what, slot));
    return 0;
}

// The memory-logging area identifier travels inside a command text and names
// a shared-memory area: it may hold no blanks or quotes and at most 15
// characters.
bool memlog_identifier_ok(const std::string& id) {
    // Examples: "TRACE1" passes, "MY LOG" fails on the blank, and an empty or 16-character
    // identifier fails on length.
    if (id.empty() || id.size() > kMemlogIdMax) return false;
    for (char c : id) {
        if (std::isspace(static_cast<unsigned char>(c)) || c == '"' || c == '\'' ||
            !std::isprint(static_cast<unsigned char>(c)))
            return false;
    }
    return true;
}

// Turns a failed send_and_wait status into a user text and returns the status unchanged, so
// set_process hands it back to its caller.
int32_t report_memlog_failure(int32_t status) {
    switch (status) {
        case kStatusWaitTimeout:
            respond("The command failed - command timed out");
            break;
        case kStatusBusy:
            respond("The command failed - Process is already processing a command");
            break;
        case kStatusNoSlot:
            respond("The command failed - no logger process running for this application");
            break;
        default:
            respond(format_text("Error processing command MEMLOG: Error code %d", status));
            break;
    }
    return status;
}

int32_t set_memlog(int32_t slot, const std::string& value) {
    // An empty value selects OFF too. OFF asks the process in the slot itself to stop; anything
    // else asks the QEV_LOGGER record of instance 0 to start a memory log for the slot, e.g.
    // "STARTMEMLOG 12 TRACE1" for slot 12 and identifier TRACE1.
    const bool off = selects(value, "OFF");
    if (!off && !memlog_identifier_ok(value)) {
        respond("Error: in argument <" + value + "> to attribute MEMLOG");
        return kStatusBadValue;
    }
    int32_t receiver = slot;
    std::string text;
    if (off) {
        if (qetool::record_of(kCurrentMibIndex, slot) == nullptr) {
            respond("The command failed - no logger process running for this application");
            return kStatusBadSlot;
        }
        text = "-module QEV_MEMLOG STOP_MEMLOG";
    } else {
        receiver = qetool::find_slot(kLoggerName, 0);
        CMibProcess* logger = receiver != 0 ? qetool::record_of(kCurrentMibIndex, receiver) : nullptr;
        if (logger == nullptr) {
            respond("The command failed - no logger process running for this application");
            return kStatusPeerNotReady;
        }
        // The logger must be in server mode and must not be the slot this tool runs in.
        if (logger->GetMode() != QE_MODE_SERVER) {
            respond("Logger process is not running.");
            return kStatusPeerNotReady;
        }
        if (cmdenv::own_slot() == receiver) {
            respond("Attempt to send memlog order sent to memlogger FROM memlogger");
            return kStatusPeerNotReady;
        }
        text = format_text("STARTMEMLOG %d %s", slot, value.c_str());
    }
    // The mode test is on the receiver (the logger when starting), while the trace names the slot
    // being configured.
    if (mode_rejects(receiver)) {
        trace_not_managed(slot);
        return 0;
    }
    const int32_t status = send_and_wait(receiver, text.c_str());
    return status == 0 ? 0 : report_memlog_failure(status);
}

int32_t set_switch(int32_t slot, const std::string& value) {
    // Only values starting with LOG in any case (e.g. "log", "LOGFILE") act; any other value is
    // accepted silently with 0.
    if (value.size() < 3 || strncasecmp(value.c_str(), "LOG", 3) != 0) return 0;
    if (qetool::record_of(kCurrentMibIndex, slot) == nullptr) {
        respond("The command failed - process not running");
        return kStatusNotControlled;
    }
    if (mode_rejects(slot)) {
        trace_not_managed(slot);
        return 0;
    }
    const int32_t status = send_and_wait(slot, "-module QEV_LOGGING SWITCHLOG");
    if (status != 0) respond(format_text("The command failed, error code %d", status));
    return status;
}

// Reached when SET PROCESS has no record: a missing TIMEOUT then means the named process was not
// found, reported with the not-in-MIB status.
int32_t set_timeout(cmd_command_t* command) {
    std::string value;
    const int32_t status = qetool::first_value(command, "TIMEOUT", kValueWidth, &value);
    if (status != 0) {
        if (status != kStatusAttributeMissing)
            respond(format_text("Error: (%i) occured during parse of TIMEOUT", status));
        respond("Error: specified process(es) not found in MIB");
        return kStatusNotInMib;
    }
    // NONE, or an empty value, removes the limit.
    if (selects(value, "NONE")) {
        tool_context().command_wait_seconds = qetool::kNoTimeLimit;
        return 0;
    }
    // Only a leading digit is parsed: "30" gives 30 seconds, while "-5", "+5" or "0" give 0 and
    // are refused.
    const int32_t seconds =
        !value.empty() && std::isdigit(static_cast<unsigned char>(value[0])) ? qetool::number_of(value.c_str()) : 0;
    if (seconds <= 0) {
        respond("Error: timeout value must be > 0. Specify NONE for no timeout checking");
        return kStatusBadValue;
    }
    tool_context().command_wait_seconds = seconds;
    return 0;
}

}  // namespace

// The first attribute present in this order decides: LOG, EVENT, DELETE, COMMAND, MEMLOG, SWITCH.
// An empty DELETE value selects ENTRY; one selecting none of ENTRY, MESSAGES or COMMANDS falls
// through to the later attributes. COMMAND always returns 0 and acts only for STOP.
int32_t set_process(cmd_command_t* command) {
    const int32_t slot = tool_context().current_slot;
    CMibProcess* record = slot != 0 ? qetool::record_of(kCurrentMibIndex, slot) : nullptr;
    if (record == nullptr) return set_timeout(command);
    std::string value;
    if (read_attribute(command, "LOG", &value)) return set_log(record, value);
    if (read_attribute(command, "EVENT", &value)) return set_event(record, value);
    if (read_attribute(command, "DELETE", &value)) {
        if (selects(value, "ENTRY")) return delete_entry(command, slot, record);
        if (selects(value, "MESSAGES")) return delete_messages_of(slot, op_anymessage, "message");
        if (selects(value, "COMMANDS")) return delete_messages_of(slot, op_commandmsg, "command message");
    }
    if (read_attribute(command, "COMMAND", &value)) {
        if (selects(value, "STOP")) record->ResetCommandState();
        return 0;
    }
    if (read_attribute(command, "MEMLOG", &value)) return set_memlog(slot, value);
    if (read_attribute(command, "SWITCH", &value)) return set_switch(slot, value);
    respond("Error: executing SET PROCESS command -- no valid attribute found");
    return kStatusCommandIncomplete;
}
