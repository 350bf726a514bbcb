/*
 * Holds an installation's KEY=VALUE file as a sorted map in which an empty value counts as absent.
 * The constructor loads the file unless told not to; Get, Exists and the Set calls work only on
 * the map, and nothing reaches the disk until Write replaces the file with Text(). Dump shows the
 * raw map, empty values included.
 */
#include "config/ini_file.h"

#include "platform/file_io.h"

#include <cstdio>
#include <fstream>
#include <utility>

namespace {

// Removes blanks (not tabs) at both ends.
std::string trim_blanks(const std::string& text) {
    // Only ' ' is trimmed, so a tab beside '=' stays part of the key or the value; an empty or
    // all-blank text gives "".
    size_t begin = text.find_first_not_of(' ');
    if (begin == std::string::npos) return std::string();
    size_t end = text.find_last_not_of(' ');
    return text.substr(begin, end - begin + 1);
}

}  // namespace

IniFile::IniFile(std::string path, bool dont_load) : path_(std::move(path)) {
    if (!dont_load) Load();
}

void IniFile::Load() {
    std::ifstream in(path_, std::ios::binary);
    // A file that cannot be opened yields no lines and leaves the map as it was; lines without '='
    // are skipped, a repeated key keeps its last value, and only the first '=' splits, so "A=b=c"
    // gives key "A" and value "b=c".
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();  // written on Windows
        size_t equals = line.find('=');
        if (equals == std::string::npos) continue;
        entries_[trim_blanks(line.substr(0, equals))] = trim_blanks(line.substr(equals + 1));
    }
}

std::string IniFile::Get(const std::string& key, const std::string& fallback) const {
    auto it = entries_.find(key);
    // A key whose value is empty gets the fallback just like a missing key.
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
        // Skipping empty values means SetString(key, "", true) drops the key from the written
        // file, although it stays in the map and in Dump.
        if (value.empty()) continue;
        text += key;
        text += '=';
        text += value;
        text += '\n';
    }
    return text;
}

int IniFile::Write() const { return platform::replace_file(path_, Text(), -1, false); }

void IniFile::Dump() const {
    for (const auto& [key, value] : entries_) std::printf("%s = %s\n", key.c_str(), value.c_str());
}
