// Finding and defining process slots in a real MIB of this process.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "mib/mib_manager.h"
#include "mib/mib_records.h"
#include "tests/support/test_support.h"
#include "base/process_identity.h"
#include "process/process_slots.h"

namespace {

class ProcessSlotsTest : public ::testing::Test {
  protected:
    static constexpr int32_t kSlots = 7;
    static constexpr int32_t kModeRunning = 8;

    void SetUp() override {
        inst_.set_env("QEV_PROCESSES", std::to_string(kSlots));
        inst_.set_env("QEV_LOG_TO_STDOUT", "NO");
        for (int32_t i = 0; i < kMibDescriptorCount; ++i) ResetMibDescriptor(mib_get_descriptor(i));
        app_ = "S" + std::to_string(getpid() % 100000);
        int32_t rc = ConnectMib(app_.c_str(), "", &index_, true);
        if (rc == kStatusMibMissing) rc = CreateMib(app_.c_str(), "", &index_);
        ASSERT_EQ(rc, 0);
        SelectMib(index_);
        mib_unlock(index_);
        qe::process_identity().current_slot = 0;  // not attached: responses are printed
    }
    void TearDown() override { ResetMibDescriptor(mib_get_descriptor(index_)); }

    CMibProcess* record(int32_t slot) { return mib_get_descriptor(index_)->view_.process(slot); }
    // Defines `slot` as `name` and `instance`; `own` gives it this process's id.
    void define(int32_t slot, const char* name, int32_t instance, bool own = false) {
        record(slot)->Define(name, instance, nullptr, nullptr, own, true);
        record(slot)->SetMode(kModeRunning);
    }

    corvane_test::TempInstallation inst_{"tmp", "ipc"};
    std::string app_;
    int32_t index_ = -1;
};

TEST_F(ProcessSlotsTest, FindProcessByNameInstanceAndPattern) {
    define(1, "QEV_MONITOR", 0);
    define(2, "ABC_SERVER", 0);
    define(3, "ABC_SERVER", 2);
    define(4, "ABC_SERVER", 5);
    define(5, "ABC_SERVER", 1, true);
    define(6, "QEV_DISPATCHER", 0);
    struct Case {
        const char* name;
        int32_t instance;
        int32_t slot;
    } cases[] = {
        {"abc_server ", 5, 4},                    // trimmed and upper-cased
        {"ABC_SERVER", -1, 3},                    // the first with an instance above 0
        {"ABC_SERVER", -2, 5},                    // the own record before a higher instance
        {"ABC_SERVER", 7, 0},  {"QEV_*", -1, 6},  // the last record the pattern matches
        {"QEV_*", 3, 0},       {"ZZZ_NONE", -2, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(qe::op_find_process(index_, c.name, c.instance), c.slot) << c.name << " " << c.instance;
    record(5)->Init();
    EXPECT_EQ(qe::op_find_process(index_, "ABC_SERVER", -2), 4);  // the highest instance
}

// New processes of a subsystem go behind its existing records; without a
// free record behind them the last free record is taken; with none at all
// the command being served gets an error response.
TEST_F(ProcessSlotsTest, DefineProcessSlotPlacesBehindTheSubsystem) {
    define(1, "ABC_ONE", 1);
    define(3, "XYZ_OTHER", 1);
    define(4, "ABC_TWO", 1);
    define(7, "ABC_THREE", 1);
    struct Case {
        const char* name;
        int32_t slot;
    } cases[] = {
        {"abc_new", 6},   // nothing free behind slot 7: the last free record
        {"XYZ_NEW", 5},   // the first free record behind slot 3
        {"ABC_TWO", 4},   // an existing process keeps its slot
        {"ABC_MORE", 2},  // the only free record left
    };
    for (const Case& c : cases) {
        EXPECT_EQ(qe::op_define_process_slot(index_, c.name, 1), c.slot) << c.name;
        CMibProcess* p = record(c.slot);
        EXPECT_EQ(p->GetPid(), 0);
        EXPECT_EQ(p->instance_, 1);
        p->SetMode(kModeStarting);  // as the callers do
    }
    EXPECT_EQ(record(6)->GetName(), "ABC_NEW");

    testing::internal::CaptureStdout();
    EXPECT_EQ(qe::op_define_process_slot(index_, "abc_full", 3), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Error: no slot available in the MIB process group for the process <ABC_FULL> (3)\n");
}

}  // namespace
