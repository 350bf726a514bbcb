// The output files of a run. Each is written as a new temporary file beside
// its final one (created exclusively, never through a link, with a name of
// its own for each run) and takes its final name only when the run ends
// well and every output is ready; a run that fails, or ends by an exit or a
// signal, leaves no output behind (and an older file of the same name as it
// was).
#pragma once

#include <cstdio>
#include <ostream>
#include <streambuf>
#include <string>

// A stream that writes into a stdio file it owns.
class OutputStream : public std::ostream {
  public:
    OutputStream();
    ~OutputStream() override;
    OutputStream(const OutputStream&) = delete;
    OutputStream& operator=(const OutputStream&) = delete;
    // Takes `file` over (closing the one held).
    void attach(std::FILE* file);
    void close();

  private:
    class Buffer : public std::streambuf {
      public:
        std::FILE* file = nullptr;

      protected:
        int_type overflow(int_type c) override;
        std::streamsize xsputn(const char* s, std::streamsize n) override;
        int sync() override;
    };
    Buffer buffer_;
};

// Opens the output file `path` for writing under a new temporary name.
// False with errno set when it cannot be created.
bool open_output(OutputStream& out, const std::string& path);

// Gives the output file `path`, already written and closed, its final name
// now, before the run ends (a file handed to another program). False with
// errno set when the rename fails.
bool publish_output(const std::string& path);

// Removes every output file not yet published (a run that ends at once).
void discard_outputs();

// The output files of one run. Runs nest: the compilers open one each, and a
// command line that runs both opens one around them; only the outermost
// decides. finish(true) renames the files to their final names once every
// final name can take its file, finish(false) (or leaving the scope
// unfinished) removes them.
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
