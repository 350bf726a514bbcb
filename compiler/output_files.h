// The output files of a run. Each is written under a temporary name beside
// its final one and takes its final name only when the run ends well; a run
// that fails leaves no output behind (and an older file of the same name as
// it was).
#pragma once

#include <fstream>
#include <string>

// Opens the output file `path` for writing (truncated, binary) under its
// temporary name. False with errno set when it cannot be created.
bool open_output(std::ofstream& out, const std::string& path);

// Gives the output file `path`, already written and closed, its final name
// now, before the run ends (a file handed to another program). False with
// errno set when the rename fails.
bool publish_output(const std::string& path);

// Removes every output file not yet published (a run that ends at once).
void discard_outputs();

// The output files of one run. Runs nest: the compilers open one each, and a
// command line that runs both opens one around them; only the outermost
// decides. finish(true) renames the files to their final names, finish(false)
// (or leaving the scope unfinished) removes them.
class OutputFiles {
  public:
    OutputFiles();
    ~OutputFiles();
    OutputFiles(const OutputFiles&) = delete;
    OutputFiles& operator=(const OutputFiles&) = delete;
    // Returns ok, or false when the outermost run could not rename a file
    // (reported as an error).
    bool finish(bool ok);

  private:
    bool finished_ = false;
};
