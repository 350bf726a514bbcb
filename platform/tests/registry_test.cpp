/*
 * Tests a registry kept as a text file in the format of an exported Windows registry, with
 * bracketed key lines and quoted value lines. Each test points at registry.reg in its own
 * TempInstallation, and file and key are written by hand or by registry_create_key before reading.
 * Reads must ignore case in keys and names, accept CRLF line ends, decode escaped strings and show
 * dwords in decimal. Writes must never create keys, must keep unrelated lines, and must lose
 * nothing when several processes write at once.
 */
#include "platform/registry.h"

#include "tests/support/test_support.h"

#include <fstream>
#include <sstream>

using corvane_test::read_file;
using corvane_test::TempInstallation;
using corvane_test::write_file;

namespace {

class RegistryTest : public ::testing::Test {
  protected:
    TempInstallation inst;
    std::string file = inst.path("registry.reg");
};

TEST_F(RegistryTest, ReadsStringsAndDwordsIgnoringCaseAndCr) {
    write_file(file,
               "Windows Registry Editor Version 5.00\r\n\r\n"
               "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Corvane]\r\n"
               "\"QEV_ROOT\"=\"C:\\\\q \\\"x\\\"\"\r\n"
               "\"Flag\"=dword:0000001f\r\n"
               "\r\n"
               "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Corvane\\3.5\\QEV]\r\n"
               "\"QEV_LOG_DIR\"=\"/var/log/q\"\r\n");
    struct Case {
        const char* key;
        const char* name;
        int rc;
        const char* value;
    } cases[] = {
        {"SOFTWARE\\Corvane", "QEV_ROOT", 0, "C:\\q \"x\""},
        {"software\\corvane", "qev_root", 0, "C:\\q \"x\""},
        {"SOFTWARE\\Corvane", "flag", 0, "31"},
        {"SOFTWARE\\Corvane\\3.5\\QEV", "QEV_LOG_DIR", 0, "/var/log/q"},
        {"SOFTWARE\\Corvane", "QEV_LOG_DIR", platform::kRegistryValueMissing, ""},
        {"SOFTWARE\\Corvane\\3.5", "QEV_LOG_DIR", platform::kRegistryKeyMissing, ""},
        {"SOFTWARE\\Other", "QEV_ROOT", platform::kRegistryKeyMissing, ""},
    };
    for (const auto& c : cases) {
        std::string value = "junk";
        EXPECT_EQ(platform::registry_read(c.key, c.name, value), c.rc) << c.key << " " << c.name;
        EXPECT_EQ(value, c.value) << c.key << " " << c.name;
    }
}

TEST_F(RegistryTest, MissingFileIsKeyMissing) {
    std::string value;
    EXPECT_EQ(platform::registry_read("SOFTWARE\\Corvane", "QEV_ROOT", value), platform::kRegistryKeyMissing);
    // Without the file, writes fail like reads rather than creating the file.
    EXPECT_EQ(platform::registry_write("SOFTWARE\\Corvane", "QEV_ROOT", "x"), platform::kRegistryKeyMissing);
    EXPECT_FALSE(platform::registry_key_exists("SOFTWARE\\Corvane"));
}

TEST_F(RegistryTest, WritesNeverCreateKeysAndKeepOtherLines) {
    write_file(file,
               "Windows Registry Editor Version 5.00\n\n"
               "; kept comment\n"
               "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Corvane]\n"
               "\"A\"=\"1\"\n\n"
               "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Corvane\\Sub]\n"
               "\"B\"=\"2\"\n");
    EXPECT_EQ(platform::registry_write("SOFTWARE\\Corvane\\Missing", "X", "y"), platform::kRegistryKeyMissing);
    // Writing "a" replaces the existing "A" line in place, and the stored name takes the new case;
    // quotes in the value are escaped in the file.
    EXPECT_EQ(platform::registry_write("SOFTWARE\\Corvane", "a", "one \"quoted\""), 0);
    // A new value goes at the end of its key's lines, before the blank line that separates keys.
    EXPECT_EQ(platform::registry_write("SOFTWARE\\Corvane", "New", "n"), 0);
    // A dword is written as eight lowercase hex digits: 255 becomes 000000ff.
    EXPECT_EQ(platform::registry_write_dword("SOFTWARE\\Corvane\\Sub", "D", 255), 0);
    EXPECT_EQ(read_file(file),
              "Windows Registry Editor Version 5.00\n\n"
              "; kept comment\n"
              "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Corvane]\n"
              "\"a\"=\"one \\\"quoted\\\"\"\n"
              "\"New\"=\"n\"\n\n"
              "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Corvane\\Sub]\n"
              "\"B\"=\"2\"\n"
              "\"D\"=dword:000000ff\n");
    std::string value;
    EXPECT_EQ(platform::registry_read("SOFTWARE\\Corvane", "A", value), 0);
    EXPECT_EQ(value, "one \"quoted\"");
    EXPECT_EQ(platform::registry_read("SOFTWARE\\Corvane\\Sub", "d", value), 0);
    EXPECT_EQ(value, "255");
    EXPECT_EQ(platform::registry_delete_value("SOFTWARE\\Corvane", "NEW"), 0);
    EXPECT_EQ(platform::registry_read("SOFTWARE\\Corvane", "New", value), platform::kRegistryValueMissing);
}

TEST_F(RegistryTest, CreateKeyMakesFileAndKey) {
    EXPECT_EQ(platform::registry_create_key("SOFTWARE\\Corvane"), 0);
    // Creating an existing key succeeds and adds nothing, as the file below shows one key line.
    EXPECT_EQ(platform::registry_create_key("SOFTWARE\\Corvane"), 0);
    EXPECT_EQ(platform::registry_write("SOFTWARE\\Corvane", "QEV_ROOT", "/opt/q"), 0);
    EXPECT_EQ(read_file(file),
              "Windows Registry Editor Version 5.00\n\n"
              "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Corvane]\n"
              "\"QEV_ROOT\"=\"/opt/q\"\n");
}

TEST_F(RegistryTest, ConcurrentWritersLoseNothing) {
    ASSERT_EQ(platform::registry_create_key("SOFTWARE\\Corvane"), 0);
    constexpr int kWriters = 4, kValues = 25;
    std::vector<std::unique_ptr<corvane_test::Child>> children;
    for (int w = 0; w < kWriters; ++w) {
        // Each child writes 25 distinct names, and its exit code is the number of failed writes.
        children.push_back(std::make_unique<corvane_test::Child>([w] {
            int failures = 0;
            for (int i = 0; i < kValues; ++i) {
                std::string name = "V" + std::to_string(w) + "_" + std::to_string(i);
                if (platform::registry_write("SOFTWARE\\Corvane", name, name) != 0) ++failures;
            }
            return failures;
        }));
    }
    for (auto& child : children) EXPECT_EQ(child->wait_exit(), 0);
    int found = 0;
    for (int w = 0; w < kWriters; ++w) {
        for (int i = 0; i < kValues; ++i) {
            std::string name = "V" + std::to_string(w) + "_" + std::to_string(i), value;
            if (platform::registry_read("SOFTWARE\\Corvane", name, value) == 0 && value == name) ++found;
        }
    }
    // All 100 values must be present with their own text, so no write replaced the file over
    // another's change.
    EXPECT_EQ(found, kWriters * kValues);
}

}  // namespace
