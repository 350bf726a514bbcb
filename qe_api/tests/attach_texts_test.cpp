// Version file and parser, image version, date texts.
#include "attach/attach_texts.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

#include "gen_op_api.h"
#include "log_test_support.h"

namespace {

// parse_version reads four dot-separated numbers that must be followed by " - " text. A null text
// returns true and leaves the array as it was, so v[3] is still 737. Text with no trailing part
// fails, and so do a non-digit part and a part too large for int32_t.
TEST(ParseVersionTest, Cases) {
    int32_t v[4] = {0, 0, 0, 0};
    EXPECT_TRUE(qe::parse_version("3.5.0.737 - Built: 2004-01-13", v));
    EXPECT_EQ(v[0], 3);
    EXPECT_EQ(v[1], 5);
    EXPECT_EQ(v[2], 0);
    EXPECT_EQ(v[3], 737);
    EXPECT_TRUE(qe::parse_version(nullptr, v));
    EXPECT_EQ(v[3], 737);
    EXPECT_FALSE(qe::parse_version("3.5.0.737", v));
    EXPECT_FALSE(qe::parse_version("3.x.0.737 - b", v));
    EXPECT_FALSE(qe::parse_version("3.5.0.99999999999 x", v));
}

class VersionFileTest : public logtest::TempDirTest {};

// With QEV_VERSION unset, the call still returns 0 and clears the "junk" value. Comment lines and
// other keys are skipped, and the CR is cut from "1.0\r". The last VERSION line wins, so the
// result is "2.5". A missing file returns 0 with an empty string.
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

// set_date_texts takes the current text first and the next one second. Only "NEXTDAY" gets the
// second text. Lowercase "next" gets the first, so the match is case-sensitive, and an empty text
// also gets the first.
TEST(DateTextTest, NextOnlyWhenTextHoldsNext) {
    qe::set_date_texts("201231", "20210101");
    EXPECT_STREQ(op_get_date("NEXTDAY"), "20210101");
    EXPECT_STREQ(op_get_date("next"), "201231");
    EXPECT_STREQ(op_get_date(""), "201231");
}

// Whatever the source of the image version, the text is never null or empty and stays under 128
// characters.
TEST(ImageVersionTest, TextOrPlaceholder) {
    const char* version = op_get_image_version();
    ASSERT_NE(version, nullptr);
    EXPECT_GT(std::strlen(version), 0u);
    EXPECT_LT(std::strlen(version), 128u);
}

}  // namespace
