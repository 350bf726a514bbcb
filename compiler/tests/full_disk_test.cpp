// The compilers on a full disk: a run whose outputs cannot be written whole
// fails, names the file and the system's reason, and leaves the output
// directory as it was before the run.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "compiler/tests/compiler_run.h"
#include "tests/support/small_tmpfs.h"
#include "tests/support/temp_installation.h"

namespace fs = std::filesystem;

namespace {

using corvane_test::read_file;

// The files of a directory and their contents.
std::map<std::string, std::string> files_of(const std::string& dir) {
    std::map<std::string, std::string> files;
    for (const auto& e : fs::directory_iterator(dir)) files[e.path().filename().string()] = read_file(e.path().string());
    return files;
}

std::string many_messages(int count) {
    std::string text = "APPLICATION: Shop\nSUBSYSTEM: DB 5000\n";
    for (int i = 0; i < count; ++i)
        text += "CODE: M" + std::to_string(i) + "\nSEVERITY: I\nMESSAGE: Message number " + std::to_string(i) +
                "\nEXPLANATION: None.\nACTION: None.\n";
    return text;
}

TEST(CompilerFullDisk, FailedWritesFailTheRunAndLeaveEarlierOutputsAsTheyWere) {
    const std::string testdata = CORVANE_TESTDATA_DIR;
    const struct {
        const char* what;
        const char* program;
        std::vector<std::string> args;  // the output directory follows
        const char* input;
        std::string input_text;
        bool earlier_run;      // a run with room first, then the disk is filled
        const char* failing;   // the output named in the error
    } kCases[] = {
        {"messages larger than the disk", "qev", {"-m", "big.mmf"}, "big.mmf", many_messages(3000), false, "big.mdf"},
        {"parameters on a full disk", "qev", {"-p", "shop.pmf"}, "shop.pmf", read_file(testdata + "/shop.pmf"), true,
         "shop.c"},
        {"OVO templates on a full disk", "qev_ito", {"-m", "ito_db.mmf"}, "ito_db.mmf",
         read_file(testdata + "/ito_db.mmf"), true, "ito_db.dat"},
        {"DSI files on a full disk", "qev_ito", {"-p", "ito_disk.pmf"}, "ito_disk.pmf",
         read_file(testdata + "/ito_disk.pmf"), true, "ito_disk.spec"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        corvane_test::SmallTmpfs disk(64 * 1024);
        CORVANE_SKIP_WITHOUT_TMPFS(disk);
        corvane_test::TempDir dir;
        dir.write(c.input, c.input_text);
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"-od", disk.path()});
        const std::string record = dir.path(".record");
        // The import tool stand-in records every upload.
        const auto prepare = [&] {
            setenv("PATH", CORVANE_STANDIN_DIR, 1);
            setenv("CORVANE_STANDIN_RECORD", record.c_str(), 1);
            setenv("QEV_LINE_WIDTH", "10000", 1);  // one diagnostic per line
        };
        if (c.earlier_run) {
            const corvane_test::CompilerResult first = corvane_test::run_compiler(c.program, dir, args, prepare);
            ASSERT_EQ(first.exit_code, 0) << first.err;
            ASSERT_TRUE(disk.fill());
            fs::remove(record);
        }
        const std::map<std::string, std::string> before = files_of(disk.path());
        const corvane_test::CompilerResult r = corvane_test::run_compiler(c.program, dir, args, prepare);
        EXPECT_NE(r.exit_code, 0) << r.err;
        // The error names the file and the system's reason.
        const std::string reason = "', reason: Error code " + std::to_string(ENOSPC) + ", No space left on device";
        EXPECT_NE(r.err.find("'" + disk.path() + "/" + c.failing + reason), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("Could not complete task!"), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("Task successfully completed!"), std::string::npos) << r.err;
        const std::map<std::string, std::string> after = files_of(disk.path());
        std::vector<std::string> names_before, names_after;
        for (const auto& [name, text] : before) names_before.push_back(name);
        for (const auto& [name, text] : after) names_after.push_back(name);
        EXPECT_EQ(names_after, names_before);
        for (const auto& [name, text] : before)
            EXPECT_TRUE(after.count(name) == 0 || after.at(name) == text) << name << " was changed";
        EXPECT_FALSE(fs::exists(record)) << read_file(record);
    }
}

}  // namespace
