// The issuing and answering side of commands between processes.
#include "commands/command_send.h"

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>

#include "base/status.h"
#include "commands/command_env.h"
#include "commands/command_routing.h"
#include "drumvelle_common/str_util.h"
#include "gen_op_api.h"
#include "mib/mib_message_table.h"
#include "mib/mib_records.h"
#include "qe_api.h"

namespace {
constexpr int32_t kTypeCommand = 1;
constexpr int32_t kTypeResponse = 2;
constexpr int32_t kTypeLogName = 6;
// A message that finds the message table full is tried again this often;
// a response waits this long for room.
constexpr auto kRoomPoll = std::chrono::milliseconds(20);
constexpr auto kResponseRoomWait = std::chrono::milliseconds(10000);

// Makes `attempt` until it reports itself done, again every kRoomPoll while
// it finds no room, for at most `limit`; the try made once the limit has
// passed is told it is the last. Nothing is held between tries.
void wait_for_room(std::chrono::milliseconds limit, const std::function<bool(bool last_try)>& attempt) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        const bool last_try = std::chrono::steady_clock::now() >= deadline;
        if (attempt(last_try) || last_try) return;
        std::this_thread::sleep_for(kRoomPoll);
    }
}

// A command on its way to a process. Sent on behalf of another process,
// its responses carry `behalf_tag`, else the tag of the target's next command.
struct CommandToStore {
    int32_t mib_index;
    CMibProcess* target;
    int32_t target_slot;
    int32_t issuer;
    const char* text;
    bool on_behalf;
    uint16_t behalf_tag;
};

// Stores a message under the caller's MIB lock. Before the last try, a
// shortage (`shortage`) is returned with nothing stored or logged, so that
// the caller may try again after a pause; any other failure, and the last
// try's, goes through the reporting store, which logs it and ends the
// sender's command (under the same lock it meets the same table).
int32_t store_or_report(int32_t mib_index, const char* text, int32_t type, int32_t id, int32_t sender, uint16_t tag,
                        int32_t shortage, bool last_try) {
    if (!last_try) {
        const int32_t status = cmdenv::try_store_message(mib_index, text, type, id, tag);
        if (status == 0 || status == shortage) return status;
    }
    return cmdenv::store_message(mib_index, text, type, id, sender, tag);
}

// Stores the command and marks the target busy with it, under the MIB lock:
// 0, kStatusBusy (nothing stored), or the store's failure (nothing stored,
// the target left as it was; logged on the last try and for every failure
// but kStatusCommandNoRoom).
int32_t store_command(const CommandToStore& c, bool last_try);

// What op_send_command and op_try_send_command do: a target found busy is
// tried `attempts` times, kSendRetryMs apart.
int32_t send_command(int32_t mib_index, int32_t target_slot, const char* text, std::chrono::milliseconds room_wait,
                     int attempts);

// Stores one response for the command being served; false when it found
// no room and may be tried again (only when not the last try).
bool store_response(CMibProcess* own, int32_t own_slot, const char* text, bool forwarding, bool last_try);

// The last command this process sent: where to, and its identity.
struct SentCommand {
    int32_t mib_index = -1;
    int32_t slot = 0;
    uint32_t identity = 0;
};

std::mutex g_sent_mutex;
SentCommand g_sent;

// The descriptor a MIB index names (the current MIB's own for
// kCurrentMibIndex): a command is known as sent whichever way the sender
// and the waiter name the same MIB.
int32_t descriptor_index(int32_t mib_index) {
    const CMibDescriptor* d = mib_get_descriptor(mib_index);
    return d != nullptr ? d->index_ : mib_index;
}

void note_sent(int32_t mib_index, int32_t slot, uint32_t identity) {
    std::lock_guard<std::mutex> guard(g_sent_mutex);
    g_sent = SentCommand{descriptor_index(mib_index), slot, identity};
}

}  // namespace

bool op_sent_command(int32_t mib_index, int32_t target_slot, uint32_t* identity) {
    std::lock_guard<std::mutex> guard(g_sent_mutex);
    if (g_sent.mib_index != descriptor_index(mib_index) || g_sent.slot != target_slot) return false;
    if (identity != nullptr) *identity = g_sent.identity;
    return true;
}

void op_serve_record_command(const CMibProcess* own, uint16_t tag) {
    CommandFlags& flags = command_flags();
    const bool held = own != nullptr && !own->IsCommandSlotFree();
    if (held) {
        flags.served_identity = own->CommandIdentity();
        flags.served_tag = tag;
    }
    flags.serving = held;
}

bool op_serving_record_command(const CMibProcess* own) {
    const CommandFlags& flags = command_flags();
    return own != nullptr && flags.serving && own->HoldsCommand(flags.served_identity);
}

std::string cmd_format(const char* format, ...) {
    char buf[kResponseSize];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buf, sizeof buf, format, args);
    va_end(args);
    return buf;
}

int32_t op_send_command(int32_t mib_index, int32_t target_slot, const char* text, std::chrono::milliseconds room_wait) {
    return send_command(mib_index, target_slot, text, room_wait, kSendAttempts);
}

int32_t op_try_send_command(int32_t mib_index, int32_t target_slot, const char* text) {
    return send_command(mib_index, target_slot, text, std::chrono::milliseconds::zero(), 1);
}

namespace {

int32_t send_command(int32_t mib_index, int32_t target_slot, const char* text, std::chrono::milliseconds room_wait,
                     int attempts) {
    if (text == nullptr) text = "";
    int32_t issuer = cmdenv::response_id();
    if (issuer == 0) {
        cmdenv::trace("Process is not in the MIB. No command sent");
        return kStatusNoResponseId;
    }
    CMibProcess* target = cmdenv::record(mib_index, target_slot);
    if (target == nullptr) return kStatusBadSlot;
    if (cmdenv::tracing())
        cmdenv::trace(cmd_format("Entering send command (%s) to process %s %i in slot %i from/id %i", text,
                                 target->GetName().c_str(), target->instance_, target_slot, issuer));

    // The dispatcher sends on behalf of the process that asked it, so that the
    // target answers that process directly, with the tag of the command that
    // process awaits (0, which every issuer takes, when it serves none).
    bool on_behalf = false;
    uint16_t behalf_tag = 0;
    if (issuer == cmdenv::own_slot() && cmdenv::is_dispatcher()) {
        if (CMibProcess* own = cmdenv::record(kCurrentMibIndex, issuer)) {
            issuer = own->GetResponseId();
            on_behalf = true;
            if (op_serving_record_command(own)) behalf_tag = command_flags().served_tag;
        }
    }

    const CommandToStore command{mib_index, target, target_slot, issuer, text, on_behalf, behalf_tag};
    int32_t status = kStatusBusy;
    bool waiting_noted = false;
    wait_for_room(room_wait, [&](bool last_try) {
        for (int attempt = 0; attempt < attempts; ++attempt) {
            if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(kSendRetryMs));
            status = store_command(command, last_try);
            if (status != kStatusBusy) break;
        }
        if (status != kStatusCommandNoRoom || last_try) return true;
        if (!waiting_noted) cmdenv::trace("Message table full, the command waits for room");
        waiting_noted = true;
        return false;
    });
    if (status == kStatusBusy) {
        cmdenv::trace("Process is already busy executing a command. Nothing sent");
        return kStatusBusy;
    }
    if (status != 0) return status;
    // The target is woken after the MIB lock is released, so that it does
    // not wake only to wait for the lock its sender still holds.
    cmdenv::trigger_command_event(cmdenv::command_event_name(mib_index, target_slot));
    return 0;
}

int32_t store_command(const CommandToStore& c, bool last_try) {
    CQEVMIBLock lock(c.mib_index, __FILE__, __LINE__, CQEVMIBLock::kCallerReports);
    if (!c.target->CanStartCommand()) return kStatusBusy;
    // The command message carries the tag its responses are to carry; the
    // identity it names is the one the target's next command takes.
    const uint16_t tag = c.on_behalf ? c.behalf_tag : CMibProcess::ResponseTag(c.target->CommandIdentity());
    const int32_t sender = cmdenv::own_slot() > 0 ? cmdenv::own_slot() : cmdenv::response_id();
    // The text is stored before the target is marked busy with it, so that a
    // command that finds no room leaves the target as it was.
    const int32_t stored =
        store_or_report(c.mib_index, c.text, kTypeCommand, c.target_slot, sender, tag, kStatusCommandNoRoom, last_try);
    if (stored != 0) return stored;
    c.target->StartCommand(c.issuer);
    note_sent(c.mib_index, c.target_slot, c.target->CommandIdentity());
    // The issuer's record becomes free to take over an open command later
    // (not when a process sends to itself).
    if (c.issuer > 0 && c.issuer != c.target_slot) {
        if (CMibProcess* own = cmdenv::record(c.mib_index, c.issuer)) own->ResetCommandState();
    }
    cmdenv::trace("Store command and kick on process");
    return 0;
}

}  // namespace

void respond_expanded(const char* text) {
    CommandFlags& flags = command_flags();
    if (text == nullptr) {
        cmdenv::log_text('L', 0, cmd_format("respond_expanded(): Got NULL argument. [%s:%d]", "gen_op_shr", __LINE__));
        return;
    }
    if (*text != '\0') flags.response_given = true;
    const int32_t own_slot = cmdenv::own_slot();
    if (!flags.zep_command && (flags.print_mode || own_slot <= 0)) {
        std::fputs(text, stdout);
        std::fputc('\n', stdout);
        if (flags.print_batches.load() == 0) std::fflush(stdout);
        return;
    }
    CMibProcess* own = cmdenv::record(0, own_slot);
    if (own == nullptr) return;
    own->CountActivity();
    const bool forwarding = flags.proxy || flags.zep_command;
    // A remote command's (negative id's) answer is read MIB by MIB, the
    // agent's own MIB first: what the applications answered before this
    // line is moved in ahead of it, so the lines go out as they were made.
    if (flags.zep_command && cmdenv::response_id() < 0) mib_gather_responses(0, cmdenv::response_id());
    // The issuer of a command reads and clears its responses while it waits
    // for the command's end, so a long answer that finds the message table
    // full waits for room, a bounded time, before the command is ended
    // with the shortage. Forwarded responses are stored at once.
    wait_for_room(forwarding ? std::chrono::milliseconds::zero() : kResponseRoomWait,
                  [&](bool last_try) { return store_response(own, own_slot, text, forwarding, last_try); });
}

namespace {

bool store_response(CMibProcess* own, int32_t own_slot, const char* text, bool forwarding, bool last_try) {
    CommandFlags& flags = command_flags();
    CQEVMIBLock lock(0, __FILE__, __LINE__, CQEVMIBLock::kCallerReports);
    if (!lock.IsLocked()) {
        cmdenv::log_text('L', kStatusMutexNotTaken, cmd_format(" on store response, status=%i", kStatusMutexNotTaken));
        return true;
    }
    bool done = true;
    // A response belongs to the command being served: once the record no
    // longer holds it (ended, or withdrawn by a timed-out issuer and maybe
    // given to another command since), it has no one to go to.
    const bool serving = op_serving_record_command(own);
    if (!serving && !forwarding) {
        if (flags.after_end_note.exchange(false)) {
            cmdenv::log_text('L', 0,
                             cmd_format("Response to %i after command finished: %s", cmdenv::response_id(), text));
        }
    } else {
        flags.after_end_note = true;
        const uint16_t tag = serving ? flags.served_tag.load() : 0;
        const int32_t addressee = forwarding ? cmdenv::response_id() : own->GetResponseId();
        const int32_t sender = forwarding ? cmdenv::response_id() : own_slot;
        if (addressee == 0) {
            cmdenv::log_text('L', 0,
                             cmd_format("Send response failed, no response id for process in slot %i", own_slot));
        } else {
            const int32_t status =
                store_or_report(0, text, kTypeResponse, addressee, sender, tag, kStatusResponseNoRoom, last_try);
            done = last_try || status != kStatusResponseNoRoom;
        }
    }
    if (!lock.Release()) {
        cmdenv::log_text('L', kStatusMutexNotReleased,
                         cmd_format(" on store response, status=%i", kStatusMutexNotReleased));
    }
    return done;
}

}  // namespace

PrintBatch::PrintBatch() { ++command_flags().print_batches; }

PrintBatch::~PrintBatch() {
    if (--command_flags().print_batches == 0) std::fflush(stdout);
}

extern "C" void qe_responsev(const char* format, va_list args) {
    char text[kResponseSize] = "";
    if (format != nullptr && *format != '\0') {
        size_t length = std::strlen(format);
        if (length < 1024) {
            bounded_vsprintf(text, sizeof text, format, args);
        } else {
            // Too long to be a format: taken as it stands.
            std::strncpy(text, format, sizeof text - 1);
            text[sizeof text - 1] = '\0';
            cmdenv::log_text('L', kStatusTextTooLong, cmd_format(" Max response length is %i", kResponseSize));
        }
    }
    size_t n = std::strlen(text);
    if (n > 0 && text[n - 1] == '\n') text[n - 1] = '\0';
    respond_expanded(text);
}

extern "C" void qe_response(const char* format, ...) {
    va_list args;
    va_start(args, format);
    qe_responsev(format, args);
    va_end(args);
}

extern "C" void op_response_msg(const char* format, ...) {
    va_list args;
    va_start(args, format);
    qe_responsev(format, args);
    va_end(args);
}

void op_end_command(int32_t status, int32_t slot) {
    CQEVMIBLock lock(kCurrentMibIndex, __FILE__, __LINE__, CQEVMIBLock::kCallerReports);
    if (!lock.IsLocked()) {
        cmdenv::log_text('L', kStatusMutexNotTaken, cmd_format(" on command exit, status=%i", kStatusMutexNotTaken));
    }
    const int32_t own_slot = cmdenv::own_slot();
    CMibProcess* rec = cmdenv::record(kCurrentMibIndex, slot);
    // The own record's command is ended only while it is still the one
    // being served: a withdrawn command's end is not another command's.
    const bool held = rec != nullptr && (slot == own_slot ? op_serving_record_command(rec) : !rec->IsCommandSlotFree());
    if (held) {
        rec->EndCommandWithStatus(status);
        if (status != kStatusCommandContinues) {
            if (slot == own_slot) rec->response_id_ = 0;
            // Back to answering as itself: handlers may send commands of their
            // own after ending the one they served.
            cmdenv::set_response_id(own_slot);
        }
    } else {
        cmdenv::log_text('L', 0, cmd_format("Process (%i) has no command to end for slot %i", slot, own_slot));
    }
    if (lock.IsLocked() && !lock.Release()) {
        cmdenv::log_text('L', kStatusMutexNotReleased,
                         cmd_format(" on command exit, status=%i", kStatusMutexNotReleased));
    }
}

extern "C" void op_command_exit(int32_t status) {
    int32_t own_slot = cmdenv::own_slot();
    if (own_slot <= 0) return;
    op_end_command(status, command_flags().proxy ? cmdenv::response_id() : own_slot);
}

extern "C" void qe_end(int32_t status) { op_command_exit(status); }

int32_t op_store_logfile_name(int32_t mib_index, int32_t slot, const char* name) {
    CMibProcess* rec = cmdenv::record(mib_index, slot);
    if (rec == nullptr) return kStatusLogNameBadSlot;
    if (name == nullptr) name = "";
    CQEVMIBLock lock(mib_index, __FILE__, __LINE__, CQEVMIBLock::kCallerReports);
    cmdenv::delete_messages(mib_index, slot, kTypeLogName);
    rec->SetLogfileName("");
    if (std::strlen(name) > CMibProcess::MaxLogfileName()) {
        cmdenv::store_message(mib_index, name, kTypeLogName, slot, 0);
    } else {
        rec->SetLogfileName(name);
    }
    return 0;
}

int32_t op_get_logfile_name(int32_t mib_index, int32_t slot, bool caller_holds_lock, std::string* name) {
    CMibProcess* rec = cmdenv::record(mib_index, slot);
    if (rec == nullptr || name == nullptr) return kStatusLogNameBadSlot;
    *name = rec->GetLogfileName();
    if (!name->empty()) return 0;
    bool found;
    if (caller_holds_lock) {
        found = cmdenv::read_message(mib_index, kTypeLogName, slot, false, name);
    } else {
        CQEVMIBLock lock(mib_index, __FILE__, __LINE__, CQEVMIBLock::kCallerReports);
        found = cmdenv::read_message(mib_index, kTypeLogName, slot, false, name);
    }
    if (!found) return kStatusLogNameMissing;
    // Trailing blanks of the last segment are padding.
    while (!name->empty() && name->back() == ' ') name->pop_back();
    return 0;
}
