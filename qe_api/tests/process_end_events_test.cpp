#include "events/process_end.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "events/event_send.h"
#include "events_test_support.h"
#include "mib/mib_manager.h"
#include "mib/mib_message_table.h"
#include "mib/mib_records.h"
#include "qe_api.h"

namespace {

// The end events of a record, read back from the MIB's table as the
// monitor's event pass reads them.
class ProcessEndEventsTest : public evtest::MibTest {
  protected:
    void SetUp() override {
        MibTest::SetUp();
        event_set_limit(100);
        CQEVMIBLock lock(kCurrentMibIndex, __FILE__, __LINE__);
        mib_get_descriptor(kCurrentMibIndex)->view_.header()->EnableEvents(op_eventmsg);
    }
    CMibProcess* Record(int32_t slot) { return mib_get_descriptor(kCurrentMibIndex)->view_.process(slot); }
    // The messages of the events of a slot, oldest first, taken out of the table.
    std::vector<std::string> Messages(int32_t slot) {
        std::vector<std::string> messages;
        CQEVMIBLock lock(kCurrentMibIndex, __FILE__, __LINE__);
        for (;;) {
            std::string text;
            int32_t cursor = 0;
            int32_t id = slot;
            if (!mib_access_read_message(kCurrentMibIndex, &text, &cursor, op_eventmsg, &id, false, true)) break;
            while (!text.empty() && text.back() == ' ') text.pop_back();
            EventObject event;
            if (event.Parse(text.c_str()) == 0) messages.emplace_back(event.message.CStr());
        }
        return messages;
    }
};

// A process's end names its mode and exit status; a class instance's names
// its texts and its owning process behind " @", as its start does.
TEST_F(ProcessEndEventsTest, EndEventsNameTheRecordAsTheMonitorDoes) {
    const int32_t process = DefineProcess("VOID_ENDED");
    ASSERT_GT(process, 0);
    Record(process)->SetExitStatus(0);
    op_insert_end_events(kCurrentMibIndex, process, kModeTerminated, true, app_ + "_NODE");
    EXPECT_EQ(Messages(process), std::vector<std::string>{"Process terminated in mode Terminated, exit code=0"});

    const int32_t instance = DefineProcess("VOID_NORTH");
    ASSERT_GT(instance, 0);
    {
        CQEVMIBLock lock(kCurrentMibIndex, __FILE__, __LINE__);
        CMibProcess* p = Record(instance);
        p->SetFlags(CMibProcess::kClassBit | CMibProcess::kClassInstanceKind);
        p->SetMode(kModeRegistered);
        p->SetText256("NORTH");
        p->SetText80("STORE");
        p->SetOwnerSlot(slot_);
    }
    EXPECT_EQ(op_class_instance_suffix(kCurrentMibIndex, instance, *Record(instance)), " @NORTH@STORE@VOID_EVTEST.1@");
    op_insert_end_events(kCurrentMibIndex, instance, kModeRegistered, true, app_ + "_NODE");
    EXPECT_EQ(Messages(instance), std::vector<std::string>{"Class deleted @NORTH@STORE@VOID_EVTEST.1@"});
}

}  // namespace
