// The runtime library's own trace switches. Traced code writes a diagnostic
// line through the log writer with the switch byte as its severity letter:
// ' ' (off) writes nothing, 'L' writes a forced line.
#pragma once

#include "drumvelle_common/module_trace_table.h"

extern char qev_trace_configuration;
extern char qev_trace_events;
extern char qev_trace_processes;
extern char qev_trace_interaction;
extern char qev_trace_commands;
extern char qev_trace_sharedmem;
extern char qev_trace_memlogging;
extern char qev_trace_mib;
extern char qev_trace_zep;
extern char qev_trace_exitcodes;
extern char qev_trace_parameters;

// The library's trace table (null-terminated rows), in SHOW order.
extern const TraceTableRow kQevTraceTable[];

// The process's trace-table object: created by attach and by the command
// tool (switches named by the environment variable QEV_DEBUG are turned
// on), deleted by detach. The switch bytes keep their values across.
ModuleTraceTable* qev_trace_table();
// Creates the object when it does not exist yet; returns it.
ModuleTraceTable* qev_trace_table_create();
void qev_trace_table_delete();
