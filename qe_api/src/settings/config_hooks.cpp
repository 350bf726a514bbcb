// Hooks through which the configuration reaches identity, log and MIB.
#include "settings/config_hooks.h"

#include <mutex>

#include "drumvelle_common/thread_lock.h"
#include "gen_op_api.h"
#include "base/process_identity.h"

namespace {

// Only config_set_hooks takes this mutex. config_hooks, config_identity and write_log read g_hooks
// without it, so the hooks must be installed before other threads use the configuration.
std::mutex g_hooks_mutex;
ConfigHooks g_hooks;

// The suppression flag is per thread. ConfigTraceSuppressor saves the previous value and restores
// it, so nested suppressors leave the outer state in place.
thread_local bool t_trace_suppressed = false;

}  // namespace

void config_set_hooks(const ConfigHooks& hooks) {
    std::lock_guard<std::mutex> guard(g_hooks_mutex);
    g_hooks = hooks;
    // A null log hook is filled with op_logv, so once hooks are set, write_log always has a log
    // function to call.
    if (g_hooks.log == nullptr) g_hooks.log = op_logv;
}

const ConfigHooks& config_hooks() { return g_hooks; }

ConfigIdentity config_identity() {
    ConfigIdentity out;
    // An identity hook replaces the default completely: the process identity and node record are
    // then not read at all.
    if (g_hooks.identity != nullptr) {
        g_hooks.identity(out);
        return out;
    }
    const qe::CProcessIdentity& process = qe::process_identity();
    const qe::NodeRecord& node = qe::node_record();
    out.application = node.application;
    out.appl_instance = node.appl_instance;
    out.program = process.given_name_upper;
    out.subsystem = process.subsystem_upper;
    out.process_name = process.process_name_upper;
    out.node = node.node_name;
    out.version = node.version;
    out.date = node.date;
    out.next_date = node.next_date;
    out.instance = process.instance;
    return out;
}

namespace {

void write_log(int severity, int32_t status, const char* format, va_list args) {
    if (g_hooks.log != nullptr) {
        g_hooks.log(severity, status, format, args);
    } else {
        op_logv(severity, status, format, args);
    }
}

}  // namespace

void config_log(int severity, int32_t status, const char* format, ...) {
    va_list args;
    va_start(args, format);
    write_log(severity, status, format, args);
    va_end(args);
}

// A space is the library's off value. Any other byte traces unless this thread is suppressed.
bool config_trace_enabled(char switch_byte) { return switch_byte != ' ' && !t_trace_suppressed; }

void config_trace(char switch_byte, const char* format, ...) {
    if (!config_trace_enabled(switch_byte)) return;
    va_list args;
    va_start(args, format);
    write_log(switch_byte, 0, format, args);
    va_end(args);
}

ConfigTraceSuppressor::ConfigTraceSuppressor() : previous_(t_trace_suppressed) { t_trace_suppressed = true; }

ConfigTraceSuppressor::~ConfigTraceSuppressor() { t_trace_suppressed = previous_; }

ConfigProcessLock::ConfigProcessLock() {
    int32_t token = 0;
    oal_global_lock(&token);
}

ConfigProcessLock::~ConfigProcessLock() { oal_global_unlock(0); }
