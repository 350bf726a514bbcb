// The diagnostic reporter: forms, wrapping, modes and the small helpers.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "qev_settings.h"
#include "report.h"

namespace {

// Runs report_msg with standard error captured and returns exactly what it wrote, so each test
// compares the whole output, trailing blank and newline included.
std::string reported(const std::string& text, int severity, int line) {
    ::testing::internal::CaptureStderr();
    report_msg(text, severity, line);
    return ::testing::internal::GetCapturedStderr();
}

class ReportTest : public ::testing::Test {
  protected:
    // Restores default settings and clears the current file and line; TearDown repeats it so IDE
    // mode, quiet or silent flags or a file name set by one test never reach the next.
    void SetUp() override {
        qev_reset_settings();
        set_current_file(nullptr);
        set_current_line(0);
    }
    void TearDown() override { SetUp(); }
};

// A line number above 0 adds "[line N]", while 0 and -1 add nothing; an unlisted severity such as
// 7 still prints, with the word "dummy", and inner double blanks are kept as given.
TEST_F(ReportTest, PlainFormWithAndWithoutLine) {
    EXPECT_EQ(reported("No messages found in file 'a.mmf'!", 2, -1),
              "qev: warning: No messages found in file 'a.mmf'! \n");
    EXPECT_EQ(reported("Bad", 3, 12), "qev: error  : Bad [line 12] \n");
    EXPECT_EQ(reported("Bad", 3, 0), "qev: error  : Bad \n");
    EXPECT_EQ(reported("x", 7, -1), "qev: dummy: x \n");
    EXPECT_EQ(reported("two  blanks", 1, -1), "qev: info   : two  blanks \n");
}

TEST_F(ReportTest, IdeFormOnlyForWarningsAndAboveInAFile) {
    set_ide_mode();
    set_current_file("a.mmf");
    set_current_line(12);
    const std::string long_text(200, 'y');
    EXPECT_EQ(reported("Bad " + long_text, 3, 5), "a.mmf(12): error  : Bad " + long_text + " \n");
    EXPECT_EQ(reported("Note", 1, 5), "qev: info   : Note [line 5] \n");
    set_current_file(nullptr);
    EXPECT_EQ(reported("Bad", 3, 5), "qev: error  : Bad [line 5] \n");
}

// Forty words force several lines; each continuation line must start with exactly 14 blanks, the
// width of "qev: info   : ", then a non-blank, and every line must end in a blank and stay within
// 80 characters.
TEST_F(ReportTest, LongTextWrapsAtBlanksWithIndent) {
    std::string text;
    for (int i = 0; i < 40; ++i) text += "word" + std::to_string(i) + " ";
    text += "end";
    const std::string out = reported(text, 1, -1);
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t pos; (pos = out.find('\n', start)) != std::string::npos; start = pos + 1)
        lines.push_back(out.substr(start, pos - start));
    ASSERT_GT(lines.size(), 2u);
    EXPECT_EQ(lines[0].rfind("qev: info   : word0 ", 0), 0u);
    for (size_t i = 1; i < lines.size(); ++i) {
        EXPECT_EQ(lines[i].substr(0, 14), std::string(14, ' '));
        EXPECT_NE(lines[i][14], ' ');
    }
    for (const std::string& l : lines) {
        EXPECT_LE(l.size(), 80u) << l;
        EXPECT_EQ(l.back(), ' ');
    }
    // Every word survives, in order.
    std::string joined;
    // Dropping the 14-blank indent from continuation lines and gluing them back must give the
    // unwrapped message, so wrapping only breaks at blanks and loses nothing.
    for (size_t i = 0; i < lines.size(); ++i) joined += i ? lines[i].substr(14) : lines[i];
    EXPECT_EQ(joined, "qev: info   : " + text + " ");
}

// Quiet suppresses even severity 4; silent drops severities 1 and 2 but keeps 3 and 4.
TEST_F(ReportTest, QuietAndSilentModes) {
    qev_settings().quiet = true;
    EXPECT_EQ(reported("x", 4, -1), "");
    qev_settings().quiet = false;
    qev_settings().silent = true;
    EXPECT_EQ(reported("x", 1, -1), "");
    EXPECT_EQ(reported("x", 2, -1), "");
    EXPECT_EQ(reported("x", 3, -1), "qev: error  : x \n");
    EXPECT_EQ(reported("x", 4, -1), "qev: failure: x \n");
}

// A value of 5, a non-number, an empty value or an unset variable all give 79, "120" is taken, and
// " 42x" gives its leading number 42; the Java width is set to 100 on each pass to show it is read
// on its own.
TEST_F(ReportTest, WidthVariables) {
    const struct {
        const char* value;
        int width;
    } cases[] = {{"5", 79}, {"abc", 79}, {"", 79}, {"120", 120}, {" 42x", 42}, {nullptr, 79}};
    for (const auto& c : cases) {
        if (c.value)
            setenv("QEV_LINE_WIDTH", c.value, 1);
        else
            unsetenv("QEV_LINE_WIDTH");
        setenv("QEV_JAVA_DESCR_WIDTH", "100", 1);
        read_width_variables();
        EXPECT_EQ(qev_settings().line_width, c.width) << (c.value ? c.value : "unset");
        EXPECT_EQ(qev_settings().java_descr_width, 100);
    }
    unsetenv("QEV_LINE_WIDTH");
    unsetenv("QEV_JAVA_DESCR_WIDTH");
}

TEST_F(ReportTest, SmallHelpers) {
    std::string dir = "out";
    // A '/' is appended only when the text does not already end in '/' or '\\'.
    add_trailing_backslash(dir);
    EXPECT_EQ(dir, "out/");
    add_trailing_backslash(dir);
    EXPECT_EQ(dir, "out/");
    std::string win = "out\\";
    add_trailing_backslash(win);
    EXPECT_EQ(win, "out\\");
    EXPECT_EQ(normalize_path("a\\b/c"), "a/b/c");

    // The failed fopen leaves errno at 2, which get_errno_text formats as the code followed by the
    // system's text.
    EXPECT_EQ(std::fopen("/nonexistent-dir-qev/x", "r"), nullptr);
    EXPECT_EQ(std::string(get_errno_text()), "Error code 2, No such file or directory");

    EXPECT_STREQ(severity_word(1), "info   ");
    EXPECT_STREQ(severity_word(3), "error  ");
    // Two calls with the same time must give the same text from the fifth character on.
    EXPECT_STREQ(get_date_time(0) + 4, std::string(get_date_time(0)).substr(4).c_str());
    EXPECT_EQ(std::string(get_date_time(86400 * 365)).size(), 19u);
}

}  // namespace
