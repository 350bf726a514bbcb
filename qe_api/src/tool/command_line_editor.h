// The command tool's interactive line editor: cursor and word movement,
// deletion into a one-entry kill buffer, and a history of earlier lines, all
// reached through configurable keys. With editing off it reads plain lines.
//
// On a terminal the editor switches it to raw mode only while a line is read
// and restores it on every way out of the read (return, end of input, a
// terminating signal). The terminal's escape sequences for the cursor and
// editing keys are translated into the extended-key codes (224 + scan code)
// that the key map binds.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <memory>

#include "drumvelle_common/op_list.h"
#include "drumvelle_common/op_string.h"
#include "platform/console.h"

// Reads single key codes from a descriptor, without echo when it is a
// terminal. A key code is 0-255; escape sequences of the terminal arrive as
// two codes, 224 and the scan code of the key.
class EditorKeyReader {
  public:
    explicit EditorKeyReader(int fd) : fd_(fd) {}
    // Puts a terminal into raw mode until Leave (or a terminating signal).
    // Nothing happens when the descriptor is not a terminal.
    void Enter();
    void Leave();
    // Next key code, or -1 at the end of the input.
    int ReadKey();
    // True when the last code ReadKey gave was the extended-key prefix of a
    // terminal escape sequence (not a typed byte of the same value).
    bool LastWasEditingKey() const { return editing_key_; }
    // The next byte when it continues a UTF-8 character (0x80-0xBF);
    // otherwise -1, and the byte stays to be read as the next key.
    int ReadContinuationByte();

  private:
    // One byte; -1 at the end of the input, -2 when nothing arrived within
    // timeout_ms (a negative timeout waits without limit).
    int ReadByte(int timeout_ms);
    int TranslateEscape();

    int fd_;
    platform::RawConsole raw_;
    bool editing_key_ = false;
    int unread_ = -1;  // a byte read ahead, not yet a key
    std::deque<int> pending_;
};

class CommandLineEditor {
  public:
    enum class Action : uint8_t {
        kInsertKey,
        kBeep,
        kBeginLine,
        kEndLine,
        kForwardChar,
        kBackChar,
        kDelChar,
        kDelPrevChar,
        kPrevHistory,
        kNextHistory,
        kBackWord,
        kForwardWord,
        kDelPrevWord,
        kDelNextWord,
        kDelToEnd,
        kInsertKill,
    };

    // Reads from standard input, echoes to standard output, beeps on
    // standard error.
    CommandLineEditor();
    // The same on other streams (tests drive the editor through pipes and
    // pseudo-terminals). The streams stay the caller's.
    CommandLineEditor(FILE* in, FILE* out, FILE* bell);
    virtual ~CommandLineEditor();
    CommandLineEditor(const CommandLineEditor&) = delete;
    CommandLineEditor& operator=(const CommandLineEditor&) = delete;

    // Sets the editor up on the caller's buffer (size bytes, terminator
    // included). Editing is on only when allowed and /QEV_CMD_EDITING is true.
    int Init(char* buffer, int size, bool editing_allowed);
    // Reads one line into the buffer; 0 at the end of the input.
    int ReadLine();
    // Binds the key named by a configured value ("Ctrl-X", "Esc-X", or the
    // key character alone, which takes the default kind) to an action.
    void BindKeyName(const char* value, const char* default_kind, char default_char, Action action);

    bool editing() const { return editing_; }

  private:
    struct KeyMap;
    struct KeyEntry {
        Action action = Action::kInsertKey;
        std::unique_ptr<KeyMap> sub_map;
    };
    struct KeyMap {
        explicit KeyMap(Action fill);
        std::array<KeyEntry, 256> entries;
    };

    void BindSequence(const int* keys, int count, Action action);
    void BindConfigured(const char* variable, const char* default_key, const char* default_kind, char default_char,
                        Action action);
    int ReadPlainLine();
    void Dispatch(int key);
    void Run(Action action);

    // Editing operations; the screen follows the line by printing.
    void Beep();
    void InsertKey();
    void InsertText(const char* text, int length);
    void BackChars(int n);
    void ForwardChars(int n);
    void DeletePrevChars(int n);
    void DeleteChars(int n);
    void DeleteToEnd();
    void BackWords(int n);
    void ForwardWords(int n);
    void DeletePrevWords(int n);
    void DeleteNextWords(int n);
    void InsertKill();
    void ClearLine();
    void PreviousHistory();
    void NextHistory();
    void WalkHistory(int forward, bool& restart, bool& shown_this_way, bool& shown_other_way);
    void AddHistory();

    int Columns(int from, int to) const;  // screen columns of line_[from, to): whole characters
    int CharBytesBack() const;            // bytes of the character before the cursor
    int CharBytesForward() const;         // bytes of the character at the cursor
    int WordsBack(int n) const;           // characters a backward word move passes
    int WordsForward(int n) const;        // characters a forward word move passes
    void Kill(int from, int count);       // removes count characters into the kill buffer
    void Print(const char* text, int length);
    void PrintRepeated(char c, int count);
    void Flush();

    FILE* in_;
    FILE* out_;
    FILE* bell_;
    EditorKeyReader keys_;

    char* line_ = nullptr;
    int max_length_ = 256;
    std::unique_ptr<char[]> kill_;
    int length_ = 0;
    int kill_length_ = 0;
    int cursor_ = 0;
    std::unique_ptr<KeyMap> root_;
    int last_key_ = 0;
    bool editing_ = false;
    int history_limit_ = 50;
    OpList history_;  // owned OpString lines, newest first
    OpListIterator history_cursor_;
    bool restart_older_ = true;
    bool restart_newer_ = true;
    bool shown_by_next_ = false;
    bool shown_by_previous_ = false;
    bool beep_ = true;
};
