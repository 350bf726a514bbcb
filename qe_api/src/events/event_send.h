// Sending events into a MIB: qe_event expands a message from its
// definition, builds an event object and stores its compact text in the
// MIB's message table while the MIB's event gate admits it. Readers fill in
// the sender's identity from its slot (op_fill_event_identity).
#pragma once

#include <cstdarg>
#include <cstdint>
#include <ctime>
#include <string>

#include "base/status.h"
#include "drumvelle_common/event_object.h"
inline constexpr int32_t kEventMessageSize = 2048;

// The per-process maximum number of events between two reads by the
// monitor (QEV_MAX_EVENTS, read by the attach); 10 until it is set.
void event_set_limit(int32_t limit);

// Sends a line of the log writer as an event of the slot (the log writer's
// event sender).
void event_send_log_line(int32_t mib_index, int32_t slot, char severity, int32_t status, const char* text,
                         const struct tm* local, int32_t milliseconds);

// The message of an event (or a waiting message): the status code's message
// definition expanded with the arguments, or the format expanded with them
// followed by ",\n" and the definition; at most 2047 characters.
std::string event_expand_message(int32_t code, const char* format, va_list args);

// qe_event with the outcome of the insertion, for callers that tell their
// user whether the event was taken (the command tool's -message): the
// result of op_send_event_int.
int32_t event_send_own_checked(int severity, int32_t code, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

// The result of op_send_event_int.
int32_t op_send_event_for_slot(int32_t mib_index, int32_t slot, int severity, int32_t code, const char* format,
                               va_list args);
// `local`: the event's local time, or null for now. The result of
// op_insert_event_in_mib, or kStatusEventNotConnected (no MIB) or
// kStatusEventBadSlot (the slot is not in use) when nothing was tried.
int32_t op_send_event_int(int32_t mib_index, int32_t slot, int severity, int32_t code, const char* text,
                          const struct tm* local, int32_t milliseconds, int32_t admit_on_overflow);
// The caller holds the MIB's lock. The gate's count (>= 0) when the gate
// admitted the event, 0 when only the overflow flag admitted it, else the
// refusal (-1 gate closed, -9 overflow).
int32_t op_insert_event_in_mib(int32_t mib_index, int32_t slot, EventObject& event, int32_t admit_on_overflow);
// 0, kStatusEventNotConnected or kStatusEventBadSlot.
int32_t op_fill_event_identity(int32_t mib_index, int32_t slot, EventObject& event);
void op_remove_ems_map_icon(int32_t mib_index, int32_t slot, char flag);

// Outcome of the most recent insertion (0, -1 or -9), and its reset to 0
// when the process state of the library starts over.
int32_t event_last_insert_state();
void event_reset_state();
