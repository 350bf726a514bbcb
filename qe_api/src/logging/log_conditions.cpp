// Condition handling: op_signal_exception logs a condition and ends the
// process when its severity is fatal; the handlers are only kept.
#include <cstdarg>
#include <cstdlib>

#include "base/status.h"
#include "gen_op_api.h"
#include "logging/log_writer.h"

namespace {

op_condition_handler_t g_private_handler = nullptr;
op_condition_handler_t g_condition_handler = nullptr;

}  // namespace

extern "C" {

int op_signal_exception(int severity, int32_t status, const char* format, ...) {
    op_log('L', 0, "[**][op_signal_exception][**]\n");
    va_list args;
    va_start(args, format);
    op_logv(severity, status, format, args);
    va_end(args);
    int effective = (severity == 0 || severity == ' ') ? qe::log_message_severity(status) : severity;
    if (effective == 'F') std::exit(kStatusFatalExit);
    return effective;
}

op_condition_handler_t op_set_private_handler(op_condition_handler_t handler) {
    g_private_handler = handler;
    return handler;
}

op_condition_handler_t op_declare_condition_handler(op_condition_handler_t handler) {
    g_condition_handler = handler;
    return handler;
}

}  // extern "C"
