/*
 * Tests that list_directory gives entry names sorted, hidden ones included but without the dot
 * entries, and that it clears the caller's vector on success and on each failure.
 */
#include "platform/directory.h"

#include "tests/support/temp_installation.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

namespace {

TEST(Directory, ListsEntriesSortedWithoutDotEntries) {
    corvane_test::TempDir dir({"sub", ".hidden_dir"});
    dir.write("b.txt", "");
    dir.write("A.txt", "");
    dir.write("a.txt", "");
    std::vector<std::string> names{"stale"};
    ASSERT_EQ(platform::list_directory(dir.root(), names), 0);
    // Byte order puts the dot name and capitals first: '.' before 'A' before 'a'.
    EXPECT_EQ(names, (std::vector<std::string>{".hidden_dir", "A.txt", "a.txt", "b.txt", "sub"}));

    ASSERT_EQ(platform::list_directory(dir.path("sub"), names), 0);
    EXPECT_TRUE(names.empty());
}

TEST(Directory, FailuresLeaveNoNames) {
    corvane_test::TempDir dir;
    const std::string file = dir.write("file", "x");
    struct Case {
        std::string path;
        int expected;
    };
    // An empty path fails as a missing one does, with -ENOENT.
    for (const Case& c : {Case{dir.path("missing"), -ENOENT}, Case{file, -ENOTDIR}, Case{"", -ENOENT}}) {
        std::vector<std::string> names{"stale"};
        EXPECT_EQ(platform::list_directory(c.path, names), c.expected) << c.path;
        EXPECT_TRUE(names.empty()) << c.path;
    }
}

}  // namespace
