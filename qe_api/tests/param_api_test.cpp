#include "params/param_api.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "attach/attach.h"
#include "events/event_send.h"
#include "events_test_support.h"
#include "mib/mib_manager.h"
#include "param_report.h"
#include "base/process_identity.h"
#include "process/process_slots.h"
#include "qe_api.h"
#include "qe_dynpar.h"
#include "tests/support/run_program.h"

namespace {

// The child side of InChild: this binary started again, attached as
// "intruder". update_global adds 5 to a global parameter; update_foreign
// updates another process's parameter and must be refused its removal.
int run_param_child(const std::string& role) {
    const std::string name = std::getenv("CORVANE_PARAM_NAME");
    qe_prmdef_t def{name.c_str(), 0, 0, -1};
    std::sscanf(std::getenv("CORVANE_PARAM_FIELDS"), "%d %d %d", &def.type, &def.stat, &def.id);
    if (role == "update_global") {
        qe_updateprm_glb(&def, 5);
        return 0;
    }
    if (role == "update_foreign") {
        qe_updateprm(&def, 7);
        return qe_remove_dynprm(&def) == -999013 ? 0 : 1;
    }
    return 2;
}

TEST(ParamChild, Role) {
    const char* role = std::getenv("CORVANE_PARAM_CHILD");
    if (role == nullptr) GTEST_SKIP() << "runs only as a child of the parameter tests";
    int code = 99;
    if (qe_init(nullptr, "intruder", -2, nullptr) == 0) code = run_param_child(role);
    qe_exit(0);
    std::_Exit(code);
}

class ParamApiTest : public evtest::AttachedTest {
  protected:
    void SetUp() override {
        AttachedTest::SetUp();
        ASSERT_EQ(qe_init(nullptr, "params", -2, nullptr), 0);
    }
    void TearDown() override {
        qe_exit(0);
        AttachedTest::TearDown();
    }
    // Starts this binary again as a process attached to the same MIB that
    // updates, and tries to remove, the parameter `def` (its fields go in the
    // environment); its exit code. A fresh image, not a fork of this attached
    // process: a forked copy inherits the locks other threads held.
    int InChild(const char* role, const qe_prmdef_t& def) {
        const pid_t pid = corvane_test::spawn_program(
            corvane_test::this_test_program("ParamChild.Role"),
            {{"CORVANE_PARAM_CHILD", role},
             {"CORVANE_PARAM_NAME", def.name != nullptr ? def.name : ""},
             {"CORVANE_PARAM_FIELDS",
              std::to_string(def.type) + " " + std::to_string(def.stat) + " " + std::to_string(def.id)}});
        if (pid < 0) return -1;
        const int status = corvane_test::wait_child(pid, 60000);  // a slow machine, not a hang
        if (status == -1) {
            corvane_test::kill_child(pid);
            return -1;
        }
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
};

TEST_F(ParamApiTest, QuantityMeanAndIntervalReport) {
    qe_prmdef_t def{"ORDERS_LEVEL", qe_quantity, QE_STAT_AVE | QE_STAT_SUM | QE_STAT_INT, -1};
    const int32_t slot = qe_getprmid(&def);
    ASSERT_GT(slot, 0);
    EXPECT_EQ(def.id, slot);
    CMibParameter* p = mib_parameter(0, slot);
    ASSERT_NE(p, nullptr);
    report(*p, true);
    qe_updateprm(&def, 10);
    qe_updateprm(&def, 20);
    const Lines lines = report(*p, false);
    const Lines expect = {
        {"ORDERS_LEVEL", 20}, {"ORDERS_LEVEL_AVE", 15}, {"ORDERS_LEVEL_SUM", 30}, {"ORDERS_LEVEL_INT", 30}};
    EXPECT_EQ(lines, expect);

    qe_prmdef_t counter{"ORDERS_IN", qe_numberof, 0, -1};
    ASSERT_GT(qe_getprmid(&counter), 0);
    qe_updateprm(&counter, 7);
    EXPECT_EQ(mib_parameter(0, counter.id)->GetValue(), 1);
}

TEST_F(ParamApiTest, LongNamesRedefinitionAndNoRoom) {
    const char* long_name = "P23456789012345678901234567890";
    qe_prmdef_t a{long_name, qe_quantity, 0, -1};
    const int32_t slot = qe_getprmid(&a);
    ASSERT_GT(slot, 0);
    EXPECT_EQ(mib_parameter(0, slot)->GetName(), std::string(long_name, 26));
    qe_prmdef_t again{long_name, qe_quantity, 0, -1};
    EXPECT_EQ(qe_getprmid(&again), slot);
    EXPECT_EQ(qe_getprmid(&a), slot);  // by id: reset in place
    std::vector<std::string> names;
    std::vector<qe_prmdef_t> defs(10);
    int32_t last = 0;
    for (int i = 0; i < 10; ++i) {
        names.push_back("FILL_" + std::to_string(i));
        defs[i] = {names.back().c_str(), qe_numberof, 0, -1};
        last = qe_getprmid(&defs[i]);
    }
    EXPECT_EQ(last, -1);
    qe_log('L', 0, "flush");
    // Each of the three definitions above logs the cut name.
    EXPECT_EQ(Count("Parameter name too long(max 26): " + std::string(long_name)), 3);
    EXPECT_GE(Count("No space for parameter FILL_"), 1);
    qe_prmdef_t never{"NEVER", qe_quantity, 0, -1};
    qe_updateprm(&never, 1);  // logged, nothing else
    EXPECT_EQ(qe_getprmid_glb(0, "", &never), kStatusGlbNoOwnerName);
    EXPECT_EQ(qe_getprmid_glb(0, "NO_SUCH_PROC", &never), kStatusGlbOwnerNotFound);
}

TEST_F(ParamApiTest, FourThreadsUpdatingOneParameterCountEverything) {
    qe_prmdef_t def{"SHARED_LEVEL", qe_quantity, QE_STAT_MIN | QE_STAT_MAX | QE_STAT_AVE | QE_STAT_SUM, -1};
    ASSERT_GT(qe_getprmid(&def), 0);
    CMibProcess* self = qe::process_record(0, qe::process_identity().current_slot);
    ASSERT_NE(self, nullptr);
    self->TakeActivityCount();  // counting from 0
    constexpr int kThreads = 4;
    constexpr int kPerThread = 250000;
    std::vector<int64_t> sums(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kPerThread; ++i) {
                const int32_t v = -300 + (i * 3 + t) % 900;  // -300 .. 599
                qe_updateprm(&def, v);
                sums[t] += v;
            }
        });
    }
    for (std::thread& th : threads) th.join();
    int64_t expected_sum = 0;
    for (int64_t s : sums) expected_sum += s;
    const CMibParameter p = mib_parameter(0, def.id)->Snapshot();
    EXPECT_EQ(p.report_mark, kThreads * kPerThread);  // updates since the last report
    EXPECT_EQ(p.sum, expected_sum);
    EXPECT_EQ(p.minimum, -300);
    EXPECT_EQ(p.maximum, 599);
    EXPECT_EQ(self->TakeActivityCount(), kThreads * kPerThread);
}

// A definition without a name, with a blank name or of no known type is
// refused as a bad definition: it gets no record, nothing is shown under a
// blank name, and its updates are logged once, not at every update.
TEST_F(ParamApiTest, BadDefinitionsAreRefusedAndTheirUpdatesLoggedOnce) {
    const struct {
        const char* name;
        int32_t type;
    } cases[] = {
        {nullptr, qe_quantity}, {"", qe_quantity}, {"   ", qe_numberof}, {"TYPE_SEVEN", 7},
        {"TYPE_ZERO", 0},       {"TYPE_MINUS", -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name != nullptr ? c.name : "(null)") + " type " + std::to_string(c.type));
        qe_prmdef_t def{c.name, c.type, QE_STAT_SUM, -1};
        EXPECT_EQ(qe_getprmid(&def), -999013);
        EXPECT_EQ(def.id, -1);
        qe_prmdef_t glb{c.name, c.type, 0, -1};
        EXPECT_EQ(qe_getprmid_glb(qe::process_identity().current_slot, nullptr, &glb), kStatusGlbRefused);
        qe_prmdef_t dyn{};
        EXPECT_EQ(qe_init_dynprm("class", "BAD", &def, &dyn), -999013);
        for (int i = 0; i < 99; ++i) qe_updateprm(&def, i);
    }
    for (int32_t slot = 1; slot <= 8; ++slot) {
        const CMibParameter p = mib_parameter(0, slot)->Snapshot();
        EXPECT_TRUE(p.type == 0 || (!p.GetName().empty() && p.type >= 1 && p.type <= 3)) << slot;
    }
    qe_prmdef_t never{"NEVER_DEFINED", qe_quantity, 0, -1};
    for (int i = 0; i < 71; ++i) qe_updateprm(&never, i);
    qe_log('L', 0, "flush");
    EXPECT_EQ(Count("parameter name NEVER_DEFINED"), 1);
    EXPECT_EQ(Count("parameter name TYPE_SEVEN"), 1);
    EXPECT_EQ(Count("not owned by the process"), 0);
}

// An update keeps the address of its record between calls; after the
// process leaves its MIB and attaches to another one, the old address is
// never written again: the definition's slot in the new MIB is not the
// process's, so the update is refused there, and once defined anew the
// definition updates its new record.
TEST_F(ParamApiTest, KeptRecordIsNotUsedAfterReattach) {
    // Records the attach itself defines come first; fillers put the
    // definition above them, where the next MIB has a free record.
    qe_prmdef_t fillers[3] = {
        {"FILL_A", qe_numberof, 0, -1}, {"FILL_B", qe_numberof, 0, -1}, {"FILL_C", qe_numberof, 0, -1}};
    for (qe_prmdef_t& filler : fillers) ASSERT_GT(qe_getprmid(&filler), 0);
    qe_prmdef_t def{"KEPT_LEVEL", qe_quantity, QE_STAT_SUM, -1};
    const int32_t slot = qe_getprmid(&def);
    ASSERT_GT(slot, 0);
    qe_updateprm(&def, 10);
    qe_updateprm(&def, 10);
    EXPECT_EQ(mib_parameter(0, slot)->Snapshot().sum, 20);

    // Another MIB made current while this one stays mapped: the update
    // finds no parameter of this process there and this MIB's record is not
    // written.
    int32_t other = -1;
    ASSERT_EQ(CreateMib((app_ + "C").c_str(), "", &other), 0);
    mib_unlock(other);
    ASSERT_GT(other, 0);
    ASSERT_EQ(SelectMib(other), 0);
    // The own slot is in use there too, by a record without parameters.
    CMibProcess* twin = mib_get_descriptor(other)->view_.process(qe::process_identity().current_slot);
    ASSERT_NE(twin, nullptr);
    twin->Define("TWIN", 1, nullptr, nullptr, true, true);
    twin->SetMode(QE_MODE_RUNNING);
    qe_updateprm(&def, 5);
    EXPECT_EQ(mib_parameter(other, slot)->GetType(), kParamTypeFree);
    ASSERT_EQ(SelectMib(0), 0);
    EXPECT_EQ(mib_parameter(0, slot)->Snapshot().sum, 20);
    qe_updateprm(&def, 1);
    EXPECT_EQ(mib_parameter(0, slot)->Snapshot().sum, 21);

    qe_exit(0);
    for (int32_t i = 0; i < kMibDescriptorCount; ++i) ResetMibDescriptor(mib_get_descriptor(i));
    setenv("QEV_APPL_NAME", (app_ + "B").c_str(), 1);
    config_cache().ClearLocalCache();
    ASSERT_EQ(qe_init(nullptr, "params", -2, nullptr), 0);
    CMibParameter* fresh = mib_parameter(0, slot);
    ASSERT_NE(fresh, nullptr);
    ASSERT_EQ(fresh->GetType(), kParamTypeFree);
    qe_updateprm(&def, 5);  // the stale id: not this process's record
    EXPECT_EQ(fresh->GetType(), kParamTypeFree);
    EXPECT_EQ(fresh->Snapshot().sum, 0);
    EXPECT_EQ(fresh->Snapshot().value, 0);

    def.id = -1;
    ASSERT_GT(qe_getprmid(&def), 0);
    qe_updateprm(&def, 7);
    qe_updateprm(&def, 8);
    const CMibParameter now = mib_parameter(0, def.id)->Snapshot();
    EXPECT_EQ(now.sum, 15);
    EXPECT_EQ(now.value, 8);
}

TEST_F(ParamApiTest, GlobalParameters) {
    qe_prmdef_t g{"GLOBAL_HITS", qe_numberof, 0, -1};
    ASSERT_EQ(qe_getprmid_glb(qe::process_identity().current_slot, nullptr, &g), 0);
    ASSERT_GT(g.id, 0);
    EXPECT_LT(mib_parameter(0, g.id)->GetOwnerSlot(), 0);
    qe_prmdef_t other{"GLOBAL_HITS", qe_numberof, 0, -1};
    EXPECT_EQ(qe_getprmid_glb(qe::process_identity().current_slot, nullptr, &other), 0);
    EXPECT_EQ(other.id, g.id);
    EXPECT_EQ(InChild("update_global", qe_prmdef_t{"GLOBAL_HITS", qe_numberof, 0, 1}), 0);
    qe_updateprm_glb(&g, 5);
    EXPECT_EQ(mib_parameter(0, g.id)->GetValue(), 2);
}

TEST_F(ParamApiTest, DynamicParameterOwnership) {
    qe_prmdef_t source{"QUEUE_LEN", qe_quantity, QE_STAT_MAX, -1};
    qe_prmdef_t dyn{};
    ASSERT_EQ(qe_init_dynprm("Queue of orders", "QUEUE1", &source, &dyn), 0);
    ASSERT_GT(dyn.id, 0);
    qe_updateprm(&dyn, 42);
    EXPECT_EQ(mib_parameter(0, dyn.id)->GetValue(), 42);
    const int32_t id = dyn.id;
    // Another process can neither update nor remove it.
    EXPECT_EQ(InChild("update_foreign", dyn), 0);
    EXPECT_EQ(mib_parameter(0, id)->GetValue(), 42);
    EXPECT_EQ(mib_parameter(0, id)->GetType(), qe_quantity);
    qe_log('L', 0, "flush");
    EXPECT_EQ(Count("Attempt to update parameter=" + std::to_string(id) + " not owned by the process"), 1);
    // A second parameter of the same instance, then removal by the owner.
    qe_prmdef_t source2{"QUEUE_MAX", qe_quantity, 0, -1};
    qe_prmdef_t dyn2{};
    ASSERT_EQ(qe_init_dynprm("Queue of orders", "QUEUE1", &source2, &dyn2), 0);
    EXPECT_EQ(qe_remove_dynprm(&dyn), 0);
    EXPECT_EQ(dyn.id, -1);
    EXPECT_EQ(mib_parameter(0, id)->GetType(), 0);
    EXPECT_EQ(qe_remove_dynprm(&dyn), -999013);
}

}  // namespace

namespace {

// Attach hands the event limit to the event code and clears the statistics
// of the parameters the slot owned before.
class AttachSettingsTest : public evtest::AttachedTest {};

TEST_F(AttachSettingsTest, EventLimitFromTheConfigurationAndParametersStartAfresh) {
    setenv("QEV_MAX_EVENTS", "3", 1);
    ASSERT_EQ(qe_init(nullptr, "limits", -2, nullptr), 0);
    {
        CQEVMIBLock lock(0, __FILE__, __LINE__);
        mib_get_descriptor(0)->view_.header()->EnableEvents(op_eventmsg);
    }
    for (int i = 0; i < 3; ++i) qe_event('E', 0, "event %d", i);
    EXPECT_EQ(event_last_insert_state(), 0);
    qe_event('E', 0, "fourth");
    EXPECT_EQ(event_last_insert_state(), -9);

    qe_prmdef_t def{"LIMIT_LEVEL", qe_quantity, QE_STAT_MAX, -1};
    ASSERT_GT(qe_getprmid(&def), 0);
    qe_updateprm(&def, 42);
    EXPECT_EQ(mib_parameter(0, def.id)->GetValue(), 42);
    param_start_afresh(0, qe::process_identity().current_slot);
    EXPECT_EQ(mib_parameter(0, def.id)->GetValue(), 0);
    EXPECT_EQ(mib_parameter(0, def.id)->GetName(), "LIMIT_LEVEL");
    unsetenv("QEV_MAX_EVENTS");
    qe_exit(0);
}

}  // namespace
