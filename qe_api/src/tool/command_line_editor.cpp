// Line editor of the command tool's prompt (see command_line_editor.h).
#include "tool/command_line_editor.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>

#include "settings/config_lookup.h"
#include "drumvelle_common/file_util.h"
#include "drumvelle_common/str_util.h"
#include "platform/console.h"

namespace {

// Byte values that ReadKey returns: 13 ends a line, 27 starts an escape binding, 8 deletes
// backwards, and 224 is the prefix ReadKey sends before the scan code of a cursor or editing key
// that came in as an escape sequence.
constexpr int kEnter = 13;
constexpr int kEscape = 27;
constexpr int kBackspace = 8;
constexpr int kExtended = 224;
constexpr int kEscapeWaitMs = 50;  // bytes of one escape sequence arrive together
// Size of the buffers that take configuration values for the editor settings and key names.
constexpr size_t kKeyValueSize = 128;

// Scan codes of the extended keys.
constexpr int kScanUnknown = 0;
// Scan codes follow the kExtended prefix in the key stream; TranslateEscape produces them and Init
// binds them as two-key sequences.
constexpr int kScanHome = 71;
constexpr int kScanUp = 72;
constexpr int kScanPageUp = 73;
constexpr int kScanLeft = 75;
constexpr int kScanRight = 77;
constexpr int kScanEnd = 79;
constexpr int kScanDown = 80;
constexpr int kScanPageDown = 81;
constexpr int kScanInsert = 82;
constexpr int kScanDelete = 83;

// Letters, digits and control characters count as word characters; the word motions below treat
// everything else as a separator.
bool is_word_char(char c) {
    const unsigned char u = static_cast<unsigned char>(c);
    return std::isalnum(u) != 0 || std::iscntrl(u) != 0;
}

// Leaves raw mode when a line read ends, whichever way it ends.
class RawModeScope {
  public:
    // Raw mode is entered on construction and left in the destructor, so every exit from
    // ReadLine's key loop restores the terminal.
    explicit RawModeScope(EditorKeyReader& keys) : keys_(keys) { keys_.Enter(); }
    ~RawModeScope() { keys_.Leave(); }
    RawModeScope(const RawModeScope&) = delete;
    RawModeScope& operator=(const RawModeScope&) = delete;

  private:
    EditorKeyReader& keys_;
};

}  // namespace

// ---- Key reader ---------------------------------------------------------------

void EditorKeyReader::Enter() {
    // Not a terminal (a pipe, a file) or raw already: the bytes are read as they come.
    (void)raw_.enter(fd_);
}

void EditorKeyReader::Leave() { (void)raw_.leave(); }

// A negative result means no byte came, either because input ended or because the wait ran out;
// ReadKey waits with -1 for the first byte of a key.
int EditorKeyReader::ReadByte(int timeout_ms) { return platform::read_byte(fd_, timeout_ms); }

// Keys queued by TranslateEscape come out first and keep editing_key_ unchanged, so the scan code
// after kExtended still counts as an editing key. A byte held back by ReadContinuationByte comes
// next, and only then is the input read.
int EditorKeyReader::ReadKey() {
    if (!pending_.empty()) {
        const int key = pending_.front();
        pending_.pop_front();
        return key;
    }
    editing_key_ = false;
    int c = unread_;
    unread_ = -1;
    if (c < 0) c = ReadByte(-1);
    if (c < 0) return -1;
    if (c == 127) return kBackspace;  // the terminal's erase key
    if (c == '\n') return kEnter;     // lines from a pipe
    if (c == kEscape) {
        const int key = TranslateEscape();
        editing_key_ = key == kExtended;
        return key;
    }
    return c;
}

// Only waits for a byte when nothing is queued. A byte that is not a UTF-8 continuation byte (0x80
// to 0xBF) is kept in unread_, so the next ReadKey returns it.
int EditorKeyReader::ReadContinuationByte() {
    if (!pending_.empty() || unread_ >= 0) return -1;
    const int c = ReadByte(kEscapeWaitMs);
    if (c >= 0x80 && c <= 0xBF) return c;
    if (c >= 0) unread_ = c;
    return -1;
}

// After an escape: "ESC [ params final" and "ESC O final" are the terminal's
// cursor and editing keys; anything else is an escape followed by a key.
int EditorKeyReader::TranslateEscape() {
    // If no byte follows within the wait, the key is a lone Escape. Any other byte is queued
    // behind the Escape, with 127 turned into backspace, so Esc-B style bindings see it as their
    // second key.
    const int introducer = ReadByte(kEscapeWaitMs);
    if (introducer < 0) return kEscape;
    if (introducer != '[' && introducer != 'O') {
        pending_.push_back(introducer == 127 ? kBackspace : introducer);
        return kEscape;
    }
    std::string params;
    int final_byte = -1;
    // At most 16 parameter bytes are collected. If no final byte (0x40 to 0x7E) arrives before the
    // limit or a timeout, the bytes are replayed as typed keys.
    while (params.size() < 16) {
        const int c = ReadByte(kEscapeWaitMs);
        if (c < 0) break;
        if (c >= 0x40 && c <= 0x7E) {
            final_byte = c;
            break;
        }
        params.push_back(static_cast<char>(c));
    }
    if (final_byte < 0) {
        // Not a sequence after all: the bytes were typed.
        pending_.push_back(introducer);
        for (char c : params) pending_.push_back(static_cast<unsigned char>(c));
        return kEscape;
    }
    int scan = kScanUnknown;
    switch (final_byte) {
        case 'A':
            scan = kScanUp;
            break;
        case 'B':
            scan = kScanDown;
            break;
        case 'C':
            scan = kScanRight;
            break;
        case 'D':
            scan = kScanLeft;
            break;
        case 'H':
            scan = kScanHome;
            break;
        case 'F':
            scan = kScanEnd;
            break;
        // Sequences of the form "ESC [ n ~" carry the key in their number. For example "ESC [ 3 ~"
        // gives atoi("3") = 3, which is Delete. Unknown numbers and finals are still sent as
        // kExtended followed by scan code 0.
        case '~':
            switch (std::atoi(params.c_str())) {
                case 1:
                case 7:
                    scan = kScanHome;
                    break;
                case 4:
                case 8:
                    scan = kScanEnd;
                    break;
                case 2:
                    scan = kScanInsert;
                    break;
                case 3:
                    scan = kScanDelete;
                    break;
                case 5:
                    scan = kScanPageUp;
                    break;
                case 6:
                    scan = kScanPageDown;
                    break;
                default:
                    break;
            }
            break;
        default:
            break;
    }
    pending_.push_back(scan);
    return kExtended;
}

// ---- Editor -------------------------------------------------------------------

CommandLineEditor::KeyMap::KeyMap(Action fill) {
    // Every one of the map's entries starts with the same action and no sub-map.
    for (KeyEntry& e : entries) e.action = fill;
}

// The bell goes to stderr, so beeps do not mix with the echoed line on stdout.
CommandLineEditor::CommandLineEditor() : CommandLineEditor(stdin, stdout, stderr) {}

CommandLineEditor::CommandLineEditor(FILE* in, FILE* out, FILE* bell)
    : in_(in), out_(out), bell_(bell), keys_(fileno(in)) {}

CommandLineEditor::~CommandLineEditor() {
    while (history_.Count() > 0) delete static_cast<OpString*>(history_.RemoveHead());
}

// max_length_ keeps one byte of buffer for the NUL. When editing is not allowed, or
// /QEV_CMD_EDITING is not true (the default is NO), ReadLine falls back to plain line reads and no
// key maps are built.
int CommandLineEditor::Init(char* buffer, int size, bool editing_allowed) {
    line_ = buffer;
    max_length_ = size - 1;
    if (!editing_allowed) {
        editing_ = false;
        return 0;
    }
    char value[kKeyValueSize] = "";
    qe_getconfig("/QEV_CMD_EDITING", "NO", value, sizeof value);
    if (str_is_true(value) == 0) {
        editing_ = false;
        return 0;
    }
    editing_ = true;
    line_[0] = '\0';
    // The kill buffer is as large as the line buffer, so a deleted stretch of at most max_length_
    // bytes always fits with its NUL.
    kill_ = std::make_unique<char[]>(static_cast<size_t>(size));
    kill_[0] = '\0';
    length_ = 0;
    kill_length_ = 0;
    cursor_ = 0;
    // Unbound keys insert themselves, because the root map is filled with kInsertKey.
    root_ = std::make_unique<KeyMap>(Action::kInsertKey);

    value[0] = '\0';
    qe_getconfig("/QEV_CMD_HIST_LEN", "50", value, sizeof value);
    history_limit_ = std::atoi(value);
    // A negative length becomes 1. A limit of 0 or 1 still keeps the newest line, because
    // AddHistory prepends after trimming.
    if (history_limit_ < 0) history_limit_ = 1;

    BindConfigured("/QEV_CMD_KB_BEGIN_LINE", "Ctrl-A", "Ctrl-", 'A', Action::kBeginLine);
    BindConfigured("/QEV_CMD_KB_END_LINE", "Ctrl-E", "Ctrl-", 'E', Action::kEndLine);
    BindConfigured("/QEV_CMD_KB_FORWARD_CHAR", "Ctrl-F", "Ctrl-", 'F', Action::kForwardChar);
    BindConfigured("/QEV_CMD_KB_BACK_CHAR", "Ctrl-B", "Ctrl-", 'B', Action::kBackChar);
    BindConfigured("/QEV_CMD_KB_DEL_CHAR", "Ctrl-D", "Ctrl-", 'D', Action::kDelChar);
    BindConfigured("/QEV_CMD_KB_PREV_HIST", "Ctrl-P", "Ctrl-", 'P', Action::kPrevHistory);
    BindConfigured("/QEV_CMD_KB_NEXT_HIST", "Ctrl-N", "Ctrl-", 'N', Action::kNextHistory);
    BindConfigured("/QEV_CMD_KB_BACK_WORD", "Esc-B", "Esc-", 'B', Action::kBackWord);
    BindConfigured("/QEV_CMD_KB_FORWARD_WORD", "Esc-F", "Esc-", 'F', Action::kForwardWord);
    BindConfigured("/QEV_CMD_KB_DEL_PREV_WORD", "Esc-H", "Esc-", 'H', Action::kDelPrevWord);
    BindConfigured("/QEV_CMD_KB_DEL_NEXT_WORD", "Esc-D", "Esc-", 'D', Action::kDelNextWord);
    // Delete to the end of the line has no setting of its own.
    BindKeyName("Ctrl-K", "Ctrl-", 'K', Action::kDelToEnd);
    BindConfigured("/QEV_CMD_KB_COPY_FROM_DEL", "Ctrl-V", "Ctrl-", 'V', Action::kInsertKill);

    value[0] = '\0';
    qe_getconfig("/QEV_CMD_BEEP", "YES", value, sizeof value);
    beep_ = str_is_true(value) != 0;

    // Backspace is a one-key binding. Each extended key becomes the sequence kExtended plus scan
    // code, which gives root entry 224 a sub-map whose unbound codes beep.
    const int backspace[] = {kBackspace};
    BindSequence(backspace, 1, Action::kDelPrevChar);
    const struct {
        int scan;
        Action action;
    } extended[] = {
        {kScanLeft, Action::kBackChar},    {kScanRight, Action::kForwardChar}, {kScanUp, Action::kPrevHistory},
        {kScanDown, Action::kNextHistory}, {kScanHome, Action::kBeginLine},    {kScanEnd, Action::kEndLine},
        {kScanDelete, Action::kDelChar},
    };
    for (const auto& e : extended) {
        const int keys[] = {kExtended, e.scan};
        BindSequence(keys, 2, e.action);
    }
    return 0;
}

// If the lookup fails, the action gets no key from this setting, not even its default. Otherwise
// the value is read as a key name.
void CommandLineEditor::BindConfigured(const char* variable, const char* default_key, const char* default_kind,
                                       char default_char, Action action) {
    char value[kKeyValueSize] = "";
    if (qe_getconfig(variable, default_key, value, sizeof value) < 0) return;
    BindKeyName(value, default_kind, default_char, action);
}

// The name is trimmed and upper-cased. A Ctrl- or Esc- prefix picks the kind, otherwise
// default_kind decides. The key is the one character after the prefix, or default_char when that
// rest is not exactly one character. For example "ctrl-x" gives "X", then 88 & 191 = 24, which is
// Ctrl-X.
void CommandLineEditor::BindKeyName(const char* value, const char* default_kind, char default_char, Action action) {
    if (!root_) return;
    char text[kKeyValueSize] = "";
    str_copy_cut(text, value != nullptr ? value : "", sizeof text);
    str_trim(text);
    str_to_upper(text);
    const bool default_escape = str_equal_nocase(default_kind, "Esc-") != 0;
    bool escape = default_escape;
    const char* rest = text;
    if (str_prefix_nocase("Ctrl-", text) != 0) {
        escape = false;
        rest = text + 5;
    } else if (str_prefix_nocase("Esc-", text) != 0) {
        escape = true;
        rest = text + 4;
    }
    const unsigned char key = static_cast<unsigned char>(std::strlen(rest) == 1 ? rest[0] : default_char);
    if (escape) {
        const int keys[] = {kEscape, key};
        BindSequence(keys, 2, action);
    } else {
        const int keys[] = {key & 191};
        BindSequence(keys, 1, action);
    }
    // For actions whose default is an Esc- key, Escape plus the lower-case letter is bound too;
    // for example 'B' (66) + 32 = 98 'b'. This happens even when the configured name chose a Ctrl-
    // key.
    if (default_escape) {
        const int keys[] = {kEscape, (key + 32) & 0xFF};
        BindSequence(keys, 2, action);
    }
}

// All keys but the last walk through sub-maps, creating missing ones that beep on any unbound
// continuation; keys are masked to 0 to 255. Setting the last entry drops its sub-map, so binding
// a key that prefixed longer sequences removes those bindings.
void CommandLineEditor::BindSequence(const int* keys, int count, Action action) {
    KeyMap* map = root_.get();
    for (int i = 0; i < count - 1; ++i) {
        KeyEntry& entry = map->entries[static_cast<size_t>(keys[i] & 0xFF)];
        if (!entry.sub_map) entry.sub_map = std::make_unique<KeyMap>(Action::kBeep);
        map = entry.sub_map.get();
    }
    KeyEntry& last = map->entries[static_cast<size_t>(keys[count - 1] & 0xFF)];
    last.action = action;
    last.sub_map.reset();
}

// A result above the buffer size is taken as a line that did not fit. The message is printed and
// the result is still returned to the caller.
int CommandLineEditor::ReadPlainLine() {
    const int result = read_line_from(in_, line_, max_length_ + 1);
    if (result > max_length_ + 1) {
        std::fputs("Command line too long, ignoring.\n", out_);
        std::fflush(out_);
    }
    return result;
}

// Returns 0 when Init was never called or input ended, and the line is left empty. Returns 1 for a
// line ended by Enter. Enter also marks both history directions for restart, so the next Up starts
// again at the newest line. Empty lines do not enter the history.
int CommandLineEditor::ReadLine() {
    if (line_ == nullptr) return 0;
    if (!editing_) return ReadPlainLine();
    length_ = 0;
    cursor_ = 0;
    line_[0] = '\0';
    int result = 0;
    {
        RawModeScope raw(keys_);
        for (;;) {
            const int key = keys_.ReadKey();
            if (key < 0) break;
            if (key == kEnter) {
                Print("\n", 1);
                shown_by_next_ = false;
                shown_by_previous_ = false;
                restart_older_ = true;
                Flush();
                result = 1;
                break;
            }
            last_key_ = key;
            Dispatch(key);
            Flush();
            if (last_key_ < 0) break;  // the input ended inside a key sequence
        }
    }
    // Terminates the line after raw mode has been left, whichever way the loop ended.
    line_[length_] = '\0';
    if (result == 0) {
        line_[0] = '\0';
        return 0;
    }
    if (length_ > 0) AddHistory();
    return result;
}

// Follows sub-maps by reading further keys until an entry has an action. A Prev-history action
// arms restart_newer_ so that a later Down starts a fresh walk; every other action arms
// restart_older_ so that a later Up restarts from the newest line.
void CommandLineEditor::Dispatch(int key) {
    // Extended keys come only from escape sequences; the same byte typed is
    // the start of a UTF-8 character.
    if (key == kExtended && !keys_.LastWasEditingKey()) {
        restart_older_ = true;
        Run(Action::kInsertKey);
        return;
    }
    const KeyEntry* entry = &root_->entries[static_cast<size_t>(key & 0xFF)];
    while (entry->sub_map) {
        const int next = keys_.ReadKey();
        if (next < 0) {
            last_key_ = -1;
            return;
        }
        entry = &entry->sub_map->entries[static_cast<size_t>(next & 0xFF)];
    }
    if (entry->action == Action::kPrevHistory) {
        restart_newer_ = true;
    } else {
        restart_older_ = true;
    }
    Run(entry->action);
}

// Begin-line moves back cursor_ bytes, and end-line reprints the rest of the line to move the
// screen cursor. Delete-char asks for at least one byte, so at the end of the line DeleteChars
// beeps. Delete-previous at the start gets 0 bytes, and DeletePrevChars beeps for that.
void CommandLineEditor::Run(Action action) {
    switch (action) {
        case Action::kInsertKey:
            InsertKey();
            break;
        case Action::kBeep:
            Beep();
            break;
        case Action::kBeginLine:
            BackChars(cursor_);
            break;
        case Action::kEndLine:
            Print(line_ + cursor_, length_ - cursor_);
            cursor_ = length_;
            break;
        case Action::kForwardChar:
            ForwardChars(CharBytesForward());
            break;
        case Action::kBackChar:
            if (cursor_ == 0) {
                Beep();
            } else {
                BackChars(CharBytesBack());
            }
            break;
        case Action::kDelChar:
            DeleteChars(std::max(CharBytesForward(), 1));
            break;
        case Action::kDelPrevChar:
            DeletePrevChars(CharBytesBack());
            break;
        case Action::kPrevHistory:
            PreviousHistory();
            break;
        case Action::kNextHistory:
            NextHistory();
            break;
        case Action::kBackWord:
            BackWords(1);
            break;
        case Action::kForwardWord:
            ForwardWords(1);
            break;
        case Action::kDelPrevWord:
            DeletePrevWords(1);
            break;
        case Action::kDelNextWord:
            DeleteNextWords(1);
            break;
        case Action::kDelToEnd:
            DeleteToEnd();
            break;
        case Action::kInsertKill:
            InsertKill();
            break;
    }
}

void CommandLineEditor::Beep() {
    if (!beep_) return;
    std::fputc('\a', bell_);
    std::fflush(bell_);
}

// A lead byte of 0xC0 to 0xDF takes 1 continuation byte, 0xE0 to 0xEF takes 2 and 0xF0 to 0xF7
// takes 3. Bytes from 0xF8 up fail the second test and are inserted alone. If a continuation byte
// is missing, the editor beeps and the whole character is dropped.
void CommandLineEditor::InsertKey() {
    const int lead = last_key_ & 0xFF;
    const int follow = lead >= 0xF0 && lead <= 0xF7 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC0 ? 1 : 0;
    if (follow > 0 && lead <= 0xF7) {
        // A UTF-8 character goes in whole, or not at all when it is cut.
        char text[4] = {static_cast<char>(lead)};
        for (int i = 1; i <= follow; ++i) {
            const int c = keys_.ReadContinuationByte();
            if (c < 0) {
                Beep();
                return;
            }
            text[i] = static_cast<char>(c);
        }
        InsertText(text, follow + 1);
        return;
    }
    // A single byte is inserted by shifting the tail right, printing from the cursor to the end,
    // then backing up over the tail's columns.
    if (length_ >= max_length_) {
        Beep();
        return;
    }
    std::memmove(line_ + cursor_ + 1, line_ + cursor_, static_cast<size_t>(length_ - cursor_));
    line_[cursor_] = static_cast<char>(last_key_);
    ++length_;
    Print(line_ + cursor_, length_ - cursor_);
    ++cursor_;
    PrintRepeated('\b', Columns(cursor_, length_));
}

// Text is refused whole, never in part, once length_ + length would reach max_length_ - 1. For
// example, with max_length_ 255 and length_ 250, a 4-byte insert gives 254 >= 254 and beeps.
void CommandLineEditor::InsertText(const char* text, int length) {
    if (length_ + length >= max_length_ - 1) {
        Beep();
        return;
    }
    std::memmove(line_ + cursor_ + length, line_ + cursor_, static_cast<size_t>(length_ - cursor_));
    std::memcpy(line_ + cursor_, text, static_cast<size_t>(length));
    length_ += length;
    Print(line_ + cursor_, length_ - cursor_);
    cursor_ += length;
    PrintRepeated('\b', Columns(cursor_, length_));
}

// n is a byte count; the number of backspaces printed is the count of characters (columns) in
// those bytes.
void CommandLineEditor::BackChars(int n) {
    if (n > cursor_) {
        Beep();
        return;
    }
    PrintRepeated('\b', Columns(cursor_ - n, cursor_));
    cursor_ -= n;
}

// Moving forward reprints the bytes passed over, at most up to the end of the line.
void CommandLineEditor::ForwardChars(int n) {
    if (cursor_ >= length_) {
        Beep();
        return;
    }
    const int m = std::min(n, length_ - cursor_);
    Print(line_ + cursor_, m);
    cursor_ += m;
}

// Each delete overwrites the kill buffer with the removed bytes. Their columns are counted before
// the line shrinks. The tail is reprinted, the freed columns are blanked, and the cursor backs
// over both. For example, "abcdef" with from 2 and count 2 prints "ef", two spaces, then 4
// backspaces.
void CommandLineEditor::Kill(int from, int count) {
    const int columns = Columns(from, from + count);
    std::memcpy(kill_.get(), line_ + from, static_cast<size_t>(count));
    kill_[count] = '\0';
    kill_length_ = count;
    std::memmove(line_ + from, line_ + from + count, static_cast<size_t>(length_ - from - count));
    length_ -= count;
    line_[length_] = '\0';
    Print(line_ + from, length_ - from);
    PrintRepeated(' ', columns);
    PrintRepeated('\b', Columns(from, length_) + columns);
}

// The screen cursor moves back first so that Kill redraws from the new position.
void CommandLineEditor::DeletePrevChars(int n) {
    if (cursor_ < n || n == 0) {
        Beep();
        return;
    }
    PrintRepeated('\b', Columns(cursor_ - n, cursor_));
    cursor_ -= n;
    Kill(cursor_, n);
}

void CommandLineEditor::DeleteChars(int n) {
    if (length_ - cursor_ < n) {
        Beep();
        return;
    }
    Kill(cursor_, n);
}

// At the end of the line the count is 0, so the kill buffer is emptied.
void CommandLineEditor::DeleteToEnd() { Kill(cursor_, length_ - cursor_); }

// Counts the bytes that are not UTF-8 continuation bytes, which is one column for every character.
int CommandLineEditor::Columns(int from, int to) const {
    int columns = 0;
    for (int i = from; i < to; ++i) columns += (static_cast<unsigned char>(line_[i]) & 0xC0) != 0x80 ? 1 : 0;
    return columns;
}

// Steps back over continuation bytes to the lead byte. For example, in "aé" (61 C3 A9) with the
// cursor at 3, pos 2 holds A9, so the scan goes on to pos 1 and the result is 2.
int CommandLineEditor::CharBytesBack() const {
    int pos = cursor_;
    if (pos == 0) return 0;
    --pos;
    while (pos > 0 && (static_cast<unsigned char>(line_[pos]) & 0xC0) == 0x80) --pos;
    return cursor_ - pos;
}

int CommandLineEditor::CharBytesForward() const {
    if (cursor_ >= length_) return 0;
    int pos = cursor_ + 1;
    while (pos < length_ && (static_cast<unsigned char>(line_[pos]) & 0xC0) == 0x80) ++pos;
    return pos - cursor_;
}

// Each step moves back one byte, skips separators, then goes to the start of the word. For
// example, "foo  bar" with the cursor at 8 stops at 5 and gives 3.
int CommandLineEditor::WordsBack(int n) const {
    int pos = cursor_;
    for (int i = 0; i < n && pos > 0; ++i) {
        --pos;
        while (pos > 0 && !is_word_char(line_[pos])) --pos;
        while (pos > 0 && is_word_char(line_[pos - 1])) --pos;
    }
    return cursor_ - pos;
}

// Each step goes to the end of the current word, then past the separators to the next word. For
// example, "foo bar" from 0 gives 4.
int CommandLineEditor::WordsForward(int n) const {
    int pos = cursor_;
    for (int i = 0; i < n && pos < length_; ++i) {
        while (pos < length_ && is_word_char(line_[pos])) ++pos;
        while (pos < length_ && !is_word_char(line_[pos])) ++pos;
    }
    return pos - cursor_;
}

void CommandLineEditor::BackWords(int n) {
    if (cursor_ == 0) {
        Beep();
        return;
    }
    BackChars(WordsBack(n));
}

void CommandLineEditor::ForwardWords(int n) {
    if (cursor_ >= length_) {
        Beep();
        return;
    }
    ForwardChars(WordsForward(n));
}

// Moves the screen cursor to the start of the words, then kills from there to the old cursor.
void CommandLineEditor::DeletePrevWords(int n) {
    if (cursor_ == 0) {
        Beep();
        return;
    }
    const int m = WordsBack(n);
    PrintRepeated('\b', Columns(cursor_ - m, cursor_));
    cursor_ -= m;
    Kill(cursor_, m);
}

void CommandLineEditor::DeleteNextWords(int n) {
    if (cursor_ >= length_) {
        Beep();
        return;
    }
    Kill(cursor_, WordsForward(n));
}

// The kill buffer is left unchanged, so its text can be inserted again and again; nothing happens
// when it is empty.
void CommandLineEditor::InsertKill() {
    if (kill_length_ == 0) return;
    const std::string text(kill_.get(), static_cast<size_t>(kill_length_));
    InsertText(text.data(), static_cast<int>(text.size()));
}

// The whole line goes into the kill buffer, so recalling history replaces what was killed. If the
// cursor is in the first half, it goes back, blanks and returns; otherwise it moves to the end and
// erases backwards. Both ways leave the screen cursor at the line's start.
void CommandLineEditor::ClearLine() {
    std::memcpy(kill_.get(), line_, static_cast<size_t>(length_));
    kill_[length_] = '\0';
    kill_length_ = length_;
    const int columns = Columns(0, length_);
    if (cursor_ * 2 < length_) {
        PrintRepeated('\b', Columns(0, cursor_));
        PrintRepeated(' ', columns);
        PrintRepeated('\b', columns);
    } else {
        Print(line_ + cursor_, length_ - cursor_);
        for (int i = 0; i < columns; ++i) Print("\b \b", 3);
    }
    length_ = 0;
    cursor_ = 0;
    line_[0] = '\0';
}

void CommandLineEditor::PreviousHistory() { WalkHistory(1, restart_older_, shown_by_previous_, shown_by_next_); }

// Down does nothing, not even beep, until a history line is on screen.
void CommandLineEditor::NextHistory() {
    if (!shown_by_previous_ && !shown_by_next_) return;
    WalkHistory(0, restart_newer_, shown_by_next_, shown_by_previous_);
}

// One step of a history walk: towards older lines (forward 1, from the
// newest) or newer ones (forward 0, from the oldest). A walk that turns
// round after a line shown by the other direction steps over that line.
void CommandLineEditor::WalkHistory(int forward, bool& restart, bool& shown_this_way, bool& shown_other_way) {
    // On restart the cursor takes this direction. If it still stands on a valid node after the
    // other direction showed a line, two steps skip the line on screen. Otherwise the walk starts
    // at this direction's end, stepping past the first line if the other direction had shown one.
    if (restart) {
        history_cursor_.SetForward(forward);
        if (shown_other_way && history_cursor_.IsValid()) {
            history_cursor_.Next();
            history_cursor_.Next();
        } else {
            history_cursor_ = history_.Begin(forward);
            if (shown_other_way) {
                history_cursor_.Next();
                shown_other_way = false;
            }
        }
        restart = false;
    }
    if (!history_cursor_.IsValid()) {
        Beep();
        return;
    }
    // The text is copied before the cursor moves on, then it replaces the current line.
    const std::string text = static_cast<OpString*>(history_cursor_.Value())->CStr();
    history_cursor_.Next();
    ClearLine();
    InsertText(text.data(), static_cast<int>(text.size()));
    shown_this_way = true;
    shown_other_way = false;
}

// The oldest lines are dropped from the tail until the count is below the limit, and the new line
// goes at the head. The history takes ownership only if its count grew.
void CommandLineEditor::AddHistory() {
    history_cursor_ = OpListIterator();  // it may stand on a line dropped below
    while (history_.Count() > 0 && history_.Count() >= history_limit_) {
        delete static_cast<OpString*>(history_.RemoveTail());
    }
    auto line = std::make_unique<OpString>(line_);
    const int32_t before = history_.Count();
    history_.Prepend(line.get());
    if (history_.Count() > before) line.release();  // the history owns it now
}

void CommandLineEditor::Print(const char* text, int length) {
    if (length > 0) std::fwrite(text, 1, static_cast<size_t>(length), out_);
}

// Writes count copies of c, nothing when count is 0 or less.
void CommandLineEditor::PrintRepeated(char c, int count) {
    for (int i = 0; i < count; ++i) std::fputc(c, out_);
}

void CommandLineEditor::Flush() { std::fflush(out_); }
