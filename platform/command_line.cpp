// Splitting of configured command texts (see command_line.h).
#include "platform/command_line.h"

#include <cerrno>

namespace platform {

// Copies text with every non-overlapping occurrence of placeholder replaced by value, scanning
// left to right; e.g. replace_all("a{x}b{x}", "{x}", "1") gives "a1b1".
std::string replace_all(const std::string& text, const std::string& placeholder, const std::string& value) {
    // An empty placeholder would match at every position without advancing, so the text is
    // returned unchanged instead.
    if (placeholder.empty()) return text;
    std::string result;
    size_t pos = 0;
    for (;;) {
        size_t hit = text.find(placeholder, pos);
        if (hit == std::string::npos) break;
        result.append(text, pos, hit - pos);
        result += value;
        // Searching resumes after the placeholder in the input, so a value that itself contains
        // the placeholder is never replaced again.
        pos = hit + placeholder.size();
    }
    result.append(text, pos, std::string::npos);
    return result;
}

namespace {

// Word is program name or argument text; the others stand for the operators |, <, >, >> and 2>&1.
enum class TokenKind { Word, Pipe, Input, Output, Append, ErrorToOutput };

struct Token {
    TokenKind kind;
    std::string text;
    // Set when any part of the word was inside double quotes; a quoted word is never expanded into
    // several words nor read as a descriptor number.
    bool quoted = false;
};

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v'; }

// Empty text does not count as digits, so nothing empty before '>' is taken as a descriptor.
bool all_digits(const std::string& text) {
    if (text.empty()) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    return true;
}

// Appends the tokens of text and returns 0, or sets error and returns -1 on an unclosed quote, a
// bare '&' or an unsupported descriptor redirection; tokens appended before the failure stay in
// place.
int tokenize(const std::string& text, std::vector<Token>& tokens, std::string& error) {
    size_t i = 0;
    const size_t n = text.size();
    while (i < n) {
        if (is_blank(text[i])) {
            ++i;
            continue;
        }
        if (text[i] == '|') {
            tokens.push_back({TokenKind::Pipe, "|"});
            ++i;
            continue;
        }
        if (text[i] == '<') {
            tokens.push_back({TokenKind::Input, "<"});
            ++i;
            continue;
        }
        if (text[i] == '>') {
            if (i + 1 < n && text[i + 1] == '>') {
                tokens.push_back({TokenKind::Append, ">>"});
                i += 2;
            } else {
                tokens.push_back({TokenKind::Output, ">"});
                ++i;
            }
            continue;
        }
        // "2>&1" is an operator only when a blank or the end follows; "2>&1x" falls through to the
        // word scan, where "2" written against '>' is refused.
        if (text.compare(i, 4, "2>&1") == 0 && (i + 4 == n || is_blank(text[i + 4]))) {
            tokens.push_back({TokenKind::ErrorToOutput, "2>&1"});
            i += 4;
            continue;
        }
        if (text[i] == '&') {
            error = "an unquoted '&' is not allowed in command (" + text + ")";
            return -1;
        }
        // A word runs until a blank or an operator character; quoted parts join the characters
        // next to them, so a"b c"d is the single word ab cd.
        Token word{TokenKind::Word, ""};
        while (i < n && !is_blank(text[i]) && text[i] != '|' && text[i] != '<' && text[i] != '>') {
            // Between quotes, blanks, '|', '<', '>' and '&' are kept literally; the quote marks
            // themselves are dropped.
            if (text[i] == '"') {
                size_t close = text.find('"', i + 1);
                if (close == std::string::npos) {
                    error = "unbalanced double quote in command (" + text + ")";
                    return -1;
                }
                word.text.append(text, i + 1, close - i - 1);
                word.quoted = true;
                i = close + 1;
                continue;
            }
            if (text[i] == '&') {
                error = "an unquoted '&' is not allowed in command (" + text + ")";
                return -1;
            }
            word.text += text[i++];
        }
        // A descriptor number written against '<' or '>' ("2>err", "1>x",
        // "0<in") names the descriptor to redirect: standard output ("1>",
        // "1>>") is carried out as ">" and ">>"; any other is refused rather
        // than read as a word followed by a redirection of standard output.
        if (!word.quoted && i < n && (text[i] == '>' || text[i] == '<') && all_digits(word.text)) {
            if (word.text != "1" || text[i] != '>') {
                error = "a redirection of descriptor " + word.text + " ('" + word.text + text[i] +
                        "') is not supported in command (" + text + ")";
                return -1;
            }
            continue;  // "1>" and "1>>": the operator follows
        }
        // An empty quoted word ("") is kept as a word with empty text.
        tokens.push_back(std::move(word));
    }
    return 0;
}

}  // namespace

// At each position the first entry of values.inside whose placeholder starts there wins; with
// entries "{a" then "{ab}", the text "{ab}" becomes the first value followed by "b}". Empty
// placeholders are skipped.
std::string substitute_values(const std::string& text, const CommandValues& values) {
    std::string result;
    size_t pos = 0;
    while (pos < text.size()) {
        // The first placeholder (in list order) that starts here; its value is
        // copied and scanning goes on after the placeholder, never inside the value.
        const std::pair<std::string, std::string>* hit = nullptr;
        for (const auto& entry : values.inside) {
            if (!entry.first.empty() && text.compare(pos, entry.first.size(), entry.first) == 0) {
                hit = &entry;
                break;
            }
        }
        if (hit == nullptr) {
            result += text[pos++];
            continue;
        }
        result += hit->second;
        pos += hit->first.size();
    }
    return result;
}

// Fills out.pipeline with one argument vector per '|'-separated program and out.options with the
// redirections; returns 0, or -1 with error set. out is reset first, so a failed call can leave it
// partly filled.
int split_command_line(const std::string& text, const CommandValues& values, SplitCommand& out, std::string& error) {
    out = SplitCommand{};
    std::vector<Token> tokens;
    if (tokenize(text, tokens, error) != 0) return -1;
    std::vector<std::string> stage;
    // Every failure after tokenizing uses this message form, quoting the unsubstituted command
    // text.
    auto fail = [&](const char* why) {
        error = std::string(why) + " in command (" + text + ")";
        return -1;
    };
    for (size_t i = 0; i < tokens.size(); ++i) {
        const Token& t = tokens[i];
        switch (t.kind) {
            case TokenKind::Word: {
                bool expanded = false;
                if (!t.quoted) {
                    // An unquoted word equal to a whole_word placeholder becomes all the words of
                    // its list, possibly none; placeholder "{files}" with ["a", "b"] turns cat
                    // {files} into cat a b.
                    for (const auto& [placeholder, words] : values.whole_word) {
                        if (t.text == placeholder) {
                            stage.insert(stage.end(), words.begin(), words.end());
                            expanded = true;
                            break;
                        }
                    }
                }
                // Any other word stays one argument, with inside placeholders replaced within it.
                if (!expanded) stage.push_back(substitute_values(t.text, values));
                break;
            }
            case TokenKind::Pipe:
                // Checking at each '|' and after the last token means every stored stage has at
                // least one word, which the program[0] access at the end relies on.
                if (stage.empty()) return fail("an empty program before '|'");
                out.pipeline.push_back(std::move(stage));
                stage.clear();
                break;
            case TokenKind::Input:
            case TokenKind::Output:
            case TokenKind::Append: {
                if (i + 1 >= tokens.size() || tokens[i + 1].kind != TokenKind::Word)
                    return fail("a redirection without its file");
                // The file name is a single word: whole_word placeholders are not expanded here,
                // only inside placeholders are replaced.
                std::string file = substitute_values(tokens[++i].text, values);
                if (file.empty()) return fail("a redirection to an empty file name");
                // A second redirection of the same stream would silently win.
                if (t.kind == TokenKind::Input) {
                    if (!out.options.input_file.empty()) return fail("more than one input redirection");
                    out.options.input_file = file;
                } else {
                    if (!out.options.output_file.empty()) return fail("more than one output redirection");
                    out.options.output_file = file;
                    // A '>' after an earlier '>>' is refused, so append_output describes the one
                    // output redirection.
                    out.options.append_output = t.kind == TokenKind::Append;
                }
                break;
            }
            case TokenKind::ErrorToOutput:
                // Repeating 2>&1 only sets the same flag again.
                out.options.error_to_output = true;
                break;
        }
    }
    // The last stage has no trailing '|', so it is checked and stored here; a text with no words
    // at all gives "no program".
    if (stage.empty()) return fail(out.pipeline.empty() ? "no program" : "an empty program after '|'");
    out.pipeline.push_back(std::move(stage));
    // `type FILE | program`: the program reads FILE (there is no type command here).
    if (out.pipeline.size() > 1 && out.pipeline[0].size() == 2 && out.pipeline[0][0] == "type" &&
        out.options.input_file.empty()) {
        // With no '<' given, type a.txt | sort becomes the single stage sort with input_file
        // a.txt; a first stage of any other length is left alone.
        out.options.input_file = out.pipeline[0][1];
        out.pipeline.erase(out.pipeline.begin());
    }
    // Catches empty names coming from "" or from a value that substitutes to empty text.
    for (const auto& program : out.pipeline)
        if (program[0].empty()) return fail("an empty program name");
    return 0;
}

// Splits text, runs the pipeline under the given limits and returns the exit status; -1 means
// parsing or starting failed, with error set and, for a start failure, errno set as well.
int run_command_line(const std::string& text, const CommandValues& values, std::string& error, std::string* captured,
                     const CommandLimits& limits, RunResult* ended) {
    SplitCommand split;
    if (split_command_line(text, values, split, error) != 0) return -1;
    // Output is captured only when the caller asks for it and no '>' or '>>' already sends it to a
    // file.
    if (captured != nullptr && split.options.output_file.empty()) split.options.capture = true;
    split.options.timeout_ms = limits.timeout_ms;
    split.options.output_limit = limits.output_limit;
    split.options.stop = limits.stop;
    RunResult result;
    int rc = run_command(split.pipeline, split.options, result);
    // A nonzero rc is read as a negated errno value, which is put into the message and left in
    // errno for the caller.
    if (rc != 0) {
        error = "command (" + text + ") could not be started: errno " + std::to_string(-rc);
        errno = -rc;
        return -1;
    }
    // A timeout, a cut output or a stop still returns the exit status, so callers must check error
    // too; only one message is written, with timeout first, then cut output, then stop.
    if (result.timed_out)
        error = "command (" + substitute_values(text, values) + ") killed after its time limit of " +
                std::to_string(limits.timeout_ms) + " ms";
    else if (result.output_cut)
        error = "output of command (" + substitute_values(text, values) + ") cut after " +
                std::to_string(limits.output_limit) + " bytes, the command ended there";
    else if (result.stopped)
        error = "command (" + substitute_values(text, values) + ") stopped before its end";
    if (captured != nullptr) *captured = std::move(result.output);
    if (ended != nullptr) {
        // The output is cleared before the move, so *ended never carries it; output reaches the
        // caller only through captured.
        result.output.clear();
        *ended = std::move(result);
    }
    return result.exit_status;
}

}  // namespace platform
