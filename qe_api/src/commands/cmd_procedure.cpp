// Command procedure library: the verb-object command language shared by the
// default command table, the command tool, the dispatcher, the monitor and
// the programs built on the library.
#include "commands/cmd_procedure.h"

#include "base/status.h"
#include "drumvelle_common/str_util.h"
#include "platform/environment.h"
#include "platform/file_io.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

using namespace cmdproc;

namespace {

// Only blank and tab separate tokens; other whitespace stays inside a token.
bool is_blank_tab(char c) { return c == ' ' || c == '\t'; }

// Used for trimming, so the line end that fgets keeps (LF, or CR LF) is dropped too.
bool is_space_any(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v'; }

// Compares in ASCII case-insensitive form; a prefix longer than the text never matches.
bool starts_nocase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i) {
        if (std::toupper(static_cast<unsigned char>(text[i])) != std::toupper(static_cast<unsigned char>(prefix[i])))
            return false;
    }
    return true;
}

std::string_view trim_any(std::string_view s) {
    while (!s.empty() && is_space_any(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_space_any(s.back())) s.remove_suffix(1);
    return s;
}

// Upper-cases every character outside single- or double-quoted parts.
void upcase_outside_quotes(std::string& text) {
    // `open` holds the quote character that opened the current part, and only the same character
    // closes it. In `set "a'b" c`, the apostrophe stays quoted text, and the result is `SET "a'b"
    // C`.
    char open = 0;
    for (char& c : text) {
        if (open != 0) {
            if (c == open) open = 0;
        } else if (c == '\'' || c == '"') {
            open = c;
        } else {
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        }
    }
}

// Reads one token from `pos`; quoted tokens lose their quotes. `raw_first`
// is the token's first character as written (0 at the end of the text).
struct Token {
    std::string text;
    char raw_first = 0;
    // Index of the token's first character, which is the opening quote for a quoted token;
    // cmd_parse uses it to find lists and the as-typed value.
    size_t start = 0;
};

// Only looks ahead; `pos` is not moved.
bool at_end(std::string_view s, size_t pos) {
    while (pos < s.size() && is_blank_tab(s[pos])) ++pos;
    return pos >= s.size();
}

// A missing closing quote takes the rest of the text. After `'ab cd' x`, the token is "ab cd" and
// `pos` stands just past the closing quote.
Token next_token(std::string_view s, size_t& pos) {
    Token t;
    while (pos < s.size() && is_blank_tab(s[pos])) ++pos;
    t.start = pos;
    if (pos >= s.size()) return t;
    t.raw_first = s[pos];
    if (s[pos] == '"' || s[pos] == '\'') {
        char quote = s[pos++];
        size_t end = s.find(quote, pos);
        if (end == std::string_view::npos) end = s.size();
        t.text.assign(s.substr(pos, end - pos));
        pos = end < s.size() ? end + 1 : end;
        return t;
    }
    size_t end = pos;
    while (end < s.size() && !is_blank_tab(s[end])) ++end;
    t.text.assign(s.substr(pos, end - pos));
    pos = end;
    return t;
}

// Blanks are removed first, so "( a , b )" yields "a" and "b". Exactly one '(' and one ')' may
// appear, at the two ends. Empty elements as in "(a,,b)" are skipped, while an element starting
// with '!' or a list with no elements fails. `pos <= size` lets the last element, which has no
// comma after it, be read.
int32_t parse_list(std::string_view raw, std::vector<std::string>& values) {
    std::string list;
    for (char c : raw)
        if (!is_blank_tab(c)) list.push_back(c);
    if (list.size() < 2 || list.front() != '(' || list.back() != ')') return kStatusAttributeMissing;
    if (std::count(list.begin(), list.end(), '(') != 1 || std::count(list.begin(), list.end(), ')') != 1)
        return kStatusAttributeMissing;
    std::string_view inner(list);
    inner = inner.substr(1, inner.size() - 2);
    size_t pos = 0;
    while (pos <= inner.size()) {
        size_t comma = inner.find(',', pos);
        if (comma == std::string_view::npos) comma = inner.size();
        std::string_view element = inner.substr(pos, comma - pos);
        pos = comma + 1;
        if (element.empty()) continue;
        if (element.front() == '!') return kStatusAttributeMissing;
        values.emplace_back(element);
    }
    return values.empty() ? kStatusAttributeMissing : 0;
}

}  // namespace

// Trailing blanks are dropped first. A single character is incomplete, and a verb starting with
// '!' marks the whole line as a comment. Names must be shorter than CMD_NAME_SIZE. On any error,
// `out` stays the empty command assigned at the top.
int32_t cmd_parse(std::string_view text, cmd_command_s& out, std::string_view as_typed) {
    out = cmd_command_s{};
    while (!text.empty() && is_blank_tab(text.back())) text.remove_suffix(1);
    if (text.empty()) return kStatusNoText;
    if (text.size() == 1) return kStatusCommandIncomplete;

    size_t pos = 0;
    Token verb = next_token(text, pos);
    if (verb.raw_first == '!') {
        out.comment = true;
        return 0;
    }
    if (at_end(text, pos)) return kStatusCommandIncomplete;
    if (verb.text.size() >= CMD_NAME_SIZE) return kStatusWordTooLong;

    Token object = next_token(text, pos);
    if (object.raw_first == '!') return kStatusCommandIncomplete;
    if (object.text.size() >= CMD_NAME_SIZE) return kStatusWordTooLong;

    cmd_command_s cmd;
    cmd.verb = std::move(verb.text);
    cmd.object = std::move(object.text);

    while (!at_end(text, pos)) {
        Token keyword = next_token(text, pos);
        if (keyword.raw_first == '!') break;  // the rest is a comment
        if (keyword.text.size() >= CMD_NAME_SIZE) return kStatusWordTooLong;
        // A keyword with nothing after it is a missing attribute.
        if (at_end(text, pos)) return kStatusAttributeMissing;
        size_t after_keyword = pos;
        // The value is read through `probe`, so `pos` still points just after the keyword if the
        // value turns out to be a list.
        size_t probe = pos;
        Token value = next_token(text, probe);
        if (value.raw_first == '!') return kStatusAttributeMissing;

        CmdAttribute attribute;
        attribute.keyword = std::move(keyword.text);
        // A value starting with '(' runs to the first ')' after it, so blanks inside are allowed,
        // e.g. `NAMES (a, b)`. With no ')' at all, it is taken as a plain single value.
        size_t close = value.raw_first == '(' ? text.find(')', value.start) : std::string_view::npos;
        if (close != std::string_view::npos) {
            std::string_view list = text.substr(after_keyword, close + 1 - after_keyword);
            // The length counts the parentheses and blanks as written.
            if (list.size() >= CMD_VALUE_SIZE) return kStatusValueTooLong;
            int32_t status = parse_list(list, attribute.values);
            if (status != 0) return status;
            pos = close + 1;
        } else {
            if (value.text.size() >= CMD_VALUE_SIZE) return kStatusValueTooLong;
            // The as-typed copy is used only when its length equals the text's, so the offsets
            // line up. An unquoted `Ab` is stored upper-cased as "AB", and value_as_typed keeps
            // "Ab"; for a quoted value the opening quote is skipped.
            if (as_typed.size() == text.size()) {
                const bool quoted = value.raw_first == '"' || value.raw_first == '\'';
                attribute.value_as_typed.assign(as_typed.substr(value.start + (quoted ? 1 : 0), value.text.size()));
            }
            attribute.values.push_back(std::move(value.text));
            pos = probe;
        }
        cmd.attributes.push_back(std::move(attribute));
    }
    out = std::move(cmd);
    return 0;
}

template <typename NameOf>
int cmd_match_word(const std::string& word, int count, NameOf name_of) {
    int best = -1;
    size_t best_score = 0;
    bool tie = false;
    for (int i = 0; i < count; ++i) {
        std::string_view name = name_of(i);
        if (name.size() < word.size()) continue;
        if (name == word) return i;
        size_t score = 0;
        while (score < word.size() && name[score] == word[score]) ++score;
        if (score == 0) continue;
        if (score > best_score) {
            best = i;
            best_score = score;
            tie = false;
        } else if (score == best_score) {
            tie = true;
        }
    }
    if (best < 0) return -1;
    return tie ? -2 : best;
}

// Text over CMD_TEXT_MAX is cut after a message. The case-preserving copy is taken before
// upper-casing. A comment line reports incomplete, and otherwise the handler's status is returned.
extern "C" int32_t cmd_dispatch(const cmd_verb_t* table, int32_t verb_count, const char* text) {
    if (text == nullptr) return kStatusNoText;
    std::string copy(text);
    if (copy.size() > CMD_TEXT_MAX) {
        std::printf("cmd_dispatch(): error -- cmdstr too long (%d, max %d)\n", static_cast<int>(copy.size()),
                    CMD_TEXT_MAX);
        std::fflush(stdout);
        copy.resize(CMD_TEXT_MAX);
    }
    const std::string as_typed = copy;
    upcase_outside_quotes(copy);

    cmd_command_s command;
    int32_t status = cmd_parse(copy, command, as_typed);
    if (status != 0) return status;
    if (command.comment) return kStatusCommandIncomplete;
    if (table == nullptr || verb_count <= 0) return kStatusCommandNotFound;

    int verb = cmd_match_word(command.verb, verb_count, [&](int i) {
        // strnlen keeps a name that fills all CMD_NAME_SIZE bytes without a terminator from being
        // read past its end.
        return std::string_view(table[i].name, strnlen(table[i].name, CMD_NAME_SIZE));
    });
    if (verb == -2) return kStatusCommandAmbiguous;
    if (verb < 0) return kStatusCommandNotFound;
    const cmd_verb_t& v = table[verb];
    if (v.objects == nullptr) return kStatusCommandNotFound;
    int object = cmd_match_word(command.object, v.object_count, [&](int i) {
        return std::string_view(v.objects[i].name, strnlen(v.objects[i].name, CMD_NAME_SIZE));
    });
    if (object == -2) return kStatusCommandAmbiguous;
    if (object < 0 || v.objects[object].handler == nullptr) return kStatusCommandNotFound;
    return v.objects[object].handler(&command);
}

namespace {

// The attribute a keyword names: the longest written keyword that is a
// prefix of it; later attributes win among equally long keywords.
const CmdAttribute* chosen_attribute(const cmd_command_s& command, std::string_view wanted) {
    const CmdAttribute* chosen = nullptr;
    for (const CmdAttribute& a : command.attributes) {
        // Written keywords "NA" and "NAME" are both prefixes of a wanted "NAME", and the longer
        // one wins. A written keyword longer than the wanted one is skipped.
        if (a.keyword.size() > wanted.size() || wanted.compare(0, a.keyword.size(), a.keyword) != 0) continue;
        if (chosen == nullptr || a.keyword.size() >= chosen->keyword.size()) chosen = &a;
    }
    return chosen;
}

}  // namespace

// Only a single value parsed with an as-typed copy qualifies; a list never has value_as_typed.
bool cmd_value_as_typed(const cmd_command_s* command, const char* keyword, std::string* value) {
    if (command == nullptr || keyword == nullptr) return false;
    const CmdAttribute* chosen = chosen_attribute(*command, keyword);
    if (chosen == nullptr || chosen->values.size() != 1 || chosen->value_as_typed.empty()) return false;
    *value = chosen->value_as_typed;
    return true;
}

// `occurrence` counts from 1. A value that does not fit is cut to size-1 characters plus a
// terminator: size 4 and "ABCDE" give "ABC" and kStatusAttributeValueCut.
extern "C" int32_t cmd_get_value(const cmd_command_t* command, const char* keyword, char* buffer, int32_t size,
                                 int32_t occurrence) {
    if (command == nullptr || keyword == nullptr) return kStatusAttributeMissing;
    const CmdAttribute* chosen = chosen_attribute(*command, keyword);
    if (chosen == nullptr || occurrence < 1 || static_cast<size_t>(occurrence) > chosen->values.size())
        return kStatusAttributeMissing;
    if (buffer == nullptr || size < 1) return kStatusAttributeMissing;
    const std::string& value = chosen->values[occurrence - 1];
    if (value.size() < static_cast<size_t>(size)) {
        std::memcpy(buffer, value.c_str(), value.size() + 1);
        return 0;
    }
    std::memcpy(buffer, value.data(), static_cast<size_t>(size) - 1);
    buffer[size - 1] = '\0';
    return kStatusAttributeValueCut;
}

namespace {

// True when `text` starts with `word` (case-insensitive) as a whole word:
// the end of the text or a blank follows it.
bool starts_with_word(std::string_view text, std::string_view word) {
    // "EXIT now" qualifies; "EXITS" does not.
    return starts_nocase(text, word) && (text.size() == word.size() || is_space_any(text[word.size()]));
}

bool is_exit_word(std::string_view text) {
    return starts_with_word(text, "EXIT") || starts_with_word(text, "BYE") || starts_with_word(text, "QUIT");
}

bool is_help_word(std::string_view text) {
    return (!text.empty() && text.front() == '?') || starts_with_word(text, "HELP");
}

}  // namespace

// A prefix test only, with no whole-word check and no skipping of leading blanks, so "HELPER"
// returns 1 here while cmd_is_help_text rejects it.
extern "C" int32_t cmd_is_help_command(const char* text) {
    if (text == nullptr) return 0;
    return (text[0] == '?' || starts_nocase(text, "HELP")) ? 1 : 0;
}

// Also a prefix test only: "QUITTING" returns 1 here, while cmd_is_exit_text rejects it.
extern "C" int32_t cmd_is_exit_command(const char* text) {
    if (text == nullptr) return 0;
    std::string_view t(text);
    return (starts_nocase(t, "EXIT") || starts_nocase(t, "BYE") || starts_nocase(t, "QUIT")) ? 1 : 0;
}

// Leading whitespace of any kind is skipped before the whole-word test.
bool cmd_is_exit_text(std::string_view text) {
    while (!text.empty() && is_space_any(text.front())) text.remove_prefix(1);
    return is_exit_word(text);
}

bool cmd_is_help_text(std::string_view text) {
    while (!text.empty() && is_space_any(text.front())) text.remove_prefix(1);
    return is_help_word(text);
}

// Returns -1 when the character is absent.
int find_char_index(std::string_view text, char c) {
    size_t i = text.find(c);
    return i == std::string_view::npos ? -1 : static_cast<int>(i);
}

// True only for the statuses listed here; every other status, including success, gives false.
bool is_parse_error_status(int32_t status) {
    switch (status) {
        case kStatusNoText:
        case kStatusAttributeMissing:
        case kStatusCommandNotFound:
        case kStatusCommandAmbiguous:
        case kStatusCommandIncomplete:
        case kStatusConfigNotFound:
        case kStatusInvalidArgument:
        case kStatusBadValue:
        case kStatusCommandUnparsable:
            return true;
        default:
            return false;
    }
}

// Skips blanks, tabs and newlines. It returns false, leaving the cursor unchanged, at the end of
// the text or at a '!' comment. A leading "QE " in any case is removed, but blanks after it are
// not: "  qe show x" becomes "show x".
bool skip_qe_word(const char** cursor) {
    if (cursor == nullptr || *cursor == nullptr) return false;
    const char* p = *cursor;
    while (*p == ' ' || *p == '\t' || *p == '\n') ++p;
    if (*p == '\0' || *p == '!') return false;
    if (starts_nocase(p, "QE ")) p += 3;
    *cursor = p;
    return true;
}

// ---- Command procedures --------------------------------------------------

namespace {

struct FileCloser {
    void operator()(FILE* f) const {
        if (f != nullptr) std::fclose(f);
    }
};
using FilePtr = std::unique_ptr<FILE, FileCloser>;

class CommandProcedure {
  public:
    // Debug output is switched on by the CMD_PARSE_DEBUG environment variable as read by
    // str_is_true.
    CommandProcedure(const cmd_verb_t* table, int32_t verb_count)
        : table_(table), verb_count_(verb_count), debug_(str_is_true(platform::env_get_or("CMD_PARSE_DEBUG", "").c_str()) != 0) {}

    // The first command comes from `text`, capped at kProcedureBufferSize-1 characters. Later
    // commands come from whatever source a command named. The loop stops at the first failing
    // status or when no source is left, so without a source line exactly one command runs.
    int32_t Run(std::string_view text) {
        std::string line(trim_any(text.substr(0, std::min(text.size(), kProcedureBufferSize - 1))));
        int32_t status = 0;
        for (;;) {
            Debug("command <%s>", line.c_str());
            std::string source;
            status = RunOne(line, source);
            // Source lines always give status 0 from RunOne, so the named source is opened right
            // after them.
            if (!source.empty() && QE_STATUS_SUCCESS(status)) status = OpenSource(source);
            if (!QE_STATUS_SUCCESS(status)) break;
            if (!ReadCommand(line)) break;
        }
        Debug("procedure ends with status %d", status);
        return status;
    }

  private:
    enum class Source { None, Stdin, File };

    template <typename... Args>
    void Debug(const char* format, Args... args) {
        if (!debug_) return;
        std::printf("[CMD_DO_COMMAND_PROCEDURE][debug] ");
        std::printf(format, args...);
        std::printf("\n");
        std::fflush(stdout);
    }

    // Runs one command line; a named command source is returned in `source`.
    int32_t RunOne(std::string_view line, std::string& source) {
        if (line.empty() || line.front() == '!') return 0;
        // Each word carries its trailing blank, so "DOX" is dispatched as a command, not taken as
        // a source.
        static const char* const kSourceWords[] = {"DO ", "READ ", "LOAD ", "EXECUTE "};
        if (line.front() == '@') {
            source.assign(trim_any(line.substr(1)));
            return 0;
        }
        for (const char* word : kSourceWords) {
            if (starts_nocase(line, word)) {
                source.assign(trim_any(line.substr(std::strlen(word))));
                return 0;
            }
        }
        std::string owned(line);
        int32_t status;
        // Exit and help words go through RunOne again as STOP PROCESS and SHOW COMMANDS, so ERROR
        // DISABLE applies to them as well.
        if (cmd_is_exit_command(owned.c_str())) {
            std::string dummy;
            status = RunOne("STOP PROCESS", dummy);
        } else if (cmd_is_help_command(owned.c_str())) {
            std::string dummy;
            status = RunOne("SHOW COMMANDS", dummy);
        } else if (starts_nocase(line, "ERROR")) {
            std::string_view rest = trim_any(line.substr(5));
            if (starts_nocase(rest, "DISABLE")) {
                checking_ = false;
                status = 0;
            } else if (starts_nocase(rest, "ENABLE")) {
                checking_ = true;
                status = 0;
            } else {
                status = cmd_dispatch(table_, verb_count_, owned.c_str());
            }
        } else {
            status = cmd_dispatch(table_, verb_count_, owned.c_str());
        }
        // With checking off, failures become 0, so the procedure keeps reading commands.
        if (!QE_STATUS_SUCCESS(status) && !checking_) status = 0;
        return status;
    }

    int32_t OpenSource(const std::string& name) {
        // The word STDIN in any case, with nothing else, selects standard input.
        if (name.size() == 5 && starts_nocase(name, "STDIN")) {
            Debug("reading standard input");
            current_ = Source::Stdin;
            return 0;
        }
        FilePtr f(platform::fopen_regular_for_reading(name));  // never waits on a FIFO
        if (!f) {
            Debug("cannot open <%s>", name.c_str());
            return checking_ ? kStatusFileNotOpened : 0;
        }
        Debug("reading file <%s>", name.c_str());
        stdin_under_file_ = current_ == Source::Stdin;
        // Only one file is held at a time: this assignment closes any earlier file. When this file
        // ends, reading returns to standard input only if stdin was the current source at this
        // point.
        file_ = std::move(f);
        current_ = Source::File;
        return 0;
    }

    // Reads one physical line from the current source; false at its end.
    bool ReadLine(std::string& out) {
        // One byte more than kProcedureLineMax for the terminator. fgets returns a longer physical
        // line in pieces over several calls, and each piece comes back as its own line.
        char buf[kProcedureLineMax + 1];
        FILE* in = current_ == Source::Stdin ? stdin : file_.get();
        // The prompt is printed before every read from stdin, continuation lines included.
        if (current_ == Source::Stdin) {
            std::printf("==> ");
            std::fflush(stdout);
        }
        if (in == nullptr || std::fgets(buf, sizeof buf, in) == nullptr) return false;
        out.assign(trim_any(buf));
        return true;
    }

    // Moves to the next source after the end of the current one.
    void EndOfSource() {
        // clearerr clears the end-of-file state so stdin can be read again later. Reading moves on
        // to the open file, if there is one.
        if (current_ == Source::Stdin) {
            clearerr(stdin);
            current_ = file_ ? Source::File : Source::None;
        } else {
            file_.reset();
            current_ = stdin_under_file_ ? Source::Stdin : Source::None;
            stdin_under_file_ = false;
        }
    }

    // The caller ensures the line ends in '-'. The dash and any whitespace before it are removed.
    static void StripContinuation(std::string& line) {
        line.pop_back();
        while (!line.empty() && is_space_any(line.back())) line.pop_back();
    }

    // Reads the next command, joining continuation lines that end in '-'.
    // The joined command is bounded by the procedure's command buffer.
    bool ReadCommand(std::string& line) {
        // Lines starting with '!' never continue. "SET X -" followed by "VAL Y" gives "SET X VAL
        // Y". Once the buffer limit is reached, the remaining continuation lines are still read
        // and dropped, so the next command starts after them.
        while (current_ != Source::None) {
            if (!ReadLine(line)) {
                EndOfSource();
                continue;
            }
            bool more = !line.empty() && line.front() != '!' && line.back() == '-';
            bool full = false;
            if (more) StripContinuation(line);
            while (more) {
                std::string next;
                if (!ReadLine(next)) break;
                more = !next.empty() && next.back() == '-';
                if (more) StripContinuation(next);
                if (full) continue;
                line += ' ';
                line += next;
                if (line.size() > kProcedureBufferSize - 1) {
                    line.resize(kProcedureBufferSize - 1);
                    full = true;
                }
            }
            return true;
        }
        return false;
    }

    const cmd_verb_t* table_;
    int32_t verb_count_;
    bool debug_;
    // Set by ERROR DISABLE/ENABLE and kept across every source for the life of this procedure.
    bool checking_ = true;
    Source current_ = Source::None;
    FilePtr file_;
    bool stdin_under_file_ = false;
};

}  // namespace

// Null or empty text is refused. Each call builds its own procedure, so checking starts on again
// and no source stays open between calls.
extern "C" int32_t cmd_do_command_procedure(const cmd_verb_t* table, int32_t verb_count, const char* text) {
    if (text == nullptr || *text == '\0') return kStatusInvalidArgument;
    CommandProcedure procedure(table, verb_count);
    return procedure.Run(text);
}
