// TextFileReader: reads a text file into a queue of lines, skipping empty
// lines and comment lines (first character one of the comment characters).
// A trailing CR is stripped from every line, so files written on Windows
// read the same.
#pragma once

#include <deque>
#include <string>

#include "drumvelle_common/op_string.h"

class TextFileReader {
  public:
    // Longest line read; a longer line ends the reading.
    static constexpr size_t kMaxLine = 511;

    explicit TextFileReader(const char* comment_chars);

    // Appends the file's lines to the queue. An empty path or a file that
    // cannot be opened reads nothing; a line longer than kMaxLine or a read
    // error ends the reading (the lines before it stay queued).
    void Read(const char* path);
    // Removes and returns the oldest line; an empty text when none is left.
    OpString NextLine();

  private:
    std::string comment_chars_;
    std::deque<OpString> lines_;
};
