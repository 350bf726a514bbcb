/*
 * IniFile reads a KEY=VALUE file into a map sorted by key, lets callers query and set entries, and
 * writes the whole map back. The constructor or OpenForRewrite fills the map through Parse.
 * OpenForRewrite first runs Check, which resolves links into target_, then takes the lock and
 * reads the file under it. Write, or Prepare followed by Commit, replaces the file with Text().
 * The destructor deletes a file that the lock created if no Commit succeeded.
 */
#include "qev_config/ini_file.h"

#include "platform/file_io.h"
#include "platform/last_error.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <sstream>
#include <utility>

namespace {

// Removes blanks (not tabs) at both ends.
std::string trim_blanks(const std::string& text) {
    // Only spaces are trimmed, so "  a b " gives "a b" and an all-blank text gives an empty
    // string.
    size_t begin = text.find_first_not_of(' ');
    if (begin == std::string::npos) return std::string();
    size_t end = text.find_last_not_of(' ');
    return text.substr(begin, end - begin + 1);
}

}  // namespace

IniFile::IniFile(std::string path, bool dont_load) : path_(std::move(path)) {
    if (dont_load) return;
    int error = 0;
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> in(platform::fopen_regular_for_reading(path_, &error),
                                                      &std::fclose);
    if (!in) {
        // A missing file is no error and leaves the map empty.
        if (error != -ENOENT) error_ = error;
        return;
    }
    std::string text;
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, in.get())) > 0;) text.append(buffer, n);
    // On a read error nothing is parsed, not even the bytes already read.
    if (std::ferror(in.get())) {
        error_ = -EIO;
        return;
    }
    Parse(text);
}

IniFile::~IniFile() {
    if (lock_.created() && !written_) {
        std::error_code ec;
        std::filesystem::remove(target_, ec);  // still under the lock
    }
}

std::string IniFile::ErrorText() const {
    return platform::regular_open_error_text(error_);
}

int IniFile::Check() {
    // target_ set here is what Prepare later replaces, so links are followed once.
    error_ = platform::resolve_links(path_, target_);
    if (error_ != 0) return error_;
    int error = 0;
    // This open only probes the file; ENOENT passes because a rewrite creates the file.
    if (std::FILE* file = platform::fopen_regular_for_reading(target_, &error))
        std::fclose(file);
    else if (error != -ENOENT)
        error_ = error;
    return error_;
}

int IniFile::OpenForRewrite(bool load) {
    // The map is cleared first, so with `load` false the file's old keys are dropped and Write
    // replaces them.
    entries_.clear();
    if (Check() != 0) return error_;
    error_ = lock_.open(target_);
    if (error_ == -ENOENT) {
        // No directory to hold the file: there is nothing to lock or read,
        // and the write will fail and say so.
        error_ = 0;
        return 0;
    }
    std::string text;
    if (error_ == 0 && load) error_ = lock_.read(text);
    if (error_ != 0) {
        lock_.release();
        return error_;
    }
    // The mode read under the lock is reused by Prepare so the new file keeps its permissions.
    mode_ = lock_.mode();
    Parse(text);
    return 0;
}

void IniFile::Parse(const std::string& text) {
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();  // written on Windows
        size_t equals = line.find('=');
        // The split is at the first '=', so "a=b=c" gives key "a" and value "b=c". A repeated key
        // keeps its last value.
        if (equals == std::string::npos) continue;
        entries_[trim_blanks(line.substr(0, equals))] = trim_blanks(line.substr(equals + 1));
    }
}

std::string IniFile::Get(const std::string& key, const std::string& fallback) const {
    auto it = entries_.find(key);
    // An empty value counts as absent, matching Exists and Text.
    return it != entries_.end() && !it->second.empty() ? it->second : fallback;
}

bool IniFile::Exists(const std::string& key) const {
    auto it = entries_.find(key);
    return it != entries_.end() && !it->second.empty();
}

void IniFile::SetString(const std::string& key, const std::string& value, bool overwrite) {
    if (!overwrite && Exists(key)) return;
    entries_[key] = value;
}

void IniFile::SetInt(const std::string& key, long number, bool overwrite) {
    SetString(key, std::to_string(number), overwrite);
}

std::string IniFile::Text() const {
    std::string text;
    for (const auto& [key, value] : entries_) {
        // An empty value writes no line, so setting "" removes the key from the written file.
        if (value.empty()) continue;
        text += key;
        text += '=';
        text += value;
        text += '\n';
    }
    return text;
}

int IniFile::Write() const {
    platform::FileReplacement replacement;
    const int rc = Prepare(replacement);
    return rc != 0 ? rc : Commit(replacement);
}

int IniFile::Prepare(platform::FileReplacement& replacement) const {
    if (!target_.empty()) return replacement.prepare(target_, Text(), mode_, false);
    // Not taken with OpenForRewrite: the same rules, without the lock.
    std::string target;
    int rc = platform::resolve_links(path_, target);
    if (rc != 0) return rc;
    int mode = -1;
    std::error_code ec;
    const auto status = std::filesystem::status(target, ec);
    // When the target is missing or not a regular file, mode stays -1.
    if (!ec && std::filesystem::is_regular_file(status)) mode = static_cast<int>(status.permissions());
    return replacement.prepare(target, Text(), mode, false);
}

int IniFile::Commit(platform::FileReplacement& replacement) const {
    const int rc = replacement.commit();
    // Once any Commit succeeds, written_ stays true, so the destructor keeps the file.
    written_ = written_ || rc == 0;
    return rc;
}

void IniFile::Dump() const {
    for (const auto& [key, value] : entries_) std::printf("%s = %s\n", key.c_str(), value.c_str());
}
