// Reading messages from all connected MIBs into event objects.
#include "events/mib_read_messages.h"

#include <unistd.h>

#include <atomic>
#include <string>

#include "base/status.h"
#include "events/event_send.h"
#include "mib/event_reader_wake.h"
#include "mib/mib_log.h"
#include "mib/mib_manager.h"
#include "mib/mib_message_table.h"
#include "platform/event.h"

bool MibResponseMessage::IsValid() { return EventObject::IsValid() && msg_type == op_responsemsg; }

bool MibStartMessage::IsValid() {
    return EventObject::IsValid() &&
           (msg_type == op_startmsg || (msg_type == op_eventmsg && event_class == kEvClassMibStart));
}

namespace {

std::atomic<bool> g_event_reader{false};

void trim_trailing_space(std::string* text) {
    const size_t end = text->find_last_not_of(" \t\r\v\n\f");
    text->erase(end == std::string::npos ? 0 : end + 1);
}

// The first response of an id and every further response of the same id,
// each after a line end, as one response object.
std::unique_ptr<EventObject> joined_response(int32_t mib_index, std::string text, int32_t found_id,
                                             int32_t after_slot) {
    auto response = std::make_unique<MibResponseMessage>();
    response->SetConsumerId(found_id);
    int32_t cursor = after_slot;
    std::string part;
    for (;;) {
        int32_t same_id = found_id;
        if (!mib_access_read_message(mib_index, &part, &cursor, op_responsemsg, &same_id, false, true)) break;
        trim_trailing_space(&part);
        text += "\n";
        text += part;
    }
    response->message = text.c_str();
    return response;
}

// An event or start message; the sender's identity is filled in from its
// process record when the text did not carry it.
std::unique_ptr<EventObject> unpacked_event(int32_t mib_index, int32_t type, const std::string& text,
                                            int32_t found_id) {
    std::unique_ptr<EventObject> event;
    if (type == op_eventmsg)
        event = std::make_unique<EventObject>(text.c_str());
    else
        event = std::make_unique<MibStartMessage>(text.c_str());
    if (!event->IsValid()) return event;
    CMibDescriptor* d = mib_get_descriptor(mib_index);
    const bool sender_known = d != nullptr && d->view_.process(found_id) != nullptr;
    if (sender_known) {
        if (event->pid == 0) op_fill_event_identity(mib_index, found_id, *event);
    } else if (event->event_class != kEvClassMibStart) {
        mib::log_line('W', 0, "Failed to unpack message, skipping forwarding: <%s>", text.c_str());
    }
    return event;
}

}  // namespace

void mib_set_event_reader(bool on) { g_event_reader = on; }

void mib_wake_event_reader(const CMibHeader& header) {
    const int32_t reader = header.EventReader();
    // A reader that is gone has no owner for its event: the signal fails
    // and the events wait for the next reader's pass.
    if (reader > 0) platform::signal_event(event_reader_wake_name(reader));
}

int32_t mib_access_read_messages(int32_t type, MibEventList* out, int32_t maximum, bool lock, int32_t id,
                                 int32_t* count, bool* more, bool any_id, bool all_mibs) {
    if (count) *count = 0;
    if (more) *more = false;
    if (out == nullptr) return 0;
    out->clear();
    const size_t limit = maximum > 0 ? static_cast<size_t>(maximum) : 0;
    for (int32_t index = 0; index < kMibDescriptorCount; ++index) {
        CMibDescriptor* d = mib_get_descriptor(index);
        if (d == nullptr || !d->IsConnected()) continue;
        if (type == op_eventmsg && !d->collect_events_ && !all_mibs) continue;
        if (lock) {
            const int32_t rc = mib_lock(index);
            if (rc != 0) {
                mib::log_line('L', kStatusMutexNotTaken, " on read mib message, status=%i", rc);
                if (count) *count = static_cast<int32_t>(out->size());
                return kStatusReadMibLock;
            }
        }
        int32_t cursor = 1;
        std::string text;
        while (out->size() < limit) {
            int32_t found_id = id;
            if (!mib_access_read_message(index, &text, &cursor, type, &found_id, any_id, true)) break;
            trim_trailing_space(&text);
            if (type == op_responsemsg)
                out->push_back(joined_response(index, text, found_id, cursor));
            else
                out->push_back(unpacked_event(index, type, text, found_id));
        }
        // The readers have emptied (or drained what fits of) the table: the
        // gate counts again from 0. Done before the mutex is let go, since the
        // gate counters change only under it; so the next event stored is
        // counted 1 and wakes the registered reader.
        if (type == op_eventmsg || type == op_startmsg) d->view_.header()->ResetEventCount(type);
        if (type == op_eventmsg && g_event_reader) d->view_.header()->SetEventReader(static_cast<int32_t>(::getpid()));
        if (lock) {
            const int32_t rc = mib_unlock(index);
            if (rc != 0) mib::log_line('L', kStatusMutexNotReleased, " on read mib message, status=%i", rc);
        }
    }
    if (count) *count = static_cast<int32_t>(out->size());
    if (more) *more = limit > 0 && out->size() >= limit;
    return 0;
}
