// Opening and telling regular files: what stands at a path that is not a
// regular file (FIFO, directory, device) is refused at once, never waited on.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "platform/file_io.h"
#include "tests/support/fifo_guard.h"
#include "tests/support/temp_installation.h"

namespace {

// Symlinks are followed, so a link to a regular file is taken as regular; a FIFO, sub.mmf and the
// device /dev/null are refused with kNotRegularFile, and a missing path gives -ENOENT.
TEST(RegularFile, OnlyRegularFilesAreTakenAndNothingBlocks) {
    corvane_test::TempDir dir({"sub.mmf"});
    const std::string file = dir.write("a.mmf", "SUBSYSTEM: A 1\n");
    ASSERT_EQ(::symlink(file.c_str(), dir.path("link.mmf").c_str()), 0);
    corvane_test::FifoGuard fifo(dir.path("z.mmf"));
    ASSERT_TRUE(fifo.made());
    const struct {
        std::string path;
        bool regular;
        int open_error;
    } cases[] = {
        {file, true, 0},
        {dir.path("link.mmf"), true, 0},
        {dir.path("z.mmf"), false, platform::kNotRegularFile},
        {dir.path("sub.mmf"), false, platform::kNotRegularFile},
        {"/dev/null", false, platform::kNotRegularFile},
        {dir.path("missing.mmf"), false, -ENOENT},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(platform::is_regular_file(c.path), c.regular) << c.path;
        int error = 0;
        std::FILE* f = platform::fopen_regular_for_reading(c.path, &error);
        // A FILE is returned only for regular files, and each one opened is closed at once.
        EXPECT_EQ(f != nullptr, c.regular) << c.path;
        if (f) std::fclose(f);
        // The error is checked only for refused paths; for regular files no error value is
        // expected.
        if (!c.regular) {
            EXPECT_EQ(error, c.open_error) << c.path;
        }
    }
    EXPECT_FALSE(fifo.freed());  // nobody waited on the FIFO
}

TEST(RegularFile, ReadsAWholeRegularFileWithinItsBound) {
    corvane_test::TempDir dir({"sub"});
    corvane_test::FifoGuard fifo(dir.path("fifo"));
    // The content is 8 bytes with a NUL inside, so the read must keep its length rather than stop
    // at the NUL.
    const std::string file = dir.write("a", std::string("one\0two\n", 8));
    std::string text = "stale";
    // The bound is inclusive: an 8-byte file fits a bound of 8.
    EXPECT_EQ(platform::read_regular_file(file, text, 8), 0);
    EXPECT_EQ(text, std::string("one\0two\n", 8));
    // One byte over the bound gives -EFBIG and clears the text rather than keeping a partial read.
    EXPECT_EQ(platform::read_regular_file(file, text, 7), -EFBIG);
    EXPECT_EQ(text, "");
    EXPECT_EQ(platform::read_regular_file(dir.path("fifo"), text, 100), platform::kNotRegularFile);
    EXPECT_EQ(platform::read_regular_file(dir.path("sub"), text, 100), platform::kNotRegularFile);
    EXPECT_EQ(platform::read_regular_file(dir.path("none"), text, 100), -ENOENT);
    EXPECT_FALSE(fifo.freed());
}

}  // namespace
