// FilePath: a directory and a file name kept apart and joined on demand.
// Paths use '/'; a '\' in a directory (old configuration files) is taken as
// '/'. The directory is kept without surrounding white space and without a
// trailing separator (the root stays "/").
#pragma once

#include "drumvelle_common/op_string.h"

class FilePath {
  public:
    FilePath() = default;
    ~FilePath() = default;

    int SetFileName(const char* name);
    // Trims white space at both ends, drops one trailing separator and trims
    // again. Returns 0.
    int SetDirectory(const char* directory);
    // The process's working directory; 0, or -1 (unchanged) when it is unknown.
    int SetToCurrentDirectory();
    // directory + '/' + name, with trailing separators of the directory dropped.
    int AddSubdirectory(const char* name);

    OpString Directory() const { return directory_; }
    // directory + '/' + file name; the file name alone when there is no directory.
    OpString FullPath() const;

    // Removes the characters of the set at both ends.
    static void Trim(OpString& text, const char* set);

  private:
    OpString directory_;
    OpString file_name_;
};
