// Mode table and mode/wait-state exports.
#include "process/process_modes.h"

#include <cctype>
#include <cstring>
#include <string>

#include "base/process_identity.h"
#include "base/status.h"
#include "gen_op_api.h"
#include "mib/mib_manager.h"
#include "mib/mib_message_table.h"
#include "mib/mib_records.h"
#include "process/process_slots.h"
#include "qe_api.h"

namespace {

struct ModeName {
    const char* name;
    int abbreviation;
};

// Indexed by mode number, Nomode being 0 and Registered 17; the abbreviation is the fewest leading
// characters op_text_to_mode accepts for that name.
const ModeName kModes[qe::kModeCount] = {
    {"Nomode", 1},  {"Starting", 6}, {"Startup", 6},  {"Server", 2},   {"Client", 2},     {"Concurrent", 2},
    {"Standby", 4}, {"Shadow", 2},   {"Running", 1},  {"Attached", 2}, {"Terminated", 2}, {"Alarm", 2},
    {"Timeout", 2}, {"Lost", 1},     {"Stopping", 6}, {"Stopped", 6},  {"Unmanaged", 1},  {"Registered", 1},
};

}  // namespace

extern "C" {

const char* op_xlate_mode(int32_t mode) {
    // Any number outside the table yields the Nomode text, so callers always get a printable name.
    if (mode < 0 || mode >= qe::kModeCount) return kModes[0].name;
    return kModes[mode].name;
}

// The text is compared with the upper-case name, so lower-case input never matches. The first
// entry wins whose abbreviation length the text reaches and whose name starts with it. "RUN" gives
// Running (8); "STAND" skips Starting and Startup, which need six characters, and gives Standby
// (6). The loop stops before the last entry, so no text yields Registered, and 0 means either
// Nomode or no match.
int32_t op_text_to_mode(const char* text) {
    if (text == nullptr) return 0;
    size_t length = std::strlen(text);
    for (int32_t mode = 0; mode < qe::kModeCount - 1; ++mode) {
        if (length < static_cast<size_t>(kModes[mode].abbreviation)) continue;
        std::string upper = kModes[mode].name;
        for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        if (length <= upper.size() && upper.compare(0, length, text) == 0) return mode;
    }
    return 0;
}

}  // extern "C"

// ---- Setting the mode and the wait state --------------------------------------

namespace {

using qe::kMessageWaiting;
using qe::kWaitIdle;
using qe::kWaitRunning;
using qe::kWaitWaiting;

// Only Server through Running (3 to 8) and Stopping (14) may be set by a process.
bool accepted_mode(int32_t mode) { return (mode >= 3 && mode <= 8) || mode == 14; }

// Sets the wait state; the waiting message goes when the process waited.
int32_t set_wait_state(int32_t state, const char* lock_text) {
    // A process that no longer holds its slot changes nothing and gets 0. When the record is
    // waiting, its waiting messages are deleted before the new state is set. A failed lock is
    // logged and the deletion goes ahead; the unlock follows only a lock that was taken.
    if (qe::op_check_own_slot_access() == 0) return 0;
    const int32_t slot = qe::process_identity().current_slot;
    CMibProcess* p = qe::process_record(kCurrentMibIndex, slot);
    if (p == nullptr) return 0;
    p->CountActivity();
    if (p->wait_state_ == kWaitWaiting) {
        int32_t status = mib_lock(kCurrentMibIndex);
        if (status != 0) op_log('L', kStatusMutexNotTaken, lock_text, status);
        if (const mib::MibView* view = qe::mib_view_of(kCurrentMibIndex))
            mib::delete_messages(*view, slot, kMessageWaiting);
        if (status == 0) {
            status = mib_unlock(kCurrentMibIndex);
            if (status != 0) op_log('L', kStatusMutexNotReleased, lock_text, status);
        }
    }
    return p->ExchangeWaitState(state);
}

}  // namespace

extern "C" {

void op_set_process_mode(int32_t mode) {
    if (qe::op_check_own_slot_access() == 0) return;
    const int32_t slot = qe::process_identity().current_slot;
    CMibProcess* p = qe::process_record(kCurrentMibIndex, slot);
    if (p == nullptr) return;
    if (!accepted_mode(mode)) {
        op_log('L', kStatusInvalidArgument, " internal or undefined mode used");
        return;
    }
    int32_t old = 0;
    {
        // The detach gives the record its final mode under the MIB's lock,
        // perhaps on another thread: a mode set after it does nothing.
        CQEVMIBLock lock(kCurrentMibIndex, __FILE__, __LINE__);
        // Checked again under the lock: since the check above, the identity may have moved to
        // another slot, or the record may have been freed or ended.
        if (slot != qe::process_identity().current_slot || p->IsFree() || p->HasEnded()) return;
        old = p->GetMode();
        if (old != mode) p->SetMode(mode);
    }
    if (old != mode) {
        // The log name drops trailing blanks and adds the instance when it is 1 or more: "ABC_SRV
        // " in instance 2 logs as "ABC_SRV 2", an all-blank name as "?".
        std::string name = p->GetName();
        size_t end = name.find_last_not_of(' ');
        name = end == std::string::npos ? std::string("?") : name.substr(0, end + 1);
        if (p->instance_ >= 1) name += " " + std::to_string(p->instance_);
        op_log('L', 0, "%s in slot %i changed mode from %s to %s", name.c_str(), slot, op_xlate_mode(old),
               op_xlate_mode(mode));
    }
    p->CountActivity();
}

void qe_setmode(int32_t mode) { op_set_process_mode(mode); }

int32_t qe_idle(void) { return set_wait_state(kWaitIdle, " on set idle, status=%i"); }

int32_t qe_resume(void) { return set_wait_state(kWaitRunning, " on set running, status=%i"); }

}  // extern "C"
