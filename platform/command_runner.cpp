#include "platform/command_runner.h"

#include "platform/file_io.h"
#include "platform/last_error.h"
#include "platform/unique_fd.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace platform {

namespace {

using Fd = UniqueFd;


// Where the last program's output goes when it passes through the runner.
class OutputSink {
  public:
    OutputSink(RunResult& result, int fd, size_t limit) : result_(result), fd_(fd), limit_(limit) {}

    void take(const char* data, size_t size) {
        if (cut_) return;
        size_t keep = limit_ == 0 ? size : std::min(size, limit_ - delivered_);
        put(data, keep);
        delivered_ += keep;
        if (keep < size) {
            cut_ = true;
            result_.output_cut = true;
            char line[96];
            int n = std::snprintf(line, sizeof line, kOutputCutLine, limit_);
            std::string text = last_ == '\n' || delivered_ == 0 ? std::string() : std::string("\n");
            text.append(line, n > 0 ? static_cast<size_t>(n) : 0);
            text += '\n';
            put(text.data(), text.size());
        }
    }

  private:
    void put(const char* data, size_t size) {
        if (size == 0) return;
        last_ = data[size - 1];
        if (fd_ < 0)
            result_.output.append(data, size);
        else if (!write_failed_)
            write_failed_ = write_all(fd_, std::string(data, size)) != 0;
    }

    RunResult& result_;
    int fd_;  // < 0: into the result
    size_t limit_;
    size_t delivered_ = 0;
    bool cut_ = false;
    bool write_failed_ = false;
    char last_ = '\n';
};

using Clock = std::chrono::steady_clock;

// Milliseconds left until `deadline` (0 when past); -1 without a deadline.
int remaining_ms(bool limited, Clock::time_point deadline) {
    if (!limited) return -1;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left <= 0 ? 0 : left > INT_MAX ? INT_MAX : static_cast<int>(left);
}

// The status of a run that ended early: that of a program ended by SIGKILL.
constexpr int kKilledStatus = 128 + SIGKILL;

// How often a run with a stop flag looks at it.
constexpr int kStopLookMs = 100;

bool stop_requested(const RunOptions& options) {
    return options.stop != nullptr && options.stop->load();
}

// The next wait of at most `wait` ms (-1: none), cut short so that the stop
// flag is looked at again in time.
int wait_slice(const RunOptions& options, int wait) {
    if (options.stop == nullptr) return wait;
    return wait < 0 ? kStopLookMs : std::min(wait, kStopLookMs);
}

// Passes the last program's output from `fd` to `sink` until it ends or the
// run ends early (which `result` then says).
void pass_output(int fd, OutputSink& sink, const RunOptions& options, Clock::time_point deadline, RunResult& result) {
    const bool limited = options.timeout_ms >= 0;
    char buffer[65536];
    for (;;) {
        if (stop_requested(options)) {
            result.stopped = true;
            return;
        }
        const int wait = remaining_ms(limited, deadline);
        if (wait == 0) {
            result.timed_out = true;
            return;
        }
        pollfd p{fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, wait_slice(options, wait));
        if (ready < 0 && errno == EINTR) continue;
        if (ready == 0) continue;
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        sink.take(buffer, static_cast<size_t>(n));
        // The output that follows would only be dropped: the run ends here.
        if (result.output_cut) return;
    }
}

// Waits for the child `pid` until it ends or the run ends early; its status
// when it ended.
int wait_program(pid_t pid, const RunOptions& options, Clock::time_point deadline, RunResult& result) {
    const bool limited = options.timeout_ms >= 0;
    for (;;) {
        int status = -1;
        const int wait = remaining_ms(limited, deadline);
        if (wait_child(pid, wait_slice(options, wait), &status) != -ETIMEDOUT) return status;
        if (stop_requested(options))
            result.stopped = true;
        else if (limited && remaining_ms(limited, deadline) == 0)
            result.timed_out = true;
        if (result.ended_early()) return -1;
    }
}

}  // namespace

int run_command(const std::vector<std::vector<std::string>>& pipeline, const RunOptions& options, RunResult& result) {
    result = RunResult{};
    if (pipeline.empty()) {
        set_last_error(EINVAL);
        return -EINVAL;
    }
    const bool limited = options.timeout_ms >= 0;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(limited ? options.timeout_ms : 0);
    Fd input(::open(options.input_file.empty() ? "/dev/null" : options.input_file.c_str(), O_RDONLY | O_CLOEXEC));
    if (input.get() < 0) return fail_errno();
    Fd final_output;
    if (!options.output_file.empty()) {
        int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (options.append_output ? O_APPEND : O_TRUNC);
        final_output.reset(::open(options.output_file.c_str(), flags, 0660));
        if (final_output.get() < 0) return fail_errno();
    }
    // The last program writes into a pipe read here when its output is
    // captured or limited.
    const bool through_runner = options.output_limit > 0 || (options.capture && final_output.get() < 0);
    Fd capture_read;
    std::vector<pid_t> started;
    int rc = 0;
    for (size_t i = 0; i < pipeline.size() && rc == 0; ++i) {
        const bool last = i + 1 == pipeline.size();
        Fd next_input, output;
        if (!last || through_runner) {
            int fds[2];
            if (::pipe2(fds, O_CLOEXEC) != 0) {
                rc = fail_errno();
                break;
            }
            next_input.reset(fds[0]);
            output.reset(fds[1]);
        }
        SpawnOptions spawn;
        spawn.input_fd = input.get();
        spawn.output_fd = output.get() >= 0 ? output.get() : final_output.get();
        spawn.output_only = !options.error_to_output;
        spawn.directory = options.directory;
        spawn.environment = options.environment;
        spawn.own_process_group = limited || options.output_limit > 0 || options.stop != nullptr;
        pid_t pid = 0;
        rc = spawn_process(pipeline[i], spawn, &pid);
        if (rc == 0) started.push_back(pid);
        // The child has its copies; the parent keeps only the next input.
        input = std::move(next_input);
        if (last) capture_read = std::move(input);
    }
    input.reset();
    std::vector<bool> reaped(started.size(), false);
    auto kill_all = [&] {
        for (size_t i = 0; i < started.size(); ++i) {
            kill_process_group(started[i]);
            if (!reaped[i]) kill_process(started[i]);
        }
    };
    if (rc == 0 && capture_read.get() >= 0) {
        const int sink_fd = final_output.get() >= 0 ? final_output.get() : options.capture ? -1 : STDOUT_FILENO;
        OutputSink sink(result, sink_fd, options.output_limit);
        pass_output(capture_read.get(), sink, options, deadline, result);
    }
    // A run that ends early kills its programs before their output pipe is
    // closed, so that they end by the kill and not, at random, by SIGPIPE.
    if (result.ended_early()) kill_all();
    capture_read.reset();
    for (size_t i = 0; i < started.size(); ++i) {
        int status = -1;
        if (!result.ended_early()) {
            status = wait_program(started[i], options, deadline, result);
            if (result.ended_early()) kill_all();
        }
        if (result.ended_early()) wait_child(started[i], -1, &status);
        reaped[i] = true;
        if (i + 1 == pipeline.size()) result.exit_status = status;
    }
    // A run that ended early was killed here, whatever its last program
    // reported: left without input by the kill of the programs before it,
    // the last one may have ended on its own (often with 0) before its own
    // kill reached it, and a cut or timed-out run must never read as a pass.
    if (result.ended_early()) result.exit_status = kKilledStatus;
    return rc;
}

}  // namespace platform
