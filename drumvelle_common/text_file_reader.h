// TextFileReader: reads a text file into a queue of lines, skipping empty
// lines and comment lines (first character one of the comment characters).
// A trailing CR is stripped from every line, so files written on Windows
// read the same.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "drumvelle_common/op_string.h"

class TextFileReader {
  public:
    // Longest line read; a longer line ends the reading.
    static constexpr size_t kMaxLine = 511;

    explicit TextFileReader(const char* comment_chars);

    // Result codes of Read.
    static constexpr int32_t kRead = 0;
    static constexpr int32_t kNoSuchFile = 1;
    static constexpr int32_t kEmptyPath = 3;
    static constexpr int32_t kCannotOpen = 4;

    // Appends the file's lines to the queue. An empty path or a file that
    // cannot be opened reads nothing; a line longer than kMaxLine or a read
    // error ends the reading (the lines before it stay queued). A line that
    // holds a NUL byte is no text line: it is skipped, its number kept in
    // SkippedLines(), and the reading goes on. Returns kRead, kNoSuchFile,
    // kEmptyPath or kCannotOpen (errno tells why).
    int32_t Read(const char* path);
    // Removes and returns the oldest line; an empty text when none is left.
    OpString NextLine();
    // The numbers (from 1) of the lines Read skipped for a NUL byte.
    const std::vector<size_t>& SkippedLines() const { return skipped_; }

  private:
    std::string comment_chars_;
    std::deque<OpString> lines_;
    std::vector<size_t> skipped_;
};
