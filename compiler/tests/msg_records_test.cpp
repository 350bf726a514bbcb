// Message records, list and tree; base table and numbering; keyword matching.
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <vector>

#include "msg_reader.h"
#include "msg_state.h"
#include "msg_writers.h"
#include "tests/support/test_support.h"
#include "qe_km_evt.h"
#include "qe_sub_info.h"
#include "qev_settings.h"

namespace {

// Builds a record with only facility, code, number and the quoted text "t" filled in; the walk
// output below shows that text as t.
qe_km_evt rec(const std::string& fac, const std::string& code, int number) {
    return qe_km_evt(fac, "", code, "", "\"t\"", "", "", "", 1, number);
}

// The tree's records in walk order, each written as its MDF line.
std::string walk_text(qe_tree& tree) {
    // The stream writes to a temporary file; the inner scope closes the ofstream and flushes it
    // before the file is read.
    corvane_test::TempDir dir;
    const std::string path = dir.path("walk.txt");
    {
        std::ofstream out(path);
        // Mode 1 makes each record print as its MDF line; the mode is set on the class, not on
        // this tree.
        qe_km_evt::set_output_mode(1);
        tree.set_stream(&out);
        // The walk is reset before writing so that its state from an earlier walk does not affect
        // this one.
        tree.reset_walk();
        tree.write_subtree(tree.root());
    }
    return corvane_test::read_file(path);
}

TEST(MessageTree, InOrderByFacilityThenCodeAndStableForEquals) {
    qe_tree tree;
    tree.insert(tree.root(), nullptr, rec("NET_", "B", 1));
    tree.insert(tree.root(), nullptr, rec("DB_", "A", 2));
    tree.insert(tree.root(), nullptr, rec("NET_", "A", 3));
    tree.insert(tree.root(), nullptr, rec("DB_", "A", 4));
    tree.insert(tree.root(), nullptr, rec("DB2_", "A", 5));
    tree.insert(tree.root(), nullptr, rec("DBA_", "A", 6));
    EXPECT_EQ(tree.count(), 6);

    // Facilities compare by byte: '2' (0x32) < 'A' (0x41) < '_' (0x5F), so DB2_ precedes DBA_
    // precedes DB_; the two DB_A records keep their insertion order, 2 then 4.
    EXPECT_EQ(walk_text(tree), "DB2_A, 5, t\nDBA_A, 6, t\nDB_A, 2, t\nDB_A, 4, t\nNET_A, 3, t\nNET_B, 1, t\n");
}

TEST(MessageTree, DegenerateTreeWalksInOrder) {
    // Records that arrive sorted (descending here) make a list-shaped tree.
    qe_tree tree;
    // Codes run from 13000 down to 10001; all have five digits, so their string order matches
    // their numeric order.
    for (int i = 3000; i > 0; --i) tree.insert(tree.root(), nullptr, rec("F_", std::to_string(10000 + i), i));
    EXPECT_EQ(tree.count(), 3000);
    std::istringstream in(walk_text(tree));
    std::string line;
    int expected = 1;
    while (std::getline(in, line)) {
        EXPECT_EQ(line, "F_" + std::to_string(10000 + expected) + ", " + std::to_string(expected) + ", t");
        ++expected;
    }
    // 3000 lines were read in ascending order when the counter has reached 3001.
    EXPECT_EQ(expected, 3001);
}

TEST(MessageList, ReadingOrderResetAndCursor) {
    Event_List list;
    // Insert appends, so the walk returns records in insertion order.
    list.Insert(rec("DB_", "A", 1));
    list.Insert(rec("DB_", "B", 3));
    list.Insert(rec("DB_", "C", 5));
    list.SetName("DB");
    std::string codes;
    for (list.First(); list.IsValid(); list.Next()) codes += list.Current().get_code().CStr();
    EXPECT_EQ(codes, "ABC");
    EXPECT_FALSE(list.IsValid());
    // After the walk passes the end, the cursor rests on the head sentinel, whose record number is
    // -1.
    EXPECT_EQ(list.Current().number, -1);  // the head's record

    // Only facility and code are compared, so a key with number 0 finds the record numbered 3 and
    // moves the cursor there.
    EXPECT_EQ(list.Find(rec("DB_", "B", 0)), 1);
    EXPECT_EQ(list.Current().number, 3);
    // FindBefore puts the cursor on the record before the match, which is number 1.
    EXPECT_EQ(list.FindBefore(rec("DB_", "B", 0)), 1);
    EXPECT_EQ(list.Current().number, 1);
    // A failed Find returns 0 and leaves the cursor where it was.
    EXPECT_EQ(list.Find(rec("DB_", "Z", 0)), 0);
    EXPECT_EQ(list.Current().number, 1);

    list.Reset();
    EXPECT_EQ(list.Count(), 0);
    EXPECT_EQ(list.GetName().Length(), 0u);
    list.First();
    EXPECT_FALSE(list.IsValid());
    // On an empty list, Last lands on the head sentinel, which counts as valid, while First does
    // not.
    list.Last();
    EXPECT_TRUE(list.IsValid());
    EXPECT_EQ(list.Current().number, -1);
}

TEST(MessageRecord, CopyLeavesWalkFlagAndStripsOnePairOfQuotes) {
    qe_km_evt a = rec("DB_", "A", 7);
    a.last_in_walk = true;
    qe_km_evt b(a);
    // The copy constructor does not carry last_in_walk over, so a copied record never ends a walk
    // early.
    EXPECT_FALSE(b.last_in_walk);
    EXPECT_EQ(b.number, 7);
    // Only one outer pair of quotes is removed; the escaped inner quotes stay, and a lone quote or
    // an empty string comes back unchanged.
    EXPECT_EQ(strip_enclosing_quotes("\"say \\\"hi\\\"\""), "say \\\"hi\\\"");
    EXPECT_EQ(strip_enclosing_quotes(""), "");
    EXPECT_EQ(strip_enclosing_quotes("\""), "\"");
}

class BaseTableTest : public ::testing::Test {
  protected:
    // Settings, compiler state and the environment variable are all reset, so each test starts
    // with an empty base table.
    void SetUp() override {
        qev_reset_settings();
        qev_settings().line_width = 10000;  // one diagnostic per line
        reset_msg_state();
        unsetenv("QEV_MSG_BASE_NUMBERS");
    }
    void TearDown() override { unsetenv("QEV_MSG_BASE_NUMBERS"); }
};

TEST_F(BaseTableTest, LoadBaseNumbersTable) {
    const struct {
        const char* text;
        bool ok;
        const char* message;
    } cases[] = {
        {"DB:5000;NET:7000", true, ""},
        {"\" a:1 \"", true, ""},
        {"A:100;", false, "Invalid subsystem message base number specification - empty subsystem specification!"},
        {":100", false, "Invalid subsystem message base number specification - empty subsystem specification!"},
        {"DB:", false, "Invalid message base number for subsystem DB"},
        {"DB:50x0", false, "Message base for subsystem DB, must only contain numerical values, now specified as 50x0"},
        {"A: 100", false, "must only contain numerical values, now specified as  100"},
        {"DB:99999999999", false, "Message base for subsystem DB, must be > 0"},
        {"DB:0", true, ""},
    };
    for (const auto& c : cases) {
        ::testing::internal::CaptureStderr();
        const bool ok = load_base_numbers(c.text);
        const std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(ok, c.ok) << c.text;
        // For the successful cases the message is empty, and find of "" always returns 0, so only
        // ok is really checked there.
        EXPECT_NE(err.find(c.message), std::string::npos) << c.text << ": " << err;
    }
    ASSERT_TRUE(load_base_numbers("DB:5000;NET:7000"));
    EXPECT_EQ(find_sub_base("DB"), 5000);
    EXPECT_EQ(find_sub_base("NET"), 7000);
    // Lookup is case-sensitive: NET is in the table but net is not.
    EXPECT_EQ(find_sub_index("net"), -1);
    ASSERT_TRUE(load_base_numbers("a:1"));
    EXPECT_EQ(find_sub_base("A"), 1);
}

TEST_F(BaseTableTest, EnvironmentAndFileBases) {
    setenv("QEV_MSG_BASE_NUMBERS", "DB:5000", 1);
    ::testing::internal::CaptureStderr();
    // An empty text makes the loader take the bases from the environment variable.
    ASSERT_TRUE(load_base_numbers(""));
    // DB already has 5000 from the environment, so 6000 only raises a warning and 5000 stays.
    EXPECT_TRUE(check_base_number(" 6000", "DB", "db.mmf", 1));
    // A new subsystem takes its base from the file; the text after 300 is ignored.
    EXPECT_TRUE(check_base_number(" 300 x", "NEW", "new.mmf", 1));
    // An empty base is accepted but enters nothing: OTHER still has no base (-1).
    EXPECT_TRUE(check_base_number("", "OTHER", "o.mmf", 1));
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Using message base numbers specified in environment variable "
                       "QEV_MSG_BASE_NUMBERS"),
              std::string::npos);
    EXPECT_EQ(msg_state().warnings, 1);
    EXPECT_NE(err.find("The message base 6000 for subsystem DB, specified in file: 'db.mmf', "
                       "differs from earlier base number definitions! Will use the previous "
                       "value 5000 as message base for this subsystem!"),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("Using the message base 300 for subsystem NEW as specified in file: "
                       "'new.mmf'!"),
              std::string::npos);
    EXPECT_EQ(find_sub_base("DB"), 5000);
    EXPECT_EQ(find_sub_base("NEW"), 300);
    EXPECT_EQ(find_sub_base("OTHER"), -1);
    unsetenv("QEV_MSG_BASE_NUMBERS");
    // Without the variable, an empty text still leaves one entry, found under the empty name with
    // base 0.
    ASSERT_TRUE(load_base_numbers(""));
    EXPECT_EQ(sub_table().size(), 1u);
    EXPECT_EQ(find_sub_base(""), 0);
}

TEST_F(BaseTableTest, NumbersKeepTheParityRule) {
    ASSERT_TRUE(load_base_numbers("DB:5000;F:1000"));
    qe_sub_info& db = sub_table()[0];
    // Severity 1 takes the next positive odd number, 2 the next negative odd, 3 the next negative
    // even: 5001, 5003, then -5005, -5006, 5007.
    const int plain[][2] = {{1, 5001}, {1, 5003}, {2, -5005}, {3, -5006}, {1, 5007}};
    for (const auto& p : plain) EXPECT_EQ(get_msg_number(0, db.plain_counter, 0, 5000, p[0], "db.mmf", 1), p[1]);
    qe_sub_info& f = sub_table()[1];
    const int fac[][2] = {{3, -1200}, {1, 1201}, {2, -1203}, {3, -1204}};
    // Offset 200 on base 1000 starts at 1200: severity 3 takes -1200, 1 takes 1201, 2 skips to
    // -1203, and 3 takes -1204.
    for (const auto& p : fac) EXPECT_EQ(get_msg_number(200, f.facility_counter, 1, 1000, p[0], "f.mmf", 1), p[1]);
    // The per-severity counts go to the subsystem picked by the index argument, 1 here: two
    // errors, one info, one warning.
    EXPECT_EQ(f.error_count, 2);
    EXPECT_EQ(f.info_count, 1);
    EXPECT_EQ(f.warning_count, 1);
    int32_t counter = 0;
    // 5000 + 99999 = 104999, which is already odd, so severity 1 takes it unchanged.
    EXPECT_EQ(get_msg_number(99999, counter, 0, 5000, 1, "db.mmf", 1), 104999);
}

TEST_F(BaseTableTest, NumberOutOfRangeEndsTheProgram) {
    ASSERT_TRUE(load_base_numbers("DB:5000;BIG:2147483000"));
    EXPECT_EXIT(
        {
            int32_t counter = 0;
            get_msg_number(100000, counter, 0, 5000, 1, "db.mmf", 7);
        },
        ::testing::ExitedWithCode(1), "Message number 105001 out of range for subsystem \\[file 'db.mmf', line 7\\]");
    // 64-bit arithmetic: no wrap to a small number near the top of the range.
    EXPECT_EXIT(
        {
            int32_t counter = 0;
            get_msg_number(1000, counter, 1, 2147483000, 1, "big.mmf", 2);
        },
        ::testing::ExitedWithCode(1), "Message number 2147484001 out of range");
}

TEST(Keywords, MatchingTable) {
    const struct {
        const char* line;
        int id;
    } cases[] = {
        {"code: ABC", kKwCode},
        {" CODE: ABC", -1},
        {"CODES: ABC", kKwCode},
        {"FAC: X 1", -1},
        {"MESSAGES: x", kKwMessage},
        {"AC: x", kKwApplication},
        {"X:", -1},
        {"SUBSYSTEM: DB", kKwSubsystem},
        {"Module: m", kKwModule},
        {"FACILITY:", kKwFacility},
        {"SEVERITY:E", kKwSeverity},
        {"GUID: {x}", kKwGuid},
        {"", -1},
        {"! comment: x", -1},
        {"EXPLANATION:", kKwExplanation},
        {"ACTION:x", kKwAction},
        {"SYNOPSIS:", kKwSynopsis},
        {"DESCRIPTION: d", kKwDescription},
    };
    // Keywords match only at column 0, in any case, and a longer word such as CODES or MESSAGES
    // still matches, as does the short AC; FAC and a comment line do not.
    for (const auto& c : cases) EXPECT_EQ(match_keyword(c.line), c.id) << c.line;
}

TEST(Identifiers, CAndJavaNames) {
    EXPECT_TRUE(is_identifier("DB_START"));
    EXPECT_TRUE(is_identifier("_x1"));
    EXPECT_FALSE(is_identifier("1DB"));
    EXPECT_FALSE(is_identifier("DB-X"));
    EXPECT_FALSE(is_identifier(""));
}

}  // namespace

namespace {

// The members of the string class the compiler relies on, in its own build.
TEST(CompilerStrings, FillLowerReplaceAndStreamOutput) {
    // A count of zero or below gives an empty string.
    for (int n : {0, -3}) {
        std::ostringstream os;
        os << OpString('x', n);
        EXPECT_EQ(os.str(), "");
    }
    OpString xs('x', 3);
    EXPECT_STREQ(xs.CStr(), "xxx");
    EXPECT_EQ(xs.Length(), 3u);
    OpString f("MyFile.PMF");
    f.ToLower();
    EXPECT_STREQ(f.CStr(), "myfile.pmf");
    const struct {
        const char *text, *pattern, *replacement, *result;
    } cases[] = {{"a%GROUP%b", "%GROUP%", "x%GROUP%y", "ax%GROUP%yb"},
                 {"aaa", "aa", "b", "ba"},
                 {"no placeholder", "%FILENAME%", "f", "no placeholder"},
                 {"%FILENAME%", "%FILENAME%", "f.c", "f.c"},
                 {"a%X%b%X%", "%X%", "", "ab"}};
    for (const auto& c : cases) {
        OpString s(c.text);
        s.ReplaceAll(c.pattern, c.replacement);
        std::ostringstream os;
        os << s;
        EXPECT_EQ(os.str(), c.result) << c.text;
    }
}

TEST(MessageRtf, RowsSortedByFacilityThenCodeAndNumbersOnlyWhenAsked) {
    MessageSet set;
    set.subsystem = "DB";
    set.messages = {rec("NET_", "B", 1), rec("DB_", "A", 2), rec("NET_", "A", 3), rec("DB_", "A", 4)};
    for (const bool numbers : {false, true}) {
        std::ostringstream os;
        // Each run writes to a fresh stream, once with numbers and once without.
        write_message_rtf(os, set, MessageRtfOptions{"DB", numbers});
        const std::string rtf = os.str();
        // Alarm codes in document order; equal keys keep their reading order.
        std::vector<std::string> codes;
        // The loop collects each code that follows the Alarm Code cell prefix; +5 skips "2057 " to
        // reach the code, which ends at the next \cell.
        for (size_t at = rtf.find("Alarm Code: }{\\lang2057 "); at != std::string::npos;
             at = rtf.find("Alarm Code: }{\\lang2057 ", at + 1)) {
            const size_t begin = rtf.find("2057 ", at) + 5;
            codes.push_back(rtf.substr(begin, rtf.find("\\cell", begin) - begin));
        }
        EXPECT_EQ(codes, (std::vector<std::string>{"DB_A", "DB_A", "NET_A", "NET_B"}));
        const size_t first_number = rtf.find("Number: \\cell 2");
        // The Number row for message 2 exists only when numbers are requested.
        EXPECT_EQ(first_number != std::string::npos, numbers);
        if (numbers) {
            EXPECT_LT(first_number, rtf.find("Number: \\cell 4"));
        }
        EXPECT_NE(rtf.find("DB MESSAGES"), std::string::npos);
        // Unlike the file written by the compiler, which ends in "}}\n", this stream output ends
        // in a single brace and a newline.
        EXPECT_EQ(rtf.substr(rtf.size() - 2), "}\n");
    }
}

}  // namespace
