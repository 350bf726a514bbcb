/*
 * Turns a status code and a printf-style format into an event and stores it in a MIB's message
 * table, behind the MIB's event gate. The public entry points (qe_event, op_send_event,
 * event_send_own_checked) expand the message and pass it to op_send_event_int. That function
 * builds the EventObject with its severity, catalogue and timestamp, takes the MIB lock and calls
 * op_insert_event_in_mib. The insert asks the header gate for admission, fills the sender's
 * identity, stores the compact text and wakes the event reader. Two process-wide atomics hold the
 * admission limit and the last insertion outcome, which keeps repeated status messages out of the
 * log.
 */
#include "events/event_send.h"

#include <atomic>
#include <cctype>
#include <cstring>
#include <string>

#include "base/status.h"
#include "settings/config_lookup.h"
#include "drumvelle_common/str_util.h"
#include "logging/log_writer.h"
#include "mib/event_reader_wake.h"
#include "mib/mib_manager.h"
#include "mib/mib_message_table.h"
#include "base/process_identity.h"
#include "process/process_slots.h"
#include "qe_api.h"

namespace {
// A format of this length or longer is not expanded: its raw text, cut to 2047 characters, becomes
// the message.
constexpr std::size_t kFormatLimit = 1024;
constexpr std::size_t kSubsystemSize = 8;

// Handed to the header gate on every insertion as its admission limit.
std::atomic<int32_t> g_event_limit{10};
// The outcome of the previous insertion. Status lines are logged only when it changes.
std::atomic<int32_t> g_last_insert_state{0};

void log_line(int severity, int32_t code, const char* format, ...) __attribute__((format(printf, 3, 4)));
void log_line(int severity, int32_t code, const char* format, ...) {
    va_list args;
    va_start(args, format);
    qe_logv(severity, code, format, args);
    va_end(args);
}

// Stops at the first NUL or after kEventMessageSize - 1 = 2047 characters, whichever comes first.
std::string cut(const char* text) { return std::string(text, strnlen(text, kEventMessageSize - 1)); }

}  // namespace

void event_send_log_line(int32_t mib_index, int32_t slot, char severity, int32_t status, const char* text,
                         const struct tm* local, int32_t milliseconds) {
    // The status is used as the event's code. A zero admit_on_overflow means a full gate refuses
    // the line.
    op_send_event_int(mib_index, slot, severity, status, text, local, milliseconds, 0);
}

// Expands the event's message into at most 2047 characters. Only the
// caller's format consumes the caller's arguments; the definition text is
// taken as it stands.
std::string event_expand_message(int32_t code, const char* format, va_list args) {
    std::string definition;
    if (code != 0) {
        char def[kEventMessageSize] = "";
        // A failed lookup leaves the definition empty, so the result is the expanded format alone.
        if (qe_msgtext(code, def, sizeof def) >= 0) definition = def;
    }
    const bool format_given = format && *format;
    if (!format_given) return cut(definition.c_str());
    const char* fmt = format;

    std::string message;
    if (std::strlen(fmt) < kFormatLimit) {
        char buffer[kEventMessageSize];
        va_list copy;
        va_copy(copy, args);
        // Works on a copy, so the caller's va_list stays usable after this call.
        const int32_t n = bounded_vsprintf(buffer, sizeof buffer, fmt, copy);
        va_end(copy);
        message = n >= 0 ? std::string(buffer) : cut(fmt);
    } else {
        message = cut(fmt);
        log_line('L', kStatusTextTooLong, " Max response length is %i", static_cast<int>(kEventMessageSize));
    }
    if (format_given && !definition.empty()) {
        // The ",\n" joiner counts as 2. For example, a 1000-character message and a 1046-character
        // definition total 2048, which does not fit: the result falls back to the raw, unexpanded
        // format.
        if (message.size() + 2 + definition.size() < kEventMessageSize) {
            message += ",\n";
            message += definition;
        } else {
            message = cut(format);
            log_line('L', kStatusTextTooLong, " Max response length is %i", static_cast<int>(kEventMessageSize));
        }
    }
    return message;
}

namespace {

bool starts_with(const char* text, const char* prefix) { return std::strncmp(text, prefix, std::strlen(prefix)) == 0; }

void set_now(EventObject& event) {
    struct timespec now {};
    clock_gettime(CLOCK_REALTIME, &now);
    // Milliseconds come from nanoseconds by integer division, so 123456789 ns gives 123.
    event.SetTimestamp(now.tv_sec, static_cast<int32_t>(now.tv_nsec / 1000000));
}

// The slot is a used record of the MIB's process group.
CMibProcess* used_slot(CMibDescriptor* d, int32_t mib_index, int32_t slot) {
    // Only a slot that op_check_slot_access reports as 1 yields its record. Anything else gives
    // null, and callers report kStatusEventBadSlot.
    return qe::op_check_slot_access(mib_index, slot) == 1 ? d->view_.process(slot) : nullptr;
}

bool is_monitor() { return qe::process_identity().process_name_upper == "QEV_MONITOR"; }

}  // namespace

void event_set_limit(int32_t limit) { g_event_limit.store(limit); }
int32_t event_last_insert_state() { return g_last_insert_state.load(); }
void event_reset_state() { g_last_insert_state.store(0); }

namespace {

// An event of the process's current slot; letters other than F, E and W
// (and 0, the code's own severity) are sent as I.
int32_t event_send_own(int severity, int32_t code, const char* format, va_list args) {
    // For example, 'w' becomes 'I' here, since only upper-case F, E and W pass unchanged.
    if (severity != 0 && severity != 'F' && severity != 'E' && severity != 'W') severity = 'I';
    return op_send_event_for_slot(kCurrentMibIndex, qe::process_identity().current_slot, severity, code, format,
                                  args);
}

}  // namespace

int32_t event_send_own_checked(int severity, int32_t code, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int32_t result = event_send_own(severity, code, format, args);
    va_end(args);
    return result;
}

extern "C" void qe_eventv(int severity, int32_t code, const char* format, va_list args) {
    // The insertion result is dropped. Callers that need it use event_send_own_checked.
    event_send_own(severity, code, format, args);
}

extern "C" void qe_event(int severity, int32_t code, const char* format, ...) {
    va_list args;
    va_start(args, format);
    qe_eventv(severity, code, format, args);
    va_end(args);
}

extern "C" void op_send_event(int severity, int32_t code, const char* format, ...) {
    va_list args;
    va_start(args, format);
    qe_eventv(severity, code, format, args);
    va_end(args);
}

int32_t op_send_event_for_slot(int32_t mib_index, int32_t slot, int severity, int32_t code, const char* format,
                               va_list args) {
    const std::string message = event_expand_message(code, format, args);
    // Always stamps the current time and never admits on overflow.
    return op_send_event_int(mib_index, slot, severity, code, message.c_str(), nullptr, 0, 0);
}

int32_t op_send_event_int(int32_t mib_index, int32_t slot, int severity, int32_t code, const char* text,
                          const struct tm* local, int32_t milliseconds, int32_t admit_on_overflow) {
    CMibDescriptor* d = mib_get_descriptor(mib_index);
    // Both checks return before any lock is taken or anything is built.
    if (!d || !d->IsConnected()) return kStatusEventNotConnected;
    CMibProcess* sender = used_slot(d, mib_index, slot);
    if (!sender) return kStatusEventBadSlot;

    EventObject event(op_eventmsg);
    event.message = text ? text : "";
    // A blank or zero severity takes the severity of the code's definition. Any other letter is
    // upper-cased.
    event.severity = (severity == ' ' || severity == 0)
                         ? qe_msgsev(code)
                         : static_cast<char>(std::toupper(static_cast<unsigned char>(severity)));
    const char* symbol = code != 0 ? qe_msgid(code) : nullptr;
    if (!symbol) symbol = "";
    event.SetStatusCodeClass(symbol);
    if (code != 0 && *symbol) {
        char subsystem[kSubsystemSize] = "";
        qe_msgsubsys2(code, subsystem, sizeof subsystem);
        // A low flag nibble of 3, or a QEV, ZEP or FEXO symbol, keeps the bare subsystem.
        // Otherwise the application is prefixed: application BILL with subsystem ACC gives
        // BILL_ACC.
        if ((sender->GetFlags() & 15) == 3 || starts_with(symbol, "QEV") || starts_with(symbol, "ZEP") ||
            starts_with(symbol, "FEXO")) {
            event.catalogue = subsystem;
        } else {
            event.catalogue = d->application_.c_str();
            event.catalogue += "_";
            event.catalogue += subsystem;
        }
    } else {
        // Without a code or symbol, the class is derived from the severity, and unknown letters
        // are logged and treated as information.
        event.catalogue = "QEV";
        if (event_valid_severity(event.severity)) {
            event.event_class = event_class_of_severity(event.severity);
        } else {
            log_line('L', 0, "qe_event(): Re-mapping severity '%c' to 'I' level for message %s", event.severity,
                     event.message.CStr());
            event.event_class = kEvClassInformation;
        }
    }
    if (local) {
        event.SetTimestamp(*local, milliseconds);
    } else {
        set_now(event);
    }
    // The lock lives until the insertion returns, which meets op_insert_event_in_mib's
    // precondition that the caller holds it.
    CQEVMIBLock lock(mib_index, "gen_op_shr", __LINE__);
    return op_insert_event_in_mib(mib_index, slot, event, admit_on_overflow);
}

int32_t op_insert_event_in_mib(int32_t mib_index, int32_t slot, EventObject& event, int32_t admit_on_overflow) {
    CMibDescriptor* d = mib_get_descriptor(mib_index);
    // Returns -1 rather than kStatusEventNotConnected, so a caller cannot tell this apart from a
    // closed gate.
    if (!d || !d->IsConnected()) return -1;
    const int32_t r = d->view_.header()->AdmitEvent(event.msg_type, g_event_limit.load());
    // With admit_on_overflow set to 1, an overflow refusal still stores the event. Any other
    // refusal never stores it.
    const bool stored = r >= 0 || (admit_on_overflow == 1 && r == kStatusGateOverflow);
    if (stored) {
        // Events built without a time, such as those read back from text, get the time of storage.
        if (event.timestamp.Length() == 0) set_now(event);
        // The sender's identity is written into the event now, while the slot
        // is still the sender's: an event that waits in the table past its
        // sender's end (its record freed or taken by the next run) is still
        // reported as the sender's.
        if (event.pid == 0) op_fill_event_identity(mib_index, slot, event);
        const OpString text = event.Text(false);
        const int32_t status = store_msg_in_mib(mib_index, text.CStr(), event.msg_type, slot);
        // The first event since the readers' last pass wakes the reader that
        // waits for it; later ones find it awake.
        if (status == 0 && r == 1 && event.msg_type == op_eventmsg) mib_wake_event_reader(*d->view_.header());
        // Only the monitor process echoes each stored event into its own log.
        if (is_monitor()) log_line('L', 0, "Event sent to MIB: (process slot %i)\n%s", slot, event.Text(true).CStr());
    }
    const int32_t s = stored ? 0 : r;
    // Every overflow is logged. A closed gate is logged once until the outcome changes, and
    // success is logged only after a failure.
    if (s == kStatusGateOverflow) {
        char reason[64] = "";
        mib_event_status_text(r, reason, sizeof reason);
        log_line('L', 0, "Failed to insert event in MIB %s: %s (MIBStatus %d, event <%s>)", d->section_name_.c_str(),
                 reason, r, event.Text(true).CStr());
    } else if (s != g_last_insert_state.load()) {
        if (s == kStatusGateClosed)
            log_line('L', 0, "Messages not forwarded to EMS; no active Monitor (MIBStatus %d)", r);
        else if (s == 0)
            log_line('L', 0, "Message successfully forwarded");
    }
    g_last_insert_state.store(s);
    // An event stored despite an overflow is reported as 0, so callers see it as taken.
    return stored && r < 0 ? 0 : r;
}

int32_t op_fill_event_identity(int32_t mib_index, int32_t slot, EventObject& event) {
    CMibDescriptor* d = mib_get_descriptor(mib_index);
    if (!d || !d->IsConnected()) return kStatusEventNotConnected;
    CMibProcess* p = d->view_.process(slot);
    if (!p) return kStatusEventBadSlot;
    event.SetAppl(d->application_.c_str());
    event.SetApplInst(d->instance_.c_str());
    std::string name = p->GetName();
    while (!name.empty() && name.back() == ' ') name.pop_back();
    event.SetProcName(name.c_str());
    event.proc_inst = p->instance_;
    event.pid = p->GetPid();
    // The subsystem is the name up to its first underscore: BILL_READER gives BILL, and a name
    // without one is used whole.
    event.SetSubsys(name.substr(0, name.find('_')).c_str());
    event.facility = p->GetFlags();
    // An origin node that is already set is kept, and only an empty one takes this node's name.
    if (event.OriginNode().Length() == 0) event.SetOriginNode(qe::node_record().node_name.c_str());
    if (!d->mm_suffix_.empty()) event.ApplyMMSuffix(d->mm_suffix_.c_str());
    if (!d->domain_prefix_.empty()) event.SetDomainPrefix(d->domain_prefix_.c_str());
    return 0;
}

void op_remove_ems_map_icon(int32_t mib_index, int32_t slot, char flag) {
    CMibDescriptor* d = mib_get_descriptor(mib_index);
    if (!d || !d->IsConnected()) return;
    CMibProcess* p = d->view_.process(slot);
    if (!p) return;
    ControlEvent event;
    // Mode 17 records are classes, and every other mode counts as a process.
    if (p->GetMode() == 17) {
        event.event_class = kEvClassClassDelete;
        event.message = "Class icon removed from EMS map";
    } else {
        event.event_class = kEvClassProcDelete;
        event.message = "Process icon removed from EMS map";
    }
    event.subclass_data.SetInt(1, flag);
    event.catalogue = d->application_.c_str();
    event.catalogue += "_NODE";
    op_fill_event_identity(mib_index, slot, event);
    set_now(event);
    CQEVMIBLock lock(mib_index, "gen_op_shr", __LINE__);
    // Admission on overflow is off and the result is dropped, so a refused removal leaves no trace
    // beyond the gate's log lines.
    op_insert_event_in_mib(mib_index, slot, event, 0);
}
