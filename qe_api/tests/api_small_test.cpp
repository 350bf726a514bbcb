// Version file and parser, date texts, condition handling.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>

#include "process/api_small.h"
#include "gen_op_api.h"
#include "log_test_support.h"
#include "logging/log_writer.h"

namespace {

// parse_version needs four dot-separated numbers followed by more text. A null text returns true
// and leaves the array as it was, which the repeated check of v[3] shows.
TEST(ParseVersionTest, Cases) {
    int32_t v[4] = {0, 0, 0, 0};
    EXPECT_TRUE(qe::parse_version("3.5.0.737 - Built: 2004-01-13", v));
    EXPECT_EQ(v[0], 3);
    EXPECT_EQ(v[1], 5);
    EXPECT_EQ(v[2], 0);
    EXPECT_EQ(v[3], 737);
    EXPECT_TRUE(qe::parse_version(nullptr, v));
    EXPECT_EQ(v[3], 737);
    // Four numbers with nothing after them are refused, as are a non-digit part and a part too
    // large for the field.
    EXPECT_FALSE(qe::parse_version("3.5.0.737", v));
    EXPECT_FALSE(qe::parse_version("3.x.0.737 - b", v));
    EXPECT_FALSE(qe::parse_version("3.5.0.99999999999 x", v));
}

class VersionFileTest : public logtest::TempDirTest {};

// Without QEV_VERSION, the output is cleared to empty and 0 is returned. With a file, the comment
// and other keys are passed over and the last VERSION line, 2.5, wins even after a CR LF line. A
// missing file again gives empty and 0.
TEST_F(VersionFileTest, LastVersionLineWins) {
    std::string version = "junk";
    logtest::unset_env("QEV_VERSION");
    EXPECT_EQ(qe::read_version_file(&version), 0);
    EXPECT_EQ(version, "");

    std::ofstream(path("version.txt")) << "# x\nVERSION=1.0\r\nOTHER=2\nVERSION=2.5\n";
    logtest::set_env("QEV_VERSION", path("version.txt").c_str());
    EXPECT_EQ(qe::read_version_file(&version), 0);
    EXPECT_EQ(version, "2.5");

    logtest::set_env("QEV_VERSION", path("missing.txt").c_str());
    EXPECT_EQ(qe::read_version_file(&version), 0);
    EXPECT_EQ(version, "");
}

// The second text is returned only when the argument contains NEXT in upper case; "next" and an
// empty argument get the first.
TEST(DateTextTest, NextOnlyWhenTextHoldsNext) {
    qe::set_date_texts("201231", "20210101");
    EXPECT_STREQ(op_get_date("NEXTDAY"), "20210101");
    EXPECT_STREQ(op_get_date("next"), "201231");
    EXPECT_STREQ(op_get_date(""), "201231");
}

TEST(ImageVersionTest, TextOrPlaceholder) {
    const char* version = op_get_image_version();
    ASSERT_NE(version, nullptr);
    EXPECT_GT(std::strlen(version), 0u);
    EXPECT_LT(std::strlen(version), 128u);
}

void handler(void) {}

TEST(ConditionTest, HandlersAndException) {
    EXPECT_EQ(op_set_private_handler(handler), handler);
    EXPECT_EQ(op_declare_condition_handler(handler), handler);
    logtest::set_env("QEV_LOG_TO_STDOUT", "NO");
    qe::log_set_message_source({logtest::fake_severity, nullptr, nullptr});
    EXPECT_EQ(op_signal_exception('W', 0, "warned"), 'W');

    corvane_test::Child child([] {
        op_signal_exception(' ', 4, "fatal by code");  // 4: severity F
        return 0;
    });
    ASSERT_GE(child.pid(), 0);
    // -999102 & 0xff is 66, so the child must end through exit with code 66.
    EXPECT_EQ(child.wait_exit(60000), (-999102) & 0xff);  // an exit, not a signal (those give 128 + N)
}

}  // namespace
