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
    // Room for the longest line, its CR, and the terminator.
    char buffer[kMaxLine + 2];
    for (size_t number = 1;; ++number) {
        size_t n = 0;
        bool complete = false, nul = false, too_long = false;
        int c;
        while ((c = std::getc(file.get())) != EOF) {
            if (c == '\n') {
                complete = true;
                break;
            }
            if (n == sizeof buffer - 1) {
                too_long = true;
                break;
            }
            nul = nul || c == '\0';
            buffer[n++] = static_cast<char>(c);
        }
        if (!complete && n == 0 && !too_long) break;  // the end, or a read error
        if (n > 0 && buffer[n - 1] == '\r') --n;
        buffer[n] = '\0';
        // A line longer than the limit ends the reading.
        if (too_long || n > kMaxLine) return kRead;
        if (nul) {
            skipped_.push_back(number);
            continue;
        }
        if (n > 0 && std::strchr(comment_chars_.c_str(), buffer[0]) == nullptr) lines_.emplace_back(buffer);
        if (!complete) break;
    }
    return kRead;
}

OpString TextFileReader::NextLine() {
    if (lines_.empty()) return OpString();
    OpString line(lines_.front());
    lines_.pop_front();
    return line;
}
