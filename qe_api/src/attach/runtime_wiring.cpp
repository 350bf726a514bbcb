// Connects the runtime's parts (see runtime_wiring.h).
#include "attach/runtime_wiring.h"

#include <cstdint>
#include <mutex>

#include "base/process_identity.h"
#include "commands/command_thread.h"
#include "settings/config_hooks.h"
#include "drumvelle_common/runtime_hooks.h"
#include "events/event_send.h"
#include "process/module_callbacks.h"
#include "logging/log_writer.h"
#include "log/memlog_area.h"
#include "mib/mib_manager.h"
#include "oal/shm_area.h"
#include "mib/mib_records.h"
#include "params/param_api.h"
#include "attach/attach.h"
#include "process/process_slots.h"
#include "qe_api.h"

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

int32_t shm_lock() { return mib_lock(mib_current_index()); }
int32_t shm_unlock() { return mib_unlock(mib_current_index()); }
void install_memlog_module() { module_callbacks().Add("QEV_MEMLOG", 0, qev_memlog_client_cb); }

void wire() {
    // The common helper classes read their settings through the runtime.
    common_set_config_lookup(qe_getconfig);

    // Attach and detach reach the command thread, the built-in modules, the
    // parameters and the event limits through their hand-offs.
    register_command_handoffs();
    register_param_handoffs();

    // Memory logging: areas change under the current MIB's mutex; attach
    // finds the process's area and installs the QEV_MEMLOG module.
    shm_set_sync_hooks(shm_lock, shm_unlock);
    AttachHandoffs memlog;
    memlog.memlog_area_number = memlog_area_number;
    memlog.memlog_attach = memlog_attach_number;
    memlog.install_memlog_module = install_memlog_module;
    attach_set_handoffs(memlog);

    // The log writer asks the MIB about records and sends events.
    log_set_record_query(record_view);
    log_set_current_slot(current_slot);
    log_set_ensure_reset(attach_ensure_reset);
    log_set_event_sender(event_send_log_line);
    log_writer();  // library lines of the OS layer go to the log from now on

    // The configuration resets the process on first use and reads message texts.
    ConfigHooks hooks = config_hooks();
    hooks.ensure_reset = attach_ensure_reset;
    hooks.msgtext = config_msgtext_hook;
    config_set_hooks(hooks);
}

}  // namespace

void wire_runtime() {
    static std::once_flag once;
    std::call_once(once, wire);
}

}  // namespace qe
