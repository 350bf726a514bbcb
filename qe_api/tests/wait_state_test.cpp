// Wait state of a process: qe_waiting stores one waiting message and starts
// the monitor's countdown; qe_idle and qe_resume end the wait.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "events_test_support.h"
#include "events/event_send.h"
#include "mib/mib_manager.h"
#include "mib/mib_message_table.h"
#include "mib/mib_records.h"
#include "process/process_slots.h"
#include "qe_api.h"

namespace {

// Unsetting QEV_WAIT_TIME before each test makes qe_waiting use its default countdown, which the
// first test expects to be 10.
class WaitStateTest : public evtest::MibTest {
  protected:
    void SetUp() override {
        MibTest::SetUp();
        unsetenv("QEV_WAIT_TIME");
        event_reset_state();
    }
    CMibProcess* Record() { return qe::process_record(kCurrentMibIndex, slot_); }
    // Opens or closes the op_eventmsg gate in the MIB header under the MIB lock. The tests show
    // that with the gate closed qe_waiting stores no message.
    void SetGate(bool open) {
        CQEVMIBLock lock(kCurrentMibIndex, __FILE__, __LINE__);
        CMibHeader* header = mib_get_descriptor(kCurrentMibIndex)->view_.header();
        if (open)
            header->EnableEvents(op_eventmsg);
        else
            header->DisableEvents(op_eventmsg);
    }
    // Every waiting message of the own slot, left in the table.
    std::vector<EventObject> WaitingMessages() {
        // The lock is held for the whole scan, so the table cannot change between reads.
        CQEVMIBLock lock(kCurrentMibIndex, __FILE__, __LINE__);
        std::vector<EventObject> events;
        std::string text;
        int32_t cursor = 0;
        for (;;) {
            // id is passed by pointer, so it is set back to the own slot before every read. cursor
            // carries the position from one read to the next.
            int32_t id = slot_;
            if (!mib_access_read_message(kCurrentMibIndex, &text, &cursor, op_waitingmsg, &id, false, false)) break;
            while (!text.empty() && text.back() == ' ') text.pop_back();
            EventObject event;
            EXPECT_EQ(event.Parse(text.c_str()), 0) << text;
            events.push_back(event);
        }
        return events;
    }
};

TEST_F(WaitStateTest, PlainTextWaitsUntilResumed) {
    SetGate(true);
    qe_waiting(0, "copying %s", "archive");
    EXPECT_EQ(Record()->wait_state_, QE_WAIT_WAITING);
    EXPECT_EQ(Record()->idle_ticks_, 10);  // the process wait of attach
    std::vector<EventObject> waiting = WaitingMessages();
    ASSERT_EQ(waiting.size(), 1u);
    EXPECT_EQ(waiting[0].msg_type, op_waitingmsg);
    EXPECT_EQ(std::string(waiting[0].message.CStr()), "copying archive");
    EXPECT_EQ(waiting[0].severity, 'I');
    EXPECT_EQ(waiting[0].event_class, kEvClassInformation);
    EXPECT_EQ(std::string(waiting[0].catalogue.CStr()), "QEV");
    EXPECT_EQ(waiting[0].timestamp.Length(), 23u);

    // qe_resume returns the state before the call: WAITING the first time, then RUNNING when the
    // process already runs.
    EXPECT_EQ(qe_resume(), QE_WAIT_WAITING);
    EXPECT_EQ(Record()->wait_state_, QE_WAIT_RUNNING);
    EXPECT_TRUE(WaitingMessages().empty());
    EXPECT_EQ(qe_resume(), QE_WAIT_RUNNING);
}

TEST_F(WaitStateTest, SecondWaitReplacesTheFirstAndIdleEndsIt) {
    SetGate(true);
    // QEV_WAIT_TIME overrides the countdown: 25 here gives idle_ticks_ 25 instead of 10.
    setenv("QEV_WAIT_TIME", "25", 1);
    qe_waiting(0, "first");
    qe_waiting(0, "second");
    std::vector<EventObject> waiting = WaitingMessages();
    ASSERT_EQ(waiting.size(), 1u);
    EXPECT_EQ(std::string(waiting[0].message.CStr()), "second");
    EXPECT_EQ(Record()->idle_ticks_, 25);
    // qe_idle returns the previous state, WAITING, sets IDLE and removes the waiting message.
    EXPECT_EQ(qe_idle(), QE_WAIT_WAITING);
    EXPECT_EQ(Record()->wait_state_, QE_WAIT_IDLE);
    EXPECT_TRUE(WaitingMessages().empty());
}

TEST_F(WaitStateTest, StatusCodesGiveSeverityClassAndCatalogue) {
    struct Case {
        int32_t code;
        const char* format;
        const char* message;
        char severity;
        int32_t event_class;
        std::string catalogue;
        const char* class_name;
    };
    // Negative codes give severity E and positive ones I. Code 101 with format "batch %d" and
    // argument 7 yields "batch 7," followed by a line break and the defined text. Code -104's
    // conversion specifiers stay literal text. 4711 has no definition, so its own format is used
    // with class Information and catalogue QEV.
    const Case cases[] = {
        {-102, nullptr, "Order %d failed", 'E', kEvClassStatusCode, app_ + "_ORD", "ORD_FAILED"},
        {101, "batch %d", "batch 7,\nOrder done", 'I', kEvClassStatusCode, app_ + "_ORD", "ORD_DONE"},
        {-104, nullptr, "%s %d %n %999999s %*d", 'E', kEvClassStatusCode, app_ + "_ORD", "ORD_HOSTILE"},
        {-902, nullptr, "Framework message", 'E', kEvClassStatusCode, "QEV", "QEV_TESTMSG"},
        {4711, "no definition %d", "no definition 7", 'I', kEvClassInformation, "QEV", "QEV_INFORMATION"},
    };
    SetGate(true);
    for (const Case& c : cases) {
        qe_waiting(c.code, c.format, 7);
        std::vector<EventObject> waiting = WaitingMessages();
        ASSERT_EQ(waiting.size(), 1u) << c.code;
        EXPECT_EQ(std::string(waiting[0].message.CStr()), c.message) << c.code;
        EXPECT_EQ(waiting[0].severity, c.severity) << c.code;
        EXPECT_EQ(waiting[0].event_class, c.event_class) << c.code;
        EXPECT_EQ(std::string(waiting[0].catalogue.CStr()), c.catalogue) << c.code;
        EXPECT_EQ(std::string(waiting[0].ClassName().CStr()), c.class_name) << c.code;
    }
    // Only the code without definition is reported (the line is cut at the width).
    EXPECT_EQ(Count("No MMF message found for status code 4711 supplied to"), 1);
    EXPECT_EQ(Count("No MMF message found"), 1);
    EXPECT_EQ(Count("qe_waiting()."), 1);
}

TEST_F(WaitStateTest, FrameworkFacilityKeepsTheSubsystemAsCatalogue) {
    // With flags 3 the catalogue is the subsystem alone, "ORD", not app_ + "_ORD" as in the
    // previous test.
    Record()->SetFlags(3);
    SetGate(true);
    qe_waiting(-102, nullptr, 1);
    std::vector<EventObject> waiting = WaitingMessages();
    ASSERT_EQ(waiting.size(), 1u);
    EXPECT_EQ(std::string(waiting[0].catalogue.CStr()), "ORD");
}

TEST_F(WaitStateTest, ClosedGateLeavesTheStateAlone) {
    // Even with the gate closed qe_idle moves RUNNING to IDLE, and qe_waiting then leaves IDLE
    // untouched.
    EXPECT_EQ(qe_idle(), QE_WAIT_RUNNING);
    qe_waiting(0, "nobody listens");
    EXPECT_EQ(Record()->wait_state_, QE_WAIT_IDLE);
    EXPECT_TRUE(WaitingMessages().empty());
    // An earlier wait is ended even so: its message goes, the process runs.
    SetGate(true);
    qe_waiting(0, "heard");
    // With the gate closed again, qe_waiting still ends the wait started by "heard": that message
    // is removed and the state becomes RUNNING.
    SetGate(false);
    qe_waiting(0, "not heard");
    EXPECT_EQ(Record()->wait_state_, QE_WAIT_RUNNING);
    EXPECT_TRUE(WaitingMessages().empty());
}

TEST_F(WaitStateTest, WithoutSlotNothingHappens) {
    SetGate(true);
    // A current slot of 0 means no own record: qe_waiting does nothing and qe_idle and qe_resume
    // return 0.
    qe::process_identity().current_slot = 0;
    qe_waiting(0, "no slot");
    EXPECT_EQ(qe_idle(), 0);
    EXPECT_EQ(qe_resume(), 0);
    // Restored before the checks, which confirm the own record kept RUNNING and has no waiting
    // message.
    qe::process_identity().current_slot = slot_;
    EXPECT_EQ(Record()->wait_state_, QE_WAIT_RUNNING);
    EXPECT_TRUE(WaitingMessages().empty());
}

}  // namespace
