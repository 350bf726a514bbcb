// Hooks through which the configuration reaches identity, log and MIB.
#include "config_hooks.h"

#include <mutex>

#include "drumvelle_common/thread_lock.h"
#include "gen_op_api.h"

namespace {

// Held while config_set_hooks replaces the hook set.
std::mutex g_hooks_mutex;
// The configuration's lines go to the log writer unless a hook says otherwise.
ConfigHooks g_hooks{.log = op_logv};

std::mutex g_identity_mutex;
ConfigIdentity g_identity;

thread_local bool t_trace_suppressed = false;

}  // namespace

// Copies the whole set. An absent log hook falls back to op_logv, so config_log and config_trace
// go on writing instead of going silent.
void config_set_hooks(const ConfigHooks& hooks) {
  std::lock_guard<std::mutex> guard(g_hooks_mutex);
  g_hooks = hooks;
  if (g_hooks.log == nullptr) g_hooks.log = op_logv;
}

const ConfigHooks& config_hooks() { return g_hooks; }

void config_set_identity(const ConfigIdentity& identity) {
  std::lock_guard<std::mutex> guard(g_identity_mutex);
  g_identity = identity;
}

// An installed identity hook takes precedence and fills a fresh default-constructed value.
// Otherwise the caller gets a copy of the value last stored by config_set_identity, read under its
// mutex.
ConfigIdentity config_identity() {
  if (g_hooks.identity != nullptr) {
    ConfigIdentity out;
    g_hooks.identity(out);
    return out;
  }
  std::lock_guard<std::mutex> guard(g_identity_mutex);
  return g_identity;
}

void config_log(int severity, int32_t status, const char* format, ...) {
  if (g_hooks.log == nullptr) return;
  va_list args;
  va_start(args, format);
  g_hooks.log(severity, status, format, args);
  va_end(args);
}

// A space as the switch byte turns tracing off for that switch. A ConfigTraceSuppressor alive on
// the calling thread also turns it off.
bool config_trace_enabled(char switch_byte) {
  return g_hooks.log != nullptr && switch_byte != ' ' && !t_trace_suppressed;
}

void config_trace(char switch_byte, const char* format, ...) {
  if (!config_trace_enabled(switch_byte)) return;
  va_list args;
  va_start(args, format);
  // The switch byte itself is passed as the severity, with status 0.
  g_hooks.log(switch_byte, 0, format, args);
  va_end(args);
}

// Keeps the thread's previous state, so nested suppressors restore it in reverse order.
ConfigTraceSuppressor::ConfigTraceSuppressor() : previous_(t_trace_suppressed) {
  t_trace_suppressed = true;
}

ConfigTraceSuppressor::~ConfigTraceSuppressor() { t_trace_suppressed = previous_; }

// The process-wide OAL lock is held from construction to destruction.
ConfigProcessLock::ConfigProcessLock() {
  int32_t token = 0;
  oal_global_lock(&token);
}

ConfigProcessLock::~ConfigProcessLock() { oal_global_unlock(0); }
