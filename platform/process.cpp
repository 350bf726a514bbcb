#include "platform/process.h"
#include "platform/environment.h"
#include "platform/file_io.h"

#include "platform/last_error.h"
#include "platform/unique_fd.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace platform {

namespace {

std::vector<std::string> child_environment(const SpawnOptions& options) {
    std::vector<std::string> env;
    for (char** e = environ; e && *e; ++e) {
        std::string entry = *e;
        std::string name = entry.substr(0, entry.find('='));
        bool replaced = false;
        for (const auto& [key, value] : options.environment) replaced = replaced || key == name;
        if (!replaced) env.push_back(std::move(entry));
    }
    for (const auto& [key, value] : options.environment) {
        if (!value.empty()) env.push_back(key + "=" + value);
    }
    return env;
}

// One report on the spawn pipe: 'P' with the detached program's pid, or
// 'E' with the errno of a failed exec.
struct Report {
    char tag;
    int32_t value;
} __attribute__((packed));

void report(int fd, char tag, int32_t value) {
    Report r{tag, value};
    ssize_t n = ::write(fd, &r, sizeof r);
    (void)n;
}

// Runs in the forked child: only async-signal-safe calls from here on.
[[noreturn]] void exec_child(const char* program, char* const* argv, char* const* envp, int input_fd, int output_fd,
                             bool output_only, const char* directory, bool own_group, int report_fd) {
    struct sigaction dfl;
    std::memset(&dfl, 0, sizeof dfl);
    dfl.sa_handler = SIG_DFL;
    for (int sig = 1; sig < NSIG; ++sig) {
        if (sig != SIGKILL && sig != SIGSTOP) ::sigaction(sig, &dfl, nullptr);
    }
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    if (own_group) ::setpgid(0, 0);
    if (input_fd >= 0) ::dup2(input_fd, STDIN_FILENO);
    if (output_fd >= 0) {
        ::dup2(output_fd, STDOUT_FILENO);
        if (!output_only) ::dup2(output_fd, STDERR_FILENO);
    }
    // Only descriptors 0-2 (and the report pipe, closed by the exec) reach
    // the program.
    if (report_fd > 3) ::close_range(3, static_cast<unsigned>(report_fd) - 1, 0);
    ::close_range(static_cast<unsigned>(report_fd) + 1, ~0U, 0);
    if (directory && ::chdir(directory) != 0) {
        report(report_fd, 'E', errno);
        ::_exit(127);
    }
    ::execve(program, argv, envp);
    report(report_fd, 'E', errno);
    ::_exit(127);
}

}  // namespace

int spawn_process(const std::vector<std::string>& argv, const SpawnOptions& options, pid_t* pid) {
    if (pid) *pid = 0;
    if (argv.empty() || argv[0].empty()) return fail_code(EINVAL);
    std::string program = find_program(options.program.empty() ? argv[0] : options.program);
    if (program.empty()) return fail_code(ENOENT);

    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<std::string> env = child_environment(options);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    // Descriptors opened here for the child.
    UniqueFd output, input;
    int output_fd = options.output_fd;
    if (output_fd < 0 && !options.output_file.empty()) {
        output.reset(open_private_fd(options.output_file, true));
        if (output.get() < 0) return fail_code(-output.get());
        output_fd = output.get();
    }
    int input_fd = options.input_fd;
    if (input_fd < 0 && (options.null_input || !options.output_file.empty())) {
        input.reset(::open("/dev/null", O_RDONLY | O_CLOEXEC));
        if (input.get() < 0) return fail_errno();
        input_fd = input.get();
    }
    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return fail_errno();
    UniqueFd read_end(pipe_fds[0]);
    UniqueFd write_end(pipe_fds[1]);
    const char* directory = options.directory.empty() ? nullptr : options.directory.c_str();

    pid_t child = ::fork();
    if (child < 0) return fail_errno();
    if (child == 0) {
        ::close(read_end.get());
        if (options.detached) {
            ::setsid();
            pid_t grandchild = ::fork();
            if (grandchild < 0) {
                report(write_end.get(), 'E', errno);
                ::_exit(127);
            }
            if (grandchild > 0) {
                report(write_end.get(), 'P', grandchild);
                ::_exit(0);
            }
        }
        exec_child(program.c_str(), args.data(), envp.data(), input_fd, output_fd, options.output_only, directory,
                   options.own_process_group && !options.detached, write_end.get());
    }
    // Set from both sides, so that the group exists before either goes on.
    if (options.own_process_group && !options.detached) ::setpgid(child, child);
    write_end.reset();

    pid_t started = options.detached ? 0 : child;
    int exec_error = 0;
    Report r;
    for (;;) {
        ssize_t n = ::read(read_end.get(), &r, sizeof r);
        if (n < 0 && errno == EINTR) continue;
        if (n != static_cast<ssize_t>(sizeof r)) break;  // end: the program runs
        if (r.tag == 'P') started = r.value;
        if (r.tag == 'E') exec_error = r.value;
    }
    if (options.detached || exec_error != 0) {
        int status;
        while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
    }
    if (exec_error != 0) return fail_code(exec_error);
    if (started <= 0) return fail_code(ECHILD);
    if (pid) *pid = started;
    return 0;
}

namespace {

// The text of /proc/<pid>/stat (one line, at most 4 KiB), read with plain
// calls: the first stream a process opens sets up the C++ locale, which
// costs more than the read. False when the file cannot be opened.
bool read_proc_stat(pid_t pid, std::string& text) {
    text.clear();
    const int fd = ::open(("/proc/" + std::to_string(pid) + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    text.resize(4096);
    size_t got = 0;
    while (got < text.size()) {
        const ssize_t n = ::read(fd, text.data() + got, text.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    ::close(fd);
    text.resize(got);
    return true;
}

// The slower, exact look: a process descriptor turns readable once the
// process has ended (a zombie included). Opening one needs no permission
// over the process and fails with ESRCH when there is none.
bool alive_by_descriptor(pid_t pid) {
    const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (fd >= 0) {
        pollfd p{fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, 0);
        ::close(fd);
        if (ready >= 0) return ready == 0;
    } else if (errno == ESRCH) {
        return false;
    }
    if (::kill(pid, 0) != 0 && errno != EPERM) return false;
    std::string text;
    if (!read_proc_stat(pid, text) || text.empty()) return true;  // exists, but its state is hidden
    size_t paren = text.rfind(')');
    if (paren == std::string::npos || paren + 2 >= text.size()) return true;
    char state = text[paren + 2];
    return state != 'Z' && state != 'X';
}

}  // namespace

bool process_alive(pid_t pid) {
    if (pid <= 0) return false;
    // One system call for the usual case, a process of this user: the link
    // to its program resolves while the process has its memory, which it
    // gives up as it ends, before it is a zombie. The tool's process lists
    // ask this once per record. A link that does not resolve is a process
    // gone, a zombie, or one that /proc hides or denies: the signal probe
    // tells the first apart cheaply, the descriptor the others.
    char path[40];
    std::snprintf(path, sizeof path, "/proc/%d/exe", static_cast<int>(pid));
    char target[1];
    if (::readlink(path, target, sizeof target) >= 0) return true;
    if (errno == ENOENT && ::kill(pid, 0) != 0 && errno == ESRCH) return false;
    return alive_by_descriptor(pid);
}

namespace {

int64_t monotonic_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

int open_process_descriptor(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

}  // namespace

ProcessWatch::ProcessWatch() {
    // A quarter of the open-file limit, at most 1024: the rest stays the
    // program's own.
    rlimit files{};
    const rlim_t soft = ::getrlimit(RLIMIT_NOFILE, &files) == 0 ? files.rlim_cur : 256;
    limit_ = static_cast<size_t>(std::min<rlim_t>(soft / 4, 1024));
}

ProcessWatch::~ProcessWatch() {
    for (const Held& h : held_) ::close(h.fd);
}

void ProcessWatch::Expire() {
    std::lock_guard<std::mutex> lock(mutex_);
    polled_ = false;
}

size_t ProcessWatch::held() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return held_.size();
}

void ProcessWatch::Drop(size_t index) {
    ::close(held_[index].fd);
    held_.erase(held_.begin() + static_cast<std::ptrdiff_t>(index));
}

// A process descriptor turns readable once its process has ended (a zombie
// included); one that cannot be polled counts as ended, so that its pid is
// looked at afresh.
void ProcessWatch::PollHeld() {
    std::vector<pollfd> fds;
    fds.reserve(held_.size());
    for (const Held& h : held_) fds.push_back(pollfd{h.fd, POLLIN, 0});
    int ready;
    do {
        ready = ::poll(fds.data(), fds.size(), 0);
    } while (ready < 0 && errno == EINTR);
    for (size_t i = 0; i < held_.size(); ++i) held_[i].ended = ready != 0 && (ready < 0 || fds[i].revents != 0);
    polled_ns_ = monotonic_ns();
    polled_ = true;
}

int ProcessWatch::Hold(pid_t pid) {
    auto at = std::lower_bound(held_.begin(), held_.end(), pid, [](const Held& h, pid_t p) { return h.pid < p; });
    if (at != held_.end() && at->pid == pid) return at->fd;
    if (held_.size() >= limit_) {
        errno = EMFILE;
        return -1;
    }
    const int fd = open_process_descriptor(pid);
    if (fd >= 0) held_.insert(at, Held{pid, fd, false});
    return fd;
}

void ProcessWatch::Watch(const std::vector<pid_t>& pids) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const pid_t pid : pids)
        if (pid > 0) Hold(pid);
    PollHeld();
}

bool ProcessWatch::Alive(pid_t pid) {
    if (pid <= 0) return false;
    std::lock_guard<std::mutex> lock(mutex_);
    if (!held_.empty() && (!polled_ || monotonic_ns() - polled_ns_ >= kFreshMs * 1000000)) PollHeld();
    auto at = std::lower_bound(held_.begin(), held_.end(), pid, [](const Held& h, pid_t p) { return h.pid < p; });
    if (at != held_.end() && at->pid == pid) {
        if (!at->ended) return true;
        Drop(static_cast<size_t>(at - held_.begin()));
    }
    // Not held, or held for a process that has ended: the pid afresh. The
    // descriptor is opened before the look, so that a process ending in
    // between reads as ended at the next poll.
    const int fd = Hold(pid);
    if (fd < 0) return errno == ESRCH ? false : process_alive(pid);
    if (process_alive(pid)) return true;
    at = std::lower_bound(held_.begin(), held_.end(), pid, [](const Held& h, pid_t p) { return h.pid < p; });
    Drop(static_cast<size_t>(at - held_.begin()));
    return false;
}

int process_start_time(pid_t pid, unsigned long long* ticks) {
    if (pid <= 0) return fail_code(ESRCH);
    // One line of bounded length; the name (field 2) may hold spaces and
    // parentheses, so the fields are counted after its last ')'.
    std::string text;
    if (!read_proc_stat(pid, text)) return fail_code(ESRCH);
    const size_t paren = text.rfind(')');
    if (paren == std::string::npos) return fail_code(EINVAL);
    size_t pos = paren + 1;
    // Field 3 (the state) is the first after the name; field 22 is 19 more on.
    for (int field = 3; field <= 22; ++field) {
        while (pos < text.size() && text[pos] == ' ') ++pos;
        const size_t end = text.find_first_of(" \n", pos);
        const size_t stop = end == std::string::npos ? text.size() : end;
        if (stop == pos) return fail_code(EINVAL);
        if (field == 22) {
            unsigned long long value = 0;
            for (size_t i = pos; i < stop; ++i) {
                const char c = text[i];
                if (c < '0' || c > '9' || value > (~0ULL - 9) / 10) return fail_code(EINVAL);
                value = value * 10 + static_cast<unsigned>(c - '0');
            }
            *ticks = value;
            return 0;
        }
        pos = stop;
    }
    return fail_code(EINVAL);
}

int kill_process(pid_t pid) {
    if (pid <= 0) return fail_code(ESRCH);
    if (::kill(pid, SIGKILL) != 0) return fail_errno();
    return 0;
}

int kill_process_group(pid_t pgid) {
    if (pgid <= 0) return fail_code(ESRCH);
    if (::kill(-pgid, SIGKILL) != 0) return fail_errno();
    return 0;
}

bool ignore_file_size_signal() {
    struct sigaction current {};
    if (::sigaction(SIGXFSZ, nullptr, &current) != 0) return false;
    const bool default_action = (current.sa_flags & SA_SIGINFO) == 0 && current.sa_handler == SIG_DFL;
    if (!default_action) return (current.sa_flags & SA_SIGINFO) == 0 && current.sa_handler == SIG_IGN;
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    return ::sigaction(SIGXFSZ, &ignore, nullptr) == 0;
}

int wait_child(pid_t pid, int timeout_ms, int* status) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        int raw = 0;
        pid_t r = ::waitpid(pid, &raw, timeout_ms < 0 ? 0 : WNOHANG);
        if (r == pid) {
            if (status) *status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
            return 0;
        }
        if (r < 0) {
            if (errno == EINTR) continue;
            return fail_errno();
        }
        if (std::chrono::steady_clock::now() >= deadline) return fail_code(ETIMEDOUT);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

std::string executable_path() {
    char path[4096];
    ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return {};
    path[n] = '\0';
    return path;
}

std::string current_user_name() {
    uid_t uid = ::geteuid();
    std::vector<char> buffer(16384);
    struct passwd entry {};
    struct passwd* found = nullptr;
    if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_name &&
        found->pw_name[0] != '\0')
        return found->pw_name;
    return std::to_string(uid);
}

std::vector<std::string> path_directories() {
    const std::string dirs = env_get_or("PATH", "");
    std::vector<std::string> result;
    size_t start = 0;
    while (start < dirs.size()) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        std::string dir = dirs.substr(start, end - start);
        start = end + 1;
        // An empty or relative element would name the current directory.
        if (dir.empty() || dir.front() != '/') continue;
        if (dir.back() != '/') dir += '/';
        result.push_back(std::move(dir));
    }
    return result;
}

std::string find_program(const std::string& name) {
    if (name.find('/') != std::string::npos) return name;
    if (name.empty()) return {};
    for (const std::string& dir : path_directories()) {
        if (is_executable_file(dir + name)) return dir + name;
    }
    return {};
}

}  // namespace platform
