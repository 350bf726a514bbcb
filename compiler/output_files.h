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

// A stream that writes into a stdio file it owns. Every write, flush and
// the close are checked: the first failure is kept, and close() reports it
// as an error that names the file and the system's text, and marks the run's
// outputs as failed, so that none of them takes its final name.
class OutputStream : public std::ostream {
  public:
    OutputStream();
    ~OutputStream() override;
    OutputStream(const OutputStream&) = delete;
    OutputStream& operator=(const OutputStream&) = delete;
    // Takes `file` over (closing the one held); `path` names it in the
    // report of a failure.
    void attach(std::FILE* file, const std::string& path);
    // Closes the file. False with errno set when a write, the flush or the
    // close failed (reported). True when no file is held.
    bool close();

  private:
    class Buffer : public std::streambuf {
      public:
        std::FILE* file = nullptr;
        int error = 0;  // errno of the first failed write or flush

      protected:
        int_type overflow(int_type c) override;
        std::streamsize xsputn(const char* s, std::streamsize n) override;
        int sync() override;
    };
    Buffer buffer_;
    std::string path_;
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
    // Returns ok, or false when an output of the run could not be written or
    // the outermost run could not rename a file (reported as an error).
    bool finish(bool ok);

  private:
    bool finished_ = false;
};
