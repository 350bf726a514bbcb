// The MIB access interface for the agent, the proxy and the DSI program:
// its process-wide state, the operations behind f1-f17, and the exports.
//
// Lock order: the interface's named lock ("MIB_Access_<pid>") first, then a
// MIB's mutex. The command routine holds the same named lock while it runs
// a command, so a command handler that calls in here is admitted again on
// its own thread (the named locks are recursive).
#include "access/zep_interface.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "access/zep_command.h"
#include "base/process_identity.h"
#include "base/qev_trace.h"
#include "base/status.h"
#include "commands/cmd_routine.h"
#include "commands/command_env.h"
#include "commands/command_routing.h"
#include "commands/command_send.h"
#include "drumvelle_common/str_util.h"
#include "drumvelle_common/thread_lock.h"
#include "mib/event_reader_wake.h"
#include "mib/mib_message_table.h"
#include "events/mib_read_messages.h"
#include "mib/mib_records.h"
#include "oal/oal.h"
#include "attach/attach.h"
#include "process/process_slots.h"
#include "operator/tool_context.h"
#include "operator/tool_executors.h"
#include "operator/tool_process.h"
#include "platform/never_destroyed.h"

namespace zep {
namespace {

// Proxy connection states kept in AccessState::proxy_state: -1 until admin op 0 or 6 first reports
// a connection, 0 after op 5 reports it lost, 1 while connected; show_applications reports only
// the first two.
constexpr int32_t kNoKind = -1;
constexpr int32_t kProxyNeverConnected = -1;
constexpr int32_t kProxyLost = 0;
constexpr int32_t kProxyConnected = 1;
// Most messages sync_command's collect asks for in one read of get_messages.
constexpr int32_t kSyncReadMax = 10;
// Results of start_message: 2 lets get_messages list the mibStart message, now retyped as an
// event; 1 leaves it out of the list.
constexpr int32_t kStartKeepsMessage = 2;
constexpr int32_t kStartDropsMessage = 1;

// Process-wide interface state: kind stays kNoKind until access_init and again after access_exit;
// commands exists only for command kinds and events only for event kinds, each null when its
// allocation failed.
struct AccessState {
    int32_t kind = kNoKind;
    int32_t client_version = 0;
    oal_lock_t lock = nullptr;
    std::unique_ptr<CommandList> commands;
    std::unique_ptr<MibEventList> events;
    int32_t proxy_state = kProxyNeverConnected;
    bool auto_event_on = false;
    // The slot found for the last pid of f6.
    int32_t last_pid = 0;
    // Slot 0 means no usable cached slot, and async_response then looks the pid up again.
    int32_t last_slot = 0;
};

// Function-local static built on first use, so every export sees the same state without any setup
// order.
AccessState& state() {
    static platform::NeverDestroyed<AccessState> s;
    return *s;
}

void log(char severity, int32_t status, const std::string& text) { cmdenv::log_text(severity, status, text); }
void zep_trace(const std::string& text) { qetool::trace(qev_trace_zep, text); }

// Every command kind is also an event kind, so a command accessor always gets an event list as
// well; a lock-only accessor gets neither, only the named lock.
bool is_command_kind(int32_t kind) {
    return kind == 1 || kind == 4 || kind == 5 || kind == 6 || kind == 100 || kind == 101;
}
bool is_event_kind(int32_t kind) { return is_command_kind(kind) || kind == 2 || kind == 102 || kind == 103; }
bool is_known_kind(int32_t kind) { return is_event_kind(kind) || kind == kAccessorLockOnly; }

// Holds the interface's named lock for a block; a lock that is missing or
// cannot be taken is logged and the block runs without it.
class AccessGuard {
  public:
    // With take false, or no lock created, held_ stays null and the destructor releases nothing; a
    // failed acquire is logged and the guarded block still runs.
    explicit AccessGuard(bool take = true) {
        oal_lock_t lock = state().lock;
        if (!take || lock == nullptr) return;
        if (oal_get_named_lock(lock) == 0)
            held_ = lock;
        else
            log('L', 0, "Failed to get named thread lock");
    }
    ~AccessGuard() {
        if (held_ != nullptr && oal_release_named_lock(held_) != 0) log('L', 0, "Failed to release named thread lock");
    }
    AccessGuard(const AccessGuard&) = delete;
    AccessGuard& operator=(const AccessGuard&) = delete;

  private:
    oal_lock_t held_ = nullptr;
};

// Copies the text with its terminating NUL into a new[] buffer that callers free with delete[]
// (free_answer, free_messages); null when allocation fails.
char* new_text(const std::string& text) {
    char* copy = new (std::nothrow) char[text.size() + 1];
    if (copy != nullptr) std::memcpy(copy, text.c_str(), text.size() + 1);
    return copy;
}

// Empty string for an index with no descriptor, so log texts never dereference a null descriptor.
std::string mib_name(int32_t index) {
    CMibDescriptor* d = mib_get_descriptor(index);
    return d != nullptr ? d->application_ : std::string();
}

// Opens or closes a gate of a MIB under its mutex.
void set_gate(int32_t mib_index, int32_t type, bool open) {
    // A MIB that is not connected is skipped silently; the MIB's mutex is taken only around the
    // header change.
    CMibDescriptor* d = mib_get_descriptor(mib_index);
    if (d == nullptr || !d->IsConnected()) return;
    CQEVMIBLock lock(mib_index, __FILE__, __LINE__);
    if (open)
        d->view_.header()->EnableEvents(type);
    else
        d->view_.header()->DisableEvents(type);
}

void clear_auto_event_on() {
    AccessState& s = state();
    if (s.auto_event_on) log('D', 0, "Automatic event collection switched off");
    s.auto_event_on = false;
}

// A mibStart event read by f11: connects the announced MIB and turns its
// event collecting on. kStartDropsMessage: the message is not listed.
int32_t start_message(EventObject& event) {
    // Kept as std::string copies so a and i stay valid for every log call below.
    const std::string application = event.Appl().CStr();
    const std::string instance = event.ApplInst().CStr();
    const char* a = application.c_str();
    const char* i = instance.c_str();
    log('D', 0, cmd_format("Received mibStart message, connecting to mib, appl: %s, inst: %s", a, i));
    int32_t index = -1;
    // The four named failures each get their own log text; any other nonzero status falls through
    // to the generic one at the end, and every failure drops the message.
    const int32_t rc = ConnectMib(a, i, &index, false);
    if (rc == kStatusMibTableFull) {
        log('L', kStatusMibConnectFailed, cmd_format("Failed to connect to MIB, appl: %s, inst: %s", a, i));
        return kStartDropsMessage;
    }
    if (rc == kStatusMibMissing) {
        log('L', 0,
            cmd_format("mibStart_ConnectMIB: Failed to connect to mib, appl: %s, inst: %s, MIB does not exist", a, i));
        return kStartDropsMessage;
    }
    if (rc == kStatusMibOtherLayout) {
        log('L', kStatusMibOtherLayout,
            cmd_format("Failed to connect to MIB, appl: %s, inst: %s, version mismatch", a, i));
        return kStartDropsMessage;
    }
    // A zero status with a negative index is still a failure: the index would be unusable for
    // set_gate and mib_get_descriptor.
    if (rc == 0 && index < 0) {
        log('L', 0,
            cmd_format("mibStart_ConnectMIB: ConnectMIB(%s, %s) returned 0, but invalid MIBIndex: %d", a, i, index));
        return kStartDropsMessage;
    }
    if (rc != 0) {
        log('L', 0,
            cmd_format("mibStart_ConnectMIB Failed to connect to mib, appl: %s, inst: %s, status: %d", a, i, rc));
        return kStartDropsMessage;
    }
    // The start gate of the newly connected MIB opens even when event collecting is declined just
    // below.
    set_gate(index, op_startmsg, true);
    int32_t wanted = 1;
    // Subclass item 1 equal to 0 declines collecting; if the item cannot be read, wanted keeps its
    // default 1 and collecting is switched on.
    if (event.subclass_data.GetInt(1, wanted) == 0 && wanted == 0) {
        log('D', 0,
            cmd_format("ZEP agent will not enable event collecting in appl: %s, inst %s, discarding mibStart", a, i));
        return kStartDropsMessage;
    }
    if (CMibDescriptor* d = mib_get_descriptor(index)) d->collect_events_ = true;
    log('D', 0, cmd_format("mibStart enables event collecting in appl: %s, inst: %s", a, i));
    // Only after admin op 6, which sets auto_event_on, does a new MIB also get its event gate
    // opened; any other admin op that clears the flag stops this.
    if (state().auto_event_on) {
        set_gate(index, op_eventmsg, true);
        log('I', 0,
            cmd_format("Got mibStart() Enabling Message Events in appl: %s, inst: %s (due to autoeventon)", a, i));
    }
    // Retyped so the caller lists the mibStart as an ordinary event message.
    event.msg_type = op_eventmsg;
    return kStartKeepsMessage;
}

// An end marker of a command for its consumer.
std::string end_marker(int32_t consumer, const char* text) {
    // No more parts marks the end of a command's responses for this consumer; text is empty for a
    // normal finish and holds the error for a time-out.
    MibResponseMessage marker;
    marker.message = text;
    marker.SetConsumerId(consumer);
    marker.SetMoreParts(false);
    return marker.Text(false).CStr();
}

}  // namespace

int32_t access_version() { return kInterfaceVersion; }

// kind and client_version are stored before any check, so even a rejected init leaves s.kind set
// and access_exit will run its cleanup.
int32_t access_init(int32_t kind, int32_t client_version) {
    AccessState& s = state();
    s.kind = kind;
    s.client_version = client_version;
    // An agent older than client version 2 is refused before its kind is checked.
    if (kind == kAccessorAgent && client_version < 2) {
        log('L', kStatusAccessClientTooOld, "");
        return kStatusAccessOldClient;
    }
    if (!is_known_kind(kind)) {
        log('W', 0, cmd_format("zep_access_init called with unknown client accessor: %d", kind));
        return kStatusAccessUnknownKind;
    }
    if (is_command_kind(kind)) {
        // Command accessors must own a process slot, since command responses are addressed through
        // slots.
        if (cmdenv::own_slot() <= 0) {
            log('W', 0, "Error: zep_access_init() [command access type] called by unmanaged process");
            return kStatusAccessUnmanaged;
        }
        command_flags().zep_command = true;
        const ZepCommandSettings settings = read_zep_command_settings();
        // A failed command list only disables command handling (later calls report it
        // uninitialized); init carries on.
        try {
            s.commands = std::make_unique<CommandList>(settings.max_commands);
            s.commands->Init(settings);
        } catch (const std::bad_alloc&) {
            s.commands.reset();
            log('L', 0, cmd_format("Construction of [%d] commands failed", settings.max_commands));
            log('L', kStatusCopyFailed, "Failed to create ZEPCommandList object, command handling will be disabled");
        }
    }
    if (is_event_kind(kind)) {
        // A failed event list, unlike the command list, fails the whole init, before the named
        // lock is created.
        try {
            s.events = std::make_unique<MibEventList>();
            s.events->reserve(kEventArraySize);
        } catch (const std::bad_alloc&) {
            s.events.reset();
            log('L', kStatusCopyFailed, "Failed to create MIBEventClassArray object");
            return kStatusCopyFailed;
        }
    }
    int32_t pid = 0;
    oal_get_pid(&pid);
    // The lock name holds the pid, so each process gets its own named lock.
    const std::string name = cmd_format("MIB_Access_%u", static_cast<unsigned>(pid));
    oal_lock_t lock = nullptr;
    const int32_t rc = oal_create_named_lock(name.c_str(), &lock);
    // A failed lock creation leaves s.lock null: the interface keeps working, and every
    // AccessGuard then runs its block unlocked.
    if (rc != 0 || lock == nullptr) {
        log('L', 0, cmd_format("Failed to create named thread lock, status = %d", rc));
        lock = nullptr;
    }
    s.lock = lock;
    // The command routine gets the same lock so that it and these exports serialize on one lock.
    cmd_routine_set_access_lock(lock);
    // The agent waits on its wake between passes: the MIBs it reads events
    // from learn whom to wake.
    mib_set_event_reader(kind == kAccessorAgent);
    return 0;
}

void access_exit() {
    AccessState& s = state();
    if (s.kind == kNoKind) {
        log('L', 0, "mib_access_exit called before mib_access_init() was called");
        return;
    }
    // Only the agent closes the start gate of the current MIB on exit, undoing admin ops 0 and 6.
    if (s.kind == kAccessorAgent) set_gate(mib_current_index(), op_startmsg, false);
    mib_set_event_reader(false);
    // Commands and events are freed before the lock is destroyed, so no guarded block can still be
    // using them.
    if (is_command_kind(s.kind)) s.commands.reset();
    if (is_event_kind(s.kind)) s.events.reset();
    // For an unknown kind the lock is left as it is; kind is reset either way.
    if (!is_known_kind(s.kind)) {
        log('W', 0, cmd_format("zep_access_exit called with unknown client accessor: %d", s.kind));
    } else {
        cmd_routine_set_access_lock(nullptr);
        const int32_t rc = oal_destroy_named_lock(s.lock);
        if (rc != 0) log('L', 0, cmd_format("Failed to destroy named thread lock, status = %d", rc));
        s.lock = nullptr;
    }
    s.kind = kNoKind;
}

int32_t insert_event(const char* text) {
    EventObject event(text != nullptr ? text : "");
    if (text == nullptr || !event.IsValid()) return kStatusAccessBadEvent;
    AccessState& s = state();
    // Start messages keep their type only for clients of version 2 or later; older clients have
    // every inserted message stored as an event.
    const int32_t kind = event.msg_type == op_startmsg && s.client_version >= 2 ? op_startmsg : op_eventmsg;
    const int32_t limit = kind == op_startmsg ? qe::attach_max_start_events() : qe::attach_max_events();
    // All inserts go to MIB 0 under its mutex; without the mutex nothing is stored.
    CQEVMIBLock lock(0, __FILE__, __LINE__);
    if (!lock.IsLocked()) return kStatusAccessNoMibLock;
    CMibDescriptor* d = mib_get_descriptor(0);
    const OpString compact = event.Text(false);
    // A text longer than the whole message table never fits: it is no
    // shortage to wait out, and it is not admitted.
    if (d != nullptr && d->IsConnected() && mib::segments_needed(compact.Length()) > d->view_.counts().messages)
        return kStatusAccessEventTooLarge;
    // AdmitEvent's answer chooses the path: above 0 admitted, kStatusGateOverflow for a full gate;
    // -3 stands for a MIB that is not connected and, like a closed gate, is only logged.
    const int32_t admitted = d != nullptr && d->IsConnected() ? d->view_.header()->AdmitEvent(kind, limit) : -3;
    int32_t stored = 0;
    if (admitted > 0) {
        // A full table is the caller's to handle (it holds the event and
        // tries again), so the shortage is returned, not logged per event.
        stored = mib::store_message(d->view_, compact.CStr(), kind, cmdenv::own_slot(), d->application_.c_str());
    }
    // Traced only when the store succeeded.
    if (admitted > 0 && stored == 0) {
        zep_trace(cmd_format("Inserted event class %s, catalog %s, origin %s, text: %s, sev: %c",
                             event.ClassName().CStr(), event.catalogue.CStr(), event.SourcePath().CStr(),
                             event.message.CStr(), event.severity != 0 ? event.severity : ' '));
    }
    // Released before the logging below, so logs are not written under the MIB mutex.
    lock.Release();
    // An admitted event that did not fit gives kStatusAccessTableFull; a closed gate or
    // unconnected MIB ends in the log call below and returns 0, as if stored.
    if (admitted > 0) return stored == 0 ? 0 : kStatusAccessTableFull;
    if (admitted == kStatusGateOverflow) {
        log('L', 0, std::string("No more events allowed, failed to insert event: ") + event.Text(true).CStr());
        return kStatusAccessEventsFull;
    }
    log('L', kStatusAccessGateClosed, "(mib_access_insert_event)");
    return 0;
}

int32_t async_response(int32_t pid, int32_t format_flag, const char* text, va_list args) {
    AccessState& s = state();
    // The lock-only accessor never takes the named lock here, and the proxy skips it for formatted
    // texts.
    const bool take = !(s.kind == kAccessorLockOnly || (format_flag != 0 && s.kind == kAccessorProxy));
    AccessGuard guard(take);
    char formatted[kResponseSize] = "";
    if (text == nullptr) text = "";
    if (format_flag != 0) {
        // The text is formatted into the fixed buffer, bounded by kResponseSize; one trailing
        // newline is dropped, e.g. "done\n" becomes "done".
        bounded_vsprintf(formatted, sizeof formatted, text, args);
        const size_t n = std::strlen(formatted);
        if (n > 0 && formatted[n - 1] == '\n') formatted[n - 1] = '\0';
        text = formatted;
    }
    const int32_t own_slot = cmdenv::own_slot();
    int32_t addressee = 0;
    // Pid 0 answers the issuer of this process's current command, taken from its own record, or
    // the stored response id when the process has no slot.
    if (pid == 0) {
        CMibProcess* own = own_slot > 0 ? cmdenv::record(0, own_slot) : nullptr;
        addressee = own != nullptr ? own->GetResponseId() : cmdenv::response_id();
    } else {
        CMibProcess* cached = s.last_slot > 0 ? cmdenv::record(0, s.last_slot) : nullptr;
        // The cached slot is used only while its record is still taken by the same pid, so a
        // reused slot is never addressed by mistake.
        if (pid == s.last_pid && cached != nullptr && !cached->IsFree() && cached->GetPid() == pid) {
            addressee = s.last_slot;
        } else {
            addressee = qe::op_find_pid_slot(0, pid, 1);
            // The cache is updated even when the lookup finds nothing; a cached slot 0 then forces
            // a new lookup next time.
            s.last_pid = pid;
            s.last_slot = addressee;
        }
        if (addressee == 0) {
            log('L', 0,
                cmd_format("Response to process with pid %d could not find process process slot, process terminated?",
                           pid));
            log('D', 0, "Failing response --");
            log('D', 0, text);
            log('D', 0, "End of failing response --");
            return kStatusBadSlot;
        }
        // Later responses of this process, including those with pid 0, go to this slot until the
        // response id changes again.
        cmdenv::set_response_id(addressee);
    }
    if (addressee == 0) {
        log('L', 0, cmd_format("Send response failed, no response id for process in slot %i", own_slot));
        return 0;
    }
    CQEVMIBLock lock(0, __FILE__, __LINE__, CQEVMIBLock::kCallerReports);
    if (!lock.IsLocked()) {
        log('L', kStatusMutexNotTaken, cmd_format(" on store response, status=%i", kStatusMutexNotTaken));
        return 0;
    }
    // The sender slot is this process's own, or the addressee's when this process has no slot.
    cmdenv::store_message(0, text, op_responsemsg, addressee, own_slot > 0 ? own_slot : addressee);
    return 0;
}

int32_t asynchronous_command() {
    int32_t result = kStatusBusy;
    CQEVMIBLock lock(kCurrentMibIndex, __FILE__, __LINE__, CQEVMIBLock::kCallerReports);
    // A mutex not taken is only logged; the steps below run either way.
    if (!lock.IsLocked())
        log('L', kStatusMutexNotTaken, cmd_format(" in qe_asynchronous(), status = %d", kStatusMutexNotTaken));
    const int32_t own_slot = cmdenv::own_slot();
    CMibProcess* own = own_slot > 0 ? cmdenv::record(kCurrentMibIndex, own_slot) : nullptr;
    const int32_t issuer_slot = own != nullptr ? own->GetResponseId() : 0;
    // The own record's response id is cleared: this process stops answering the issuer, who now
    // holds the command itself.
    if (own != nullptr) own->response_id_ = 0;
    CMibProcess* issuer = issuer_slot > 0 ? cmdenv::record(kCurrentMibIndex, issuer_slot) : nullptr;
    // own null gives issuer_slot 0 and so this branch, so the two branches below always have own
    // set.
    if (issuer == nullptr) {
        log('L', 0, cmd_format("Cannot find process that issued command (%i)", own_slot));
    } else if (issuer->StartCommand(0)) {
        own->EndCommandWithStatus(0);
        // On success the issuer's pid is returned; kStatusBusy stays the result on every failure.
        result = issuer->GetPid();
        command_flags().asynchronous = true;
    } else {
        own->EndCommandWithStatus(kStatusNotControlled);
        log('L', 0, cmd_format("Cannot set asynchronous command for slot %i", issuer_slot));
    }
    if (lock.IsLocked() && !lock.Release())
        log('L', kStatusMutexNotReleased, cmd_format(" in qe_asynchronous(), status = %d", kStatusMutexNotReleased));
    return result;
}

int32_t start_command(const char* message, char** answer) {
    EventObject command(message != nullptr ? message : "");
    // Only a valid command message is taken; anything else is refused before any lock is taken.
    if (message == nullptr || !command.IsValid() || command.msg_type != op_commandmsg) return kStatusAccessNotCommand;
    AccessState& s = state();
    AccessGuard guard;
    // The agent issues commands for remote consumers named in the message; any other accessor
    // issues them for its own slot.
    const bool remote = s.kind == kAccessorAgent;
    const int32_t consumer = remote ? command.GetConsumerId() : cmdenv::own_slot();
    int32_t result = 0;
    std::string text;
    if (!s.commands) {
        text = "Error: Command handling not initialized";
        log('L', 0, text);
        result = kStatusAccessAllBusy;
    } else {
        result = s.commands->NewCommand(command.message.CStr(), consumer, remote);
        if (result == kStatusAccessAllBusy)
            text = "Error: All ZEP commands currently busy\nPlease enter command again in a short while";
        else if (result == kStatusAccessWrongState)
            text = "Error: Command in wrong state\nPlease enter command again in a short while";
    }
    // On success the answer is an empty text, still allocated, so the caller frees it with f16 in
    // every case where one was asked for.
    if (answer != nullptr) *answer = new_text(text);
    return result;
}

int32_t step_commands(int32_t elapsed_ms, int32_t* active) {
    AccessState& s = state();
    AccessGuard guard;
    if (!s.commands) {
        log('L', 0, "Error: Command handling not initialized");
        if (active != nullptr) *active = 0;
        return kStatusAccessNoCommandList;
    }
    s.commands->doAction(elapsed_ms);
    // active receives the number of commands still running, which sync_command uses to stop
    // stepping.
    if (active != nullptr) *active = s.commands->RunningCount();
    return 0;
}

int32_t get_messages(qev_msg_list_t* list, int32_t kind, int32_t maximum, int32_t id, int32_t* count, int32_t* more) {
    // Outputs are cleared first, so every error return leaves the caller an empty list that f12
    // can free.
    if (count != nullptr) *count = 0;
    if (more != nullptr) *more = 0;
    if (list != nullptr) {
        list->count = 0;
        list->texts = nullptr;
    }
    AccessState& s = state();
    AccessGuard guard;
    int32_t type = 0;
    int32_t read_id = 0;
    bool any_id = true;
    if (kind == 0) {
        type = op_responsemsg;
        const int32_t wanted = s.kind == kAccessorAgent ? id : cmdenv::own_slot();
        // Id 0: every remote command's responses (ids below -999).
        read_id = wanted == 0 ? -1 : wanted;
        any_id = wanted == 0;
    } else if (kind == 1) {
        type = op_eventmsg;
    } else if (kind == 2) {
        type = op_startmsg;
    } else {
        zep_trace("Calling mib_access with wrong msg_type");
        return kStatusAccessWrongKind;
    }
    // An out-of-range maximum, 0 or negative included, reads up to a full event array.
    if (maximum < 1 || maximum > kEventArraySize) maximum = kEventArraySize;
    if (!s.events || list == nullptr) {
        log('L', 0, "mib_access_get_messages: Return structure not allocated (inited) properly.");
        return kStatusAccessNotInited;
    }
    int32_t read = 0;
    bool more_left = false;
    const int32_t status = mib_access_read_messages(type, s.events.get(), maximum, true, read_id, &read, &more_left,
                                                    any_id, s.kind == kAccessorAllMibs);
    if (status != 0) return status;

    std::vector<std::pair<int32_t, std::string>> timed_out;
    std::vector<int32_t> finished;
    // After each read of responses the command list is advanced: commands waiting for final
    // responses move on, then time-outs and finished commands are taken (and reset) so their end
    // markers follow the responses just read.
    if (kind == 0 && s.commands) {
        s.commands->FinalResponsesPass();
        std::string text;
        for (int32_t c = s.commands->NextTimedOut(&text); c != -1; c = s.commands->NextTimedOut(&text)) {
            log('W', 0, "Command timed out: " + text);
            timed_out.emplace_back(c, text);
        }
        for (int32_t c = s.commands->NextFinished(); c != -1; c = s.commands->NextFinished()) finished.push_back(c);
    }

    std::vector<std::string> texts;
    texts.reserve(s.events->size() + timed_out.size() + finished.size());
    for (auto& event : *s.events) {
        if (type == op_responsemsg) {
            // Remote commands answer under the negated consumer id (ResponseId), so negating it
            // again gives the issuer's consumer id back, e.g. -42 becomes 42; the response also
            // restarts that command's keep-alive countdown.
            const int32_t consumer = -event->GetConsumerId();
            event->SetConsumerId(consumer);
            // More parts is set on every response because the end of the command is signalled only
            // by the separate end marker.
            event->SetMoreParts(true);
            if (s.commands) s.commands->RefreshAlive(consumer);
        } else {
            // A mibStart that start_message drops is left out of the returned list; a kept one has
            // already been retyped as an event.
            if (event->event_class == kEvClassMibStart && start_message(*event) == kStartDropsMessage) continue;
            if (s.kind == kAccessorAgent && event->IsValid()) {
                log('L', 0,
                    cmd_format("%sEvent class %s, catalog %s, origin %s,\ntext: %s, sev: %c <<FULL: %s>>", "",
                               event->ClassName().CStr(), event->catalogue.CStr(), event->SourcePath().CStr(),
                               event->message.CStr(), event->severity != 0 ? event->severity : ' ',
                               event->Text(false).CStr()));
            }
        }
        texts.emplace_back(event->Text(false).CStr());
    }
    // The list is emptied here, so the events read by this call are returned at most once.
    s.events->clear();
    // Order in the returned list: messages read, then time-out markers, then finish markers.
    for (const auto& [consumer, text] : timed_out) texts.push_back(end_marker(consumer, "Error: Timeout on command"));
    for (int32_t consumer : finished) texts.push_back(end_marker(consumer, ""));

    if (!texts.empty()) {
        char** array = new (std::nothrow) char*[texts.size()];
        if (array == nullptr) {
            log('L', 0,
                cmd_format("Found %d messages, but failed to allocate msg data struct for them",
                           static_cast<int32_t>(texts.size())));
            return kStatusAccessNoMemory;
        }
        int32_t n = 0;
        for (const std::string& text : texts) {
            char* copy = new_text(text);
            // A text whose copy fails is left out, so count can be below the number of texts
            // found.
            if (copy != nullptr) array[n++] = copy;
        }
        list->texts = array;
        list->count = n;
    }
    if (count != nullptr) *count = list->count;
    if (more != nullptr) *more = more_left ? 1 : 0;
    return 0;
}

// Frees exactly what get_messages built, and leaves the list empty so a second call does nothing.
void free_messages(qev_msg_list_t* list) {
    if (list == nullptr) return;
    if (list->texts != nullptr) {
        for (int32_t i = 0; i < list->count; ++i) delete[] list->texts[i];
        delete[] list->texts;
    }
    list->texts = nullptr;
    list->count = 0;
}

// Runs without the named lock.
void show_applications() {
    AccessState& s = state();
    mib_list_applications();
    if (s.commands)
        s.commands->List();
    else
        qetool::respond("\nCommand handler not initiated");
    if (s.proxy_state == kProxyNeverConnected)
        qetool::respond("\nNever been connected to proxy");
    else if (s.proxy_state == kProxyLost)
        qetool::respond("\nConnection to proxy lost");
}

namespace {

// "<instance>_<name>" replaced by the log-file information of the first
// process of the current MIB with that name and instance.
std::string process_logfile(const char* text) {
    // The instance is the number qetool::number_of reads from the text and the name is everything
    // after the first '_'; text without '_' gives an empty name and the not-found error.
    const std::string request = text;
    const size_t bar = request.find('_');
    const int32_t instance = qetool::number_of(request.c_str());
    const std::string name = bar == std::string::npos ? std::string() : request.substr(bar + 1);
    std::vector<qetool::TargetRecord> records;
    if (!name.empty()) records = qetool::matching_records(name, instance, false);
    if (records.empty()) {
        return cmd_format("Error: specified process(es) not found in MIB (pn: %s, pi: %d)", name.c_str(), instance);
    }
    ToolCommandContext& ctx = tool_context();
    // The current slot is swapped for the lookup and restored afterwards, so the tool context is
    // unchanged for later callers.
    const int32_t saved = ctx.current_slot;
    ctx.current_slot = records.back().slot;  // the list runs from the highest slot down
    std::string out;
    find_process_message(kMessageKindLog, 0, false, &out);
    ctx.current_slot = saved;
    return out;
}

}  // namespace

// Ops: 0 proxy connected with start gate open, 1 start gate closed, 2 and 3 event gate opened or
// closed, 4 restart command over every application and instance, 5 proxy lost, 6 proxy connected
// with automatic event collection, 7 log-file lookup; unknown ops do nothing. All gates are those
// of the current MIB.
void admin(int32_t op, char* text) {
    AccessState& s = state();
    const int32_t mib = mib_current_index();
    switch (op) {
        case 0:
            s.proxy_state = kProxyConnected;
            set_gate(mib, op_startmsg, true);
            // Any explicit gate change, op 6 aside, ends automatic event collection.
            clear_auto_event_on();
            break;
        case 1:
            set_gate(mib, op_startmsg, false);
            clear_auto_event_on();
            break;
        case 2:
            set_gate(mib, op_eventmsg, true);
            log('D', 0, "mib_access_admin() Enabling Message Events in MIB: " + mib_name(mib));
            clear_auto_event_on();
            break;
        case 3:
            set_gate(mib, op_eventmsg, false);
            log('D', 0, "mib_access_admin() Disabling Message Events in MIB: " + mib_name(mib));
            clear_auto_event_on();
            break;
        case 4:
            if (s.commands) {
                // A nonzero consumer in text makes the restart a remote command for that consumer;
                // otherwise it answers the issuer of this process's current command.
                const int32_t consumer = text != nullptr ? qetool::number_of(text) : 0;
                AccessGuard guard;
                if (consumer != 0) {
                    s.commands->NewCommand("-APP * -INST * .QEV_MONITOR START PROC OPTION RESTART", consumer, true);
                } else {
                    CMibProcess* own = cmdenv::record(0, cmdenv::own_slot());
                    s.commands->NewCommand("-APP * -INST * .QEV_MONITOR START PROC OPTION RESTART",
                                           own != nullptr ? own->GetResponseId() : 0, false);
                }
            }
            // The start gate opens even when there is no command list.
            set_gate(mib, op_startmsg, true);
            break;
        case 5:
            s.proxy_state = kProxyLost;
            set_gate(mib, op_startmsg, false);
            clear_auto_event_on();
            break;
        case 6:
            s.proxy_state = kProxyConnected;
            set_gate(mib, op_startmsg, true);
            s.auto_event_on = true;
            break;
        case 7: {
            if (text == nullptr) break;
            const std::string answer = process_logfile(text);
            // The answer is written back over text and cut to QEV_ZEP_ADMIN_TEXT_SIZE - 1
            // characters plus a NUL, so text must hold that many bytes.
            const size_t n = std::min(answer.size(), static_cast<size_t>(QEV_ZEP_ADMIN_TEXT_SIZE - 1));
            std::memcpy(text, answer.data(), n);
            text[n] = '\0';
            break;
        }
        default:
            break;
    }
}

int32_t sync_command(const char* command, char** answer) {
    AccessState& s = state();
    // The response id is saved because running the command moves it; every path after the start
    // restores it.
    const int32_t saved_response_id = cmdenv::response_id();
    if (command == nullptr) return kStatusAccessUnknownKind;
    if (!s.commands) {
        if (s.kind == kNoKind) {
            log('L', 0, "Error: Command handling not initialized");
            return kStatusAccessNeverInited;
        }
        log('L', 0, "Error: Command handling not enabled");
        return kStatusAccessNoCommands;
    }
    EventObject message(op_commandmsg);
    // The command text gets the -SYNC_COMMAND prefix and consumer 0.
    message.message = (std::string("-SYNC_COMMAND ") + command).c_str();
    message.SetConsumerId(0);
    char* first = nullptr;
    const int32_t started = start_command(message.Text(false).CStr(), &first);
    // The start's own answer text is only freed; the start status alone decides what happens next.
    free_answer(&first);
    if (started != 0) {
        cmdenv::set_response_id(saved_response_id);
        return started;
    }
    const int32_t wait_ms = s.commands->settings().sync_wait_ms;
    std::string out;
    // Reads up to kSyncReadMax responses through get_messages, appending each text with "\r\n";
    // texts that fail to parse are skipped, and so are finish markers, which are empty, while
    // time-out markers carry text and are kept.
    auto collect = [&out]() {
        qev_msg_list_t list{0, nullptr};
        int32_t count = 0, more = 0;
        get_messages(&list, 0, kSyncReadMax, 0, &count, &more);
        for (int32_t i = 0; i < list.count; ++i) {
            MibResponseMessage response;
            if (response.Parse(list.texts[i]) != 0) continue;
            // The end markers carry no text of their own.
            if (!response.HasMoreParts() && response.message.Length() == 0) continue;
            out += response.message.CStr();
            out += "\r\n";
        }
        free_messages(&list);
        return more != 0;
    };
    int32_t active = 0;
    // The first step passes 0 ms; each later step passes wait_ms as elapsed time rather than
    // measured time, so with sync_wait_ms 100 a 60000 ms time-out takes about 600 steps.
    step_commands(0, &active);
    while (active > 0) {
        collect();
        std::this_thread::sleep_for(std::chrono::milliseconds(wait_ms));
        step_commands(wait_ms, &active);
    }
    // After the last step, responses are drained until a read reports nothing more.
    while (collect()) {
    }
    if (answer != nullptr) *answer = new_text(out);
    cmdenv::set_response_id(saved_response_id);
    return 0;
}

// Safe to call twice: the pointer is nulled after delete[].
void free_answer(char** answer) {
    if (answer == nullptr || *answer == nullptr) return;
    delete[] * answer;
    *answer = nullptr;
}

void async_end(int32_t status, int32_t pid) {
    // The pid is looked up in MIB 0; a process already gone is only logged and its command is not
    // ended.
    const int32_t slot = qe::op_find_pid_slot(0, pid, 1);
    if (slot == 0) {
        log('D', 0, cmd_format("async_end: Could not find process with PID: %d anymore", pid));
        return;
    }
    op_end_command(status, slot);
}

}  // namespace zep

// ---- The exports ----------------------------------------------------------------

extern "C" {

// f1 and f2 both report the interface version.
int32_t f1(void) { return zep::access_version(); }
int32_t f2(void) { return zep::access_version(); }
int32_t f3(int32_t kind, int32_t client_version) { return zep::access_init(kind, client_version); }
void f4(void) { zep::access_exit(); }
int32_t f5(const char* event_text) { return zep::insert_event(event_text); }
// Variable arguments are passed on as a va_list, used only when format_flag is nonzero.
int32_t f6(int32_t pid, int32_t format_flag, const char* text, ...) {
    va_list args;
    va_start(args, text);
    const int32_t status = zep::async_response(pid, format_flag, text, args);
    va_end(args);
    return status;
}
int32_t f7(void) { return zep::asynchronous_command(); }
int32_t f8(const char* msg, char** answer) { return zep::start_command(msg, answer); }
int32_t f10(int32_t elapsed_ms, int32_t* active) { return zep::step_commands(elapsed_ms, active); }
int32_t f11(qev_msg_list_t* list, int32_t kind, int32_t max, int32_t id, int32_t* count, int32_t* more) {
    return zep::get_messages(list, kind, max, id, count, more);
}
void f12(qev_msg_list_t* list) { zep::free_messages(list); }
void f13(void) { zep::show_applications(); }
void f14(int32_t op, char* text) { zep::admin(op, text); }
int32_t f15(const char* cmd, char** answer) { return zep::sync_command(cmd, answer); }
void f16(char** answer) { zep::free_answer(answer); }
void f17(int32_t status, int32_t pid) { zep::async_end(status, pid); }

}  // extern "C"
