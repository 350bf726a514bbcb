/*
 * Tests for FilePath, which stores a directory and a file name and joins them with '/'.
 * SetDirectory trims blanks and control characters, turns '\' into '/' and drops one trailing
 * separator. FullPath leaves the name relative when no directory is set.
 */
#include "drumvelle_common/file_path.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace {

TEST(FilePathTest, DirectoryIsTrimmedAndJoined) {
    struct Case {
        const char* directory;
        const char* stored;
    } cases[] = {
        {"  /dir/  ", "/dir"},
        {"/dir", "/dir"},
        {"\t/dir/ \r\n", "/dir"},
        {"/dir/ /", "/dir/"},         // one separator only, then trimmed again
        {"  C:\\dir\\  ", "C:/dir"},  // old configuration files use '\'
        {"rel\\sub", "rel/sub"},
        {"/", "/"},
        {"", ""},
        {nullptr, ""},
    };
    // Each case uses a fresh object, so no earlier directory affects what is stored.
    for (const Case& c : cases) {
        FilePath p;
        EXPECT_EQ(p.SetDirectory(c.directory), 0);
        EXPECT_STREQ(p.Directory().CStr(), c.stored) << (c.directory ? c.directory : "null");
    }
}

TEST(FilePathTest, SubdirectoriesAndFullPath) {
    FilePath p;
    EXPECT_STREQ(p.Directory().CStr(), "");
    EXPECT_STREQ(p.FullPath().CStr(), "");
    p.SetDirectory("  /var/dir/  ");
    // AddSubdirectory appends the name after a single '/'.
    EXPECT_EQ(p.AddSubdirectory("sub"), 0);
    EXPECT_STREQ(p.Directory().CStr(), "/var/dir/sub");
    p.SetFileName("a.log");
    EXPECT_STREQ(p.FullPath().CStr(), "/var/dir/sub/a.log");

    // The root keeps its own slash and no second one is added, giving "/a.log" rather than
    // "//a.log".
    p.SetDirectory("/");
    EXPECT_STREQ(p.FullPath().CStr(), "/a.log");
    p.AddSubdirectory("etc");
    EXPECT_STREQ(p.FullPath().CStr(), "/etc/a.log");

    // Without a directory the file name stays relative.
    FilePath r;
    r.SetFileName("x.ini");
    EXPECT_STREQ(r.FullPath().CStr(), "x.ini");
    // Without a directory, the subdirectory starts a relative one, and its '\' is converted too.
    r.AddSubdirectory("conf\\old");
    EXPECT_STREQ(r.FullPath().CStr(), "conf/old/x.ini");
}

TEST(FilePathTest, CurrentDirectory) {
    FilePath p;
    EXPECT_EQ(p.SetToCurrentDirectory(), 0);
    EXPECT_EQ(std::string(p.Directory().CStr()), std::filesystem::current_path().string());
}

TEST(FilePathTest, TrimRemovesSetAtBothEnds) {
    OpString s("xxaxbxx");
    // Any character of the set is removed from both ends, while those in the middle stay.
    FilePath::Trim(s, "x");
    EXPECT_STREQ(s.CStr(), "axb");
}

}  // namespace
