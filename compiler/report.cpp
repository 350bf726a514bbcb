/*
 * Formats the compiler's diagnostics and writes them to standard error, with small text helpers
 * for dates, errno messages, control characters and paths. report_msg chooses between a prefix of
 * program name and severity and an IDE prefix of file(line). It wraps the text at the configured
 * width and obeys the quiet and silent settings. report_at lends it a file and line for one
 * message and then restores the previous ones, which set_current_file and set_current_line hold
 * between calls.
 */
#include "report.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <vector>

#include "platform/environment.h"
#include "platform/file_io.h"
#include "platform/last_error.h"
#include "qev_settings.h"

namespace {
// Position used by IDE-style prefixes; a null name passed to set_current_file clears the flag, so
// no file prefix is used.
bool g_has_current_file = false;
std::string g_current_file;
int g_current_line = 0;
}  // namespace

void set_ide_mode() { qev_settings().ide_mode = true; }

void set_current_file(const char* name) {
    g_has_current_file = name != nullptr;
    g_current_file = name ? name : "";
}

void set_current_line(int line) { g_current_line = line; }
int current_line() { return g_current_line; }

// Severities run from 0 to 4; the shorter words are padded to seven characters so message texts
// line up.
const char* severity_word(int severity) {
    switch (severity) {
        case 0:
            return "success";
        case 1:
            return "info   ";
        case 2:
            return "warning";
        case 3:
            return "error  ";
        case 4:
            return "failure";
        default:
            return "dummy";
    }
}

void report_msg(const std::string& text, int severity, int line) {
    const QevSettings& s = qev_settings();
    // The IDE prefix needs a warning or worse, a known file and a non-negative line; every other
    // message keeps the program-name prefix.
    const bool ide = s.ide_mode && severity >= 2 && g_has_current_file && g_current_line >= 0;
    if (s.quiet) return;
    // Silent mode keeps only errors and failures (3 and 4); quiet mode drops everything.
    if (s.silent && severity < 3) return;

    std::string prefix = ide ? g_current_file + "(" + std::to_string(g_current_line) + ")" : s.program_name;
    prefix += ": ";
    prefix += severity_word(severity);
    prefix += ": ";
    // Continuation lines are indented by the prefix length, so wrapped text starts under the first
    // character of the message text.
    const size_t indent = prefix.size();
    std::string full = prefix + text;
    if (!ide && line >= 1) full += " [line " + std::to_string(line) + "]";

    // Words split at every blank, so runs of blanks survive as empty words.
    std::vector<std::string> words;
    size_t start = 0;
    for (size_t pos; (pos = full.find(' ', start)) != std::string::npos; start = pos + 1)
        words.push_back(full.substr(start, pos - start));
    const std::string last = full.substr(start);

    const size_t width = static_cast<size_t>(s.line_width);
    std::string out;
    std::string buf;
    size_t running = 0;
    auto place = [&](const std::string& w) {
        // A word stays on the current line while its length plus the characters used so far is
        // below the width. With width 79 and 70 used, a 9-character word wraps and an 8-character
        // word does not. IDE output is never wrapped.
        if (w.size() + running < width || ide) {
            running += w.size() + 1;
        } else {
            out += buf;
            out += '\n';
            buf.assign(indent, ' ');
            running = w.size() + indent + 1;
        }
        buf += w;
        buf += ' ';
    };
    for (const std::string& w : words) place(w);
    // A trailing blank leaves last empty, and skipping it keeps an extra empty word off the line.
    if (!last.empty()) place(last);
    out += buf;
    out += '\n';
    std::cerr << out;
    std::cerr.flush();
}

void report_at(const std::string& text, int severity, const std::string& file, int line) {
    const bool saved_has_file = g_has_current_file;
    const std::string saved_file = g_current_file;
    const int saved_line = g_current_line;
    g_has_current_file = true;
    g_current_file = file;
    g_current_line = line;
    const bool ide = qev_settings().ide_mode && severity >= 2;
    // Passing -1 keeps report_msg from appending its own [line n]. Outside IDE mode the file and
    // line go into the text instead.
    report_msg(ide ? text : text + " [file '" + file + "', line " + std::to_string(line) + "]", severity, -1);
    g_has_current_file = saved_has_file;
    g_current_file = saved_file;
    g_current_line = saved_line;
}

void report_msg(const OpString& text, int severity, int line) {
    report_msg(std::string(text.CStr(), text.Length()), severity, line);
}

void report_msg(const char* text, int severity, int line) { report_msg(std::string(text ? text : ""), severity, line); }

void read_width_variables() {
    auto read_one = [](const char* name) {
        const std::string v = platform::env_get_or(name, "");
        if (v.empty()) return 79;
        long n = std::strtol(v.c_str(), nullptr, 10);
        // Unset, non-numeric and below-10 values give 79: "5" and "abc" both give 79, and "120"
        // gives 120.
        if (n < 10) return 79;
        if (n > 100000) n = 100000;  // a width beyond any line makes no sense
        return static_cast<int>(n);
    };
    qev_settings().line_width = read_one("QEV_LINE_WIDTH");
    qev_settings().java_descr_width = read_one("QEV_JAVA_DESCR_WIDTH");
}

const char* get_date_time(time_t t) {
    // The returned text lives in a static buffer that the next call overwrites.
    static char buf[64];
    struct tm tmv {};
    localtime_r(&t, &tmv);
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", tmv.tm_year + 1900, tmv.tm_mon + 1, tmv.tm_mday,
                  tmv.tm_hour, tmv.tm_min, tmv.tm_sec);
    return buf;
}

const char* get_errno_text() {
    static char buf[160];
    // errno is read before anything else can change it. Texts over 100 characters are cut to 100
    // so the message fits the static buffer.
    const int err = errno;
    const std::string error = platform::error_text(err);
    const char* text = error.c_str();
    if (std::strlen(text) <= 100)
        std::snprintf(buf, sizeof buf, "Error code %d, %s", err, text);
    else
        std::snprintf(buf, sizeof buf, "Error code %d, %100.100s", err, text);
    return buf;
}

std::string input_error_text(int error) {
    if (error == platform::kNotRegularFile) return "it is not a regular file";
    // Negative error codes other than the not-a-regular-file code are turned back into errno,
    // which this call leaves changed.
    errno = -error;
    return get_errno_text();
}

int control_character_in(const std::string& line) {
    for (const char ch : line) {
        const unsigned char c = static_cast<unsigned char>(ch);
        // Tab is the only control character allowed, and bytes 0x80 and above pass. The first
        // offending code is returned, or -1 when there is none.
        if ((c < 0x20 && c != '\t') || c == 0x7F) return c;
    }
    return -1;
}

std::string control_character_text(int c) {
    char code[8];
    std::snprintf(code, sizeof code, "0x%02X", static_cast<unsigned>(c) & 0xFFu);
    return std::string("Control character ") + code + " is not allowed in a definition!";
}

void drop_byte_order_mark(std::string& text) {
    // Removes the three-byte UTF-8 byte-order mark only when it starts the text.
    if (text.starts_with("\xEF\xBB\xBF")) text.erase(0, 3);
}

// Adds a forward slash unless the text already ends in either kind of slash.
void add_trailing_backslash(std::string& text) {
    // An empty text stays empty: it means the current directory.
    if (!text.empty() && text.back() != '/' && text.back() != '\\') text += '/';
}

std::string normalize_path(const std::string& path) {
    std::string p = path;
    for (char& c : p)
        if (c == '\\') c = '/';
    return p;
}
