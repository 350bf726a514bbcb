// Reader of MDF files: the message definitions of one subsystem, a header
// line "count,min,max,name" followed by one "symbol,code,text" line per
// message; lines that are blank or begin with '!' are skipped.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "mib/mib_layout.h"

// What ReadDefinition returns for a definition line that was skipped.
constexpr int32_t kMdfLineSkipped = 1;

class MdfFile {
  public:
    explicit MdfFile(std::string path) : path_(std::move(path)) {}
    MdfFile(MdfFile&&) = default;
    MdfFile& operator=(MdfFile&&) = default;
    ~MdfFile() = default;

    const std::string& Path() const { return path_; }
    // Opens the file and reads its header; 0 or -1 (logged).
    int32_t ReadHeader(int32_t* count, int32_t* min, int32_t* max, CMibSubsystem* subsystem);
    // Reads the next definition line; 0, -1, or kMdfLineSkipped when the
    // line was longer than 1023 characters or held a NUL character and was
    // skipped (with a warning).
    int32_t ReadDefinition(CMibMessageDefinition* definition);
    void Close() { file_.reset(); }

  private:
    struct Closer {
        void operator()(std::FILE* f) const { std::fclose(f); }
    };
    // Next line that is neither blank nor a comment, without its line end.
    // A line over 1023 characters or with a NUL character in it is skipped
    // with a warning (only that line); with `skipped`
    // given the search stops there, false returned and *skipped set.
    bool NextContentLine(std::string* line, bool* skipped = nullptr);

    std::string path_;
    std::unique_ptr<std::FILE, Closer> file_;
};

// One MdfFile per file whose name ends in ".mdf" (any case) in each
// directory of the list (separated by ',' or ';'), directory by directory
// and, within a directory, sorted by name. Returns 0; a directory that
// cannot be listed is skipped.
int32_t list_mdf_files(const char* directory_list, std::vector<MdfFile>* files);
