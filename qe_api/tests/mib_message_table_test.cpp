#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "drumvelle_common/str_util.h"
#include "mib/mib_message_table.h"
#include "mib_test_util.h"
#include "two_mibs_fixture.h"

using mib::read_message;
using mib::store_message;

namespace {

std::vector<int32_t> segments(const mib::MibView& v) {
    std::vector<int32_t> out;
    for (int32_t i = 1; i <= v.counts().messages; ++i) out.push_back(v.message_slot(i)->segment_);
    return out;
}

}  // namespace

TEST(MibMessageTable, SegmentsAndNumberingPerId) {
    MemoryMib m(MemoryMib::Small());
    EXPECT_EQ(store_message(m.view, std::string(92, 'a').c_str(), op_commandmsg, 3), 0);
    EXPECT_EQ(store_message(m.view, std::string(93, 'b').c_str(), op_responsemsg, 4), 0);
    EXPECT_EQ(segments(m.view), (std::vector<int32_t>{-1, 1, -2, 0, 0, 0, 0, 0}));
    EXPECT_EQ(store_message(m.view, "x", op_commandmsg, 3), 0);
    EXPECT_EQ(store_message(m.view, std::string(100, 'y').c_str(), op_commandmsg, 3), 0);
    EXPECT_EQ(segments(m.view), (std::vector<int32_t>{-1, 1, -2, -2, 3, -4, 0, 0}));

    std::string text;
    int32_t id = 3;
    ASSERT_TRUE(read_message(m.view, &text, nullptr, op_commandmsg, &id, false, true));
    EXPECT_EQ(text, std::string(92, 'a'));
    ASSERT_TRUE(read_message(m.view, &text, nullptr, op_commandmsg, &id, false, true));
    EXPECT_EQ(text, "x");  // trailing blanks cut for a command
    id = 4;
    int32_t cursor = 1;
    ASSERT_TRUE(read_message(m.view, &text, &cursor, op_responsemsg, &id, false, false));
    EXPECT_EQ(text.size(), 184u);  // responses keep the blanks of the slot
    EXPECT_EQ(cursor, 4);
    EXPECT_EQ(mib::delete_messages(m.view, 4, op_tmpmessage), 2);
    EXPECT_EQ(mib::delete_messages(m.view, 3, op_anymessage), 2);
    EXPECT_EQ(segments(m.view), std::vector<int32_t>(8, 0));
}

// A slot purged for its next holder loses what its holder left (commands,
// responses, waiting message, restart command, log-file name) and keeps its
// events and start messages for their reader. Whatever a purge takes out
// unread is given back to the gate's count, so it holds no later event back.
TEST(MibMessageTable, PurgesKeepEventsAndGiveBackTheGateCount) {
    MemoryMib m(MemoryMib::Small(16));
    CMibHeader* gate = m.view.header();
    gate->EnableEvents(op_eventmsg);
    constexpr int32_t kLimit = 4;
    constexpr int32_t kSlot = 2;
    const std::string long_event(100, 'e');  // two segments, counted once
    for (int32_t type : {op_commandmsg, op_responsemsg, op_restartmsg, op_lognamemsg})
        ASSERT_EQ(store_message(m.view, "holder's", type, kSlot), 0);
    for (int32_t type : {op_waitingmsg, op_eventmsg, op_eventmsg, op_eventmsg}) {
        ASSERT_GT(gate->AdmitEvent(type, kLimit), 0);
        ASSERT_EQ(store_message(m.view, long_event.c_str(), type, kSlot), 0);
    }
    ASSERT_EQ(store_message(m.view, "start", op_startmsg, kSlot), 0);
    ASSERT_EQ(gate->AdmitEvent(op_eventmsg, kLimit), kStatusGateOverflow);

    EXPECT_EQ(mib::delete_holder_messages(m.view, kSlot), 6);  // four single slots, the waiting message's two
    int32_t events = 0;
    std::string text;
    for (int32_t cursor = 1, id = kSlot; read_message(m.view, &text, &cursor, op_eventmsg, &id, false, false);)
        ++events;
    EXPECT_EQ(events, 3);
    int32_t id = kSlot;
    EXPECT_TRUE(read_message(m.view, &text, nullptr, op_startmsg, &id, false, false));
    for (int32_t type : {op_commandmsg, op_responsemsg, op_waitingmsg, op_restartmsg, op_lognamemsg})
        EXPECT_FALSE(read_message(m.view, &text, nullptr, type, &id, false, false)) << type;
    ASSERT_EQ(gate->AdmitEvent(op_eventmsg, kLimit), kLimit);  // the waiting message's count came back
    ASSERT_EQ(store_message(m.view, long_event.c_str(), op_eventmsg, kSlot), 0);

    // The operator's purge of every message takes the events too, and their count.
    EXPECT_EQ(mib::delete_messages(m.view, kSlot, op_anymessage), 9);
    EXPECT_EQ(gate->AdmitEvent(op_eventmsg, kLimit), 1);
}

TEST(MibMessageTable, MessageThatDoesNotFitIsRefusedWhole) {
    MemoryMib m(MemoryMib::Small(3));
    EXPECT_EQ(store_message(m.view, std::string(92 * 4, 'c').c_str(), op_commandmsg, 1), kStatusCommandNoRoom);
    EXPECT_EQ(store_message(m.view, std::string(92 * 4, 'r').c_str(), op_responsemsg, 1), kStatusResponseNoRoom);
    EXPECT_EQ(store_message(m.view, std::string(92 * 4, 'e').c_str(), op_eventmsg, 1), kStatusNoRoom);
    EXPECT_EQ(segments(m.view), std::vector<int32_t>(3, 0));  // nothing stored cut
    // The id's newest message in the highest slot leaves no room above it.
    EXPECT_EQ(store_message(m.view, "a", op_eventmsg, 9), 0);
    EXPECT_EQ(store_message(m.view, "b", op_eventmsg, 8), 0);
    EXPECT_EQ(store_message(m.view, "c", op_eventmsg, 8), 0);
    std::string text;
    int32_t id = 9;
    ASSERT_TRUE(read_message(m.view, &text, nullptr, op_eventmsg, &id, false, true));
    EXPECT_EQ(store_message(m.view, "d", op_eventmsg, 8), kStatusNoRoom);
    // An empty text takes one blank slot.
    EXPECT_EQ(store_message(m.view, "", op_eventmsg, 5), 0);
}

TEST(MibMessageTable, AnyIdAndSegmentDisorder) {
    MemoryMib m(MemoryMib::Small());
    EXPECT_EQ(store_message(m.view, "local", op_responsemsg, 2), 0);
    EXPECT_EQ(store_message(m.view, "remote", op_responsemsg, -1001), 0);
    std::string text;
    int32_t id = -1;
    ASSERT_TRUE(read_message(m.view, &text, nullptr, op_responsemsg, &id, true, false));
    EXPECT_EQ(id, -1001);
    EXPECT_EQ(text.substr(0, 6), "remote");

    MemoryMib d(MemoryMib::Small());
    EXPECT_EQ(store_message(d.view, std::string(200, 'z').c_str(), op_eventmsg, 1), 0);
    d.view.message_slot(2)->segment_ = 5;  // break the chain
    id = 1;
    ASSERT_TRUE(read_message(d.view, &text, nullptr, op_eventmsg, &id, false, false));
    EXPECT_EQ(text, std::string(92, 'z'));
}

TEST(MibMessageTable, EventStatusText) {
    char buffer[80] = "unchanged";
    mib_event_status_text(-9, buffer, 59);
    EXPECT_STREQ(buffer, "unchanged");
    mib_event_status_text(-9, buffer, sizeof(buffer));
    EXPECT_STREQ(buffer, "MIB not open for events - event overflow");
    mib_event_status_text(-1, buffer, sizeof(buffer));
    EXPECT_STREQ(buffer, "MIB not open for events");
    mib_event_status_text(4, buffer, sizeof(buffer));
    EXPECT_STREQ(buffer, "Unknown reason 4");
}

namespace {

// Fills every slot of the table with a one-segment event of its own id
// (slot n holds id 100 + n).
void fill_with_events(const mib::MibView& v) {
    for (int32_t i = 1; i <= v.counts().messages; ++i)
        ASSERT_EQ(store_message(v, ("m" + std::to_string(i)).c_str(), op_eventmsg, 100 + i), 0);
}

// The event text of the id, or "" when it has none.
std::string event_of(const mib::MibView& v, int32_t id) {
    std::string text;
    if (!read_message(v, &text, nullptr, op_eventmsg, &id, false, false)) return "";
    return text.substr(0, text.find(' '));
}

}  // namespace

TEST(MibMessageTable, FreedSlotsAnywhereAreFoundAgain) {
    for (int32_t freed : {1, 3, 6}) {
        SCOPED_TRACE("freed slot " + std::to_string(freed));
        MemoryMib m(MemoryMib::Small(6));
        fill_with_events(m.view);
        EXPECT_EQ(store_message(m.view, "full", op_eventmsg, 7), kStatusNoRoom);
        EXPECT_EQ(mib::delete_messages(m.view, 100 + freed, op_anymessage), 1);
        EXPECT_EQ(store_message(m.view, "again", op_eventmsg, 7), 0);
        EXPECT_EQ(m.view.message_slot(freed)->id_, 7);
        for (int32_t i = 1; i <= 6; ++i) {
            if (i == freed) continue;
            EXPECT_EQ(event_of(m.view, 100 + i), "m" + std::to_string(i));
        }
        EXPECT_EQ(event_of(m.view, 7), "again");
    }
}

TEST(MibMessageTable, FullTableEmptiedTakesAWholeTableMessage) {
    MemoryMib m(MemoryMib::Small(6));
    fill_with_events(m.view);
    EXPECT_EQ(store_message(m.view, "x", op_commandmsg, 1), kStatusCommandNoRoom);
    std::string text;
    int32_t id = 0;
    for (int32_t i = 1; i <= 6; ++i) ASSERT_TRUE(read_message(m.view, &text, nullptr, op_eventmsg, &id, true, true));
    EXPECT_EQ(segments(m.view), std::vector<int32_t>(6, 0));
    // Six segments need every slot; a seventh does not fit.
    EXPECT_EQ(store_message(m.view, std::string(92 * 6 + 1, 'w').c_str(), op_responsemsg, 2), kStatusResponseNoRoom);
    EXPECT_EQ(store_message(m.view, std::string(92 * 6, 'w').c_str(), op_responsemsg, 2), 0);
    EXPECT_EQ(segments(m.view), (std::vector<int32_t>{1, 2, 3, 4, 5, -6}));
    id = 2;
    ASSERT_TRUE(read_message(m.view, &text, nullptr, op_responsemsg, &id, false, true));
    EXPECT_EQ(text, std::string(92 * 6, 'w'));
    // Freed from the top down, the table is found empty again.
    EXPECT_EQ(store_message(m.view, "last", op_eventmsg, 3), 0);
    EXPECT_EQ(m.view.message_slot(1)->id_, 3);
}

// The header keeps a hint of the highest slot in use; whatever stands there
// never makes a store overwrite a message, and the store sets it right.
TEST(MibMessageTable, NonsenseTopHintDoesNoHarm) {
    struct Case {
        const char* what;
        int32_t top;
        int32_t check;  // the complement of top for a whole pair
    };
    const Case cases[] = {
        {"blank", 0x20202020, 0x20202020},
        {"zeros", 0, 0},
        {"above the table", 99, ~99},
        {"negative", -5, ~-5},
        {"broken pair", 2, 12345},
        {"below the used slots", 0, ~0},
        {"one below", 2, ~2},
        {"gap below", 1, ~1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MemoryMib m(MemoryMib::Small(8));
        ASSERT_EQ(store_message(m.view, "one", op_eventmsg, 1), 0);
        ASSERT_EQ(store_message(m.view, "two", op_eventmsg, 2), 0);
        ASSERT_EQ(store_message(m.view, "three", op_eventmsg, 3), 0);
        ASSERT_EQ(mib::delete_messages(m.view, 2, op_anymessage), 1);  // a gap at slot 2
        const int32_t pair[2] = {c.top, c.check};
        std::memcpy(m.view.header()->reserved16_.Data(), pair, sizeof pair);

        // A two-segment message goes into the gap and above slot 3.
        ASSERT_EQ(store_message(m.view, std::string(150, 'f').c_str(), op_eventmsg, 4), 0);
        EXPECT_EQ(m.view.message_slot(2)->id_, 4);
        EXPECT_EQ(m.view.message_slot(4)->id_, 4);
        EXPECT_EQ(event_of(m.view, 1), "one");
        EXPECT_EQ(event_of(m.view, 3), "three");
        EXPECT_EQ(event_of(m.view, 4), std::string(150, 'f'));
        // A message of the same id goes above its newest slot.
        ASSERT_EQ(store_message(m.view, "more", op_eventmsg, 3), 0);
        EXPECT_EQ(m.view.message_slot(5)->id_, 3);
        EXPECT_EQ(mib::delete_messages(m.view, 3, op_anymessage), 2);
        EXPECT_EQ(segments(m.view), (std::vector<int32_t>{-1, 1, 0, -2, 0, 0, 0, 0}));
    }
}

namespace {

using GatherResponses = TwoMibs;

// Responses of one id gathered into the first MIB follow what it held, in
// their order, trimmed at their ends; lines that find the first MIB's table
// full stay in the MIB they were in, none lost.
TEST_F(GatherResponses, KeepTheirOrderAndLoseNoLineWhenTheTableIsFull) {
    constexpr int32_t kId = -5;
    const auto take_all = [&](int i) {
        std::vector<std::string> texts;
        int32_t cursor = 1;
        std::string text;
        for (int32_t found = kId; mib_access_read_message(index_[i], &text, &cursor, op_responsemsg, &found, false, true);
             found = kId)
            texts.push_back(text.substr(0, static_cast<size_t>(str_trim_right(text.data()))));
        return texts;
    };
    Store(0, "zero", op_responsemsg, kId);
    Store(1, "one  ", op_responsemsg, kId);
    Store(1, "two", op_responsemsg, kId);
    mib_gather_responses(index_[0], kId);
    EXPECT_EQ(take_all(0), (std::vector<std::string>{"zero", "one", "two"}));
    EXPECT_TRUE(take_all(1).empty());

    // The first MIB's table full but for one slot.
    Store(0, "spare", op_responsemsg, 78);
    while (store_msg_in_mib(index_[0], "filler", op_responsemsg, 77) == 0) {
    }
    ASSERT_EQ(mib_access_delete_messages(index_[0], 78, op_anymessage), 1);
    Store(1, "one", op_responsemsg, kId);
    Store(1, "two", op_responsemsg, kId);
    Store(1, "three", op_responsemsg, kId);
    mib_gather_responses(index_[0], kId);
    EXPECT_EQ(take_all(0), (std::vector<std::string>{"one"}));
    EXPECT_EQ(take_all(1), (std::vector<std::string>{"two", "three"}));
}

}  // namespace
