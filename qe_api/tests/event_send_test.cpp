/*
 * Tests how qe_event stores events in the event table of the fixture's own MIB and process slot,
 * and what it writes to the log. Each test opens or closes the event gate in the MIB header with
 * SetGate, sends events, and reads them back oldest first with NextEvent. It then checks message,
 * severity, class and catalogue against the definitions that MibTest writes, and counts log lines
 * with Count. SetUp fixes the limit at 10 stored events and resets the send state before each
 * test.
 */
#include "events/event_send.h"

#include <gtest/gtest.h>

#include <string>

#include "events_test_support.h"
#include "logging/log_writer.h"
#include "mib/mib_manager.h"
#include "mib/mib_message_table.h"
#include "qe_api.h"

namespace {

class EventSendTest : public evtest::MibTest {
  protected:
    // MibTest::SetUp runs first so the MIB and slot_ exist. The limit of 10 is what the overflow
    // test fills, and resetting the send state keeps one test's once-only log lines out of the
    // next.
    void SetUp() override {
        MibTest::SetUp();
        event_set_limit(10);
        event_reset_state();
    }
    // Callers hold the MIB lock, as SetGate does.
    CMibHeader* Header() { return mib_get_descriptor(kCurrentMibIndex)->view_.header(); }
    // With the gate closed, qe_event stores nothing and its last insert state is -1.
    void SetGate(bool open) {
        CQEVMIBLock lock(kCurrentMibIndex, __FILE__, __LINE__);
        if (open)
            Header()->EnableEvents(op_eventmsg);
        else
            Header()->DisableEvents(op_eventmsg);
    }
    // Takes the next event of the own slot out of the table.
    bool NextEvent(EventObject& event) {
        CQEVMIBLock lock(kCurrentMibIndex, __FILE__, __LINE__);
        std::string text;
        int32_t cursor = 0;
        // Only messages of the own slot are read; the read starts at cursor 0, so each call takes
        // the oldest remaining event.
        int32_t id = slot_;
        if (!mib_access_read_message(kCurrentMibIndex, &text, &cursor, op_eventmsg, &id, false, true)) return false;
        while (!text.empty() && text.back() == ' ') text.pop_back();
        // Trailing blanks are trimmed before parsing, and the result is false when the table is
        // empty, parsing fails or the event is invalid, so a while loop drains the table.
        return event.Parse(text.c_str()) == 0 && event.IsValid();
    }
};

// Ten refused sends give a single not-forwarded line, and the two sends after opening give a
// single success line. The timestamp length of 23 matches "2004-01-13,10:11:12,123".
TEST_F(EventSendTest, GateClosedLogsOnceThenForwardedOnce) {
    for (int i = 0; i < 10; ++i) qe_event('E', 0, "closed %d", i);
    EXPECT_EQ(event_last_insert_state(), -1);
    EventObject none;
    EXPECT_FALSE(NextEvent(none));
    SetGate(true);
    qe_event('W', 0, "open %d", 1);
    qe_event('W', 0, "open %d", 2);
    EXPECT_EQ(Count("Messages not forwarded to EMS; no active Monitor (MIBStatus -1)"), 1);
    EXPECT_EQ(Count("Message successfully forwarded"), 1);
    EventObject e;
    ASSERT_TRUE(NextEvent(e));
    EXPECT_EQ(std::string(e.message.CStr()), "open 1");
    EXPECT_EQ(e.severity, 'W');
    EXPECT_EQ(e.event_class, kEvClassWarning);
    EXPECT_EQ(std::string(e.catalogue.CStr()), "QEV");
    EXPECT_EQ(e.timestamp.Length(), 23u);
}

// 'S' and 'D' have no symbol, so both are stored as 'I' with the information class.
TEST_F(EventSendTest, SeveritiesWithoutSymbolBecomeInformation) {
    SetGate(true);
    qe_event('S', 0, "s");
    qe_event('D', 0, "d");
    for (int i = 0; i < 2; ++i) {
        EventObject e;
        ASSERT_TRUE(NextEvent(e));
        EXPECT_EQ(e.severity, 'I');
        EXPECT_EQ(e.event_class, kEvClassInformation);
    }
}

// Code -102 is ORD_FAILED in events.mdf, so its catalogue is the application plus "_ORD". Its
// definition text is stored unexpanded even though 7 is passed. A caller format is expanded and
// placed before it, followed by ",\n". Code -902 is defined in qev.mdf, so its catalogue is QEV.
TEST_F(EventSendTest, DefinedCodesSeveritiesAndCatalogues) {
    SetGate(true);
    qe_event(0, -102, nullptr, 7);
    qe_event('W', -102, "context %s", "x");
    qe_event('E', -902, nullptr);
    EventObject e;
    ASSERT_TRUE(NextEvent(e));
    EXPECT_EQ(std::string(e.message.CStr()), "Order %d failed");
    EXPECT_EQ(e.severity, 'E');
    EXPECT_EQ(e.event_class, kEvClassStatusCode);
    EXPECT_EQ(std::string(e.ClassName().CStr()), "ORD_FAILED");
    EXPECT_EQ(std::string(e.catalogue.CStr()), app_ + "_ORD");
    ASSERT_TRUE(NextEvent(e));
    EXPECT_EQ(std::string(e.message.CStr()), "context x,\nOrder %d failed");
    EXPECT_EQ(e.severity, 'W');
    ASSERT_TRUE(NextEvent(e));
    EXPECT_EQ(std::string(e.catalogue.CStr()), "QEV");
    EXPECT_EQ(e.severity, 'E');
}

// A definition text full of directives goes into the event as it stands;
// the caller's arguments reach only the caller's format.
TEST_F(EventSendTest, DefinitionDirectivesAreNeverExpanded) {
    // A null format and an empty format both store the bare definition; only a non-empty format
    // adds the ",\n" prefix.
    SetGate(true);
    qe_event('W', -104, nullptr);
    qe_event('W', -104, "");
    qe_event('W', -104, "disk %s", "D1");
    const char* expected[] = {"%s %d %n %999999s %*d", "%s %d %n %999999s %*d", "disk D1,\n%s %d %n %999999s %*d"};
    for (const char* message : expected) {
        EventObject e;
        ASSERT_TRUE(NextEvent(e));
        EXPECT_EQ(std::string(e.message.CStr()), message);
    }
}

// The eleventh qe_event is refused with -9. A direct insert with flag 1 is stored beyond the
// limit, while flag 0 gives -9, so two failure lines are logged. Draining yields 10 + 1 = 11
// events, and the last keeps its preset timestamp.
TEST_F(EventSendTest, OverflowRefusedUnlessAdmittedByFlag) {
    SetGate(true);
    for (int i = 0; i < 10; ++i) qe_event('E', 0, "e%d", i);
    qe_event('E', 0, "eleventh");
    EXPECT_EQ(event_last_insert_state(), -9);
    EventObject extra(op_eventmsg);
    extra.severity = 'C';
    extra.message = "monitor event";
    extra.timestamp = "2004-01-13,10:11:12,123";
    {
        CQEVMIBLock lock(kCurrentMibIndex, __FILE__, __LINE__);
        EXPECT_EQ(op_insert_event_in_mib(kCurrentMibIndex, slot_, extra, 1), 0);
        EXPECT_EQ(op_insert_event_in_mib(kCurrentMibIndex, slot_, extra, 0), -9);
    }
    EXPECT_EQ(Count("Failed to insert event in MIB"), 2);
    EXPECT_EQ(Count("(MIBStatus -9, event <"), 2);
    int stored = 0;
    EventObject e;
    std::string last;
    while (NextEvent(e)) {
        ++stored;
        last = e.message.CStr();
        EXPECT_NE(last, "eleventh");
    }
    EXPECT_EQ(stored, 11);
    EXPECT_EQ(last, "monitor event");
    EXPECT_EQ(std::string(e.timestamp.CStr()), "2004-01-13,10:11:12,123");  // kept
}

// An event is stored with its sender's identity, so that it stays the
// sender's when the slot has another holder by the time it is read.
TEST_F(EventSendTest, StoredEventCarriesItsSendersIdentity) {
    SetGate(true);
    qe_event('E', 0, "who");
    EventObject e;
    ASSERT_TRUE(NextEvent(e));
    EXPECT_EQ(std::string(e.ProcName().CStr()), "VOID_EVTEST");
    EXPECT_EQ(std::string(e.Subsys().CStr()), "VOID");
    EXPECT_EQ(e.pid, getpid());
    EXPECT_GT(e.OriginNode().Length(), 0u);
    // Slot 100000 is outside the process table; MIB index 9 is not connected.
    EXPECT_EQ(op_fill_event_identity(kCurrentMibIndex, 100000, e), kStatusEventBadSlot);
    EXPECT_EQ(op_fill_event_identity(9, slot_, e), kStatusEventNotConnected);
}

}  // namespace
