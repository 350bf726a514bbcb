// Mode table and mode/wait-state exports.
#include "process/process_modes.h"

#include <strings.h>

#include <cctype>
#include <cstdarg>
#include <ctime>
#include <cstring>
#include <string>

#include "base/process_identity.h"
#include "base/status.h"
#include "settings/attach_config.h"
#include "events/event_send.h"
#include "gen_op_api.h"
#include "logging/log_writer.h"
#include "mib/mib_manager.h"
#include "mib/mib_message_table.h"
#include "mib/mib_records.h"
#include "attach/attach.h"
#include "process/process_slots.h"
#include "qe_api.h"

namespace {

struct ModeName {
    const char* name;
    int abbreviation;
};

const ModeName kModes[qe::kModeCount] = {
    {"Nomode", 1},  {"Starting", 6}, {"Startup", 6},  {"Server", 2},   {"Client", 2},     {"Concurrent", 2},
    {"Standby", 4}, {"Shadow", 2},   {"Running", 1},  {"Attached", 2}, {"Terminated", 2}, {"Alarm", 2},
    {"Timeout", 2}, {"Lost", 1},     {"Stopping", 6}, {"Stopped", 6},  {"Unmanaged", 1},  {"Registered", 1},
};

const char* const kFrameworkNames[] = {
    "QEV_MONITOR",   "QEV_DISPATCHER", "QEV_LOGGER", "ZEP_AGENT", "ZEP_PROXY", "QEV_SWEEP",
    "ZEP_LOGVIEWER", "ZEP_EVENT",      "ZEP_NT_MON", "ZEP_WDOG",  "ZEP_SYS",   "YOT_MANAGER",
};

const char* const kFrameworkPrefixes[] = {"QEV_", "ZEP_", "FEX_", "YOT_"};

}  // namespace

namespace qe {

bool op_is_framework_process(const char* name, bool exact) {
    if (name == nullptr) return false;
    for (const char* known : kFrameworkNames)
        if (strcasecmp(name, known) == 0) return true;
    if (exact) return false;
    for (const char* prefix : kFrameworkPrefixes)
        if (strncasecmp(name, prefix, 4) == 0) return true;
    return false;
}

}  // namespace qe

extern "C" {

const char* op_xlate_mode(int32_t mode) {
    if (mode < 0 || mode >= qe::kModeCount) return kModes[0].name;
    return kModes[mode].name;
}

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

constexpr int32_t kWaitRunning = 0;
constexpr int32_t kWaitIdle = 1;
constexpr int32_t kWaitWaiting = 2;
constexpr int32_t kMessageWaiting = 4;
constexpr size_t kSubsystemSize = 8;

bool accepted_mode(int32_t mode) { return (mode >= 3 && mode <= 8) || mode == 14; }

// Sets the wait state; the waiting message goes when the process waited.
int32_t set_wait_state(int32_t state, const char* lock_text) {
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

// The waiting event: the message text, and the severity, class and
// catalogue of the status code's definition (a plain information event when
// the code is 0 or has no definition).
EventObject waiting_event(int32_t code, const std::string& text, const CMibProcess& record) {
    EventObject event(kMessageWaiting);
    event.message = text.c_str();
    const char* symbol = code != 0 ? qe_msgid(code) : nullptr;
    if (symbol != nullptr && *symbol != '\0') {
        char subsystem[kSubsystemSize] = "";
        qe_msgsubsys2(code, subsystem, sizeof subsystem);
        event.SetStatusCodeClass(symbol);
        event.severity = static_cast<char>(qe_msgsev(code));
        event.SetSubsys(subsystem);
        const std::string sub = subsystem;
        if ((record.GetFlags() & 15) == 3 || sub == "QEV" || sub == "ZEP" || sub == "FEXO") {
            event.catalogue = subsystem;
        } else {
            CMibDescriptor* d = mib_get_descriptor(kCurrentMibIndex);
            event.catalogue = d != nullptr ? d->application_.c_str() : "";
            event.catalogue += "_";
            event.catalogue += subsystem;
        }
    } else {
        event.SetSubsys("QEV");
        event.severity = 'I';
        event.event_class = kEvClassInformation;
        event.catalogue = "QEV";
        if (code != 0) op_log('W', 0, "No MMF message found for status code %d supplied to qe_waiting().", code);
    }
    struct timespec now {};
    clock_gettime(CLOCK_REALTIME, &now);
    event.SetTimestamp(now.tv_sec, static_cast<int32_t>(now.tv_nsec / 1000000));
    return event;
}

// Seconds of monitor ticks a waiting process may stay silent: /QEV_WAIT_TIME,
// or the process wait of attach when that is 0.
int32_t wait_seconds() {
    std::string value;
    qe::config_text("/QEV_WAIT_TIME", "0", &value, 63);
    int32_t seconds = qe::config_number(value);
    return seconds != 0 ? seconds : qe::attach_process_wait_seconds();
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
    int32_t old = p->GetMode();
    if (old != mode) {
        p->SetMode(mode);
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

void qe_waitingv(int32_t code, const char* format, va_list args) {
    const std::string text = event_expand_message(code, format, args);
    if (qe::op_check_own_slot_access() == 0) return;
    const int32_t slot = qe::process_identity().current_slot;
    CMibDescriptor* d = mib_get_descriptor(kCurrentMibIndex);
    CMibProcess* p = qe::process_record(kCurrentMibIndex, slot);
    if (slot == 0 || d == nullptr || !d->IsConnected() || p == nullptr) return;
    p->CountActivity();

    EventObject event = waiting_event(code, text, *p);
    const int32_t seconds = wait_seconds();

    // The old waiting message goes and the new one is stored in one hold of
    // the MIB's mutex: the monitor never sees a waiting process without its
    // message. A refused event leaves the process running.
    CQEVMIBLock lock(kCurrentMibIndex, __FILE__, __LINE__);
    if (p->wait_state_ == kWaitWaiting) {
        mib::delete_messages(d->view_, slot, kMessageWaiting);
        p->ExchangeWaitState(kWaitRunning);
    }
    if (op_insert_event_in_mib(kCurrentMibIndex, slot, event, 0) >= 0) {
        p->ExchangeWaitState(kWaitWaiting);
        p->SetIdleTicks(seconds, true);
    }
}

void qe_waiting(int32_t code, const char* format, ...) {
    va_list args;
    va_start(args, format);
    qe_waitingv(code, format, args);
    va_end(args);
}

}  // extern "C"
