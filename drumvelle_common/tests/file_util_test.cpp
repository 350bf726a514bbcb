/*
 * Tests for the file helpers. oal_fopen is checked for its mode letters and close-on-exec
 * handling. The line readers are checked for dropping overlong lines. The directory searches take
 * a list of directories separated by ';' or ',' and a case-insensitive pattern with '*' and '%'.
 * TextFileReader collects the non-comment lines of one or more files. Each test gets its own
 * temporary directory through TempDirTest, and utimensat fixes file times so that time-ordered
 * searches give the same order on every run.
 */
#include "drumvelle_common/file_util.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "drumvelle_common/str_util.h"
#include "drumvelle_common/text_file_reader.h"
#include "tests/support/test_support.h"

namespace fs = std::filesystem;

namespace {

// A temporary directory of its own for each test, removed afterwards.
class TempDirTest : public ::testing::Test {
  protected:
    // Writes under the temporary root, creating subdirectories such as "a" in "a/x.ini", and
    // returns the full path.
    std::string Write(const std::string& relative, const std::string& content) { return tmp_.write(relative, content); }
    // Sets the modification time to a fixed second.
    void Touch(const std::string& path, time_t seconds) {
        // The first entry is the access time and the second the modification time. Both are set to
        // the same whole second.
        timespec times[2] = {{seconds, 0}, {seconds, 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    }
    std::string Dir(const std::string& relative) { return (root_ / relative).string(); }
    corvane_test::TempDir tmp_;
    fs::path root_ = tmp_.root();
};

using FileUtilTest = TempDirTest;
using TextFileReaderTest = TempDirTest;

TEST_F(FileUtilTest, FopenModesAndInheritance) {
    std::string path = Dir("f.txt");
    FILE* w = oal_fopen(path.c_str(), "wt", 0);
    ASSERT_NE(w, nullptr);
    // A third argument of 0 makes the descriptor close-on-exec, while 1 leaves it inheritable, as
    // the "ac" open checks.
    EXPECT_TRUE(fcntl(fileno(w), F_GETFD) & FD_CLOEXEC);
    std::fputs("hello\n", w);
    std::fclose(w);

    FILE* a = oal_fopen(path.c_str(), "ac", 1);
    ASSERT_NE(a, nullptr);
    EXPECT_FALSE(fcntl(fileno(a), F_GETFD) & FD_CLOEXEC);
    std::fputs("more\n", a);
    std::fclose(a);

    FILE* r = oal_fopen(path.c_str(), "r+b", 0);
    ASSERT_NE(r, nullptr);
    char line[32];
    ASSERT_NE(oal_fgets(line, sizeof line, r), nullptr);
    EXPECT_STREQ(line, "hello\n");
    ASSERT_NE(oal_fgets(line, sizeof line, r), nullptr);
    EXPECT_STREQ(line, "more\n");
    // At end of file oal_fgets returns null, and keeps doing so on repeated calls.
    EXPECT_EQ(oal_fgets(line, sizeof line, r), nullptr);
    EXPECT_EQ(oal_fgets(line, sizeof line, r), nullptr);  // stays at its end
    std::fclose(r);

    EXPECT_EQ(oal_fopen(Dir("missing/x").c_str(), "r", 0), nullptr);
    // An unknown first mode letter, an empty mode or a null path all fail with null.
    EXPECT_EQ(oal_fopen(path.c_str(), "x", 0), nullptr);
    EXPECT_EQ(oal_fopen(path.c_str(), "", 0), nullptr);
    EXPECT_EQ(oal_fopen(nullptr, "r", 0), nullptr);
    // The first unknown character ends the mode: "rx" opens for reading.
    FILE* rx = oal_fopen(path.c_str(), "rx", 0);
    ASSERT_NE(rx, nullptr);
    std::fclose(rx);
}

TEST_F(FileUtilTest, ReadLine) {
    struct Case {
        const char* name;
        std::string input;
        int size;
        std::vector<std::pair<int, std::string>> reads;  // result, buffer
    } cases[] = {
        {"long line dropped", "abcdefghijklm\nxy\n", 10, {{14, ""}, {3, "xy"}, {0, ""}}},
        {"fits exactly", "123456789\n", 10, {{10, "123456789"}, {0, ""}}},
        {"one too many", "1234567890\n", 10, {{11, ""}, {0, ""}}},
        {"last line without LF", "ab\ncd", 10, {{3, "ab"}, {3, "cd"}, {0, ""}}},
        {"empty lines", "\n\n", 10, {{1, ""}, {1, ""}, {0, ""}}},
        {"CR before LF stripped", "ab\r\nc\rd\r\n", 10, {{3, "ab"}, {4, "c\rd"}, {0, ""}}},
        {"end while dropping", "abcdefghijklm", 10, {{0, ""}}},
        {"nothing", "", 10, {{0, ""}}},
    };
    for (const Case& c : cases) {
        std::string path = Write("in.txt", c.input);
        FILE* in = std::fopen(path.c_str(), "r");
        ASSERT_NE(in, nullptr);
        for (const auto& [result, text] : c.reads) {
            // The buffer has size + 1 bytes of '#', so any write beyond size bytes would change
            // the last one.
            std::vector<char> buf(static_cast<size_t>(c.size) + 1, '#');
            // The result is the line's length without its CR LF, plus one, so an empty line gives
            // 1 and only end of file gives 0. A line that does not fit in size - 1 characters is
            // consumed but left empty. For example, "1234567890" with size 10 returns 11 and an
            // empty buffer, while "123456789" fits and returns 10.
            EXPECT_EQ(read_line_from(in, buf.data(), c.size), result) << c.name;
            EXPECT_EQ(std::string(buf.data()), text) << c.name;
            EXPECT_EQ(buf[static_cast<size_t>(c.size)], '#') << c.name;
        }
        std::fclose(in);
    }
}

TEST_F(FileUtilTest, ReadLineFromStandardInput) {
    std::string path = Write("stdin.txt", "first\nsecond");
    // Standard input is swapped for the file with dup2 and restored at the end. clearerr drops any
    // end-of-file state on stdin from before and after the swap.
    int saved = dup(0);
    int fd = open(path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(dup2(fd, 0), 0);
    close(fd);
    clearerr(stdin);
    char buf[16];
    // oal_read_line reads stdin with the same counts, so "first" gives 6 and the unterminated
    // "second" gives 7.
    EXPECT_EQ(oal_read_line(buf, sizeof buf), 6);
    EXPECT_STREQ(buf, "first");
    EXPECT_EQ(oal_read_line(buf, sizeof buf), 7);
    EXPECT_STREQ(buf, "second");
    EXPECT_EQ(oal_read_line(buf, sizeof buf), 0);
    dup2(saved, 0);
    close(saved);
    clearerr(stdin);
}

TEST_F(FileUtilTest, CopyCut) {
    char buf[8];
    std::memset(buf, '#', sizeof buf);
    // At most size - 1 characters are copied and then terminated, so a size of 0 writes nothing at
    // all.
    str_copy_cut(buf, "abcdefghij", 5);
    EXPECT_STREQ(buf, "abcd");
    str_copy_cut(buf, "ab", 5);
    EXPECT_STREQ(buf, "ab");
    buf[0] = 'z';
    str_copy_cut(buf, "ab", 0);
    EXPECT_EQ(buf[0], 'z');
}

// Callback for oal_find_files. The argument is the vector passed through the search call.
void collect(const char* path, void* argument) { static_cast<std::vector<std::string>*>(argument)->push_back(path); }

TEST_F(FileUtilTest, FindFilesInDirectoryListOrder) {
    Write("a/x.ini", "");
    Write("a/y.INI", "");
    Write("a/z.txt", "");
    Write("b/b.ini", "");
    Write("c/c.ini", "");
    Write("c/sub.ini/keep", "");  // a matching directory counts too
    std::string a = Dir("a"), b = Dir("b"), c = Dir("c");
    std::vector<std::string> found;
    // The list mixes ';' and ',' with a trailing '/', an empty piece and a missing directory. The
    // search still returns 0 and reports matches directory by directory in list order.
    std::string list = a + ";" + b + "/," + c + ";;" + Dir("missing");
    EXPECT_EQ(oal_find_files(list.c_str(), "*.INI", collect, &found), 0);
    EXPECT_EQ(found,
              (std::vector<std::string>{a + "/x.ini", a + "/y.INI", b + "/b.ini", c + "/c.ini", c + "/sub.ini"}));

    struct Case {
        const char* pattern;
        size_t count;
    } cases[] = {{"*", 3}, {"%.INI", 2}, {"x.ini", 1}, {"*.t%t", 1}, {"q*", 0}, {"", 0}};
    for (const Case& k : cases) {
        found.clear();
        oal_find_files(a.c_str(), k.pattern, collect, &found);
        EXPECT_EQ(found.size(), k.count) << k.pattern;
    }

    // Directories written with '\' and blanks around the pieces still work.
    std::string old_style = " " + a + "\\ , " + b;
    for (char& ch : old_style) {
        if (ch == '/') ch = '\\';
    }
    found.clear();
    oal_find_files(old_style.c_str(), "*.ini", collect, &found);
    // The two .ini files in a plus the one in b.
    EXPECT_EQ(found.size(), 3u);
}

// A lambda must not capture to convert to a plain function pointer, so it reaches the vector
// through this global. The global is reset right after use.
std::vector<std::string>* g_simple_found = nullptr;

TEST_F(FileUtilTest, FindFilesSimple) {
    Write("d/one.log", "");
    Write("d/two.log", "");
    std::vector<std::string> found;
    g_simple_found = &found;
    EXPECT_EQ(
        oal_find_files_simple(Dir("d").c_str(), "*.log", [](const char* path) { g_simple_found->push_back(path); }), 0);
    g_simple_found = nullptr;
    EXPECT_EQ(found, (std::vector<std::string>{Dir("d") + "/one.log", Dir("d") + "/two.log"}));
}

TEST_F(FileUtilTest, FindFilesByTime) {
    // The matching files, newest first, are new.log (3000), other.log (2500), mid.log (2000) and
    // old.log (1000). skip.txt is newer but does not match the pattern.
    Touch(Write("logs/old.log", ""), 1000);
    Touch(Write("logs/new.log", ""), 3000);
    Touch(Write("logs/mid.log", ""), 2000);
    Touch(Write("other/other.log", ""), 2500);
    Touch(Write("logs/skip.txt", ""), 9000);
    std::string list = Dir("logs") + "," + Dir("other");
    struct Case {
        int position;
        int result;
        std::string path;
    } cases[] = {
        {0, 0, Dir("logs/new.log")},
        {-1, 0, Dir("other/other.log")},
        {-2, 0, Dir("logs/mid.log")},
        {-3, 0, Dir("logs/old.log")},
        {-4, -1, ""},
        {1, -1, ""},
    };
    // Position 0 is the newest match across all listed directories, -1 the next older, and so on.
    // -4 lies past the four matches and 1 is positive, and both return -1.
    for (const Case& c : cases) {
        char buf[512] = "";
        EXPECT_EQ(oal_find_files_by_time(list.c_str(), "*.LOG", c.position, buf, sizeof buf), c.result) << c.position;
        if (c.result == 0) {
            EXPECT_EQ(std::string(buf), c.path) << c.position;
        }
    }
    // The path is cut to size - 2 characters.
    char small[6];
    EXPECT_EQ(oal_find_files_by_time(list.c_str(), "*.log", 0, small, sizeof small), 0);
    EXPECT_EQ(std::string(small), Dir("logs/new.log").substr(0, 4));
    char none[4] = "abc";
    // A directory with no entries, here one that does not exist, gives -1.
    EXPECT_EQ(oal_find_files_by_time(Dir("empty").c_str(), "*", 0, none, sizeof none), -1);
}

TEST_F(FileUtilTest, FindFilesByTimeIsReentrant) {
    for (int i = 0; i < 20; ++i) {
        Touch(Write("r/f" + std::to_string(i) + ".log", ""), 1000 + i);
    }
    std::string dir = Dir("r");
    std::vector<std::thread> threads;
    std::vector<int> failures(4, 0);
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < 50; ++round) {
                char buf[512];
                // File i has time 1000 + i, so position -k must return f(19 - k). For t = 1 and
                // round 3, the position is -8 and the expected file is f11.log.
                int position = -((t * 5 + round) % 20);
                if (oal_find_files_by_time(dir.c_str(), "*.log", position, buf, sizeof buf) != 0 ||
                    std::string(buf) != dir + "/f" + std::to_string(19 + position) + ".log") {
                    ++failures[static_cast<size_t>(t)];
                }
            }
        });
    }
    for (auto& th : threads) th.join();
    // Each wrong or failed result is counted per thread, so interference between concurrent calls
    // shows as a nonzero count.
    EXPECT_EQ(failures, (std::vector<int>{0, 0, 0, 0}));
}

TEST_F(TextFileReaderTest, SkipsEmptyAndCommentLines) {
    std::string path = Write("t.txt", "!a\n\nb\n#c\nd\n");
    // The argument lists the characters that start a comment line.
    TextFileReader reader("!#");
    reader.Read(path.c_str());
    EXPECT_STREQ(reader.NextLine().CStr(), "b");
    EXPECT_STREQ(reader.NextLine().CStr(), "d");
    OpString empty = reader.NextLine();
    EXPECT_EQ(empty.Length(), 0u);
    // After the last line, NextLine returns an empty string whose text pointer is still non-null.
    EXPECT_NE(empty.Text(), nullptr);
}

TEST_F(TextFileReaderTest, Cases) {
    std::string line511(511, 'x');
    std::string line512(512, 'y');
    struct Case {
        const char* name;
        const char* comments;
        std::string content;
        std::vector<std::string> lines;
        std::vector<size_t> skipped = {};
    } cases[] = {
        {"CR LF lines", "#", "a\r\n\r\n#x\r\nb c\r\n", {"a", "b c"}},
        {"last line without LF", "", "a\nb", {"a", "b"}},
        {"blank line is not empty", "", " \n", {" "}},
        {"no comment characters", nullptr, "#a\n", {"#a"}},
        {"longest line", "", line511 + "\r\nz\n", {line511, "z"}},
        {"too long ends the reading", "", "a\n" + line512 + "\nz\n", {"a"}},
        {"too long last line", "", "a\n" + line512, {"a"}},
        {"empty file", "", "", {}},
        {"a NUL byte skips its line only", "", std::string("a\nb\0c\n\nd\n\0\ne", 12), {"a", "d", "e"}, {2, 5}},
        {"a NUL byte in the last line", "", std::string("a\nb\0", 4), {"a"}, {2}},
    };
    for (const Case& c : cases) {
        std::string path = Write("c.txt", c.content);
        // A null comment set means no character starts a comment, so "#a" is kept.
        TextFileReader reader(c.comments);
        reader.Read(path.c_str());
        std::vector<std::string> got;
        // The loop stops at the first empty result. This is sound because the reader drops empty
        // lines, while a line holding only a blank is kept.
        for (OpString l = reader.NextLine(); l.Length() > 0; l = reader.NextLine()) got.push_back(l.CStr());
        EXPECT_EQ(got, c.lines) << c.name;
        EXPECT_EQ(reader.SkippedLines(), c.skipped) << c.name;
    }
}

TEST_F(TextFileReaderTest, ReadsAppendAndMissingFilesReadNothing) {
    std::string one = Write("1.txt", "a\n");
    std::string two = Write("2.txt", "b\n");
    TextFileReader reader("");
    // Each Read appends its file's lines, while missing, empty and null paths add nothing, so
    // lines from 1.txt and 2.txt come out in order.
    reader.Read(one.c_str());
    reader.Read(Dir("missing.txt").c_str());
    reader.Read("");
    reader.Read(nullptr);
    reader.Read(two.c_str());
    EXPECT_STREQ(reader.NextLine().CStr(), "a");
    EXPECT_STREQ(reader.NextLine().CStr(), "b");
    EXPECT_STREQ(reader.NextLine().CStr(), "");
}

TEST_F(TextFileReaderTest, ResultCodes) {
    std::string file = Write("r.txt", "a\n");
    struct Case {
        std::string path;
        int32_t expected;
    } cases[] = {
        {file, TextFileReader::kRead},
        {Dir("missing.txt"), TextFileReader::kNoSuchFile},
        {"", TextFileReader::kEmptyPath},
        {file + "/x", TextFileReader::kCannotOpen},  // a file taken as a directory
    };
    // The codes separate a missing file, an empty path, and a path that exists in part but cannot
    // be opened, such as one below a regular file.
    for (const Case& c : cases) {
        TextFileReader reader("");
        EXPECT_EQ(reader.Read(c.path.c_str()), c.expected) << c.path;
    }
    TextFileReader reader("");
    EXPECT_EQ(reader.Read(nullptr), TextFileReader::kEmptyPath);
}

}  // namespace
