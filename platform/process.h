// Processes: starting programs without a shell, liveness and forced ends.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace platform {

struct SpawnOptions {
    // The program file to run; empty: argv[0]. With it, argv[0] is only the
    // name the program sees.
    std::string program;
    // A new session, no parent to reap it: the program runs on after the
    // caller has gone and never becomes the caller's zombie.
    bool detached = false;
    // Standard output (and standard error, unless `output_only`): an open
    // descriptor of the caller (kept open by the caller), else a file
    // opened for appending as open_private_fd opens it (created 0660, a
    // symbolic link not followed), else the caller's own.
    int output_fd = -1;
    std::string output_file;
    bool output_only = false;
    // Standard input: an open descriptor of the caller; else /dev/null when
    // `null_input` is set or standard output is redirected to a file.
    int input_fd = -1;
    bool null_input = false;
    // Working directory; empty: the caller's.
    std::string directory;
    // Variables set (empty value: removed) in the inherited environment.
    std::vector<std::pair<std::string, std::string>> environment;
    // The program leads a process group of its own (its pid), so that it
    // can be ended together with what it starts (kill_process_group).
    bool own_process_group = false;
};

// The directories of PATH in order, each ending in '/'. Empty and relative
// elements are left out: they would name the current directory. No PATH,
// no directories.
std::vector<std::string> path_directories();

// The program file `name` stands for: `name` itself when it holds a '/',
// else the first regular file of that name in a directory of PATH that this
// process may execute; empty when there is none.
std::string find_program(const std::string& name);

// Runs argv[0] (or `program`; a path, or a name searched in PATH) with
// argv, without a shell; the program gets descriptors 0-2 only. 0 with the new process's id, or -errno; -ENOENT when
// the program does not exist, the exec's own error when it could not run.
int spawn_process(const std::vector<std::string>& argv, const SpawnOptions& options, pid_t* pid);

// True while the process exists and is not a zombie; a process of
// another user (EPERM) counts as alive.
bool process_alive(pid_t pid);

// process_alive for many processes asked about again and again (the records
// of a process listing), at the cost of one system call for all of them: a
// process descriptor is held for each process found alive, and one poll over
// the held descriptors tells which of them have ended since. A descriptor
// names one process, not a pid, so an ended process is never taken for a
// later one on its pid: its descriptor is dropped and the pid looked at
// afresh. Descriptors are held up to a limit set by the open-file limit;
// beyond it a pid is looked at afresh each time.
class ProcessWatch {
  public:
    ProcessWatch();
    ~ProcessWatch();
    ProcessWatch(const ProcessWatch&) = delete;
    ProcessWatch& operator=(const ProcessWatch&) = delete;

    // The next answer polls again: a listing starts.
    void Expire();
    // A listing starts that will ask about these pids: descriptors are
    // opened for those not held yet and all are polled at once.
    void Watch(const std::vector<pid_t>& pids);
    // As process_alive(pid), from a poll made since the last Expire() and
    // less than kFreshMs ago; an ended or unknown process is looked at afresh.
    bool Alive(pid_t pid);
    // How many descriptors are held.
    size_t held() const;

    static constexpr int64_t kFreshMs = 2;

  private:
    struct Held {
        pid_t pid;
        int fd;
        bool ended;
    };
    void PollHeld();
    void Drop(size_t index);
    // Holds a descriptor opened for `pid`, unless one is held or the limit
    // is reached: the descriptor, or -1 with errno.
    int Hold(pid_t pid);

    mutable std::mutex mutex_;
    std::vector<Held> held_;  // ordered by pid
    size_t limit_;
    int64_t polled_ns_ = 0;
    bool polled_ = false;
};

// The start time of the process in clock ticks since boot (field 22 of its
// /proc stat line): together with the pid it names one process, since a pid
// may be reused. 0 with `*ticks`; -ESRCH when there is no such process
// (pid 0 or below included); -EINVAL when the line cannot be read as one.
int process_start_time(pid_t pid, unsigned long long* ticks);

// Ends the process with SIGKILL. 0; -ESRCH when there is none (pid 0 or
// below is never signalled: it would reach a process group); -EPERM when
// not allowed; another -errno on failure.
int kill_process(pid_t pid);

// Ends every process of the group `pgid` with SIGKILL (a program started
// with SpawnOptions::own_process_group has its pid as group). 0; -ESRCH when
// the group is empty (pgid 0 or below is never signalled); another -errno.
int kill_process_group(pid_t pgid);

// Waits for a child of this process for at most `timeout_ms` (< 0: no
// limit). 0 with its exit status (128 + signal for a killed one) in
// `status`; -ETIMEDOUT; or -errno.
int wait_child(pid_t pid, int timeout_ms, int* status);

// Ignores SIGXFSZ unless the program set its own disposition for it: a
// write past the file-size limit then fails with EFBIG, which the writer
// reports, instead of ending the process. True when it is now ignored.
bool ignore_file_size_signal();

// The path of the running program; empty when it cannot be read.
std::string executable_path();

// The name of the user the process runs as (its effective user id); the
// number itself when the user database has no name for it.
std::string current_user_name();

}  // namespace platform
