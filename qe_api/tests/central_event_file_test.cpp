/*
 * Tests the CSV row that central_event_line builds from an EventObject, and the CentralEventFile
 * that writes those rows into a directory taken from QEV_CEF_DIRECTORY. The file tests check the
 * name of the current file, the header at the start of each file, and the switch to
 * eventfile_00.csv, both on request and by size. sample() gives one fully filled event for both
 * groups. The fixture points the directory at a temporary installation and clears the config cache
 * so the new setting is read.
 */
#include "log/central_event_file.h"

#include "settings/config_cache.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using corvane_test::read_lines;

// ORD_FAILED#12 shows that only the part before '#' reaches the row. The message checks that
// quotes become apostrophes and that CR and LF each become a space, which gives "failed  retrying"
// with two spaces.
EventObject sample() {
    EventObject e(op_eventmsg);
    e.timestamp = "2004-01-13,10:11:12,123";
    e.SetOriginNode("NODE1");
    e.severity = 'E';
    e.SetAppl("MYAPP");
    e.SetApplInst("2");
    e.SetProcName("ORDERS_IN");
    e.proc_inst = 3;
    e.SetStatusCodeClass("ORD_FAILED#12");
    e.message = "Order \"7\" failed\r\nretrying";
    return e;
}

TEST(CentralEventLine, Columns) {
    EXPECT_EQ(central_event_line(sample()),
              "2004-01-13,10:11:12,123,NODE1,E,MYAPP,2,ORDERS_IN,3,ORD_FAILED,\"Order '7' failed  retrying\"\n");
    EventObject bare(op_eventmsg);
    // An empty event still gives eleven columns: empty fields, proc_inst as 0, and a message that
    // is quoted even when empty.
    EXPECT_EQ(central_event_line(bare), ",,,,,,,,0,,\"\"\n");
}

// Fields holding a comma or a quote are quoted so the columns stay aligned.
TEST(CentralEventLine, CommasAndQuotesAreQuoted) {
    EventObject e = sample();
    e.SetOriginNode("NO,DE");
    e.SetAppl("MY\"APP");
    e.SetStatusCodeClass("");
    e.timestamp = "2004-01-13,10:11:12,1,2";
    e.message = "a,b";
    // The timestamp is written as date, time and rest, and only the rest "1,2" needs quotes. A
    // quote inside a field is doubled (MY""APP), and an empty status class leaves an empty column.
    EXPECT_EQ(central_event_line(e), "2004-01-13,10:11:12,\"1,2\",\"NO,DE\",E,\"MY\"\"APP\",2,ORDERS_IN,3,,\"a,b\"\n");
}

class CentralEventFileTest : public ::testing::Test {
  protected:
    void SetUp() override {
        setenv("QEV_LOG_TO_STDOUT", "NO", 1);
        inst_.set_env("QEV_CEF_DIRECTORY", dir_ + "/events");  // no trailing separator
        // Clearing the cached configuration makes the QEV_CEF_* values set for this test take
        // effect.
        config_cache().ClearLocalCache();
    }
    // Unsetting the size limit keeps the 1000-byte limit of one test from reaching the next.
    void TearDown() override { unsetenv("QEV_CEF_MAX_FILE_SIZE"); }
    corvane_test::TempInstallation inst_{"tmp", "events"};
    std::string dir_ = inst_.root();
};

TEST_F(CentralEventFileTest, OpenWriteAndSwitch) {
    std::string header(kCentralEventFileHeader);
    // The header constant ends in a newline, and read_lines returns lines without one, so it is
    // dropped before comparing.
    header.pop_back();
    {
        CentralEventFile cef;
        cef.Open();
        EXPECT_EQ(cef.FileName(), dir_ + "/events/eventfile.csv");
        cef.WriteEvent(sample());
        // SwitchFile moves the current rows to eventfile_00.csv and starts a new eventfile.csv
        // with its own header. Each file therefore holds the header plus one row.
        EXPECT_EQ(cef.SwitchFile(), 0);
        cef.WriteEvent(sample());
    }
    const auto first = read_lines(dir_ + "/events/eventfile_00.csv");
    ASSERT_EQ(first.size(), 2u);
    EXPECT_EQ(first[0], header);
    EXPECT_EQ(first[1].substr(0, 30), "2004-01-13,10:11:12,123,NODE1,");
    const auto second = read_lines(dir_ + "/events/eventfile.csv");
    ASSERT_EQ(second.size(), 2u);
    EXPECT_EQ(second[0], header);
}

TEST_F(CentralEventFileTest, SizeSwitchStartsWithHeader) {
    // Thirty rows of about a hundred bytes each pass 1000 bytes, so at least one size switch
    // happens. Both files must then begin with the "Date," header.
    setenv("QEV_CEF_MAX_FILE_SIZE", "1000", 1);
    {
        CentralEventFile cef;
        cef.Open();
        for (int i = 0; i < 30; ++i) cef.WriteEvent(sample());
    }
    const auto current = read_lines(dir_ + "/events/eventfile.csv");
    const auto copy = read_lines(dir_ + "/events/eventfile_00.csv");
    ASSERT_FALSE(current.empty());
    ASSERT_FALSE(copy.empty());
    EXPECT_EQ(current[0].substr(0, 5), "Date,");
    EXPECT_EQ(copy[0].substr(0, 5), "Date,");
}

}  // namespace
