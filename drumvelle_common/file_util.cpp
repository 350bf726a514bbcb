// File helpers: non-inherited opening, line input and the directory search.
#include "drumvelle_common/file_util.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "drumvelle_common/op_string.h"
#include "drumvelle_common/str_util.h"
#include "platform/directory.h"

FILE* oal_fopen(const char* path, const char* mode, int inherit) {
    // strchr also finds the terminator of "rwa", so an empty mode passes the first test and is
    // caught by the mode[0] check.
    if (path == nullptr || mode == nullptr || std::strchr("rwa", mode[0]) == nullptr || mode[0] == '\0') {
        errno = EINVAL;
        return nullptr;
    }
    // Rebuild the mode in the C library's terms: 't', 'c' and 'n' have no
    // meaning here, and 'e' makes the descriptor close-on-exec at once.
    std::string linux_mode(1, mode[0]);
    bool plus = false;
    bool binary = false;
    bool commit = false;
    // Each flag kind is accepted once, and a repeated or unknown character ends the scan. For
    // example, "rbb+" stops at the second 'b', so the '+' is ignored and the result is "re".
    for (const char* m = mode + 1; *m != '\0'; ++m) {
        if (*m == '+' && !plus) {
            plus = true;
        } else if ((*m == 'b' || *m == 't') && !binary) {
            binary = true;
        } else if ((*m == 'c' || *m == 'n') && !commit) {
            commit = true;
        } else {
            break;
        }
    }
    if (plus) linux_mode += '+';
    // The 'e' mode letter of the GNU C library opens the descriptor with O_CLOEXEC.
    if (!inherit) linux_mode += 'e';
    return std::fopen(path, linux_mode.c_str());
}

char* oal_fgets(char* buffer, int size, FILE* stream) {
    // A stream already at its end or in error returns null without calling fgets.
    if (stream == nullptr || std::feof(stream) || std::ferror(stream)) return nullptr;
    return std::fgets(buffer, size, stream);
}

int read_line_from(FILE* in, char* buffer, int size) {
    if (buffer == nullptr || size < 1) return 0;
    buffer[0] = '\0';
    if (in == nullptr) return 0;
    int stored = 0;
    // total also counts characters that did not fit, which is how an overlong line is recognised
    // after it has been read to its end.
    long total = 0;  // characters of the line, CR before LF excluded
    bool read_any = false;
    bool pending_cr = false;
    for (;;) {
        int c = std::fgetc(in);
        if (c == EOF) {
            // With nothing read before the end, or after a read error, the result is 0 and the
            // buffer is empty.
            if (std::ferror(in) || !read_any) {
                buffer[0] = '\0';
                return 0;
            }
            if (total > size - 1) {  // end of input while dropping a long line
                buffer[0] = '\0';
                return 0;
            }
            break;
        }
        read_any = true;
        if (c == '\n') break;
        // A CR counts only when it is not the last character of the line.
        if (pending_cr) {
            if (stored < size - 1) buffer[stored++] = '\r';
            ++total;
            pending_cr = false;
        }
        if (c == '\r') {
            pending_cr = true;
            continue;
        }
        if (stored < size - 1) buffer[stored++] = static_cast<char>(c);
        ++total;
    }
    // An overlong line leaves an empty buffer and returns its full length + 1, capped at the
    // largest int.
    if (total > size - 1) {
        buffer[0] = '\0';
        return static_cast<int>(std::min<long>(total + 1, 0x7fffffff));
    }
    buffer[stored] = '\0';
    // For example, "abc" returns 4.
    return stored + 1;
}

int oal_read_line(char* buffer, int size) { return read_line_from(stdin, buffer, size); }

namespace {

// Splits a directory list at ',' and ';', skipping empty pieces and white
// space around them; each directory ends in '/'.
std::vector<std::string> split_directories(const char* list) {
    std::vector<std::string> out;
    if (list == nullptr) return out;
    OpString rest(list);
    rest.ReplaceAll("\\", "/");
    while (rest.Length() > 0) {
        OpString piece = rest.SplitAt(",;", 1, 0);
        piece.TrimLeft(" \t\r\n\v");
        piece.TrimRight(" \t\r\n\v");
        // Empty pieces, such as those between ",," or made only of blanks, are skipped.
        if (piece.Length() == 0) continue;
        std::string dir(piece.CStr());
        // piece is non-empty here, so back() is valid.
        if (dir.back() != '/') dir += '/';
        out.push_back(std::move(dir));
    }
    return out;
}

}  // namespace

int oal_find_files(const char* directories, const char* pattern, oal_find_callback function, void* argument) {
    if (function == nullptr || pattern == nullptr) return 0;
    // Both the pattern and each entry name are upper-cased, so the wildcard match ignores case.
    std::string upper_pattern(pattern);
    str_to_upper(upper_pattern.data());
    for (const std::string& dir : split_directories(directories)) {
        std::vector<std::string> entries;
        // A directory that cannot be listed is skipped, and the search goes on with the next one.
        if (platform::list_directory(dir, entries) != 0) continue;
        std::vector<std::string> names;
        for (const std::string& entry : entries) {
            std::string upper_name(entry);
            str_to_upper(upper_name.data());
            if (str_match_wildcard(upper_name.data(), static_cast<int>(upper_name.size()), upper_pattern.data(),
                                   static_cast<int>(upper_pattern.size()))) {
                names.push_back(entry);
            }
        }
        // All matches of a directory are collected before any callback runs. Each path is the
        // directory, which already ends in '/', followed by the entry name.
        for (const std::string& name : names) function((dir + name).c_str(), argument);
    }
    return 0;
}

int oal_find_files_simple(const char* directories, const char* pattern, oal_find_simple_callback function) {
    if (function == nullptr) return 0;
    // A lambda without captures converts to a plain function pointer. The address of the caller's
    // function is passed as the argument and called through it; the parameter stays alive for the
    // whole search.
    return oal_find_files(
        directories, pattern,
        [](const char* path, void* argument) { (*static_cast<oal_find_simple_callback*>(argument))(path); }, &function);
}

namespace {

struct FileTime {
    std::string path;
    timespec modified;
};

}  // namespace

int oal_find_files_by_time(const char* directories, const char* pattern, int position, char* buffer, size_t size) {
    // Positions count backwards from the newest, so a positive position is rejected at once.
    if (position > 0) return -1;
    // Working storage is local to the call, so concurrent searches are safe.
    std::vector<FileTime> entries;
    oal_find_files(
        directories, pattern,
        [](const char* path, void* argument) {
            struct stat st;
            // A match whose stat fails is left out.
            if (stat(path, &st) != 0) return;  // vanished meanwhile
            static_cast<std::vector<FileTime>*>(argument)->push_back({path, st.st_mtim});
        },
        &entries);
    // Newest first, by seconds and then nanoseconds. The stable sort keeps matches with equal
    // times in the order the search reported them.
    std::stable_sort(entries.begin(), entries.end(), [](const FileTime& a, const FileTime& b) {
        if (a.modified.tv_sec != b.modified.tv_sec) return a.modified.tv_sec > b.modified.tv_sec;
        return a.modified.tv_nsec > b.modified.tv_nsec;
    });
    // The position is negated into an index, so -1 selects index 1, the second newest.
    size_t index = static_cast<size_t>(-static_cast<long>(position));
    if (index >= entries.size() || buffer == nullptr || size == 0) return -1;
    str_copy_cut(buffer, entries[index].path.c_str(), size - 1);
    // A one-byte buffer is always given the empty text.
    if (size == 1) buffer[0] = '\0';
    return 0;
}
