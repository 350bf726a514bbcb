// Line editor of the command tool: plain lines, editing keys, word
// operations, the kill buffer, history, key bindings from configuration, and
// the raw terminal mode driven through a pseudo-terminal.
#include "tool/command_line_editor.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "config_test_support.h"
#include "tests/support/pseudo_terminal.h"

namespace {

struct EditorRun {
    std::vector<std::string> lines;
    std::string out;
    std::string bell;
};

std::string read_all(FILE* f) {
    std::string text;
    std::rewind(f);
    char chunk[512];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) text.append(chunk, n);
    return text;
}

// Feeds the keys through a pipe into one editor and collects every line it
// returns until the input ends.
EditorRun run_editor(const std::string& keys, int size = 257) {
    EditorRun run;
    int fds[2];
    if (pipe(fds) != 0) return run;
    const ssize_t written = write(fds[1], keys.data(), keys.size());
    EXPECT_EQ(written, static_cast<ssize_t>(keys.size()));
    close(fds[1]);
    FILE* in = fdopen(fds[0], "r");
    FILE* out = std::tmpfile();
    FILE* bell = std::tmpfile();
    {
        CommandLineEditor editor(in, out, bell);
        std::vector<char> buffer(static_cast<size_t>(size));
        editor.Init(buffer.data(), size, true);
        while (editor.ReadLine() != 0) run.lines.push_back(buffer.data());
    }
    run.out = read_all(out);
    run.bell = read_all(bell);
    std::fclose(in);
    std::fclose(out);
    std::fclose(bell);
    return run;
}

const std::string kLeft = "\x1b[D";
const std::string kRight = "\x1b[C";
const std::string kUp = "\x1b[A";
const std::string kDown = "\x1b[B";
const std::string kHome = "\x1b[H";
const std::string kEnd = "\x1b[F";
const std::string kDelete = "\x1b[3~";

class EditorTest : public config_test::ConfigFixture {
  protected:
    void SetUp() override {
        ConfigFixture::SetUp();
        SetEnv("QEV_CMD_EDITING", "YES");
    }
};

TEST_F(EditorTest, PlainLinesWhenEditingIsOff) {
    SetEnv("QEV_CMD_EDITING", "NO");
    const EditorRun run = run_editor("show version\n" + std::string(300, 'x') + "\nlast\n");
    ASSERT_EQ(run.lines.size(), 3u);
    EXPECT_EQ(run.lines[0], "show version");
    EXPECT_EQ(run.lines[1], "");
    EXPECT_EQ(run.lines[2], "last");
    EXPECT_EQ(run.out, "Command line too long, ignoring.\n");
}

TEST_F(EditorTest, EditingNotAllowedReadsPlainLines) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    ASSERT_EQ(write(fds[1],
                    "a\x01"
                    "b\n",
                    4),
              4);
    close(fds[1]);
    FILE* in = fdopen(fds[0], "r");
    char buffer[257];
    CommandLineEditor editor(in, stdout, stderr);
    editor.Init(buffer, sizeof buffer, false);
    EXPECT_FALSE(editor.editing());
    EXPECT_EQ(editor.ReadLine(), 4);
    EXPECT_STREQ(buffer,
                 "a\x01"
                 "b");
    std::fclose(in);
}

TEST_F(EditorTest, EditingKeys) {
    const struct {
        std::string keys;
        std::string line;
    } cases[] = {
        {"abc\x01X\x05Y\r", "XabcY"},                   // Ctrl-A, Ctrl-E
        {"abc" + kLeft + kLeft + "Z\r", "aZbc"},        // arrows
        {"abc" + kHome + "1" + kEnd + "2\r", "1abc2"},  // Home, End
        {"abc" + kHome + kDelete + "\r", "bc"},         // Delete
        {"abc\x02\x02\x06Q\r", "abQc"},                 // Ctrl-B, Ctrl-F
        {"abc\x7f\x7f"
         "d\r",
         "ad"},                                          // terminal erase key
        {"abc\x08\r", "ab"},                             // backspace
        {"abc\x01\x04\r", "bc"},                         // Ctrl-D
        {"abcdef\x01\x06\x06\x0b\r", "ab"},              // Ctrl-K
        {"abcdef\x01\x06\x06\x0b\x01\x16\r", "cdefab"},  // Ctrl-K, then Ctrl-V
        {"show  proc\x1bh\r", "show  "},                 // Esc-h
        {"show  proc\x1bH\x16\r", "show  proc"},         // Esc-H, Ctrl-V
        {"one two three\x01\x1b"
         "d\r",
         "two three"},  // Esc-d
        {"one two\x1b"
         "bX\r",
         "one Xtwo"},  // Esc-b
        {"one two\x01\x1b"
         "fX\r",
         "one Xtwo"},         // Esc-f
        {"a\x1b[5~\r", "a"},  // Page Up: unbound
    };
    for (const auto& c : cases) {
        const EditorRun run = run_editor(c.keys);
        ASSERT_EQ(run.lines.size(), 1u) << c.line;
        EXPECT_EQ(run.lines[0], c.line);
    }
}

// UTF-8 characters (é is C3 A9, क is E0 A4 95) are inserted whole, and the
// cursor and the deletion keys move over whole characters; a byte 0xE0
// typed is text, never the start of an editing key.
TEST_F(EditorTest, Utf8CharactersAreWhole) {
    const std::string e_acute = "\xC3\xA9";
    const std::string ka = "\xE0\xA4\x95";
    const struct {
        std::string keys;
        std::string line;
    } cases[] = {
        {"a" + e_acute + ka + "b\r", "a" + e_acute + ka + "b"},
        {e_acute + ka + kLeft + "X\r", e_acute + "X" + ka},
        {ka + kLeft + kLeft + kRight + "X\r", ka + "X"},
        {ka + e_acute + "\x08\r", ka},
        {ka + e_acute + "\x7f\x7f\r", ""},
        {ka + e_acute + kHome + kDelete + "\r", e_acute},
        {"\xE0\xA4\x95\xE0\xA4\x95\r", ka + ka},
    };
    for (const auto& c : cases) {
        const EditorRun run = run_editor(c.keys);
        ASSERT_EQ(run.lines.size(), 1u) << c.line;
        EXPECT_EQ(run.lines[0], c.line);
    }
    // The screen steps back one column per character.
    const EditorRun run = run_editor(e_acute + "b" + kLeft + kLeft + "X\r");
    EXPECT_EQ(run.out, e_acute + "b\b\bX" + e_acute + "b\b\b\n");
}

TEST_F(EditorTest, ScreenFollowsTheLine) {
    // Insert in the middle reprints the rest and steps back over it.
    const EditorRun run = run_editor("ac" + kLeft + "b\r");
    EXPECT_EQ(run.out, "ac\bbc\b\n");
}

TEST_F(EditorTest, BeepsAndTheBeepSetting) {
    EditorRun run = run_editor(
        "\x08"
        "\x06x\r");  // backspace and Ctrl-F at the start
    ASSERT_EQ(run.lines.size(), 1u);
    EXPECT_EQ(run.lines[0], "x");
    EXPECT_EQ(run.bell, "\a\a");

    SetEnv("QEV_CMD_BEEP", "NO");
    run = run_editor("\x08x\r");
    EXPECT_EQ(run.bell, "");
}

TEST_F(EditorTest, TypingBeyondTheBufferBeeps) {
    const EditorRun run = run_editor(std::string(300, 'x') + "\r");
    ASSERT_EQ(run.lines.size(), 1u);
    EXPECT_EQ(run.lines[0], std::string(256, 'x'));
    EXPECT_EQ(run.bell, std::string(44, '\a'));
}

TEST_F(EditorTest, ConfiguredKeyBindings) {
    SetEnv("QEV_CMD_KB_BACK_WORD", " esc-w ");
    SetEnv("QEV_CMD_KB_BEGIN_LINE", "Ctrl-AB");
    SetEnv("QEV_CMD_KB_END_LINE", "Y");  // the key alone takes the default kind
    const EditorRun run = run_editor(
        "ab cd\x1bwX\r"
        "ab cd\x1bWX\r"
        "ab cd\x1b"
        "BX\r"
        "ab\x01Z\r"
        "ab\x01\x19!\r");
    ASSERT_EQ(run.lines.size(), 5u);
    EXPECT_EQ(run.lines[0], "ab Xcd");
    EXPECT_EQ(run.lines[1], "ab Xcd");
    EXPECT_EQ(run.lines[2], "ab cdX");  // Esc-B is no longer bound: it beeps
    EXPECT_EQ(run.bell, "\a");
    EXPECT_EQ(run.lines[3], "Zab");
    EXPECT_EQ(run.lines[4], "ab!");
}

TEST_F(EditorTest, HistoryWalk) {
    SetEnv("QEV_CMD_HIST_LEN", "2");
    // Lines a, b, c keep b and c. Previous shows c, then b, then beeps; next
    // then shows c.
    EditorRun run = run_editor("a\rb\rc\r\x10\x10\x10\x0e\r");
    ASSERT_EQ(run.lines.size(), 4u);
    EXPECT_EQ(run.lines[3], "c");
    EXPECT_EQ(run.bell, "\a");

    SetEnv("QEV_CMD_HIST_LEN", "50");
    run = run_editor("one\rtwo\rthree\r" + kUp + kUp + "\r" + kUp + kUp + kUp + kDown + "\r");
    ASSERT_EQ(run.lines.size(), 5u);
    EXPECT_EQ(run.lines[3], "two");
    // History now: two, three, two, one; up, up, up shows two, three, two; down shows three.
    EXPECT_EQ(run.lines[4], "three");
    EXPECT_EQ(run.bell, "");
}

TEST_F(EditorTest, EndOfInputEndsTheEditor) {
    const EditorRun run = run_editor("first\rhalf a line");
    ASSERT_EQ(run.lines.size(), 1u);
    EXPECT_EQ(run.lines[0], "first");
    // Ending inside an escape sequence ends it as well.
    EXPECT_TRUE(run_editor("x\x1b").lines.empty());
}

// ---- Through a pseudo-terminal -------------------------------------------------

class PtyEditorTest : public EditorTest {
  protected:
    void SetUp() override {
        EditorTest::SetUp();
        child_ = fork();
        ASSERT_GE(child_, 0);
        if (child_ == 0) RunChild();
    }

    void TearDown() override {
        if (child_ > 0) corvane_test::kill_child(child_);
        EditorTest::TearDown();
    }

    // The child reads lines at a prompt and prints each in brackets; "quit"
    // ends it.
    [[noreturn]] void RunChild() {
        terminal_.become_child_stdio();
        {
            char buffer[257];
            CommandLineEditor editor;
            editor.Init(buffer, sizeof buffer, true);
            for (;;) {
                std::fputs("QE> ", stdout);
                std::fflush(stdout);
                if (editor.ReadLine() == 0) break;
                std::printf("[%s]\n", buffer);
                std::fflush(stdout);
                if (std::strcmp(buffer, "quit") == 0) break;
            }
        }
        _exit(0);
    }

    bool WaitFor(const std::string& text) { return terminal_.wait_for(text); }
    bool WaitForRaw() { return terminal_.wait_raw(); }
    void Type(const std::string& keys) { ASSERT_TRUE(terminal_.type(keys)); }

    int WaitChild() {
        const int status = corvane_test::wait_child(child_);
        if (status != -1) child_ = -1;
        return status;
    }

    corvane_test::PseudoTerminal terminal_;
    pid_t child_ = -1;
};

TEST_F(PtyEditorTest, EditsRecallsHistoryAndRestoresTheTerminal) {
    ASSERT_TRUE(WaitFor("QE> "));
    ASSERT_TRUE(WaitForRaw());
    Type("show verison");
    Type(kLeft + kLeft +
         "\x7f\x7f"
         "si");  // fix the typo in the middle
    Type("\r");
    ASSERT_TRUE(WaitFor("[show version]"));
    // Between lines the terminal is back in its own mode.
    ASSERT_TRUE(WaitFor("QE> "));
    ASSERT_TRUE(WaitForRaw());
    Type(kUp + "\x17");  // recall; Ctrl-W is unbound and inserts itself
    Type("\x7f" + std::string(7, '\x7f') + "commands\r");
    ASSERT_TRUE(WaitFor("[show commands]"));
    ASSERT_TRUE(WaitFor("QE> "));
    ASSERT_TRUE(WaitForRaw());
    Type("quit\r");
    ASSERT_TRUE(WaitFor("[quit]"));
    const int status = WaitChild();
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_TRUE(terminal_.restored());
}

TEST_F(PtyEditorTest, TerminatingSignalRestoresTheTerminal) {
    ASSERT_TRUE(WaitFor("QE> "));
    ASSERT_TRUE(WaitForRaw());
    Type("half");
    ASSERT_TRUE(WaitFor("half"));
    kill(child_, SIGTERM);
    const int status = WaitChild();
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGTERM);
    EXPECT_TRUE(terminal_.restored());
}

}  // namespace
