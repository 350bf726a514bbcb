// Message table of a MIB (see mib_message_table.h).
#include "mib/mib_message_table.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/status.h"
#include "drumvelle_common/str_util.h"
#include "mib/mib_log.h"
#include "mib/mib_manager.h"

namespace mib {

int32_t segments_needed(size_t length) {
    if (length == 0) return 1;
    return static_cast<int32_t>((length + CMibMessageSlot::kTextWidth - 1) / CMibMessageSlot::kTextWidth);
}

static int32_t shortage_status(int32_t type) {
    if (type == op_commandmsg) return kStatusCommandNoRoom;
    if (type == op_responsemsg) return kStatusResponseNoRoom;
    return kStatusNoRoom;
}

// The slots lie one after the other: the group's first record is found once
// and the rest are reached from it, not through the view per slot.
static CMibMessageSlot* slots_of(const MibView& view, int32_t* count) {
    *count = view.counts().messages;
    CMibMessageSlot* first = *count > 0 ? view.message_slot(1) : nullptr;
    if (first == nullptr) *count = 0;
    return first;  // slot n is first[n - 1]
}

// The highest slot that may be in use: the header's hint when it is whole,
// within the table and the slot above it is free, else the last slot.
static int32_t top_of(const MibView& view, const CMibMessageSlot* slots, int32_t count) {
    const CMibHeader* header = view.header();
    const int32_t top = header != nullptr ? header->MessageTop(count) : -1;
    if (top < 0 || (top < count && !slots[top].IsFree())) return count;
    return top;
}

// What the downward scan from a top slot found: the id's newest slot stops
// it; the lowest free slot above that, the free slots counted there and the
// highest slot in use.
struct FreeRoom {
    int32_t counter = 0;  // segment number of the id's newest slot
    int32_t first_free = 0;
    int32_t free_slots = 0;
    int32_t highest_used = 0;
};

static FreeRoom scan_down(const CMibMessageSlot* slots, int32_t top, int32_t id) {
    FreeRoom room;
    for (int32_t slot = top; slot >= 1; --slot) {
        const CMibMessageSlot* s = slots + (slot - 1);
        if (s->IsFree()) {
            room.first_free = slot;
            ++room.free_slots;
            continue;
        }
        if (room.highest_used == 0) room.highest_used = slot;
        if (s->id_ == id) {
            room.counter = -s->segment_;
            break;
        }
    }
    return room;
}

int32_t store_message(const MibView& view, const char* text, int32_t type, int32_t id, const char* application,
                      uint16_t command_tag) {
    int32_t count = 0;
    CMibMessageSlot* const slots = slots_of(view, &count);
    if (text == nullptr) text = "";
    const size_t length = std::strlen(text);
    const int32_t needed = segments_needed(length);

    // Slots above the top are free by the hint; the ones the message needs
    // there are checked, and a slot found in use makes the whole table be
    // scanned instead.
    int32_t top = top_of(view, slots, count);
    FreeRoom room = scan_down(slots, top, id);
    if (top < count) {
        bool hint_wrong = false;
        for (int32_t slot = top + 1, wanted = needed - room.free_slots; wanted > 0 && slot <= count; --wanted, ++slot) {
            if (!slots[slot - 1].IsFree()) {
                hint_wrong = true;
                break;
            }
        }
        if (hint_wrong) {
            top = count;
            room = scan_down(slots, top, id);
        } else {
            if (room.first_free == 0) room.first_free = top + 1;
            room.free_slots += count - top;
        }
    }
    CMibHeader* header = view.header();
    if (room.first_free == 0 || room.free_slots < needed) {
        if (header != nullptr) header->SetMessageTop(room.highest_used);
        return shortage_status(type);
    }

    int32_t counter = room.counter;
    size_t used = 0;
    CMibMessageSlot* last = nullptr;
    int32_t last_slot = 0;
    for (int32_t slot = room.first_free; slot <= count; ++slot) {
        CMibMessageSlot* s = slots + (slot - 1);
        if (!s->IsFree()) continue;
        ++counter;
        if (trace_on(MibTrace::kMib))
            trace_line(MibTrace::kMib, "->>Slot:%d Msg(T:%d, P:%d) Seg:%d Mib: %s, Msg: %s", slot, type, id, counter,
                       application, text + used);
        used += s->WriteSegment(counter, id, type, text + used, length - used, command_tag);
        last = s;
        last_slot = slot;
        if (used >= length) break;
    }
    if (last != nullptr) last->NegateSegment();
    if (header != nullptr) header->SetMessageTop(last_slot > room.highest_used ? last_slot : room.highest_used);
    return 0;
}

bool read_message(const MibView& view, std::string* text, int32_t* cursor, int32_t type, int32_t* id, bool any_id,
                  bool clear, const char* application, uint16_t* command_tag) {
    text->clear();
    int32_t count = 0;
    CMibMessageSlot* const slots = slots_of(view, &count);
    int32_t wanted = id ? *id : 0;
    // Slots above the top are free: the search ends there.
    const int32_t top = slots != nullptr ? top_of(view, slots, count) : 0;
    int32_t slot = (cursor && *cursor >= 1 && *cursor <= count) ? *cursor : 1;
    bool found = false;
    int32_t previous = 0;
    for (; slot <= top && view.valid(); ++slot) {
        CMibMessageSlot* s = slots + (slot - 1);
        if (s->IsFree()) continue;
        const int32_t seg = s->segment_;
        const int32_t sid = s->id_;
        const int32_t stype = s->type_;
        bool match = stype == type && (sid == wanted || (any_id && (wanted != -1 || sid <= -1000)));
        if (!match) {
            if (trace_on(MibTrace::kMib))
                trace_line(MibTrace::kMib,
                           "|<-Slot:%d Srch(T:%d, P:%d) Fnd(T:%d, P:%d) Seg(C:%d, P:%d) Mib: %s, Msg: %s", slot, type,
                           wanted, stype, sid, seg, previous, application,
                           std::string(s->text_.Data(), CMibMessageSlot::kTextWidth).c_str());
            continue;
        }
        if (any_id) {
            wanted = sid;
            any_id = false;
        }
        const int32_t magnitude = seg < 0 ? -seg : seg;
        const int32_t previous_magnitude = previous < 0 ? -previous : previous;
        if (found && magnitude != previous_magnitude + 1) {
            log_line('L', 0,
                     "Error in message segmentation: Slot:%d Srch(T:%d, P:%d) Fnd(T:%d, P:%d) Seg(C:%d, P:%d) Mib: %s",
                     slot, type, wanted, stype, sid, seg, previous, application);
            ++slot;
            break;
        }
        if (!found && command_tag != nullptr) *command_tag = s->CommandTag();
        std::string part = s->GetText(clear);
        trace_line(MibTrace::kMib, "<<-Slot:%d Srch(T:%d, P:%d) Fnd(T:%d, P:%d) Seg(C:%d, P:%d) Mib: %s, Msg: %s", slot,
                   type, wanted, stype, sid, seg, previous, application, part.c_str());
        text->append(part);
        found = true;
        previous = seg;
        if (seg < 0) {
            ++slot;
            break;
        }
    }
    if (!found) return false;
    if (id) *id = wanted;
    if (type == op_commandmsg) {
        size_t end = text->find_last_not_of(" \t\r\v\n");
        text->erase(end == std::string::npos ? 0 : end + 1);
    }
    if (cursor) *cursor = slot;
    return true;
}

// Frees every slot of the id that `match` selects. Events and start
// messages taken out unread are given back to their gate's count.
template <typename Match>
static int32_t free_messages(const MibView& view, int32_t id, Match match) {
    int32_t freed = 0;
    int32_t events = 0;
    int32_t starts = 0;
    int32_t count = 0;
    CMibMessageSlot* const slots = slots_of(view, &count);
    const int32_t top = slots != nullptr ? top_of(view, slots, count) : 0;
    for (int32_t slot = 1; slot <= top && view.valid(); ++slot) {
        CMibMessageSlot* s = slots + (slot - 1);
        if (s->IsFree() || s->id_ != id || !match(*s)) continue;
        // A message counts once at the gate: at its last segment.
        if (s->segment_ < 0) {
            if (s->type_ == op_eventmsg || s->type_ == op_waitingmsg) ++events;
            if (s->type_ == op_startmsg) ++starts;
        }
        s->Clear();
        ++freed;
    }
    if (CMibHeader* header = view.header()) {
        header->ForgetEvents(op_eventmsg, events);
        header->ForgetEvents(op_startmsg, starts);
    }
    return freed;
}

int32_t delete_messages(const MibView& view, int32_t id, int32_t selector) {
    return free_messages(view, id, [selector](const CMibMessageSlot& s) {
        return selector == op_anymessage || s.type_ == selector ||
               (selector == op_tmpmessage &&
                (s.type_ == op_commandmsg || s.type_ == op_responsemsg || s.type_ == op_waitingmsg));
    });
}

int32_t delete_holder_messages(const MibView& view, int32_t id) {
    return free_messages(view, id,
                         [](const CMibMessageSlot& s) { return s.type_ != op_eventmsg && s.type_ != op_startmsg; });
}

}  // namespace mib

int32_t store_msg_in_mib(int32_t mib_index, const char* text, int32_t type, int32_t id, int32_t sender_slot,
                         uint16_t command_tag) {
    CMibDescriptor* d = mib_get_descriptor(mib_index);
    if (d == nullptr || !d->IsConnected()) {
        mib::trace_line(mib::MibTrace::kMib, "Illegal slot index: %d [%s:%d]", mib_index, "qev_mib_access", __LINE__);
        return kStatusNoRoom;
    }
    int32_t status = mib::store_message(d->view_, text, type, id, d->application_.c_str(), command_tag);
    if (status == 0) return 0;
    if (type == op_eventmsg)
        mib::log_line('L', status, "failed to store event message");
    else if (type == op_commandmsg || type == op_responsemsg)
        mib::log_line('L', status, "message of %zu characters does not fit the message table",
                      text ? std::strlen(text) : 0);
    else
        mib::log_line('L', status, "(store_msg_in_mib())");
    if (type == op_commandmsg || type == op_responsemsg) {
        if (CMibProcess* sender = d->view_.process(sender_slot)) sender->EndCommandWithStatus(status);
    }
    return status;
}

bool mib_access_read_message(int32_t mib_index, std::string* text, int32_t* cursor, int32_t type, int32_t* id,
                             bool any_id, bool clear, uint16_t* command_tag) {
    CMibDescriptor* d = mib_get_descriptor(mib_index);
    if (d == nullptr || !d->IsConnected()) {
        text->clear();
        return false;
    }
    return mib::read_message(d->view_, text, cursor, type, id, any_id, clear, d->application_.c_str(), command_tag);
}

int32_t mib_access_delete_messages(int32_t mib_index, int32_t id, int32_t selector) {
    CMibDescriptor* d = mib_get_descriptor(mib_index);
    if (d == nullptr || !d->IsConnected()) return 0;
    return mib::delete_messages(d->view_, id, selector);
}

int32_t mib_access_delete_holder_messages(int32_t mib_index, int32_t id) {
    CMibDescriptor* d = mib_get_descriptor(mib_index);
    if (d == nullptr || !d->IsConnected()) return 0;
    return mib::delete_holder_messages(d->view_, id);
}

namespace {

// Reads and removes the responses of `id` that the MIB holds, oldest first,
// each trimmed at its end as a reader trims the responses it joins.
std::vector<std::string> take_responses(int32_t index, int32_t id) {
    std::vector<std::string> texts;
    CMibDescriptor* d = mib_get_descriptor(index);
    if (d == nullptr || !d->IsConnected()) return texts;
    CQEVMIBLock lock(index, __FILE__, __LINE__);
    if (!lock.IsLocked()) return texts;
    int32_t cursor = 1;
    std::string text;
    for (int32_t found = id;
         mib::read_message(d->view_, &text, &cursor, op_responsemsg, &found, false, true, d->application_.c_str());
         found = id) {
        text.resize(static_cast<size_t>(str_trim_right(text.data())));
        texts.push_back(text);
    }
    return texts;
}

// Stores texts[from...] as responses of `id` in the MIB; how far it got
// (texts.size() when all found room).
size_t store_responses(int32_t index, int32_t id, const std::vector<std::string>& texts, size_t from) {
    CQEVMIBLock lock(index, __FILE__, __LINE__);
    if (!lock.IsLocked()) return from;
    for (; from < texts.size(); ++from) {
        if (store_msg_in_mib(index, texts[from].c_str(), op_responsemsg, id) != 0) break;
    }
    return from;
}

}  // namespace

void mib_gather_responses(int32_t into_index, int32_t id) {
    for (int32_t index = 0; index < kMibDescriptorCount; ++index) {
        if (index == into_index) continue;
        const std::vector<std::string> texts = take_responses(index, id);
        const size_t moved = store_responses(into_index, id, texts, 0);
        if (moved == texts.size()) continue;
        // What found no room goes back where it came from, to be read from
        // there: an answer may lose its order, never a line.
        store_responses(index, id, texts, moved);
        return;
    }
}

void mib_event_status_text(int32_t result, char* buffer, size_t size) {
    if (buffer == nullptr || size < 60) return;
    if (result == kStatusGateOverflow)
        std::snprintf(buffer, size, "MIB not open for events - event overflow");
    else if (result == kStatusGateClosed)
        std::snprintf(buffer, size, "MIB not open for events");
    else
        std::snprintf(buffer, size, "Unknown reason %d", result);
}
