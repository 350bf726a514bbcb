// Configuration store: line syntax, entry arrays, ini files, the MIB's
// configuration area and the file order of a MIB's configuration.
#include <cstring>
#include <map>
#include <thread>

#include "config_test_support.h"
#include "tests/support/fifo_guard.h"
#include "settings/config_text.h"

using config_test::ConfigFixture;

namespace {

// Reads the files into the cache, leaving out what reading prints.
int32_t read_files_quietly(ConfigCache& cache, const std::filesystem::path& dir, const char* pattern, int32_t* size) {
    // Discards what ReadFiles prints (duplicate reports, setting counts) while passing its status
    // and size through.
    testing::internal::CaptureStdout();
    const int32_t status = cache.ReadFiles(dir.string(), pattern, 0, size);
    testing::internal::GetCapturedStdout();
    return status;
}

// Input line, whether it is an assignment, and the expected name and value after config_trim.
struct LineCase {
    const char* line;
    bool assignment;
    const char* name;
    const char* value;
};

TEST(ConfigLineSyntax, ParsesAssignmentsCommentsAndOperators) {
    // "==" or ":==" wins over a plain "=" anywhere in the line, and the first one splits; an
    // optional leading "$" is dropped, a leading "!" marks a comment, and a line without any
    // operator is not an assignment.
    const LineCase cases[] = {
        {"  $  Name  :==  a   b  ", true, "Name", "a b"},
        {"A = B == C", true, "A = B", "C"},
        {"X:==1==2", true, "X", "1==2"},
        {"Y == 3 = 4", true, "Y", "3 = 4"},
        {"Z=\t", true, "Z", ""},
        {"! X = 1", false, "", ""},
        {"X", false, "", ""},
        {"", false, "", ""},
        {"$!NOT=COMMENT", true, "!NOT", "COMMENT"},
    };
    for (const LineCase& c : cases) {
        SCOPED_TRACE(c.line);
        const auto parsed = parse_config_line(c.line);
        ASSERT_EQ(parsed.has_value(), c.assignment);
        if (!c.assignment) continue;
        // The reader trims both sides; the parser keeps inner blanks.
        EXPECT_EQ(config_trim(parsed->first), c.name);
        EXPECT_EQ(config_trim(parsed->second), c.value);
    }
}

// Starts with 100 entries; At past the end grows to a multiple of a step above the index: 150 with
// step 25 gives 175, then 175 with step 43 gives 215.
TEST(ConfigEntryArray, GrowsInStepsAndKeepsSortedSearch) {
    ConfigEntryArray array;
    EXPECT_EQ(array.allocated(), 100);
    array.At(150);  // step 25: the smallest multiple above 150
    EXPECT_EQ(array.allocated(), 175);
    array.At(175);  // step 43
    EXPECT_EQ(array.allocated(), 215);

    ConfigEntryArray sorted;
    for (const char* name : {"M", "C", "X", "A"}) {
        // On a miss Search gives the index where the name belongs, so inserting there keeps the
        // array sorted.
        const ConfigSearchResult at = sorted.Search(name);
        ASSERT_FALSE(at.found);
        ConfigEntry e;
        e.name = name;
        sorted.InsertAt(at.index, e);
    }
    EXPECT_EQ(*sorted.Peek(0)->name, "A");
    EXPECT_EQ(*sorted.Peek(3)->name, "X");
    EXPECT_TRUE(sorted.Peek(4)->is_free());
    EXPECT_TRUE(sorted.Search("M").found);
    EXPECT_EQ(sorted.Search("M").index, 2);
    // A miss between names gives the next one's index ("B" before "C" at 1); past the last name it
    // gives the used count, 4.
    EXPECT_EQ(sorted.Search("B").index, 1);
    EXPECT_EQ(sorted.Search("Z").index, 4);
    sorted.RemoveAt(0);
    EXPECT_EQ(*sorted.Peek(0)->name, "C");
    // RemoveAt shifts later entries down and leaves the allocation as it was.
    EXPECT_EQ(sorted.allocated(), 100);
}

TEST(ConfigEntryArray, InsertIntoFullArrayGrowsByOneStep) {
    ConfigEntryArray array;
    // Fills every one of the 100 allocated entries, so the next insert has no room.
    for (int i = 0; i < 100; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "N%03d", i);
        array.At(i).name = name;
    }
    ConfigEntry e;
    e.name = "N000A";
    // The insert shifts everything from index 1 up by one, moving "N099" to 100, and grows the
    // array by one step of 25.
    array.InsertAt(1, e);
    EXPECT_EQ(array.allocated(), 125);
    EXPECT_EQ(*array.Peek(1)->name, "N000A");
    EXPECT_EQ(*array.Peek(100)->name, "N099");
}

// For every used count 0 to 9 and total size from max(used, 1) to 10, names "B", "D", "F" ...
// leave a gap between neighbours, and free entries read as nullptr; the result must equal the
// linear scan: the first name not below the key, found only when equal.
TEST(ConfigBinarySearch, MatchesLinearSearchOnEverySize) {
    // Names "B", "D", ... and free entries behind them, searched for every key.
    for (int used = 0; used <= 9; ++used) {
        for (int total = std::max(used, 1); total <= 10; ++total) {
            std::vector<std::string> names;
            for (int i = 0; i < used; ++i) names.push_back(std::string(1, static_cast<char>('B' + 2 * i)));
            for (char k = 'A'; k <= 'Z'; ++k) {
                const std::string key(1, k);
                const ConfigSearchResult r = config_binary_search(
                    total, [&](int32_t i) { return i < used ? names[static_cast<size_t>(i)].c_str() : nullptr; },
                    key.c_str());
                int32_t expect = 0;
                while (expect < used && names[static_cast<size_t>(expect)] < key) ++expect;
                const bool found = expect < used && names[static_cast<size_t>(expect)] == key;
                SCOPED_TRACE(std::to_string(used) + "/" + std::to_string(total) + " " + key);
                EXPECT_EQ(r.found, found);
                EXPECT_EQ(r.index, expect);
            }
        }
    }
}

class ConfigStoreTest : public ConfigFixture {};

TEST_F(ConfigStoreTest, ReadFileReplacesDuplicatesAndCountsSettings) {
    // CRLF line ends, a comment, a line without an operator, a repeat of a name in other case
    // written with "$" and ":==", and a value with a trailing blank.
    WriteFile(root_ / "a.ini", "! comment\r\nname_one = 1\r\nX\r\n$ Name_One :== 2\r\nB=b c \r\n");
    testing::internal::CaptureStdout();
    ConfigCache cache;
    cache.ReadFile((root_ / "a.ini").string());
    const std::string out = testing::internal::GetCapturedStdout();
    // Names are stored in upper case, and a repeat replaces the value and is reported.
    EXPECT_NE(out.find("Symbol 'NAME_ONE' already exists, replace with value 2\n"), std::string::npos);
    // Three assignment lines are counted, the repeat included, although only two names remain.
    EXPECT_NE(out.find("contained 3 settings\n"), std::string::npos);
    EXPECT_EQ(cache.file_count(), 2);
    EXPECT_EQ(cache.FindFile("NAME_ONE"), "2");
    EXPECT_EQ(cache.FindFile("B"), "b c");
    // Bytes of the first value only: "NAME_ONE" "1" "B" "b c", each with a NUL.
    EXPECT_EQ(cache.bytes_needed(), 9 + 2 + 2 + 4);
}

// Repeats across files are matched regardless of case ('b' then 'B'), and the later, longer values
// do not raise bytes_needed above 12.
TEST_F(ConfigStoreTest, RepeatsAcrossFilesKeepTheFirstSizeAndAreReportedInReadingOrder) {
    WriteFile(root_ / "a.ini", "b = 1\nA=1\nB=22\n");
    WriteFile(root_ / "b.ini", "C=1\n$ a = 333\nB=4444\nc=2\n");
    testing::internal::CaptureStdout();
    ConfigCache cache;
    cache.ReadFile((root_ / "a.ini").string());
    cache.ReadFile((root_ / "b.ini").string());
    const std::string out = testing::internal::GetCapturedStdout();
    const char* const reports[] = {"Symbol 'B' already exists, replace with value 22\n",
                                   "Symbol 'A' already exists, replace with value 333\n",
                                   "Symbol 'B' already exists, replace with value 4444\n",
                                   "Symbol 'C' already exists, replace with value 2\n"};
    size_t at = 0;
    for (const char* report : reports) {
        const size_t found = out.find(report, at);
        ASSERT_NE(found, std::string::npos) << report << " in order in:\n" << out;
        at = found + 1;
    }
    EXPECT_EQ(cache.file_count(), 3);
    EXPECT_EQ(cache.FindFile("A"), "333");
    EXPECT_EQ(cache.FindFile("B"), "4444");
    EXPECT_EQ(cache.FindFile("C"), "2");
    // The sizes of the first values: "A" "1", "B" "1", "C" "1", each with a NUL.
    EXPECT_EQ(cache.bytes_needed(), 3 * 4);
}

TEST_F(ConfigStoreTest, LocalStorageStaysSortedWhateverTheOrderOfSets) {
    ConfigCache cache;
    const char* const names[] = {"M", "Z", "A", "Q", "B", "Y", "A", "N"};
    // The repeated "A" replaces its value, so 8 sets leave 7 names.
    for (const char* name : names) cache.SetLocal(name, std::string("v") + name, "");
    EXPECT_EQ(cache.local_count(), 7);
    std::string listed;
    std::string name;
    int32_t index = -1;
    while (cache.FindNextLocalVariable("*", &name, nullptr, &index)) listed += name;
    EXPECT_EQ(listed, "ABMNQYZ");
    for (const char* wanted : names) EXPECT_EQ(cache.FindLocal(wanted), std::string("v") + wanted);
}

// A bad line (too long, or holding a NUL byte) is skipped and named with its
// file and line; the lines after it are read. A UTF-8 byte-order mark does
// not hide the first name.
TEST_F(ConfigStoreTest, ABadLineIsSkippedAndTheRestOfTheFileIsRead) {
    struct Case {
        const char* file;
        std::string text;
        const char* warning;  // the skipped line's warning, or none
    } cases[] = {
        {"long.ini", "A=1\n" + std::string(600, 'x') + "\nB=2\n", "line 2 of %s skipped: longer than 511 characters"},
        {"edge.ini", "A=" + std::string(509, 'y') + "\r\nB=2\n", nullptr},
        {"nul.ini", "A=1\nX=a" + std::string(1, '\0') + "b\nB=2\n", "line 2 of %s skipped: it holds a NUL byte"},
        {"bom.ini", "\xEF\xBB\xBF" "A=1\r\nB=2\n", nullptr},
        {"bomlong.ini", "\xEF\xBB\xBF" "A=" + std::string(509, 'y') + "\nB=2", nullptr},
        {"last.ini", "A=1\nB=2\n" + std::string(700, 'z'), "line 3 of %s skipped: longer than 511 characters"},
    };
    for (const Case& c : cases) {
        const std::string path = (root_ / c.file).string();
        WriteFile(root_ / c.file, c.text);
        testing::internal::CaptureStdout();
        ConfigCache cache;
        cache.ReadFile(path);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_TRUE(cache.FindFile("A")) << c.file;
        EXPECT_EQ(cache.FindFile("B"), "2") << c.file;
        // A skipped line never turns into a read error for the whole file.
        EXPECT_EQ(out.find("read error"), std::string::npos) << c.file << ": " << out;
        if (c.warning != nullptr) {
            char warning[1024];
            std::snprintf(warning, sizeof warning, c.warning, path.c_str());
            EXPECT_NE(out.find(std::string("Warning, ") + warning + "\n"), std::string::npos) << c.file << ": " << out;
        } else {
            EXPECT_EQ(out.find("skipped"), std::string::npos) << c.file << ": " << out;
        }
    }
    // The reader that looks a name up in the files skips such lines too.
    char value[512];
    // Arguments are directory, file pattern, name, value buffer and its size; 0 means the lookup
    // ran.
    ASSERT_EQ(op_find_key_in_files(root_.string().c_str(), "nul.ini", "B", value, sizeof value), 0);
    EXPECT_STREQ(value, "2");
    ASSERT_EQ(op_find_key_in_files(root_.string().c_str(), "bom.ini", "A", value, sizeof value), 0);
    EXPECT_STREQ(value, "1");
}

// A FIFO where an ini file is expected is skipped with a line naming it,
// never waited on; the files beside it are read.
TEST_F(ConfigStoreTest, FifoInPlaceOfAnIniFileIsSkipped) {
    corvane_test::FifoGuard fifo((root_ / "b.ini").string());
    ASSERT_TRUE(fifo.made());
    WriteFile(root_ / "a.ini", "A=1\n");
    ConfigCache cache;
    // The skip notice goes to stderr, not stdout.
    testing::internal::CaptureStderr();
    int32_t size = 0;
    EXPECT_EQ(cache.ReadFiles(root_.string(), "*.ini", 0, &size), 0);
    const std::string err = testing::internal::GetCapturedStderr();
    // freed() true would mean the read waited on the FIFO.
    EXPECT_FALSE(fifo.freed()) << "the read waited on the FIFO";
    EXPECT_NE(err.find("Configuration file " + (root_ / "b.ini").string() + " is not a regular file: skipped\n"),
              std::string::npos)
        << err;
    EXPECT_EQ(cache.FindFile("A"), "1");
}

TEST_F(ConfigStoreTest, QuietWhenLocalStdoutSettingIsFalse) {
    WriteFile(root_ / "q.ini", "A=1\nA=2\n");
    ConfigCache cache;
    // QEV_LOG_TO_STDOUT set to "no" in local storage silences the duplicate report; the value is
    // still replaced.
    cache.SetLocal("QEV_LOG_TO_STDOUT", "no", "");
    testing::internal::CaptureStdout();
    cache.ReadFile((root_ / "q.ini").string());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(cache.FindFile("A"), "2");
}

TEST_F(ConfigStoreTest, SizeFollowsTheCountsAndMinimumSlots) {
    struct SizeCase {
        int variables;
        int text_bytes;
        int32_t size;
    };
    // Each variable "Vnnn=..." costs name + value + 2 bytes.
    for (const SizeCase& c : {SizeCase{40, 2000, 3500}, SizeCase{100, 10000, 13060}}) {
        std::string text;
        int bytes = 0;
        for (int i = 0; i < c.variables; ++i) {
            char name[16];
            std::snprintf(name, sizeof name, "V%03d", i);
            // Each line costs exactly text_bytes / variables: 2000 / 40 gives values of 44
            // characters, 10000 / 100 gives 94.
            const int value_length = c.text_bytes / c.variables - 6;
            text += std::string(name) + "=" + std::string(static_cast<size_t>(value_length), 'v') + "\n";
            bytes += 6 + value_length;
        }
        ASSERT_EQ(bytes, c.text_bytes);
        const std::filesystem::path dir = root_ / ("size" + std::to_string(c.variables));
        WriteFile(dir / "s.ini", text);
        ConfigCache cache;
        int32_t size = 0;
        // "*.INI" matches "s.ini", so the file pattern ignores case.
        EXPECT_EQ(read_files_quietly(cache, dir, "*.INI", &size), 0);
        EXPECT_EQ(size, c.size);
    }
    ConfigCache cache;
    int32_t size = 0;
    // 40 variables give 50 slots; a minimum of 100 adds 50 slots of 48 bytes.
    std::string forty;
    for (int i = 0; i < 40; ++i) forty += "K" + std::to_string(i) + "=1\n";
    WriteFile(root_ / "m" / "m.ini", forty);
    read_files_quietly(cache, root_ / "m", "m.ini", &size);
    EXPECT_EQ(cache.slot_count(), 50);
    // 50 slots already cover 30, so nothing is added; reaching 100 adds 50 slots of 48 bytes,
    // 2400.
    EXPECT_EQ(cache.ReserveSlots(30, 40), 0);
    EXPECT_EQ(cache.ReserveSlots(100, 40), 2400);
    EXPECT_EQ(cache.slot_count(), 100);
}

TEST_F(ConfigStoreTest, CopyToMibMakesTheAreaTheStoreForEveryProcess) {
    WriteFile(root_ / "dat" / "x.ini", "B=2\nA=1\nC=three\n");
    ConfigCache creator;
    int32_t size = 0;
    ASSERT_EQ(read_files_quietly(creator, root_ / "dat", "*.ini", &size), 0);
    // The area starts zeroed, as a new MIB section does.
    std::vector<uint8_t> area(static_cast<size_t>(size), 0);  // new sections are zero-filled
    ASSERT_EQ(creator.CopyToMib(area.data(), static_cast<uint32_t>(size), false), 0);
    // After the copy the cache reads through the area: file entries are released while
    // bytes_needed keeps the size.
    EXPECT_EQ(creator.state(), 1);
    EXPECT_EQ(creator.file_count(), 0);
    EXPECT_EQ(creator.bytes_needed(), size);
    EXPECT_EQ(creator.Find("C"), "three");
    // A second copy into a filled area without the reread flag is refused with -1.
    EXPECT_EQ(creator.CopyToMib(area.data(), static_cast<uint32_t>(size), false), -1);

    ConfigCache other;  // a later process attaches to the same area
    ASSERT_EQ(other.AttachMib(area.data(), static_cast<uint32_t>(size)), 0);
    // The slot count comes from the area itself: 13 for these 3 variables.
    EXPECT_EQ(other.slot_count(), 13);
    EXPECT_EQ(other.Find("A"), "1");
    EXPECT_FALSE(other.Find("D"));
    std::string name;
    int32_t index = -1;
    // "%" matches every name; the walk runs in name order A, B, C and then reports the end.
    EXPECT_EQ(other.FindNextMibVariable("%", &name, &index), "1");
    EXPECT_EQ(name, "A");
    EXPECT_EQ(other.FindNextMibVariable("%", &name, &index), "2");
    EXPECT_EQ(other.FindNextMibVariable("%", &name, &index), "three");
    EXPECT_FALSE(other.FindNextMibVariable("%", &name, &index));
    // Slot index 13 equals the slot count, one past the last slot, so SetName refuses it with -2.
    EXPECT_EQ(ConfigSlotTable(area.data(), static_cast<uint32_t>(size)).SetName(13, "X"), -2);
}

TEST_F(ConfigStoreTest, EntriesInAnyOrderEndSortedWithTheLastValueOfADuplicate) {
    constexpr int kEntries = 3000;
    struct Case {
        const char* order;
        int (*key)(int i);
    };
    const Case cases[] = {
        {"ascending", [](int i) { return i; }},
        {"descending", [](int i) { return kEntries - 1 - i; }},
        {"scattered", [](int i) { return (i * 1237) % kEntries; }},  // 1237 is prime to 3000
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.order);
        std::string text;
        for (int i = 0; i < kEntries; ++i) {
            const int k = c.key(i);
            text += "V" + std::to_string(k) + "=" + std::to_string(k) + "\n";
        }
        text += "V7=last\n";  // a duplicate late in the file replaces the value
        WriteFile(root_ / c.order / "o.ini", text);
        ConfigCache cache;
        int32_t size = 0;
        ASSERT_EQ(read_files_quietly(cache, root_ / c.order, "o.ini", &size), 0);
        // The late repeat of V7 replaces a value and adds no entry, so the count stays 3000.
        ASSERT_EQ(cache.file_count(), kEntries);
        for (int k = 0; k < kEntries; k += 97) EXPECT_EQ(cache.FindFile("V" + std::to_string(k)), std::to_string(k));
        EXPECT_EQ(cache.FindFile("V7"), "last");
        EXPECT_FALSE(cache.FindFile("V" + std::to_string(kEntries)));
        // The area is filled in name order, so every process finds every name.
        std::vector<uint8_t> area(static_cast<size_t>(size), 0);
        ASSERT_EQ(cache.CopyToMib(area.data(), static_cast<uint32_t>(size), false), 0);
        ConfigSlotTable table(area.data(), static_cast<uint32_t>(size));
        // Strictly rising names show the area is sorted and holds each name once.
        for (int32_t i = 1; i < kEntries; ++i) ASSERT_LT(std::strcmp(table.NameAt(i - 1), table.NameAt(i)), 0) << i;
        EXPECT_EQ(cache.Find("V2999"), "2999");
        EXPECT_EQ(cache.Find("V7"), "last");
    }
}

// Names that share long prefixes, end inside one another, differ only past
// their first eight distinct bytes or in bytes above 127 still end in byte
// order, each once, with the value read last.
TEST_F(ConfigStoreTest, NamesSharingLongPrefixesSortByteWise) {
    const std::vector<std::pair<std::string, std::string>> lines = {
        {"SHARED_PREFIX_ABCDEFGH_2", "a"}, {"SHARED_PREFIX_ABCDEFGH_10", "b"}, {"SHARED_PREFIX_", "c"},
        {"SHARED_PREFIX_ABCDEFGH", "d"},   {"SHARED_PREFIX_\xC3\x89", "e"},  {"SHARED_PREFIX_ABCDEFGH_2", "f"},
        {"SHARED_PREFIX_Z", "g"},           {"SHARED_PREFIX_ABCDEFG", "h"},    {"SHARED_PREFIX_ABCDEFGH_1", "i"},
        {"SHARED_PREFIX_", "j"},
    };
    std::string text;
    for (const auto& [name, value] : lines) text += name + " = " + value + "\n";
    WriteFile(root_ / "p" / "p.ini", text);
    // std::string compares chars as unsigned bytes, so this map gives the byte order expected in
    // the area, with 0xC3 after every ASCII letter.
    std::map<std::string, std::string> expected;  // byte order, the value read last
    for (const auto& [name, value] : lines) expected[name] = value;

    ConfigCache cache;
    int32_t size = 0;
    ASSERT_EQ(read_files_quietly(cache, root_ / "p", "p.ini", &size), 0);
    // The repeated "SHARED_PREFIX_ABCDEFGH_2" and "SHARED_PREFIX_" collapse the 10 lines into 8
    // names.
    ASSERT_EQ(cache.file_count(), static_cast<int32_t>(expected.size()));
    std::vector<uint8_t> area(static_cast<size_t>(size), 0);
    ASSERT_EQ(cache.CopyToMib(area.data(), static_cast<uint32_t>(size), false), 0);
    ConfigSlotTable table(area.data(), static_cast<uint32_t>(size));
    int32_t slot = 0;
    for (const auto& [name, value] : expected) {
        ASSERT_NE(table.NameAt(slot), nullptr);
        EXPECT_EQ(table.NameAt(slot), name) << slot;
        EXPECT_EQ(table.ValueAt(slot), value) << name;
        EXPECT_EQ(cache.Find(name), value);
        ++slot;
    }
}

TEST_F(ConfigStoreTest, ARereadIntoTheAreaIsNoticedOnceByEveryProcess) {
    WriteFile(root_ / "dat" / "x.ini", "A=1\n");
    ConfigCache creator;
    int32_t size = 0;
    ASSERT_EQ(read_files_quietly(creator, root_ / "dat", "*.ini", &size), 0);
    std::vector<uint8_t> area(static_cast<size_t>(size), 0);
    ASSERT_EQ(creator.CopyToMib(area.data(), static_cast<uint32_t>(size), false), 0);
    ConfigCache other;
    ASSERT_EQ(other.AttachMib(area.data(), static_cast<uint32_t>(size)), 0);
    // A freshly attached cache sees no change.
    EXPECT_FALSE(other.AreaChangedSinceSeen());

    // A third process rereads the files into the existing area.
    WriteFile(root_ / "dat" / "x.ini", "A=2\n");
    ConfigCache rereader;
    ASSERT_EQ(read_files_quietly(rereader, root_ / "dat", "*.ini", &size), 0);
    // The reread flag (true) lets the copy refill an area that is already filled.
    ASSERT_EQ(rereader.CopyToMib(area.data(), static_cast<uint32_t>(area.size()), true), 0);
    // Every cache on the area notices the refill exactly once, the one that first filled it
    // included.
    EXPECT_TRUE(other.AreaChangedSinceSeen());
    EXPECT_FALSE(other.AreaChangedSinceSeen());
    EXPECT_TRUE(creator.AreaChangedSinceSeen());
    EXPECT_EQ(other.Find("A"), "2");
}

TEST_F(ConfigStoreTest, AreaTooSmallSkipsVariablesAndSaysSo) {
    WriteFile(root_ / "dat" / "x.ini", "A=1\nB=2\nC=3\n");
    ConfigCache cache;
    int32_t size = 0;
    read_files_quietly(cache, root_ / "dat", "*.ini", &size);
    // Room for the slots and the texts of A only ("A" "1": 4 bytes).
    const uint32_t small = 32 + 8 * 13 + 5;
    std::vector<uint8_t> area(small, 0);
    testing::internal::CaptureStderr();
    EXPECT_EQ(cache.CopyToMib(area.data(), small, false), -999055);
    const std::string err = testing::internal::GetCapturedStderr();
    // Each variable that does not fit is named on stderr, then the number skipped is noted, and
    // the copy returns -999055.
    EXPECT_NE(err.find("Out of configuration storage; skipping variable B = 2\n"), std::string::npos);
    EXPECT_NE(err.find("Note: 2 configuration variables were skipped"), std::string::npos);
    EXPECT_EQ(cache.Find("A"), "1");
    EXPECT_FALSE(cache.Find("C"));
}

TEST(ConfigSlotTable, OffsetsOutsideTheAreaAreNeverFollowed) {
    std::vector<uint8_t> area(128, 0);
    ConfigSlotTable table(area.data(), 128);
    // With 4 slots at bytes 32 to 63 the text area begins at 64; slot 0's value offset is at byte
    // 36.
    table.Init(4);
    ASSERT_EQ(table.SetName(0, "A"), 0);
    ASSERT_EQ(table.SetValue(0, "1"), 0);
    EXPECT_STREQ(table.ValueAt(0), "1");
    auto put = [&](uint32_t offset, uint32_t value) { std::memcpy(&area[offset], &value, 4); };
    put(32 + 4, 5000);  // value offset beyond the area
    EXPECT_EQ(table.ValueAt(0), nullptr);
    // Offset 40 lies in the slot array, not the text area, so it is rejected.
    put(32 + 4, 40);  // inside the slot array, not the text area
    EXPECT_EQ(table.ValueAt(0), nullptr);
    std::memset(&area[64], 'z', 64);  // text without its NUL
    put(32 + 4, 64);
    EXPECT_EQ(table.ValueAt(0), nullptr);
    put(28, 0x7fffffff);  // a slot count the area cannot hold
    // A slot count at byte 28 larger than the area is cut to what 128 bytes hold: (128 - 32) / 8 =
    // 12.
    EXPECT_EQ(table.SlotCount(), 12);
    put(20, 9999);  // write position outside the area: nothing more is stored
    // With the write position at byte 20 outside the area, nothing more can be stored.
    EXPECT_EQ(table.SetName(1, "B"), -1);
    EXPECT_FALSE(table.Search("A").found && table.ValueAt(table.Search("A").index) != nullptr);
}

TEST_F(ConfigStoreTest, LocalStorageAndItsCachedEntries) {
    ConfigCache cache;
    cache.SetLocal("SET_B", "b", "");
    // A non-empty third argument stores a tag with the value, marking the entry as cached.
    cache.SetLocal("CACHED_A", "a", "CACHED_A_NODE7");
    cache.SetLocal("SET_A", "1", "");
    cache.SetLocal("SET_A", "2", "");
    EXPECT_EQ(cache.local_count(), 3);
    std::string tag;
    EXPECT_EQ(cache.FindLocal("CACHED_A", &tag), "a");
    EXPECT_EQ(tag, "CACHED_A_NODE7");
    EXPECT_EQ(cache.FindLocal("SET_A"), "2");
    std::string name;
    int32_t index = -1;
    // The pattern selects only SET_ names, walked in name order, passing over CACHED_A.
    EXPECT_EQ(cache.FindNextLocalVariable("SET_*", &name, &tag, &index), "2");
    EXPECT_EQ(name, "SET_A");
    EXPECT_EQ(cache.FindNextLocalVariable("SET_*", &name, &tag, &index), "b");
    EXPECT_FALSE(cache.FindNextLocalVariable("SET_*", &name, &tag, &index));
    // Only entries with a tag are cleared; plain sets stay.
    cache.ClearLocalCache();
    EXPECT_EQ(cache.local_count(), 2);
    EXPECT_FALSE(cache.FindLocal("CACHED_A"));
    EXPECT_EQ(cache.FindLocal("SET_B"), "b");
}

TEST_F(ConfigStoreTest, FindKeyInFilesReadsOneVariableDirectly) {
    WriteFile(root_ / "dat" / "qev_startup.ini", "! apps\nqev_startup_appl = APP1 , APP2 \n");
    char small[256];
    // A 256-byte buffer is refused with -999013, while 512 is accepted.
    EXPECT_EQ(op_find_key_in_files((root_ / "dat").c_str(), "qev_startup.ini", "QEV_STARTUP_APPL", small, sizeof small),
              -999013);
    char buffer[512] = "junk";
    EXPECT_EQ(
        op_find_key_in_files((root_ / "dat").c_str(), "qev_startup.ini", "QEV_STARTUP_APPL", buffer, sizeof buffer), 0);
    // The name is matched regardless of case, and the value is trimmed at both ends while keeping
    // its inner blanks.
    EXPECT_STREQ(buffer, "APP1 , APP2");
    EXPECT_EQ(op_find_key_in_files((root_ / "dat").c_str(), "*.ini", "MISSING", buffer, sizeof buffer), 0);
    // A missing name still returns 0 and empties the buffer.
    EXPECT_STREQ(buffer, "");
}

// The files of a MIB's configuration, their order and the further
// directories, read from a real installation tree.
TEST_F(ConfigStoreTest, ReadsTheInstallationFilesInOrder) {
    ConfigIdentity id;
    id.application = "MYAPP";
    id.appl_instance = "A1";
    config_test::set_identity(id);
    const auto dat = root_ / "dat";
    // QEV_CONFIGFILES names further directories separated by ';'; a missing one does not stop the
    // read, and only .ini files in them count.
    WriteFile(dat / "qev_config.ini", "ORDER=qev_config\nONLY_QEV=1\nQEV_CONFIGFILES=" + (root_ / "extra").string() +
                                          ";" + (root_ / "missing").string() + "\n");
    WriteFile(dat / "corvane_private.ini", "ORDER=private\n");
    WriteFile(dat / "corvane_public.ini", "ORDER=public\nPUBLIC=1\n");
    WriteFile(dat / "myapp_config.ini", "ORDER=app\n");
    WriteFile(dat / "myapp_a1_config.ini", "ORDER=app_instance\nINSTANCE_ONLY=yes\n");
    WriteFile(dat / "other_config.ini", "OTHER=1\n");
    WriteFile(root_ / "extra" / "more.ini", "EXTRA=1\n");
    WriteFile(root_ / "extra" / "skip.txt", "SKIPPED=1\n");
    testing::internal::CaptureStdout();
    const int32_t size = op_read_config_files(0);
    const std::string out = testing::internal::GetCapturedStdout();
    ConfigCache& cache = config_cache();
    EXPECT_GT(size, 0);
    // The application-instance file is read after the files shown here, so its ORDER is the one
    // kept.
    EXPECT_EQ(cache.FindFile("ORDER"), "app_instance");
    EXPECT_EQ(cache.FindFile("ONLY_QEV"), "1");
    EXPECT_EQ(cache.FindFile("PUBLIC"), "1");
    EXPECT_EQ(cache.FindFile("EXTRA"), "1");
    // Another application's config file is not read.
    EXPECT_FALSE(cache.FindFile("OTHER"));
    EXPECT_FALSE(cache.FindFile("SKIPPED"));
    EXPECT_NE(out.find("Symbol 'ORDER' already exists, replace with value public"), std::string::npos);

    // The new MIB gets its area; a reread refills the same area.
    std::vector<uint8_t> area(static_cast<size_t>(size), 0);
    ASSERT_EQ(cache.CopyToMib(area.data(), static_cast<uint32_t>(size), false), 0);
    EXPECT_EQ(cache.Find("INSTANCE_ONLY"), "yes");
    WriteFile(dat / "myapp_a1_config.ini", "ORDER=reread\n");
    ConfigHooks hooks = config_hooks();
    // The hook captures nothing and reaches the area through this static pointer.
    static std::vector<uint8_t>* s_area = &area;
    hooks.mib_info = [](int32_t index, ConfigMibInfo& out) {
        out.exists = true;
        out.application = "MYAPP";
        out.appl_instance = "A1";
        out.area = s_area->data();
        out.area_size = static_cast<uint32_t>(s_area->size());
        // Only MIB 0 is reported as existing.
        return index == 0;
    };
    config_set_hooks(hooks);
    testing::internal::CaptureStdout();
    // With a MIB and its area present the reread refills the area and returns 0 instead of a size.
    EXPECT_EQ(op_read_config_files(0), 0);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(cache.Find("ORDER"), "reread");
    // INSTANCE_ONLY vanished from the file, so the refill drops it.
    EXPECT_FALSE(cache.Find("INSTANCE_ONLY"));
}

TEST_F(ConfigStoreTest, StartupFileForTheFrameworkApplication) {
    ConfigIdentity id;
    id.application = "QEV";
    config_test::set_identity(id);
    WriteFile(root_ / "dat" / "qev_startup.ini", "QEV_STARTUP_APPL=MYAPP\n");
    WriteFile(root_ / "dat" / "qev_config.ini", "A=1\n");
    SetEnv("QEV_CONFIG_MIN", "100");
    testing::internal::CaptureStdout();
    const int32_t size = op_read_config_files(0);
    testing::internal::GetCapturedStdout();
    // 2 variables: text bytes 27 + 1000, 12 slots, then 88 slots of 48 bytes.
    EXPECT_EQ(size, (27 + 1000) + 12 * 8 + 100 + 88 * 48);
    EXPECT_EQ(config_cache().FindFile("QEV_STARTUP_APPL"), "MYAPP");
    EXPECT_EQ(config_cache().slot_count(), 100);
}

TEST_F(ConfigStoreTest, LongInstallationRootStillReadsItsFiles) {
    const std::filesystem::path deep = root_ / std::string(120, 'r');
    WriteFile(deep / "dat" / "qev_config.ini", "DEEP=1\n");
    SetEnv("QEV_ROOT", deep.string());
    // The root is longer than 63 characters.
    ASSERT_GT(deep.string().size(), 63u);
    testing::internal::CaptureStdout();
    EXPECT_GT(op_read_config_files(0), 0);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(config_cache().FindFile("DEEP"), "1");
}

TEST_F(ConfigStoreTest, MissingRootReadsNothing) {
    unsetenv("QEV_ROOT");
    // Without QEV_ROOT nothing is read and -999011 is returned.
    EXPECT_EQ(op_read_config_files(0), -999011);
}

}  // namespace

namespace {

TEST_F(ConfigStoreTest, DetachingTheAreaKeepsLocalStorage) {
    WriteFile(root_ / "dat" / "x.ini", "A=1\n");
    ConfigCache cache;
    int32_t size = 0;
    read_files_quietly(cache, root_ / "dat", "*.ini", &size);
    std::vector<uint8_t> area(static_cast<size_t>(size), 0);
    cache.CopyToMib(area.data(), static_cast<uint32_t>(size), false);
    cache.SetLocal("SET_BY_PROCESS", "kept", "");
    // Detaching drops the area values and returns the state to 0, while the local sets remain.
    cache.DetachMib();
    EXPECT_FALSE(cache.Find("A"));
    EXPECT_EQ(cache.state(), 0);
    EXPECT_EQ(cache.FindLocal("SET_BY_PROCESS"), "kept");
}

}  // namespace
