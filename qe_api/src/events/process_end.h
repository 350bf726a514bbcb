// The control events that tell the end of the process of a record, and the
// telling of an end that no pass of the monitor has told yet when the
// record is about to be defined for the next process.
//
// The monitor tells what it sees on its passes, once a second. A process
// that ends and whose record is taken at once by the next one (a STOP
// followed by a START, a crash followed by a start by hand) would leave no
// trace of its end for a pass to see: the record's next definition wipes
// its final mode, its exit status and its pid. So whoever defines a record
// afresh first tells the end of its previous holder, in the monitor's
// name and exactly as the monitor would have, when no pass has told it.
// Both sides decide under the MIB lock, so every end is told once.
#pragma once

#include <cstdint>
#include <string>

class CMibProcess;

// Inserts the events that tell the end of the process in `slot`, which
// ended in `mode` (Terminated, Alarm or Stopped), under the monitor's
// control catalogue `catalogue`: its start event first when none of its
// starts was told (`start_told` false), the error event of a failing exit
// status, then its end event (procExit, or classDelete for a class
// instance). The events carry the record's identity as it is now.
void op_insert_end_events(int32_t mib_index, int32_t slot, int32_t mode, bool start_told,
                          const std::string& catalogue);

// What the events of a class instance's record add to their text:
// " @<text256>@<text80>@<owner>[.<instance>]@" (the last part only when the
// owning process is found).
std::string op_class_instance_suffix(int32_t mib_index, int32_t slot, const CMibProcess& record);

// The record in `slot` is about to be defined for another process. When
// the process that held it has ended, or has died without detaching, and
// no pass of the monitor has told that yet, its end is told now: a dead
// process as the monitor tells one (mode Alarm, status "process died"), an
// ended one with its final mode and exit status. Nothing is told while the
// MIB's event gate is closed (no monitor takes events then). The caller
// holds the MIB's lock and defines the record in the same hold.
void op_tell_untold_end(int32_t mib_index, int32_t slot);
