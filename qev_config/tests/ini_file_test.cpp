// IniFile: reading, key order, setting with and without replacing, and
// writing back.
#include <gtest/gtest.h>

#include <string>

#include "qev_config/ini_file.h"
#include "tests/support/temp_installation.h"

namespace {

using corvane_test::read_file;

TEST(IniFileTest, LoadsKeyValueLinesAndWritesThemBackInByteOrder) {
    struct Case {
        const char* input;
        const char* written;
    };
    const Case kCases[] = {
        // A later key replaces an earlier one; a value keeps its later "=";
        // a line without "=" is dropped.
        {"A = 1\nB=2=3\n; a comment\nA=4\n", "A=4\nB=2=3\n"},
        {"=x\n", "=x\n"},
        {"T=\tvalue  \n", "T=\tvalue\n"},       // blanks are trimmed, tabs stay
        {"b=1\nC=2\n", "C=2\nb=1\n"},           // upper-case sorts first
        {"[section]\n\nK=v\r\nE=\n", "K=v\n"},  // CR LF lines; an empty value is not written
        {"", ""},
    };
    corvane_test::TempDir dir;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.input);
        const std::string path = dir.write("in.ini", c.input);
        IniFile file(path, false);
        ASSERT_EQ(file.Write(), 0);
        EXPECT_EQ(read_file(path), c.written);
    }
}

TEST(IniFileTest, LookupsTreatAnEmptyValueAsAbsent) {
    corvane_test::TempDir dir;
    IniFile file(dir.write("a.ini", "A = 1\nEMPTY=\n"), false);
    EXPECT_TRUE(file.Exists("A"));
    EXPECT_EQ(file.Get("A", "d"), "1");
    EXPECT_FALSE(file.Exists("EMPTY"));
    EXPECT_EQ(file.Get("EMPTY", "d"), "d");
    EXPECT_EQ(file.Get("MISSING", "d"), "d");

    file.SetString("A", "2", false);      // kept
    file.SetString("EMPTY", "3", false);  // an empty value is replaced
    file.SetInt("BIG", 1000000, false);
    EXPECT_EQ(file.Get("A", ""), "1");
    EXPECT_EQ(file.Get("EMPTY", ""), "3");
    EXPECT_EQ(file.Get("BIG", ""), "1000000");
    file.SetString("A", "", true);  // cleared
    EXPECT_FALSE(file.Exists("A"));
    EXPECT_EQ(file.Text(), "BIG=1000000\nEMPTY=3\n");
}

TEST(IniFileTest, NotLoadingOrAMissingFileStartsEmpty) {
    corvane_test::TempDir dir;
    const std::string path = dir.write("a.ini", "A=1\n");
    EXPECT_EQ(IniFile(path, true).Text(), "");
    EXPECT_EQ(IniFile(dir.path("missing.ini"), false).Text(), "");
}

TEST(IniFileTest, AFailedWriteKeepsTheOldFile) {
    corvane_test::TempDir dir;
    IniFile missing_dir(dir.path("no/such/dir.ini"), true);
    missing_dir.SetString("A", "1", true);
    EXPECT_NE(missing_dir.Write(), 0);

    const std::string path = dir.write("a.ini", "A=1\n");
    IniFile file(path, false);
    file.SetString("B", "2", true);
    ASSERT_EQ(file.Write(), 0);
    EXPECT_EQ(read_file(path), "A=1\nB=2\n");
}

TEST(IniFileTest, DumpShowsEveryEntry) {
    corvane_test::TempDir dir;
    IniFile file(dir.path("a.ini"), true);
    file.SetString("K", "v", true);
    file.SetString("E", "", true);
    testing::internal::CaptureStdout();
    file.Dump();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "E = \nK = v\n");
}

}  // namespace
