#include "drumvelle_common/oal_registry.h"

#include "platform/registry.h"
#include "tests/support/test_support.h"

#include <fstream>

namespace {

class OalRegistryTest : public ::testing::Test {
  protected:
    corvane_test::TempInstallation inst;
};

TEST_F(OalRegistryTest, ReadsValuesWithTheirStatuses) {
    std::ofstream(inst.path("registry.reg"))
        << "Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Corvane]\n"
           "\"QEV_ROOT\"=\"/opt/from-registry\"\n";
    char buffer[64] = "junk";
    EXPECT_EQ(oal_get_product_registry_value("qev_root", buffer, sizeof buffer), 0);
    EXPECT_STREQ(buffer, "/opt/from-registry");
    EXPECT_EQ(oal_get_registry_value("SOFTWARE\\Corvane", "NONE", buffer, sizeof buffer), -1);
    EXPECT_STREQ(buffer, "");
    EXPECT_EQ(oal_get_registry_value("SOFTWARE\\Corvane\\3.5", "QEV_ROOT", buffer, sizeof buffer), -2);
    char small[5];
    EXPECT_EQ(oal_get_product_registry_value("QEV_ROOT", small, sizeof small), 0);
    EXPECT_STREQ(small, "/opt");
    EXPECT_EQ(oal_getQEVroot(buffer, sizeof buffer), 0);
    EXPECT_STREQ(buffer, "/opt/from-registry");
}

TEST_F(OalRegistryTest, RootFallsBackToTheEnvironment) {
    char buffer[8];
    ::setenv("QEV_ROOT", "/a/long/root", 1);
    EXPECT_EQ(oal_getQEVroot(buffer, sizeof buffer), 0);
    EXPECT_STREQ(buffer, "/a/long");
    ::unsetenv("QEV_ROOT");
    EXPECT_EQ(oal_getQEVroot(buffer, sizeof buffer), -1);
}

}  // namespace
