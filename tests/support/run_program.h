// Runs real programs from tests: run_program waits for a program's end
// with a bound on its time and collects its output; spawn_program starts
// one in the background. The environment of the child is this process's
// with the given changes; the test's own environment is left alone. No
// shell is involved: arguments reach the program as they are, and a
// program name without a '/' is looked up in the child's PATH.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/unique_fd.h"
#include "tests/support/time_bound.h"

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

extern char** environ;

namespace corvane_test {

// Changes to the environment: each (name, value) is set (an empty value
// too).
using EnvChanges = std::vector<std::pair<std::string, std::string>>;

struct ProgramOptions {
    std::string input{};          // standard input; empty: /dev/null
    EnvChanges env{};             // on top of this process's environment
    int timeout_ms = kHangMs;     // then the program (and its process group) is killed
    bool error_to_output = true;  // standard error joins the output; else it goes to /dev/null
    // Stop reading when the program itself has ended (what is already in the
    // pipe is kept): programs it started may hold the output open for long.
    bool read_until_exit = false;
};

struct ProgramResult {
    int exit_code = -1;  // exit status; 128 + the signal that ended it; -1 when it did not start
    std::string output;  // standard output (and error)
    bool timed_out = false;
};

namespace detail {

// This process's environment with `changes` applied, as NAME=value texts.
inline std::vector<std::string> changed_environment(const EnvChanges& changes) {
    std::vector<std::string> entries;
    for (char** e = environ; e && *e; ++e) {
        const std::string entry = *e;
        bool replaced = false;
        for (const auto& [name, value] : changes) {
            if (entry.compare(0, name.size() + 1, name + "=") == 0) replaced = true;
        }
        if (!replaced) entries.push_back(entry);
    }
    for (const auto& [name, value] : changes) entries.push_back(name + "=" + value);
    return entries;
}

inline std::vector<char*> pointers(std::vector<std::string>& texts) {
    std::vector<char*> out;
    for (std::string& t : texts) out.push_back(t.data());
    out.push_back(nullptr);
    return out;
}

inline int exit_code_of(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status); }

// argv[0] as it is when it holds a '/', else the first executable of that
// name in the PATH the child will have; empty when there is none.
inline std::string program_path(const std::string& name, const std::vector<std::string>& env_texts) {
    if (name.find('/') != std::string::npos) return name;
    std::string path = "/usr/local/bin:/usr/bin:/bin";
    for (const std::string& entry : env_texts) {
        if (entry.compare(0, 5, "PATH=") == 0) path = entry.substr(5);
    }
    for (size_t start = 0; start <= path.size();) {
        size_t colon = path.find(':', start);
        if (colon == std::string::npos) colon = path.size();
        const std::string dir = colon > start ? path.substr(start, colon - start) : ".";
        const std::string candidate = dir + "/" + name;
        if (!name.empty() && ::access(candidate.c_str(), X_OK) == 0) return candidate;
        start = colon + 1;
    }
    return {};
}

// Starts `args` (argv[0] a path, or a name looked up in the child's PATH)
// with the given standard descriptors (-1: inherited) in a process group
// of its own when `own_group`. The pid, or -1.
inline pid_t spawn(std::vector<std::string> args, const EnvChanges& env, int in, int out, int err, bool own_group) {
    if (args.empty()) return -1;
    std::vector<std::string> env_texts = changed_environment(env);
    const std::string image = program_path(args[0], env_texts);
    if (image.empty()) return -1;
    std::vector<char*> argv = pointers(args);
    std::vector<char*> envp = pointers(env_texts);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (in >= 0) posix_spawn_file_actions_adddup2(&actions, in, 0);
    if (out >= 0) posix_spawn_file_actions_adddup2(&actions, out, 1);
    if (err >= 0) posix_spawn_file_actions_adddup2(&actions, err, 2);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    if (own_group) {
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
        posix_spawnattr_setpgroup(&attr, 0);
    }
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, image.c_str(), &actions, &attr, argv.data(), envp.data());
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
}

using Fd = platform::UniqueFd;

// Waits for the child `pid` until `deadline`; past it the child's process
// group is killed and the child reaped (result.timed_out set). False when
// the child cannot be waited for.
inline bool reap_by(pid_t pid, std::chrono::steady_clock::time_point deadline, int& status, ProgramResult& result) {
    for (;;) {
        const pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r == pid) return true;
        if (r < 0) return false;
        if (std::chrono::steady_clock::now() > deadline) {
            result.timed_out = true;
            ::kill(-pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            return true;
        }
        ::usleep(5000);
    }
}

}  // namespace detail

// Runs `args` to its end (at most options.timeout_ms) and collects what it
// writes. On time-out the program's process group is killed.
inline ProgramResult run_program(const std::vector<std::string>& args, const ProgramOptions& options = {}) {
    ProgramResult result;
    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return result;
    detail::Fd out_read(pipe_fds[0]), out_write(pipe_fds[1]);
    detail::Fd in_read, in_write;
    if (options.input.empty()) {
        in_read.reset(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    } else {
        if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return result;
        in_read.reset(pipe_fds[0]);
        in_write.reset(pipe_fds[1]);
        ::fcntl(in_write.get(), F_SETFL, O_NONBLOCK);
    }
    detail::Fd null_out(options.error_to_output ? -1 : ::open("/dev/null", O_WRONLY | O_CLOEXEC));
    const int err = options.error_to_output ? out_write.get() : null_out.get();
    const pid_t pid = detail::spawn(args, options.env, in_read.get(), out_write.get(), err, true);
    if (pid < 0) return result;
    out_write.reset();
    null_out.reset();
    // The read end of the input stays open here until all input is written:
    // a program that ends without reading it then costs no SIGPIPE.
    if (in_write.get() < 0) in_read.reset();

    size_t written = 0;
    int status = 0;
    bool ended = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(options.timeout_ms);
    while (out_read.get() >= 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            result.timed_out = true;
            ::kill(-pid, SIGKILL);
            break;
        }
        if (options.read_until_exit && !ended && ::waitpid(pid, &status, WNOHANG) == pid) {
            ended = true;  // one more pass takes what is already in the pipe
            in_write.reset();
            in_read.reset();
        }
        pollfd polls[2] = {{out_read.get(), POLLIN, 0}, {in_write.get(), POLLOUT, 0}};
        if (::poll(polls, in_write.get() >= 0 ? 2 : 1, ended ? 0 : 100) <= 0) {
            if (ended) break;
            continue;
        }
        if (in_write.get() >= 0 && (polls[1].revents & (POLLOUT | POLLERR | POLLHUP)) != 0) {
            const ssize_t n = ::write(in_write.get(), options.input.data() + written, options.input.size() - written);
            if (n > 0) written += static_cast<size_t>(n);
            if (written == options.input.size()) {
                in_write.reset();
                in_read.reset();
            }
        }
        if (polls[0].revents != 0) {
            char chunk[4096];
            const ssize_t n = ::read(out_read.get(), chunk, sizeof chunk);
            if (n > 0) {
                result.output.append(chunk, static_cast<size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                out_read.reset();  // every writer has gone
            }
        }
    }
    // Its output is closed; the end follows (bounded, then killed).
    if (!ended && !detail::reap_by(pid, deadline, status, result)) return result;
    result.exit_code = detail::exit_code_of(status);
    return result;
}

// Runs `args` as run_program does, but with standard output (and standard
// error, unless options.error_to_output is false) written into the file
// `path`, created or emptied first, instead of a pipe: programs may treat
// an output that is a disk file apart from a pipe or a terminal. Standard
// input is /dev/null (options.input is not used). The result's output is
// the file's content once the program has ended.
inline ProgramResult run_program_to_file(const std::vector<std::string>& args, const std::string& path,
                                         const ProgramOptions& options = {}) {
    ProgramResult result;
    detail::Fd out(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    detail::Fd in(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    detail::Fd null_out(options.error_to_output ? -1 : ::open("/dev/null", O_WRONLY | O_CLOEXEC));
    if (out.get() < 0 || in.get() < 0) return result;
    const int err = options.error_to_output ? out.get() : null_out.get();
    const pid_t pid = detail::spawn(args, options.env, in.get(), out.get(), err, true);
    if (pid < 0) return result;
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(options.timeout_ms);
    if (!detail::reap_by(pid, deadline, status, result)) return result;
    result.exit_code = detail::exit_code_of(status);
    std::ifstream file(path, std::ios::binary);
    result.output.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    return result;
}

// The output's lines without their line ends (LF, or CR LF).
inline std::vector<std::string> output_lines(const std::string& output) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < output.size()) {
        size_t end = output.find('\n', start);
        if (end == std::string::npos) end = output.size();
        std::string line = output.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

// A text as a log file or the console shows it, to be compared without
// the wrapping: blanks, line ends and the "Error:" column that wrapped lines
// begin with taken out. Compare it with a text squeezed the same way.
inline std::string squeezed(std::string text) {
    for (size_t at; (at = text.find("Error:")) != std::string::npos;) text.erase(at, 6);
    std::erase_if(text, [](unsigned char ch) { return std::isspace(ch); });
    return text;
}

// Starts `args` in the background with the standard descriptors of this
// process, or with all three on /dev/null when `quiet`. Its pid (end it
// with kill_child or wait for it with wait_child of test_support.h), or -1.
inline pid_t spawn_program(const std::vector<std::string>& args, const EnvChanges& env = {}, bool quiet = false) {
    if (!quiet) return detail::spawn(args, env, -1, -1, -1, false);
    detail::Fd null(::open("/dev/null", O_RDWR | O_CLOEXEC));
    if (null.get() < 0) return -1;
    return detail::spawn(args, env, null.get(), null.get(), null.get(), false);
}

// The arguments that run this test program again for the tests matching
// `filter` only (a child with a role given in its environment).
inline std::vector<std::string> this_test_program(const std::string& filter) {
    return {std::filesystem::read_symlink("/proc/self/exe").string(), "--gtest_filter=" + filter};
}

}  // namespace corvane_test
