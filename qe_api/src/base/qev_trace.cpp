// Trace switches of the runtime library and the process's trace-table object.
#include "base/qev_trace.h"
#include "platform/never_destroyed.h"

#include <memory>

// The switches are plain globals, so traced code tests a byte directly without reaching the table
// object. Their values survive deletion of that object.
char qev_trace_configuration = kTraceOff;
char qev_trace_events = kTraceOff;
char qev_trace_processes = kTraceOff;
char qev_trace_interaction = kTraceOff;
char qev_trace_commands = kTraceOff;
char qev_trace_sharedmem = kTraceOff;
char qev_trace_memlogging = kTraceOff;
char qev_trace_mib = kTraceOff;
char qev_trace_zep = kTraceOff;
char qev_trace_exitcodes = kTraceOff;
char qev_trace_parameters = kTraceOff;

// Each row points at one of the switch bytes above. The all-null last row marks the end for code
// that walks the table.
const TraceTableRow kQevTraceTable[] = {
    {&qev_trace_configuration, 1, "CONFIGURATION", "Tracing configuration"},
    {&qev_trace_events, 1, "EVENTS", "Tracing event reporting in the QEV Monitor"},
    {&qev_trace_processes, 1, "PROCESSES", "Tracing of monitor process supervision"},
    {&qev_trace_interaction, 1, "INTERACTION", "Tracing of process interaction with Corvane Framework"},
    {&qev_trace_commands, 1, "COMMANDS", "Tracing command handling, sender and receiver side"},
    {&qev_trace_sharedmem, 1, "SHAREDMEM", "Tracing shared memory operations"},
    {&qev_trace_memlogging, 1, "MEMLOGGING", "Tracing of Logging through memory functionality"},
    {&qev_trace_mib, 0, "MIB", "Low-level MIB accesses (inserts and extractions)"},
    {&qev_trace_zep, 1, "ZEP", "Tracing of ZEP command and event handling"},
    {&qev_trace_exitcodes, 1, "EXITCODES", "Tracing of command exit code handling"},
    {&qev_trace_parameters, 1, "PARAMETERS", "Tracing of parameter handling"},
    {nullptr, 0, nullptr, nullptr},
};

namespace {
platform::NeverDestroyed<std::unique_ptr<ModuleTraceTable>> g_trace_table_storage;
// The reference aliases the stored pointer, so the functions below read and reset it directly.
std::unique_ptr<ModuleTraceTable>& g_trace_table = *g_trace_table_storage;
}

ModuleTraceTable* qev_trace_table() { return g_trace_table.get(); }

// A second call finds the object already built and returns the same one. QEV_DEBUG is passed as
// the name of the environment variable that turns switches on.
ModuleTraceTable* qev_trace_table_create() {
    if (!g_trace_table) g_trace_table = std::make_unique<ModuleTraceTable>(kQevTraceTable, "QEV_DEBUG");
    return g_trace_table.get();
}

// After this call, qev_trace_table() returns null until qev_trace_table_create() runs again.
void qev_trace_table_delete() { g_trace_table.reset(); }
