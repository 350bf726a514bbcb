// Connects the runtime's parts (see runtime_wiring.h).
#include "attach/runtime_wiring.h"

#include <cstdint>
#include <mutex>

#include "attach/attach.h"
#include "commands/command_send.h"
#include "base/process_identity.h"
#include "drumvelle_common/runtime_hooks.h"
#include "events/event_send.h"
#include "logging/log_writer.h"
#include "mib/mib_log.h"
#include "mib/mib_manager.h"
#include "mib/mib_records.h"
#include "oal/shm_area.h"
#include "process/process_slots.h"
#include "qe_api.h"
#include "settings/config_hooks.h"

namespace qe {
namespace {

// What the log writer needs of a process record.
bool record_view(int32_t mib_index, int32_t slot, bool count_activity, LogRecordView* out) {
    CMibProcess* p = process_record(mib_index, slot);
    if (p == nullptr) return false;
    if (count_activity) p->CountActivity();
    out->log_severity = p->log_severity_;
    out->event_severity = p->event_severity_;
    out->flush_severity = p->flush_severity_;
    // The hook given at attach is known only in the process that gave it.
    out->hook = mib::LocalTokens::LogHook(p, p->log_hook_token_);
    return true;
}

int32_t current_slot() { return process_identity().current_slot; }

void config_msgtext_hook(int32_t code, char* buffer, int32_t size) {
    if (qe_msgtext(code, buffer, size) != 0 && size > 0) buffer[0] = '\0';
}

void mib_log_sink(char severity, int32_t status, const char* text) { log_text(severity, status, text); }

int32_t shm_lock() { return mib_lock(mib_current_index()); }
int32_t shm_unlock() { return mib_unlock(mib_current_index()); }

void wire() {
    // The common helper classes read their settings through the runtime.
    common_set_config_lookup(qe_getconfig);

    // Memory-log areas change under the current MIB's mutex.
    shm_set_sync_hooks(shm_lock, shm_unlock);

    // The MIB's own lines go to the log writer; its answers (the list of
    // applications, SHOW MIBSTATUS) to the asker of the command being served.
    mib::set_default_log_sink(mib_log_sink);
    mib::set_response_sink(respond_expanded);

    // The log writer asks the MIB about records, resets the process on
    // first use and sends events.
    log_set_record_query(record_view);
    log_set_current_slot(current_slot);
    log_set_ensure_reset(attach_ensure_reset);
    log_set_event_sender(event_send_log_line);
    log_writer();  // library lines of the OS layer go to the log from now on

    // The configuration resets the process on first use, reads message
    // texts and finds the configuration area of a MIB.
    ConfigHooks hooks = config_hooks();
    hooks.ensure_reset = attach_ensure_reset;
    hooks.msgtext = config_msgtext_hook;
    hooks.mib_info = mib_config_info;
    config_set_hooks(hooks);
}

}  // namespace

void wire_runtime() {
    static std::once_flag once;
    std::call_once(once, wire);
}

}  // namespace qe
