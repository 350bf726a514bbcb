#include <gtest/gtest.h>

#include <string>

#include "mib/mib_message_table.h"
#include "mib_test_util.h"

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
