// TextFileReader: a file read into a queue of lines.
#include "drumvelle_common/text_file_reader.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "drumvelle_common/file_util.h"

TextFileReader::TextFileReader(const char* comment_chars)
    : comment_chars_(comment_chars == nullptr ? "" : comment_chars) {}

int32_t TextFileReader::Read(const char* path) {
    if (path == nullptr || path[0] == '\0') return kEmptyPath;
    std::unique_ptr<FILE, int (*)(FILE*)> file(oal_fopen(path, "r", 0), &std::fclose);
    if (!file) return errno == ENOENT ? kNoSuchFile : kCannotOpen;
    // Room for the longest line, its CR and LF, and the terminator.
    char buffer[kMaxLine + 3];
    while (oal_fgets(buffer, sizeof buffer, file.get()) != nullptr) {
        size_t n = std::strlen(buffer);
        bool complete = n > 0 && buffer[n - 1] == '\n';
        if (complete) buffer[--n] = '\0';
        if (n > 0 && buffer[n - 1] == '\r') buffer[--n] = '\0';
        // A line that fills the buffer without its end is too long; so is a
        // last line without LF that still exceeds the limit.
        if (n > kMaxLine || (!complete && !std::feof(file.get()))) return kRead;
        if (n == 0) continue;
        if (std::strchr(comment_chars_.c_str(), buffer[0]) != nullptr) continue;
        lines_.emplace_back(buffer);
    }
    return kRead;
}

OpString TextFileReader::NextLine() {
    if (lines_.empty()) return OpString();
    OpString line(lines_.front());
    lines_.pop_front();
    return line;
}
