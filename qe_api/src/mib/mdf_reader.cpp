// MDF reader (see mdf_reader.h).
#include "mib/mdf_reader.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "drumvelle_common/file_util.h"
#include "mib/mib_log.h"
#include "platform/file_io.h"

namespace {

// Splits like strtok: each call skips leading delimiters and returns the
// run up to the next delimiter; false when nothing is left.
class Splitter {
  public:
    explicit Splitter(const std::string& text) : text_(text) {}
    bool Next(const char* delimiters, std::string* token) {
        size_t begin = text_.find_first_not_of(delimiters, pos_);
        if (begin == std::string::npos) {
            pos_ = text_.size();
            return false;
        }
        size_t end = text_.find_first_of(delimiters, begin);
        if (end == std::string::npos) end = text_.size();
        *token = text_.substr(begin, end - begin);
        pos_ = end < text_.size() ? end + 1 : end;
        return true;
    }

  private:
    const std::string& text_;
    size_t pos_ = 0;
};

std::string skip_leading_blanks(const std::string& text) {
    size_t begin = text.find_first_not_of(" \t");
    return begin == std::string::npos ? std::string() : text.substr(begin);
}

int32_t to_int(const std::string& text) { return static_cast<int32_t>(std::strtol(text.c_str(), nullptr, 10)); }

// The header's count of definitions: a number from 0 to 2147483647 after
// leading blanks (reading stops at the first non-digit); false for a field
// that holds no number, a negative count or one beyond 32 bits.
bool to_count(const std::string& text, int32_t* count) {
    errno = 0;
    char* end = nullptr;
    const long long value = std::strtoll(text.c_str(), &end, 10);
    if (end == text.c_str() || errno == ERANGE || value < 0 || value > INT32_MAX) return false;
    *count = static_cast<int32_t>(value);
    return true;
}

// Undoes the escapes the definition compiler writes into message texts:
// a backslash before a quote or a backslash. Any other backslash stays.
std::string unescape(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 1 < text.size() && (text[i + 1] == '"' || text[i + 1] == '\\')) ++i;
        out += text[i];
    }
    return out;
}

bool is_comment_or_blank(const std::string& text) {
    size_t first = text.find_first_not_of(" \t\r\n");
    return first == std::string::npos || text[first] == '!';
}

}  // namespace

bool MdfFile::NextContentLine(std::string* line, bool* skipped) {
    constexpr size_t kMaxLine = 1023;
    while (file_) {
        // One line up to its line feed: at most kMaxLine characters are kept,
        // the rest is read and dropped, so a bad line never runs into the next.
        std::string text;
        size_t length = 0;
        bool has_nul = false;
        int c;
        while ((c = std::fgetc(file_.get())) != EOF && c != '\n') {
            if (c == '\0') has_nul = true;
            if (length++ < kMaxLine) text += static_cast<char>(c);
        }
        if (c == EOF && length == 0) return false;
        while (!text.empty() && text.back() == '\r') text.pop_back();
        if (!has_nul && length <= kMaxLine) {
            if (is_comment_or_blank(text)) continue;
            *line = text;
            return true;
        }
        // The text before a NUL is what a reader of C strings would see.
        const std::string shown = text.c_str();
        if (is_comment_or_blank(shown)) continue;
        if (has_nul) {
            mib::log_line('W', 0, "Erroneous MDF file, line with a NUL character skipped in %s; <%.40s...>",
                          path_.c_str(), shown.c_str());
        } else {
            mib::log_line('W', 0, "Erroneous MDF file, line longer than 1023 characters skipped in %s; <%.40s...>",
                          path_.c_str(), shown.c_str());
        }
        if (skipped != nullptr) {
            *skipped = true;
            return false;
        }
    }
    return false;
}

int32_t MdfFile::ReadHeader(int32_t* count, int32_t* min, int32_t* max, CMibSubsystem* subsystem) {
    file_.reset(std::fopen(path_.c_str(), "r"));
    if (!file_) {
        mib::log_line('E', 0, "Error opening file %s", path_.c_str());
        return -1;
    }
    std::string line;
    if (!NextContentLine(&line)) {
        mib::log_line('E', 0, "Erroneous MDF file, invalid header");
        Close();
        return -1;
    }
    Splitter split(line);
    std::string fields[4];
    static const char* const kMissing[3] = {"Erroneous MDF file, invalid number of mds in header; <%s>",
                                            "Erroneous MDF file, invalid min in header; <%s>",
                                            "Erroneous MDF file, invalid max in header; <%s>"};
    for (int i = 0; i < 3; ++i) {
        if (!split.Next(",", &fields[i])) {
            mib::log_line('E', 0, kMissing[i], line.c_str());
            Close();
            return -1;
        }
    }
    if (!to_count(fields[0], count)) {
        mib::log_line('E', 0, kMissing[0], line.c_str());
        Close();
        return -1;
    }
    *min = to_int(fields[1]);
    *max = to_int(fields[2]);
    subsystem->Clear();
    if (!split.Next(",", &fields[3])) {
        mib::log_line('W', 0, "Erroneous MDF file, invalid or missing subsystem in header; <%s>", line.c_str());
        return 0;
    }
    subsystem->low_ = *min;
    subsystem->high_ = *max;
    subsystem->name_.Assign(skip_leading_blanks(fields[3]).c_str());
    return 0;
}

int32_t MdfFile::ReadDefinition(CMibMessageDefinition* definition) {
    if (!file_) {
        mib::log_line('E', 0, "Attempt to read whithout opening the file");
        return -1;
    }
    std::string line;
    bool skipped = false;
    if (!NextContentLine(&line, &skipped)) return skipped ? kMdfLineSkipped : -1;
    Splitter split(line);
    std::string symbol, code, text;
    if (!split.Next(",", &symbol) || !split.Next(",", &code)) {
        mib::log_line('E', 0, "Erroneous MDF file, Invalid message definition");
        return -1;
    }
    if (!split.Next("\n", &text)) {
        mib::log_line('E', 0, "Erroneous MDF file, Invaliv message definition");
        return -1;
    }
    definition->Set(skip_leading_blanks(symbol).c_str(), to_int(code), unescape(skip_leading_blanks(text)).c_str());
    return 0;
}

int32_t list_mdf_files(const char* directory_list, std::vector<MdfFile>* files) {
    // The search matches names ignoring case and delivers each directory's
    // entries in name order; subdirectories that match are left out.
    oal_find_files(
        directory_list ? directory_list : "", "*.mdf",
        [](const char* path, void* argument) {
            if (platform::is_regular_file(path))
                static_cast<std::vector<MdfFile>*>(argument)->emplace_back(path);
        },
        files);
    return 0;
}
