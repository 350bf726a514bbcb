// IniFile: the KEY=VALUE files of an installation (private, public and
// startup ini), held as a map in byte order of the keys, loaded whole and
// written back whole. The runtime's configuration lookup reads the same
// files with its own reader.
#pragma once

#include <map>
#include <string>

#include "platform/file_io.h"

class IniFile {
  public:
    // Keeps the path; unless `dont_load`, reads the file: a missing file
    // gives an empty map; anything else that is no readable regular file
    // (a FIFO, a device, a directory) reads nothing and sets Error().
    IniFile(std::string path, bool dont_load);
    // A file that OpenForRewrite had to make and that was never written
    // goes again.
    virtual ~IniFile();

    const std::string& Path() const { return path_; }
    // 0 when the file was read (or not asked for); else
    // platform::kNotRegularFile or -errno.
    int Error() const { return error_; }
    // The reason of Error() as a line's text.
    std::string ErrorText() const;

    // Whether the file can be rewritten: missing, or (after its links) a
    // regular file; opened without blocking, nothing created. 0 or as Error().
    int Check();
    // Takes the file for a rewrite: follows its symbolic links to the file
    // they name, opens it without blocking (creating it when missing), keeps
    // it only when it is a regular file and holds its advisory lock until the
    // object goes, so that no other writer's keys are lost between the
    // reading and Write(). With `load`, reads it under the lock. 0 or as Error().
    int OpenForRewrite(bool load);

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
    // place, so a failed write leaves the old file whole. The file a link
    // names is the one replaced (the link stays), and it keeps its mode.
    // 0 or -errno.
    int Write() const;
    // Write() in its two steps, so that files that belong together are all
    // replaced or none: Prepare writes the temporary file into
    // `replacement`, Commit puts it in place. 0 or -errno.
    int Prepare(platform::FileReplacement& replacement) const;
    int Commit(platform::FileReplacement& replacement) const;
    // Prints every entry, empty ones too, as "key = value" to standard output.
    void Dump() const;

  private:
    void Parse(const std::string& text);

    std::string path_;
    std::map<std::string, std::string> entries_;
    int error_ = 0;
    // Set by OpenForRewrite: the file the links name, its lock and mode.
    std::string target_;
    platform::LockedFile lock_;
    int mode_ = -1;
    mutable bool written_ = false;
};
