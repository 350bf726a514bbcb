// Sending commands to other processes, answering the command being served,
// ending commands, and the storage of long log-file names.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "base/status.h"

class CMibProcess;
inline constexpr int32_t kResponseSize = 2048;
inline constexpr int kSendAttempts = 10;
inline constexpr int kSendRetryMs = 100;

// Stores a command for the process in `target_slot` of a MIB and wakes it.
// A command that finds the message table full is tried again, the MIB lock
// not held in between, until `room_wait` has passed (room a reader makes).
// Returns 0, kStatusBusy (the target stayed busy for every attempt),
// kStatusNoResponseId (this process cannot be answered), kStatusBadSlot, or
// the store's failure, kStatusCommandNoRoom when there was no room (logged;
// nothing stored, the target not marked).
int32_t op_send_command(int32_t mib_index, int32_t target_slot, const char* text,
                        std::chrono::milliseconds room_wait = std::chrono::milliseconds::zero());
// One try of op_send_command, without waiting for room: kStatusBusy at once
// when the target is busy (nothing stored). For a caller that must not be
// held up; it makes the further tries itself, kSendRetryMs apart.
int32_t op_try_send_command(int32_t mib_index, int32_t target_slot, const char* text);
// The identity of the command this process sent last to the slot of the MIB
// (CMibProcess::CommandIdentity); false when its last command went elsewhere.
bool op_sent_command(int32_t mib_index, int32_t target_slot, uint32_t* identity);

// The command thread takes the command the own record holds now (called
// under the MIB lock), whose message carried `tag`: its responses carry the
// tag, and its end belongs to it.
void op_serve_record_command(const CMibProcess* own, uint16_t tag);
// Whether the own record still holds the command taken last (under the MIB lock).
bool op_serving_record_command(const CMibProcess* own);

// Stores an already formatted response text for the command being served
// (printed instead while the process is unattached or in print mode).
void respond_expanded(const char* text);

// While one lives, responses printed in print mode go into standard
// output's buffer without a flush after each line, so that a report over
// many records is written in large blocks; the outermost one flushes as it
// ends. Whoever pauses or starts a program inside one flushes first.
class PrintBatch {
  public:
    PrintBatch();
    ~PrintBatch();
    PrintBatch(const PrintBatch&) = delete;
    PrintBatch& operator=(const PrintBatch&) = delete;
};

// Ends the command of a slot of the current MIB with a status.
void op_end_command(int32_t status, int32_t slot);

// Log-file names of process records: names longer than the record's field
// go to a message of their own. Results 0, -9 (bad slot), -10 (no name).
int32_t op_store_logfile_name(int32_t mib_index, int32_t slot, const char* name);
int32_t op_get_logfile_name(int32_t mib_index, int32_t slot, bool caller_holds_lock, std::string* name);
