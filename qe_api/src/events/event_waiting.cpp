// qe_waiting: a process that waits for something outside it says so with a
// waiting message in the MIB, which the monitor shows and turns into an event.
#include <cstdarg>
#include <ctime>
#include <string>

#include "base/process_identity.h"
#include "base/status.h"
#include "events/event_send.h"
#include "gen_op_api.h"
#include "mib/mib_manager.h"
#include "mib/mib_message_table.h"
#include "mib/mib_records.h"
#include "process/attach_state.h"
#include "process/process_modes.h"
#include "process/process_slots.h"
#include "qe_api.h"
#include "settings/attach_config.h"

namespace {

using qe::kMessageWaiting;
using qe::kWaitRunning;
using qe::kWaitWaiting;

constexpr size_t kSubsystemSize = 8;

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
