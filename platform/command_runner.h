// Runs command lines without a command interpreter.
//
// Where the system runs a command line through the shell (with
// redirections and pipes), the caller builds the argument vector of each
// program instead and this runner connects them: no value from outside
// (node names, paths, configuration values) ever reaches a shell.
#pragma once

#include "platform/process.h"

#include <atomic>
#include <string>
#include <utility>
#include <vector>

namespace platform {

struct RunOptions {
    std::string input_file;   // standard input of the first program; empty: /dev/null
    std::string output_file;  // standard output of the last program; empty: captured or inherited
    bool append_output = false;
    bool error_to_output = false;  // standard error of every program joins its output (2>&1)
    bool capture = false;          // collect the last program's output into RunResult::output
    std::string directory;         // working directory; empty: the caller's
    std::vector<std::pair<std::string, std::string>> environment;  // as in SpawnOptions
    // With a time limit (>= 0), an output limit or a stop flag every program
    // leads a process group of its own, and a run that ends early has the
    // groups killed (whatever the programs started goes with them).
    // A run ends early when the time limit is reached,
    int timeout_ms = -1;
    // when the last program's output goes beyond the output limit (> 0): the
    // output then passes through the runner on its way to the file, the
    // capture or the caller's own output, the bytes beyond the limit are
    // dropped and kOutputCutLine stands in their place (on a line of its own),
    size_t output_limit = 0;
    // or when the flag (when given) becomes true: the caller stops the run
    // from another thread (it is looked at several times a second).
    const std::atomic<bool>* stop = nullptr;
};

// The line that ends an output cut at RunOptions::output_limit ("%zu": the limit).
constexpr const char* kOutputCutLine = "*** output cut after %zu bytes ***";

struct RunResult {
    // Of the last program (128 + signal when killed); a run that ended early
    // always has that of a killed program, 128 + SIGKILL.
    int exit_status = -1;
    std::string output;    // with RunOptions::capture
    bool timed_out = false;   // killed at RunOptions::timeout_ms
    bool output_cut = false;  // output dropped at RunOptions::output_limit
    bool stopped = false;     // ended by RunOptions::stop
    bool ended_early() const { return timed_out || output_cut || stopped; }
};

// Runs the programs of `pipeline` (each an argument vector, argv[0] a path
// or a name in PATH), each one's output feeding the next one's input, and
// waits for all. 0 with the result, or -errno when a program could not be
// started (the ones already started are waited for).
int run_command(const std::vector<std::vector<std::string>>& pipeline, const RunOptions& options, RunResult& result);

}  // namespace platform
