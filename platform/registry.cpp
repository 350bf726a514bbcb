/*
 * Keeps keys and values in a text file of .reg sections, found by scanning lines: a section runs
 * from its bracketed header to the next header, and value lines inside it are matched by name
 * without regard to case. Reads go through one process-wide cache of the file's lines, reused
 * while the file's path, device, inode, size and modification time stay the same. Writes bypass
 * the cache: under a lock file they load the file afresh, edit the line vector, and replace the
 * whole file. Keys are normalised before any comparison, so "SOFTWARE/A/" and "software\A" name
 * the same section.
 */
#include "platform/registry.h"
#include "platform/environment.h"
#include "platform/file_io.h"

#include "platform/last_error.h"
#include "platform/never_destroyed.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <mutex>
#include <strings.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace platform {

namespace {

constexpr const char* kDefaultRegistryFile = "/etc/corvane/registry.reg";
constexpr const char* kHeader = "Windows Registry Editor Version 5.00";
constexpr std::string_view kRootPrefix = "HKEY_LOCAL_MACHINE\\";

// strncasecmp is bounded by the size, so views that are not NUL-terminated compare correctly.
bool iequals(std::string_view a, std::string_view b) {
    return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// Strips spaces and tabs at both ends and a trailing CR, so indented lines and CR LF lines compare
// by their text alone.
std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

// "SOFTWARE/Corvane\" -> "SOFTWARE\Corvane"
std::string normalize_key(std::string_view key) {
    // Only outer backslashes are removed; inner doubled ones stay, so "A\\B" and "A\B" remain
    // different keys.
    std::string out;
    for (char c : key) out += c == '/' ? '\\' : c;
    while (!out.empty() && out.back() == '\\') out.pop_back();
    while (!out.empty() && out.front() == '\\') out.erase(0, 1);
    return out;
}

// The key path of a section line "[HKEY_LOCAL_MACHINE\...]", or false when
// the line is no section header.
bool section_key(std::string_view line, std::string& key) {
    // Any bracketed line counts as a header, with or without the root prefix:
    // "[HKEY_LOCAL_MACHINE\SOFTWARE\A]" gives "SOFTWARE\A", "[hkey_local_machine]" gives "", and
    // "[Other]" gives "Other".
    line = trim(line);
    if (line.size() < 2 || line.front() != '[' || line.back() != ']') return false;
    std::string_view inner = line.substr(1, line.size() - 2);
    if (inner.size() >= kRootPrefix.size() && iequals(inner.substr(0, kRootPrefix.size()), kRootPrefix)) {
        inner.remove_prefix(kRootPrefix.size());
    } else if (iequals(inner, "HKEY_LOCAL_MACHINE")) {
        inner = {};
    }
    key = normalize_key(inner);
    return true;
}

// Puts a backslash before each backslash and quote, which parse_quoted undoes: a"b is written as
// a\"b.
std::string escape(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (c == '\\' || c == '"') out += '\\';
        out += c;
    }
    return out;
}

// Reads a quoted text at `pos` (which holds the opening quote); leaves pos
// behind the closing quote.
bool parse_quoted(std::string_view line, size_t& pos, std::string& out) {
    // A backslash takes the next character literally. A backslash as the last character is kept as
    // text, and the missing closing quote then makes the result false.
    out.clear();
    if (pos >= line.size() || line[pos] != '"') return false;
    for (++pos; pos < line.size(); ++pos) {
        char c = line[pos];
        if (c == '\\' && pos + 1 < line.size()) {
            out += line[++pos];
        } else if (c == '"') {
            ++pos;
            return true;
        } else {
            out += c;
        }
    }
    return false;
}

// Splits a value line into name and value text. False for other lines.
bool parse_value_line(std::string_view line, std::string& name, std::string& value) {
    // "@" names the default value as an empty name. No spaces are allowed around '=', so "a" = "b"
    // is not a value line. A dword such as "dword:0000001f" becomes "31"; empty hex, stray
    // characters or a number above 32 bits make the line unparsable.
    line = trim(line);
    size_t pos = 0;
    if (!line.empty() && line[0] == '@') {
        name.clear();
        pos = 1;
    } else if (!parse_quoted(line, pos, name)) {
        return false;
    }
    if (pos >= line.size() || line[pos] != '=') return false;
    ++pos;
    std::string_view rest = line.substr(pos);
    if (!rest.empty() && rest[0] == '"') {
        size_t vpos = pos;
        return parse_quoted(line, vpos, value);
    }
    if (rest.size() > 6 && iequals(rest.substr(0, 6), "dword:")) {
        std::string hex(rest.substr(6));
        char* end = nullptr;
        unsigned long number = std::strtoul(hex.c_str(), &end, 16);
        if (end == hex.c_str() || *end != '\0' || number > 0xFFFFFFFFul) return false;
        value = std::to_string(number);
        return true;
    }
    value = std::string(rest);  // other kinds are handed over as written
    return true;
}

struct FileText {
    int status = 0;  // 0, kRegistryKeyMissing (no file), or -errno
    std::vector<std::string> lines;
};

// A final newline adds no empty line, and each line loses one trailing CR: "a\r\nb\n" gives
// {"a","b"}. Empty text gives no lines.
void split_lines(const std::string& text, std::vector<std::string>& lines) {
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(std::move(line));
        start = end + 1;
    }
}

// Retries reads interrupted by a signal; on any other failure it returns fail_errno()'s code and
// the text read so far is discarded by load_file.
int read_whole(int fd, std::string& text) {
    char buffer[8192];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail_errno();
        }
        if (n == 0) return 0;
        text.append(buffer, static_cast<size_t>(n));
    }
}

FileText load_file(const std::string& path) {
    FileText file;
    // Never waits in the open: a FIFO in place of the file is refused.
    int fd = open_regular_for_reading(path);
    if (fd < 0) {
        // A missing file and a missing directory on the path both read as a missing key, so an
        // absent registry looks empty rather than broken.
        file.status = fd == -ENOENT || fd == -ENOTDIR ? kRegistryKeyMissing : fd;
        return file;
    }
    std::string text;
    file.status = read_whole(fd, text);
    ::close(fd);
    if (file.status == 0) split_lines(text, file.lines);
    return file;
}

// Index of the section line of `key`, or -1.
long find_section(const std::vector<std::string>& lines, std::string_view key) {
    // The first matching header wins; a duplicate section further down is never consulted.
    std::string wanted = normalize_key(key);
    std::string found;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (section_key(lines[i], found) && iequals(found, wanted)) return static_cast<long>(i);
    }
    return -1;
}

// End (exclusive) of the section that starts at `header`.
size_t section_end(const std::vector<std::string>& lines, size_t header) {
    std::string key;
    // Runs to the next header; the last section ends at lines.size().
    size_t i = header + 1;
    while (i < lines.size() && !section_key(lines[i], key)) ++i;
    return i;
}

// Index of the value line `name` within the section, or -1.
long find_value(const std::vector<std::string>& lines, size_t header, std::string_view name) {
    std::string vname, value;
    size_t end = section_end(lines, header);
    // Blank, comment and unparsable lines are skipped; the first line with a matching name wins.
    for (size_t i = header + 1; i < end; ++i) {
        if (parse_value_line(lines[i], vname, value) && iequals(vname, name)) return static_cast<long>(i);
    }
    return -1;
}

// Serialises reads against the cache.
std::mutex g_cache_mutex;
// The stat fields that must all still match for the cached lines to stand for the file on disk.
struct Cache {
    std::string path;
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = -1;
    struct timespec mtime {};
    std::vector<std::string> lines;
};
platform::NeverDestroyed<Cache> g_cache_storage;
Cache& g_cache = *g_cache_storage;

int cached_lines(std::vector<std::string>& lines) {
    // The stat happens before the lock and the load. A file replaced in between is cached under
    // the old identity, and the next call then sees a differing stat and reloads. Callers get a
    // copy, so they never read the cache outside the mutex.
    std::string path = registry_file();
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) {
        return errno == ENOENT || errno == ENOTDIR ? kRegistryKeyMissing : fail_errno();
    }
    std::lock_guard<std::mutex> guard(g_cache_mutex);
    if (g_cache.path == path && g_cache.dev == st.st_dev && g_cache.ino == st.st_ino && g_cache.size == st.st_size &&
        g_cache.mtime.tv_sec == st.st_mtim.tv_sec && g_cache.mtime.tv_nsec == st.st_mtim.tv_nsec) {
        lines = g_cache.lines;
        return 0;
    }
    FileText file = load_file(path);
    if (file.status != 0) return file.status;
    g_cache.path = path;
    g_cache.dev = st.st_dev;
    g_cache.ino = st.st_ino;
    g_cache.size = st.st_size;
    g_cache.mtime = st.st_mtim;
    g_cache.lines = file.lines;
    lines = std::move(file.lines);
    return 0;
}

// Replaces the file with `lines`, keeping its permissions, flushed to disk.
int store_lines(const std::string& path, const std::vector<std::string>& lines) {
    // Every line ends in "\n", so a file read with CR LF is written back with LF only.
    std::string text;
    for (const auto& line : lines) text += line + "\n";
    struct stat st;
    // The permission bits of the existing file, or -1 when stat fails, which leaves the mode to
    // replace_file.
    const int mode = ::stat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
    return replace_file(path, text, mode, true);
}

// What an edit returns when there is nothing to write.
constexpr int kUnchanged = 1;

// Read-modify-write of the file under the lock. `edit` changes the lines
// and returns 0, kUnchanged, or a failure that leaves the file as it was.
// With `create`, a missing file is begun with the header line.
template <typename Edit>
int modify(Edit edit, bool create = false) {
    // The lock file is taken before the load and lives until modify returns. Each writer therefore
    // loads the file itself, not the cache, and sees every earlier write.
    std::string path = registry_file();
    LockFile lock;  // the writers' lock file next to the registry file
    int rc = lock.acquire(path + ".lock");
    if (rc != 0) return rc;
    FileText file = load_file(path);
    if (create && file.status == kRegistryKeyMissing) {
        file.status = 0;
        file.lines = {kHeader};
    }
    if (file.status != 0) return file.status;
    rc = edit(file.lines);
    if (rc == kUnchanged) return 0;
    if (rc != 0) return rc;
    return store_lines(path, file.lines);
}

// An existing value line is replaced in place whatever its kind. A new one goes before the
// section's trailing blank lines: with the header at 2, values at 3-4, a blank at 5 and the next
// header at 6, end backs from 6 to 5 and the line is inserted at 5, keeping the blank separator.
int set_value_line(std::string_view key, std::string_view name, const std::string& line) {
    return modify([&](std::vector<std::string>& lines) {
        long header = find_section(lines, key);
        if (header < 0) return kRegistryKeyMissing;
        long at = find_value(lines, static_cast<size_t>(header), name);
        if (at >= 0) {
            lines[static_cast<size_t>(at)] = line;
            return 0;
        }
        // Behind the section's last non-empty line.
        size_t end = section_end(lines, static_cast<size_t>(header));
        while (end > static_cast<size_t>(header) + 1 && trim(lines[end - 1]).empty()) --end;
        lines.insert(lines.begin() + static_cast<long>(end), line);
        return 0;
    });
}

// An empty name is written as @, which parse_value_line reads back as the empty name.
std::string name_text(std::string_view name) { return name.empty() ? std::string("@") : "\"" + escape(name) + "\""; }

}  // namespace

// Looked up on every call, so a change to the variable applies to the next operation.
std::string registry_file() { return env_get_or("QEV_REGISTRY_FILE", kDefaultRegistryFile); }

int registry_read(std::string_view key_path, std::string_view name, std::string& value) {
    // Cleared first so that every failure leaves the value empty.
    value.clear();
    std::vector<std::string> lines;
    int rc = cached_lines(lines);
    if (rc != 0) return rc;
    long header = find_section(lines, key_path);
    if (header < 0) return kRegistryKeyMissing;
    long at = find_value(lines, static_cast<size_t>(header), name);
    if (at < 0) return kRegistryValueMissing;
    std::string vname;
    // The result is not checked because find_value has already parsed this line successfully.
    parse_value_line(lines[static_cast<size_t>(at)], vname, value);
    return 0;
}

bool registry_key_exists(std::string_view key_path) {
    std::vector<std::string> lines;
    // Any failure to read the file counts as the key not existing.
    return cached_lines(lines) == 0 && find_section(lines, key_path) >= 0;
}

int registry_write(std::string_view key_path, std::string_view name, std::string_view value) {
    return set_value_line(key_path, name, name_text(name) + "=\"" + escape(value) + "\"");
}

int registry_write_dword(std::string_view key_path, std::string_view name, uint32_t value) {
    char hex[16];
    // Eight lowercase hex digits: 31 is stored as dword:0000001f and read back as "31".
    std::snprintf(hex, sizeof hex, "%08x", value);
    return set_value_line(key_path, name, name_text(name) + "=dword:" + hex);
}

int registry_delete_value(std::string_view key_path, std::string_view name) {
    // A missing value still returns 0 rather than kUnchanged, so the file is rewritten either way.
    return modify([&](std::vector<std::string>& lines) {
        long header = find_section(lines, key_path);
        if (header < 0) return kRegistryKeyMissing;
        long at = find_value(lines, static_cast<size_t>(header), name);
        if (at >= 0) lines.erase(lines.begin() + at);
        return 0;
    });
}

// Creates only the one header; parent keys are not added. An existing key returns kUnchanged and
// leaves the file untouched.
int registry_create_key(std::string_view key_path) {
    return modify(
        [&](std::vector<std::string>& lines) {
            if (find_section(lines, key_path) >= 0) return kUnchanged;
            std::string key = normalize_key(key_path);
            // Adds a blank line before the new header when the file does not already end in one.
            if (!lines.empty() && !trim(lines.back()).empty()) lines.emplace_back();
            lines.push_back(key.empty() ? "[HKEY_LOCAL_MACHINE]" : "[" + std::string(kRootPrefix) + key + "]");
            return 0;
        },
        true);
}

}  // namespace platform
