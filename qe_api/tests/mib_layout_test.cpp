/*
 * Checks the MIB layout on images built in process memory: the size formula, the group table that
 * places each record area, the checks mib::MibView::Open makes before it accepts an image, and the
 * header's text field and event gates. MemoryMib builds an image from a set of counts and keeps a
 * view on it. The tests read or spoil that memory directly, taking its start as the MibGroupTable
 * and offset 64 as the CMibHeader, then open a fresh view on it. Open answers 0 for a valid image,
 * -1 for a spoiled magic and -3 for each spoiled size, count, offset or length checked here.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "mib/mib_layout.h"
#include "mib_test_util.h"
#include "mib/mib_view.h"

TEST(MibLayout, DefaultSizingFormula) {
    MibCounts c = MemoryMib::Defaults();
    EXPECT_EQ(mib::total_size(c), 272736);
    // The configuration size adds one for one to the total: raising config_size by 1234 raises
    // total_size by exactly 1234, with the other counts unchanged.
    c.config_size = 1234;
    EXPECT_EQ(mib::total_size(c), 272736 + 1234);
}

TEST(MibLayout, GroupOffsetsFollowTheAreasWithoutGaps) {
    MibCounts c = MemoryMib::Small();
    MibGroupTable t = mib::build_group_table(c);
    // Group 0 is the header's own entry, at offset 64 with one record; moving this offset to 72
    // makes Open refuse the image.
    EXPECT_EQ(t.groups[0].offset, 64);
    EXPECT_EQ(t.groups[0].count, 1);
    EXPECT_EQ(t.groups[1].offset, 248);
    EXPECT_EQ(t.groups[2].offset, 112 * c.parameters + 240);
    // Each later group starts where the one before ends: its offset is the previous one plus
    // record size times count, less 8 in each step as these expectations state.
    EXPECT_EQ(t.groups[3].offset, t.groups[2].offset + 520 * c.processes - 8);
    EXPECT_EQ(t.groups[4].offset, t.groups[3].offset + 40 * c.subsystems - 8);
    EXPECT_EQ(t.groups[5].offset, t.groups[4].offset + 160 * c.registers - 8);
    EXPECT_EQ(t.groups[6].offset, t.groups[5].offset + 104 * c.messages - 8);
    EXPECT_EQ(t.groups[7].offset, t.groups[6].offset + 296 * c.definitions - 8);
    EXPECT_EQ(t.groups[7].count, 1);
    // The configuration area ends exactly at the end of the MIB.
    EXPECT_EQ(56 + t.groups[7].offset + c.config_size, mib::total_size(c));
}

TEST(MibLayout, BuiltMibValidatesAndRecordsAreBounded) {
    MemoryMib m(MemoryMib::Small());
    mib::MibView view;
    ASSERT_EQ(mib::MibView::Open(m.memory.data(), m.view.size(), &view), 0);
    EXPECT_EQ(view.header()->event_gate_, -1);
    EXPECT_EQ(view.header()->start_gate_, -1);
    // Process records are numbered from 1. With the Small counts 4 is the last valid number, and 0
    // or one past the end gives null, not a pointer outside the area.
    EXPECT_NE(view.process(4), nullptr);
    EXPECT_EQ(view.process(5), nullptr);
    EXPECT_EQ(view.process(0), nullptr);
    EXPECT_EQ(view.message_slot(9), nullptr);
    // A freshly built image marks unused process instances and register countdowns with -1.
    EXPECT_EQ(view.process(1)->instance_, -1);
    EXPECT_EQ(view.register_entry(2)->countdown_, -1);
    // The configuration area is the image's tail: 64 bytes past its start is exactly the end of
    // the view.
    EXPECT_EQ(view.config_area() + 64, reinterpret_cast<char*>(m.memory.data()) + view.size());
}

TEST(MibLayout, OpenRefusesForeignOrCorruptMibs) {
    struct Case {
        const char* what;
        void (*spoil)(char* base);
        int32_t status;
    };
    const Case cases[] = {
        {"no magic", [](char* b) { reinterpret_cast<CMibHeader*>(b + 64)->magic_ = 7; }, -1},
        {"header entry", [](char* b) { reinterpret_cast<MibGroup*>(b)->offset = 72; }, -3},
        {"record size", [](char* b) { reinterpret_cast<CMibHeader*>(b + 64)->process_size_ = 500; }, -3},
        {"huge count", [](char* b) { reinterpret_cast<CMibHeader*>(b + 64)->message_count_ = 0x7fffffff; }, -3},
        {"negative count", [](char* b) { reinterpret_cast<CMibHeader*>(b + 64)->register_count_ = -4; }, -3},
        {"group offset", [](char* b) { reinterpret_cast<MibGroupTable*>(b)->groups[5].offset += 104; }, -3},
        {"group count", [](char* b) { reinterpret_cast<MibGroupTable*>(b)->groups[2].count = 1000; }, -3},
    };
    // Each case starts from a fresh image, so only one field is spoiled; a refused Open must also
    // leave the view invalid.
    for (const Case& c : cases) {
        MemoryMib m(MemoryMib::Small());
        c.spoil(reinterpret_cast<char*>(m.memory.data()));
        mib::MibView view;
        EXPECT_EQ(mib::MibView::Open(m.memory.data(), m.view.size(), &view), c.status) << c.what;
        EXPECT_FALSE(view.valid()) << c.what;
    }
    // A section shorter than the size the header claims.
    MemoryMib m(MemoryMib::Small());
    mib::MibView view;
    // A length shorter than the header's total, even by one byte, is refused with -3, as is a
    // length too short to hold the tables.
    EXPECT_EQ(mib::MibView::Open(m.memory.data(), m.view.size() - 1, &view), -3);
    EXPECT_EQ(mib::MibView::Open(m.memory.data(), 200, &view), -3);
}

// A MIB written with the 80-byte parameter records of the earlier layout
// (32-bit sums) is refused, not read with the records of this one.
TEST(MibLayout, AMibOfTheEarlierParameterLayoutIsRefused) {
    MemoryMib m(MemoryMib::Small());
    mib::MibView view;
    ASSERT_EQ(mib::MibView::Open(m.memory.data(), m.view.size(), &view), 0);
    // Only the parameter record size changes, to 80; Open answers -3 and sets the optional reason
    // text.
    m.view.header()->parameter_size_ = 80;
    const char* why = nullptr;
    EXPECT_EQ(mib::MibView::Open(m.memory.data(), m.view.size(), &view, &why), -3);
    ASSERT_NE(why, nullptr);
    EXPECT_STREQ(why, "record sizes of another layout");
}

TEST(MibLayout, HeaderTextsAndGates) {
    MemoryMib m(MemoryMib::Small());
    CMibHeader* h = m.view.header();
    h->SetMmSuffix("MM1");
    EXPECT_EQ(h->GetMmSuffix(), "MM1");
    EXPECT_EQ(h->mm_suffix_.At(3), ' ');
    // Event gates start closed (-1): an event is refused with -1, while a command message is still
    // admitted with 0.
    EXPECT_EQ(h->AdmitEvent(op_eventmsg, 2), -1);  // closed
    EXPECT_EQ(h->AdmitEvent(op_commandmsg, 2), 0);
    h->EnableEvents(op_eventmsg);
    EXPECT_TRUE(h->EventsEnabled(op_eventmsg));
    EXPECT_FALSE(h->EventsEnabled(op_startmsg));
    // With the gate open and a limit of 2, each admitted event or waiting message returns the
    // running count (1, then 2). The third is refused with -9, and event_gate_ holds the count 2.
    EXPECT_EQ(h->AdmitEvent(op_eventmsg, 2), 1);
    EXPECT_EQ(h->AdmitEvent(op_waitingmsg, 2), 2);
    EXPECT_EQ(h->AdmitEvent(op_eventmsg, 2), -9);
    EXPECT_EQ(h->event_gate_, 2);
    // ResetEventCount restarts the count on an open gate, so the next event is admitted as 1
    // again.
    h->ResetEventCount(op_eventmsg);
    EXPECT_EQ(h->AdmitEvent(op_eventmsg, 2), 1);
    h->DisableEvents(op_eventmsg);
    EXPECT_EQ(h->event_gate_, -1);
    h->ResetEventCount(op_eventmsg);  // a closed gate stays closed
    EXPECT_EQ(h->event_gate_, -1);
}
