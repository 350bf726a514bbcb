// The wake of a MIB's event reader. A process that reads events out of
// MIBs (the node's agent) owns a named event of its own and registers its
// pid in the header of every MIB it reads events from; whoever stores the
// first event after the reader's last pass signals that event, so the
// reader forwards events as they come instead of on its next timer tick.
// One signal per read pass: the event gate's count is 1 only for the first
// event after a reader emptied the table.
#pragma once

#include <cstdint>
#include <string>

class CMibHeader;

// The name of the named event that wakes the event reader `pid`.
inline std::string event_reader_wake_name(int32_t pid) { return "QEV_EVENT_READER_" + std::to_string(pid); }

// Whether this process registers itself as the event reader of the MIBs
// whose events it reads with mib_access_read_messages. Off at start.
void mib_set_event_reader(bool on);

// Signals the wake of the MIB's registered event reader, when there is one.
// Called by the writer of an event whose admission opened a read pass.
void mib_wake_event_reader(const CMibHeader& header);
