#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "mib/mdf_reader.h"
#include "mib_log_capture.h"
#include "tests/support/test_support.h"

namespace {

class MdfReader : public ::testing::Test {
  protected:
    std::string Write(const std::string& name, const std::string& text) { return tmp_.write(name, text); }
    const std::vector<std::string>& lines() const { return log_.lines(); }
    MibLogCapture log_;
    corvane_test::TempDir tmp_;
    std::string dir_ = tmp_.root();
};

}  // namespace

TEST_F(MdfReader, HeaderAndDefinitions) {
    MdfFile f(std::string(CORVANE_TESTDATA_DIR) + "/mdf/abc.mdf");
    int32_t count = 0, min = 0, max = 0;
    CMibSubsystem sub;
    ASSERT_EQ(f.ReadHeader(&count, &min, &max, &sub), 0);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(sub.low_, 100);
    EXPECT_EQ(sub.high_, 199);
    EXPECT_EQ(sub.Name(), "ABC");
    CMibMessageDefinition d;
    ASSERT_EQ(f.ReadDefinition(&d), 0);
    EXPECT_EQ(d.Symbol(), "ABC_FIRST");
    EXPECT_EQ(d.code_, 101);
    EXPECT_EQ(d.Text(), "First message, with a comma");
    ASSERT_EQ(f.ReadDefinition(&d), 0);
    EXPECT_EQ(d.code_, -102);
    EXPECT_EQ(f.ReadDefinition(&d), -1);
}

TEST_F(MdfReader, CarriageReturnsAreStripped) {
    MdfFile f(std::string(CORVANE_TESTDATA_DIR) + "/mdf/Win.MDF");
    int32_t count = 0, min = 0, max = 0;
    CMibSubsystem sub;
    ASSERT_EQ(f.ReadHeader(&count, &min, &max, &sub), 0);
    EXPECT_EQ(sub.Name(), "ABC");
    CMibMessageDefinition d;
    ASSERT_EQ(f.ReadDefinition(&d), 0);
    EXPECT_EQ(d.Text(), "Third %s text");
}

TEST_F(MdfReader, BadFiles) {
    CMibSubsystem sub;
    CMibMessageDefinition d;
    int32_t count = 0, min = 0, max = 0;
    {
        MdfFile f(Write("c.mdf", "! only\n\n"));
        EXPECT_EQ(f.ReadHeader(&count, &min, &max, &sub), -1);
        EXPECT_EQ(lines().back(), "E Erroneous MDF file, invalid header");
    }
    {
        MdfFile f(Write("n.mdf", "3,100,200\nA_B,1,one\nA_C,3,three\nA_D,5,five\n"));
        ASSERT_EQ(f.ReadHeader(&count, &min, &max, &sub), 0);
        EXPECT_EQ(lines().back(), "W Erroneous MDF file, invalid or missing subsystem in header; <3,100,200>");
        EXPECT_TRUE(sub.IsEmpty());
        for (int i = 0; i < 3; ++i) EXPECT_EQ(f.ReadDefinition(&d), 0);
    }
    {
        MdfFile f(Write("s.mdf", "2,1,9,LONGNAME\n" + std::string(40, 'S') + ",1,text\nNOCOMMA,1\n"));
        ASSERT_EQ(f.ReadHeader(&count, &min, &max, &sub), 0);
        EXPECT_EQ(sub.Name(), "LONG");
        ASSERT_EQ(f.ReadDefinition(&d), 0);
        EXPECT_EQ(d.Symbol(), std::string(30, 'S'));
        EXPECT_EQ(f.ReadDefinition(&d), -1);
        EXPECT_EQ(lines().back(), "E Erroneous MDF file, Invaliv message definition");
    }
    {
        MdfFile f(dir_ + "/missing.mdf");
        EXPECT_EQ(f.ReadHeader(&count, &min, &max, &sub), -1);
        EXPECT_EQ(lines().back(), "E Error opening file " + dir_ + "/missing.mdf");
        EXPECT_EQ(f.ReadDefinition(&d), -1);
        EXPECT_EQ(lines().back(), "E Attempt to read whithout opening the file");
    }
}

TEST_F(MdfReader, ListsMdfFilesIgnoringCaseInSortedOrder) {
    Write("b.mdf", "0,0,0,B\n");
    Write("A.MDF", "0,0,0,A\n");
    Write("c.Mdf", "0,0,0,C\n");
    Write("d.txt", "0,0,0,D\n");
    std::vector<MdfFile> files;
    std::string list = std::string(CORVANE_TESTDATA_DIR) + "/mdf;" + dir_ + ",/nonexistent";
    EXPECT_EQ(list_mdf_files(list.c_str(), &files), 0);
    std::vector<std::string> names;
    for (const MdfFile& f : files) names.push_back(std::filesystem::path(f.Path()).filename());
    EXPECT_EQ(names, (std::vector<std::string>{"Win.MDF", "abc.mdf", "A.MDF", "b.mdf", "c.Mdf"}));
}
