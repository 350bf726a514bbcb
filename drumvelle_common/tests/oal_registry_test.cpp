/*
 * Tests registry lookups that read a registry-export text file inside a temporary installation.
 * Product values are looked up by name without regard to case and cut to the caller's buffer.
 * Statuses are 0 when found, -1 when the key exists but the name does not, and -2 when the key is
 * missing. The root lookup falls back to the QEV_ROOT environment variable. One test puts a FIFO
 * where the file goes and checks, through OalLogCapture, that the failure is logged only once.
 */
#include "drumvelle_common/oal_registry.h"

#include "oal_log_capture.h"
#include "platform/file_io.h"
#include "platform/registry.h"
#include "tests/support/fifo_guard.h"
#include "tests/support/test_support.h"

#include <fstream>

namespace {

class OalRegistryTest : public ::testing::Test {
  protected:
    // Each test gets a fresh installation directory, and registry.reg is written inside it.
    corvane_test::TempInstallation inst;
};

TEST_F(OalRegistryTest, ReadsValuesWithTheirStatuses) {
    std::ofstream(inst.path("registry.reg"))
        << "Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Corvane]\n"
           "\"QEV_ROOT\"=\"/opt/from-registry\"\n";
    // The buffer starts with "junk" so the checks show it is overwritten, including on failure.
    char buffer[64] = "junk";
    EXPECT_EQ(oal_get_product_registry_value("qev_root", buffer, sizeof buffer), 0);
    EXPECT_STREQ(buffer, "/opt/from-registry");
    // The key exists but the name does not: the result is -1 and the buffer is emptied.
    EXPECT_EQ(oal_get_registry_value("SOFTWARE\\Corvane", "NONE", buffer, sizeof buffer), -1);
    EXPECT_STREQ(buffer, "");
    // The key is missing: the result is -2.
    EXPECT_EQ(oal_get_registry_value("SOFTWARE\\Corvane\\3.5", "QEV_ROOT", buffer, sizeof buffer), -2);
    char small[5];
    // Five bytes hold "/opt" plus the terminator, and a cut value still returns 0.
    EXPECT_EQ(oal_get_product_registry_value("QEV_ROOT", small, sizeof small), 0);
    EXPECT_STREQ(small, "/opt");
    // With the file present, the root comes from the registry value.
    EXPECT_EQ(oal_getQEVroot(buffer, sizeof buffer), 0);
    EXPECT_STREQ(buffer, "/opt/from-registry");
}

// A FIFO in place of the registry file reads as an error at once, never
// waited on, and is named once in a line of its own.
TEST_F(OalRegistryTest, FifoInPlaceOfTheFileIsSkippedWithOneLine) {
    corvane_test::FifoGuard fifo(inst.path("registry.reg"));
    ASSERT_TRUE(fifo.made());
    // The capture is made after the FIFO, so it records only the lookups' lines.
    corvane_test::OalLogCapture capture;
    char buffer[64];
    // Each of the three reads fails the same way, yet the check below expects a single log line.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(oal_get_product_registry_value("QEV_ROOT", buffer, sizeof buffer), platform::kNotRegularFile);
    EXPECT_FALSE(fifo.freed()) << "the read waited on the FIFO";
    const std::vector<std::string> lines = capture.lines();
    ASSERT_EQ(lines.size(), 1u);
    // The captured line starts with its severity character, 'L' here.
    EXPECT_EQ(lines[0], "LRegistry file " + inst.path("registry.reg") +
                            " is not a regular file: skipped, no registry values are read");
}

TEST_F(OalRegistryTest, RootFallsBackToTheEnvironment) {
    // An 8-byte buffer cuts the 12-character root to its first 7 characters, "/a/long".
    char buffer[8];
    ::setenv("QEV_ROOT", "/a/long/root", 1);
    EXPECT_EQ(oal_getQEVroot(buffer, sizeof buffer), 0);
    EXPECT_STREQ(buffer, "/a/long");
    ::unsetenv("QEV_ROOT");
    // With no registry file and no variable, the lookup returns -1.
    EXPECT_EQ(oal_getQEVroot(buffer, sizeof buffer), -1);
}

}  // namespace
