// zep's entry: the main body that joins the application, reads the
// settings, starts the connection layer and runs the role object, the stop
// callback, the at-exit function and the connection layer's log hook.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <string>
#include <vector>

class ModuleTraceTable;
class ZepProxy;

// The program's trace table of ZEP_TRACE; made on first use, which the
// entry does before anything else so that ZEP_TRACE is applied at once.
ModuleTraceTable& zep_trace_table();

// Runs the program with its arguments (args[0] is the program, or the
// service name when as_service): joins the application, runs the role's
// loop until it is told to stop and detaches. The result is the status of
// the bind or connect attempt, or the failure that ended the start.
int zep_main_body(const std::vector<std::string>& args, bool as_service);

// Tells the role object to stop: the proxy's stop operation or the agent's
// exit request. Any thread.
void zep_stop_callback();

// The one proxy object of the proxy role, or null.
ZepProxy* zep_proxy();

// The connection layer's log hook: L, E and F lines always, the others only
// under the TCP trace switch.
void zep_tcp_log_hook(char severity, int32_t status, const char* format, va_list args);

// A program result as an exit code: 0, else the low 8 bits, or 1 when
// those are 0.
int zep_exit_code(int status);
