// Name rules and identity record operations.
#include <gtest/gtest.h>

#include "process_identity.h"

namespace {

TEST(CheckNamesTest, NameRules) {
  struct Case {
    const char* program;
    const char* subsystem;
    const char* expected;
  } cases[] = {
      {"QEV_MONITOR", "QEV", "QEV_MONITOR"},
      {"server", "ABC", "ABC_server"},
      {"MYPROGRAM_X", nullptr, "MYPR_X"},
      {"my prog!", nullptr, "VOID_my_prog"},
      {"myprog", nullptr, "VOID_myprog"},
      {"QEV_CMD", nullptr, "QEV_CMD"},
      {"x", "AB_C", "AB_x"},
      {"ABC_server", "ABC", "ABC_server"},
      {"averyveryverylongname", nullptr, "VOID_averyveryve"},
      {"ABCDEFG_program_name_long", nullptr, "ABCD_program_nam"},
  };
  for (const auto& c : cases) {
    qe::CheckedNames names = qe::op_check_names(c.program, c.subsystem, false);
    EXPECT_TRUE(names.ok) << c.program;
    EXPECT_EQ(names.process_name, std::string(c.expected).substr(0, 15)) << c.program;
    EXPECT_LE(names.process_name.size(), 15u);
  }
  EXPECT_FALSE(qe::op_check_names("QEV_", nullptr, false).ok);
  EXPECT_FALSE(qe::op_check_names("!!", nullptr, false).ok);
}

TEST(ProcessIdentityTest, NamesAndReset) {
  qe::CProcessIdentity id;
  id.SetGivenName("abc_server_with_long_name");
  EXPECT_EQ(id.given_name, "abc_server_with");
  EXPECT_EQ(id.given_name_upper, "ABC_SERVER_WITH");
  id.SetSubsystem("abcdef");
  EXPECT_EQ(id.subsystem_upper, "ABCD");
  id.SetInstance(12);
  EXPECT_EQ(id.instance_text, "12");
  EXPECT_EQ(id.SetCommandThreadName(std::string(33, 'n').c_str()), -1);
  EXPECT_EQ(id.SetCommandThreadName("MYAPP_3"), 0);
  id.current_slot = 4;
  id.Reset();
  EXPECT_EQ(id.current_slot, 0);
  EXPECT_TRUE(id.given_name.empty());
  EXPECT_EQ(id.instance, 0);
}

}  // namespace

namespace {

TEST(CommandEventNameTest, CarriesApplicationInstanceAndSlot) {
  EXPECT_EQ(qe::command_event_name("MYAPP", "B", 3), "MYAPP_B_3");
  EXPECT_EQ(qe::command_event_name("MYAPP", "", 3), "MYAPP__3");
  EXPECT_NE(qe::command_event_name("APPA", "X", 3), qe::command_event_name("APPB", "X", 3));
}

}  // namespace
