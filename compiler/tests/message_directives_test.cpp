// A MESSAGE text with printf directives: the runtime prints a definition's
// text as written and hands it no argument, so qev tells the author, once
// per file, and keeps the text as it stands.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "compiler/tests/compiler_run.h"
#include "tests/support/temp_installation.h"
#include "tests/support/test_support.h"

namespace {

using corvane_test::CompilerResult;
using corvane_test::count_of;

std::string message(const std::string& code, const std::string& text) {
    return "CODE: " + code + "\nSEVERITY: I\nMESSAGE: " + text + "\nEXPLANATION: e\nACTION: a\n";
}

TEST(MessageDirectivesTest, WarnedOncePerFileAndKeptAsWritten) {
    setenv("QEV_LINE_WIDTH", "10000", 1);  // one diagnostic per line
    corvane_test::TempDir dir;
    dir.write("a.mmf", "SUBSYSTEM: AA 5000\n" + message("PLAIN", "Nothing to fill") +
                           message("ONE", "Order %d of %s") + message("TWO", "Rate 100%"));
    dir.write("b.mmf", "SUBSYSTEM: BB 6000\n" + message("QUIET", "No directive here"));
    dir.write("c.mmf", "SUBSYSTEM: CC 7000\n" + message("LOUD", "Took %s"));
    const CompilerResult r = corvane_test::run_compiler("qev", dir, {"-m", "a.mmf,b.mmf,c.mmf"});
    unsetenv("QEV_LINE_WIDTH");
    EXPECT_EQ(r.exit_code, 0) << r.err;
    const std::string warning = "they are printed as written: only the caller's format takes arguments";
    EXPECT_EQ(count_of(r.err, warning), 2u) << r.err;
    EXPECT_NE(r.err.find("warning: A MESSAGE text holds '%' directives (first: AA_ONE); " + warning + " [line 9]"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("(first: CC_LOUD)"), std::string::npos) << r.err;
    EXPECT_NE(corvane_test::read_file(dir.path("a.mdf")).find("Order %d of %s"), std::string::npos);
}

}  // namespace
