#include "param_api.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include "attach.h"
#include "event_send.h"
#include "events_test_support.h"
#include "mib_manager.h"
#include "param_report.h"
#include "process_identity.h"
#include "qe_api.h"
#include "qe_dynpar.h"

namespace {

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
  // Runs fn in a child process attached to the same MIB; its exit code.
  template <typename Fn>
  int InChild(Fn fn) {
    corvane_test::Child child([&] {
      int code = 99;
      if (qe_init(nullptr, "intruder", -2, nullptr) == 0) code = fn();
      qe_exit(0);
      return code;
    });
    return child.wait_exit(60000);  // a slow machine, not a hang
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
  const Lines expect = {{"ORDERS_LEVEL", 20}, {"ORDERS_LEVEL_AVE", 15}, {"ORDERS_LEVEL_SUM", 30},
                        {"ORDERS_LEVEL_INT", 30}};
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
  EXPECT_EQ(qe_getprmid_glb(0, "", &never), -2);
  EXPECT_EQ(qe_getprmid_glb(0, "NO_SUCH_PROC", &never), -3);
}

TEST_F(ParamApiTest, GlobalParameters) {
  qe_prmdef_t g{"GLOBAL_HITS", qe_numberof, 0, -1};
  ASSERT_EQ(qe_getprmid_glb(qe::process_identity().current_slot, nullptr, &g), 0);
  ASSERT_GT(g.id, 0);
  EXPECT_LT(mib_parameter(0, g.id)->GetOwnerSlot(), 0);
  qe_prmdef_t other{"GLOBAL_HITS", qe_numberof, 0, -1};
  EXPECT_EQ(qe_getprmid_glb(qe::process_identity().current_slot, nullptr, &other), 0);
  EXPECT_EQ(other.id, g.id);
  EXPECT_EQ(InChild([&] {
              qe_prmdef_t mine{"GLOBAL_HITS", qe_numberof, 0, 1};
              qe_updateprm_glb(&mine, 5);
              return 0;
            }),
            0);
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
  EXPECT_EQ(InChild([&] {
              qe_prmdef_t theirs = dyn;
              qe_updateprm(&theirs, 7);
              return qe_remove_dynprm(&theirs) == -999013 ? 0 : 1;
            }),
            0);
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
  qe::attach_handoffs().reset_slot_parameters(0, qe::process_identity().current_slot);
  EXPECT_EQ(mib_parameter(0, def.id)->GetValue(), 0);
  EXPECT_EQ(mib_parameter(0, def.id)->GetName(), "LIMIT_LEVEL");
  unsetenv("QEV_MAX_EVENTS");
  qe_exit(0);
}

}  // namespace
