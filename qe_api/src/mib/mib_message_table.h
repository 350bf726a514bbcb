// The message table of a MIB: commands, responses, events and notices
// stored as numbered 92-character segments in fixed 104-byte slots.
//
// Callers hold the MIB's mutex around a whole store or read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "base/status.h"
#include "mib/mib_view.h"

namespace mib {

// Slots a text of this length needs (an empty text takes one).
int32_t segments_needed(size_t length);

// Stores the text as one message of the type for the id, above every
// earlier message of the id. A message that does not fit whole is not
// stored at all: the result is then the type's shortage status
// (kStatusCommandNoRoom, kStatusResponseNoRoom, kStatusNoRoom),
// else 0. `application` names the MIB in trace lines; every segment
// carries the command tag (see CMibMessageSlot).
int32_t store_message(const MibView& view, const char* text, int32_t type, int32_t id, const char* application = "",
                      uint16_t command_tag = 0);

// Reads one message of the type (see mib_access_read_message); `command_tag`,
// when given, receives the tag of its first segment.
bool read_message(const MibView& view, std::string* text, int32_t* cursor, int32_t type, int32_t* id, bool any_id,
                  bool clear, const char* application = "", uint16_t* command_tag = nullptr);

// Frees every slot of the id whose type matches the selector (7: types 1,
// 2 and 4; 8: every type); returns how many were freed. Events and start
// messages freed unread no longer count at their gate.
int32_t delete_messages(const MibView& view, int32_t id, int32_t selector);

// Frees what the holder of a process slot left there (commands, responses,
// waiting message, restart command, log-file name) and keeps its events and
// start messages for their reader: an event is stored with its sender's
// identity and belongs to whoever reads the MIB's events, not to the slot.
int32_t delete_holder_messages(const MibView& view, int32_t id);

}  // namespace mib

// The same on the MIB of a descriptor (index as for mib_get_descriptor),
// which must be connected. A message that does not fit is refused whole:
// the shortage is logged and, for a command or response, the command of
// the record in sender_slot (when above 0) is ended with the status, which
// is also returned.
int32_t store_msg_in_mib(int32_t mib_index, const char* text, int32_t type, int32_t id, int32_t sender_slot = 0,
                         uint16_t command_tag = 0);
bool mib_access_read_message(int32_t mib_index, std::string* text, int32_t* cursor, int32_t type, int32_t* id,
                             bool any_id, bool clear, uint16_t* command_tag = nullptr);
int32_t mib_access_delete_messages(int32_t mib_index, int32_t id, int32_t selector);
int32_t mib_access_delete_holder_messages(int32_t mib_index, int32_t id);
// Moves the responses of the id that every other connected MIB holds into
// the MIB of into_index, oldest first and behind what it holds already, so
// that its next response follows them when the responses are read. Each
// MIB's mutex is taken in turn, never two at once. Lines that find no room
// go back to the MIB they came from (out of order, but not lost).
void mib_gather_responses(int32_t into_index, int32_t id);

// Text for a gate's refusal; writes only into a buffer of 60 bytes or more.
void mib_event_status_text(int32_t result, char* buffer, size_t size);
