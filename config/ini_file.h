// IniFile: the KEY=VALUE files of an installation (private, public and
// startup ini), held as a map in byte order of the keys, loaded whole and
// written back whole. The runtime's configuration lookup reads the same
// files with its own reader.
#pragma once

#include <map>
#include <string>

class IniFile {
  public:
    // Keeps the path; unless `dont_load`, reads the file (a file that cannot
    // be opened gives an empty map).
    IniFile(std::string path, bool dont_load);
    virtual ~IniFile() = default;

    const std::string& Path() const { return path_; }

    // The value when the key has a non-empty one, else `fallback`.
    std::string Get(const std::string& key, const std::string& fallback) const;
    // True when the key has a non-empty value.
    bool Exists(const std::string& key) const;
    // With `overwrite` false an existing non-empty value stays; otherwise
    // the key gets the value (an empty value clears it).
    void SetString(const std::string& key, const std::string& value, bool overwrite);
    void SetInt(const std::string& key, long number, bool overwrite);

    // The file's text: one "KEY=VALUE" line per non-empty value, in key order.
    std::string Text() const;
    // Replaces the file with Text() through a temporary file renamed into
    // place, so a failed write leaves the old file whole. 0 or -errno.
    int Write() const;
    // Prints every entry, empty ones too, as "key = value" to standard output.
    void Dump() const;

  private:
    void Load();

    std::string path_;
    std::map<std::string, std::string> entries_;
};
