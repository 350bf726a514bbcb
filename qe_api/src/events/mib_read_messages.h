// Reading messages from every MIB the process is connected to, as the
// agent interface fetches them: responses joined per id, events, and the
// monitor's start messages, each handed out as an event object.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "base/status.h"
#include "drumvelle_common/event_object.h"

// A response (message type 2); subclass element 1 holds the response id.
class MibResponseMessage : public EventObject {
  public:
    MibResponseMessage() : EventObject(op_responsemsg) {}
    bool IsValid() override;
};

// A start message of the monitor (type 9), or a mibStart event (type 3,
// class 6), built from its compact event text.
class MibStartMessage : public EventObject {
  public:
    explicit MibStartMessage(const char* text) : EventObject(text) {}
    bool IsValid() override;
};

using MibEventList = std::vector<std::unique_ptr<EventObject>>;

// Reads messages of the type from every connected MIB into `out` (emptied
// first), at most `maximum`, clearing what it reads. Events (type 3) come
// only from MIBs that collect events, unless `all_mibs`. With `lock`, each
// MIB's mutex is taken around its reading. `id` and `any_id` select as for
// mib_access_read_message. The gate of the type is reset in every MIB
// visited. *more is set when the array filled up.
// Returns 0, or kStatusReadMibLock when a MIB's mutex could not be taken.
int32_t mib_access_read_messages(int32_t type, MibEventList* out, int32_t maximum, bool lock, int32_t id,
                                 int32_t* count, bool* more, bool any_id, bool all_mibs);
