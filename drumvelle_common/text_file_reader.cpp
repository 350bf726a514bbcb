// TextFileReader: a file read into a queue of lines.
#include "drumvelle_common/text_file_reader.h"

#include <cstdio>
#include <cstring>
#include <memory>

#include "drumvelle_common/file_util.h"

TextFileReader::TextFileReader(const char* comment_chars)
    : comment_chars_(comment_chars == nullptr ? "" : comment_chars) {}

void TextFileReader::Read(const char* path) {
    if (path == nullptr || path[0] == '\0') return;
    std::unique_ptr<FILE, int (*)(FILE*)> file(oal_fopen(path, "r", 0), &std::fclose);
    if (!file) return;
    // Room for the longest line, its CR and LF, and the terminator.
    char buffer[kMaxLine + 3];
    while (oal_fgets(buffer, sizeof buffer, file.get()) != nullptr) {
        size_t n = std::strlen(buffer);
        bool complete = n > 0 && buffer[n - 1] == '\n';
        if (complete) buffer[--n] = '\0';
        if (n > 0 && buffer[n - 1] == '\r') buffer[--n] = '\0';
        // A line that fills the buffer without its end is too long; so is a
        // last line without LF that still exceeds the limit.
        if (n > kMaxLine || (!complete && !std::feof(file.get()))) return;
        if (n == 0) continue;
        if (std::strchr(comment_chars_.c_str(), buffer[0]) != nullptr) continue;
        lines_.emplace_back(buffer);
    }
}

OpString TextFileReader::NextLine() {
    if (lines_.empty()) return OpString();
    OpString line(lines_.front());
    lines_.pop_front();
    return line;
}
