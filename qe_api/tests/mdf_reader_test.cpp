/*
 * Exercises the MDF reader, whose files have a header line "count,min,max,subsystem" followed by
 * one "symbol,code,text" line per definition. MdfFile::ReadHeader is called first and reads the
 * header; each ReadDefinition then returns the next definition, and each returns 0 or -1. Problems
 * are reported as lines that MibLogCapture collects as a severity letter, a blank and the text.
 * list_mdf_files gathers MDF files from a list of directories. mib::load_message_definitions loads
 * a whole directory and skips bad lines with a warning instead of stopping.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "mib/mdf_reader.h"
#include "mib/mib_definitions.h"
#include "mib_log_capture.h"
#include "tests/support/test_support.h"

namespace {

// log_ collects the reader's report lines for each test, and tmp_ is a fresh directory that Write
// fills, returning the full path of each file.
class MdfReader : public ::testing::Test {
  protected:
    std::string Write(const std::string& name, const std::string& text) { return tmp_.write(name, text); }
    const std::vector<std::string>& lines() const { return log_.lines(); }
    MibLogCapture log_;
    corvane_test::TempDir tmp_;
    std::string dir_ = tmp_.root();
};

}  // namespace

// The text is everything after the second comma, so the comma inside it stays. After the two
// definitions the header counted, the next read returns -1.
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

// A file with CRLF line ends yields the subsystem name and texts without a trailing carriage
// return.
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
        // A file with only a comment and a blank line has no header, so the read returns -1 with
        // an E line.
        MdfFile f(Write("c.mdf", "! only\n\n"));
        EXPECT_EQ(f.ReadHeader(&count, &min, &max, &sub), -1);
        EXPECT_EQ(lines().back(), "E Erroneous MDF file, invalid header");
    }
    {
        // A header without a subsystem is accepted with a W line that quotes it; the subsystem
        // stays empty and all three definitions are still read.
        MdfFile f(Write("n.mdf", "3,100,200\nA_B,1,one\nA_C,3,three\nA_D,5,five\n"));
        ASSERT_EQ(f.ReadHeader(&count, &min, &max, &sub), 0);
        EXPECT_EQ(lines().back(), "W Erroneous MDF file, invalid or missing subsystem in header; <3,100,200>");
        EXPECT_TRUE(sub.IsEmpty());
        for (int i = 0; i < 3; ++i) EXPECT_EQ(f.ReadDefinition(&d), 0);
    }
    {
        // The subsystem name is cut to four characters and the symbol to 30. "NOCOMMA,1" has no
        // text field, so that read returns -1 with an E line.
        MdfFile f(Write("s.mdf", "2,1,9,LONGNAME\n" + std::string(40, 'S') + ",1,text\nNOCOMMA,1\n"));
        ASSERT_EQ(f.ReadHeader(&count, &min, &max, &sub), 0);
        EXPECT_EQ(sub.Name(), "LONG");
        ASSERT_EQ(f.ReadDefinition(&d), 0);
        EXPECT_EQ(d.Symbol(), std::string(30, 'S'));
        EXPECT_EQ(f.ReadDefinition(&d), -1);
        EXPECT_EQ(lines().back(), "E Erroneous MDF file, Invaliv message definition");
    }
    {
        // Opening a missing file fails in ReadHeader, and a ReadDefinition after it reports that
        // no file is open.
        MdfFile f(dir_ + "/missing.mdf");
        EXPECT_EQ(f.ReadHeader(&count, &min, &max, &sub), -1);
        EXPECT_EQ(lines().back(), "E Error opening file " + dir_ + "/missing.mdf");
        EXPECT_EQ(f.ReadDefinition(&d), -1);
        EXPECT_EQ(lines().back(), "E Attempt to read whithout opening the file");
    }
}

// The entries are separated by ';' or ','. A directory that does not exist is skipped, and the
// call still returns 0. The extension matches in any case, so d.txt is left out. Directories keep
// their list order, and names within one are in byte order, which puts Win.MDF before abc.mdf.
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

// The escapes the definition compiler writes (a backslash before a quote or
// a backslash) are undone; any other backslash stays as written.
TEST_F(MdfReader, CompilerEscapesAreUndone) {
    const struct {
        const char* stored;
        const char* text;
    } cases[] = {
        {R"(Connection to \"%s\" lost)", R"(Connection to "%s" lost)"},
        {R"(C:\\tmp)", R"(C:\tmp)"},
        {R"(Disk full on \"%s\" at C:\\data {it's} \\tnow)", R"(Disk full on "%s" at C:\data {it's} \tnow)"},
        {R"(a\nb and \x)", R"(a\nb and \x)"},
        {R"(ends in \)", R"(ends in \)"},
    };
    // The header count equals the number of cases, so every stored line is read as a definition.
    std::string file = std::to_string(std::size(cases)) + ",1,9,ESC\n";
    for (const auto& c : cases) file += std::string("ESC_X,1,") + c.stored + "\n";
    MdfFile f(Write("esc.mdf", file));
    int32_t count = 0, min = 0, max = 0;
    CMibSubsystem sub;
    ASSERT_EQ(f.ReadHeader(&count, &min, &max, &sub), 0);
    for (const auto& c : cases) {
        CMibMessageDefinition d;
        ASSERT_EQ(f.ReadDefinition(&d), 0);
        EXPECT_EQ(d.Text(), c.text);
    }
}

// A count that is negative or beyond 32 bits is refused with a line that
// shows the header, instead of reading nothing (or a wrapped count) quietly.
TEST_F(MdfReader, BadCountsAreRefusedWithALine) {
    // The headers are a negative count, 4294967298 (2^32 + 2, which wraps to 2 and would fit the
    // two lines), a count beyond 64 bits and a non-numeric one. Each must return -1.
    for (const char* header :
         {"-5,100,199,BAD", "4294967298,100,199,BAD", "99999999999999999999,100,199,BAD", "abc,100,199,BAD"}) {
        SCOPED_TRACE(header);
        MdfFile f(Write("bad.mdf", std::string(header) + "\nBAD_A,101,one\nBAD_B,102,two\n"));
        int32_t count = 0, min = 0, max = 0;
        CMibSubsystem sub;
        EXPECT_EQ(f.ReadHeader(&count, &min, &max, &sub), -1);
        EXPECT_EQ(lines().back(),
                  std::string("E Erroneous MDF file, invalid number of mds in header; <") + header + ">");
    }
}

// A line over 1023 characters is skipped whole with a warning: its tail is
// never read as a definition, and the definitions after it are all read. A
// comment that long is skipped without a word.
TEST_F(MdfReader, OverLongLineIsSkippedWhole) {
    // The tail looks like a valid definition; it would load if the reader went on in the middle of
    // the long line.
    const std::string tail = "TAIL_BOGUS,999,bogus definition";
    const std::string long_line = "LNG_LONG,102," + std::string(1100, 'x') + "," + tail;
    const std::string long_comment = "! " + std::string(1100, 'c') + "," + tail;
    Write("long.mdf", "3,100,199,LNG\n" + long_comment + "\nLNG_A,101,one\n" + long_line + "\nLNG_C,103,three\n");
    mib::LoadedDefinitions loaded;
    mib::load_message_definitions(dir_.c_str(), &loaded);
    std::vector<std::string> symbols;
    for (const CMibMessageDefinition& d : loaded.definitions) symbols.push_back(d.Symbol());
    EXPECT_EQ(symbols, (std::vector<std::string>{"LNG_A", "LNG_C"}));
    // Only the long definition line is reported, so exactly one warning is expected; the long
    // comment adds none.
    size_t warnings = 0;
    for (const std::string& line : lines())
        if (line.rfind("W Erroneous MDF file, line longer than 1023 characters skipped in " + dir_ + "/long.mdf", 0) ==
            0)
            ++warnings;
    EXPECT_EQ(warnings, 1u);
}

// A NUL character in a definition line loses that line alone, with a line
// that names the NUL: the definition after it and the rest of the file are
// read.
TEST_F(MdfReader, LineWithNulIsSkippedAlone) {
    // The NUL sits in the middle of the line; the warning shows the text up to the NUL followed by
    // "...".
    const std::string nul_line = std::string("NUL_B,102,two") + '\0' + "more";
    Write("nul.mdf", "4,100,199,NUL\nNUL_A,101,one\n" + nul_line + "\nNUL_C,103,three\nNUL_D,104,four\n");
    mib::LoadedDefinitions loaded;
    mib::load_message_definitions(dir_.c_str(), &loaded);
    std::vector<std::string> symbols;
    for (const CMibMessageDefinition& d : loaded.definitions) symbols.push_back(d.Symbol());
    EXPECT_EQ(symbols, (std::vector<std::string>{"NUL_A", "NUL_C", "NUL_D"}));
    std::vector<std::string> bad;
    // Only W and E lines are kept, so the check proves that the NUL line is the one problem
    // reported.
    for (const std::string& line : lines())
        if (line.rfind("W ", 0) == 0 || line.rfind("E ", 0) == 0) bad.push_back(line);
    EXPECT_EQ(bad, (std::vector<std::string>{"W Erroneous MDF file, line with a NUL character skipped in " + dir_ +
                                             "/nul.mdf; <NUL_B,102,two...>"}));
}
