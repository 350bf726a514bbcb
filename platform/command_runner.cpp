#include "platform/command_runner.h"

#include "platform/last_error.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace platform {

namespace {

class Fd {
  public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() { reset(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    Fd(Fd&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    Fd& operator=(Fd&& other) noexcept {
        if (this != &other) {
            reset();
            fd_ = other.fd_;
            other.fd_ = -1;
        }
        return *this;
    }
    void reset(int fd = -1) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }
    int get() const { return fd_; }

  private:
    int fd_;
};

}  // namespace

int run_command(const std::vector<std::vector<std::string>>& pipeline, const RunOptions& options, RunResult& result) {
    result = RunResult{};
    if (pipeline.empty()) {
        set_last_error(EINVAL);
        return -EINVAL;
    }
    Fd input(::open(options.input_file.empty() ? "/dev/null" : options.input_file.c_str(), O_RDONLY | O_CLOEXEC));
    if (input.get() < 0) return fail_errno();
    Fd final_output;
    if (!options.output_file.empty()) {
        int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (options.append_output ? O_APPEND : O_TRUNC);
        final_output.reset(::open(options.output_file.c_str(), flags, 0660));
        if (final_output.get() < 0) return fail_errno();
    }
    Fd capture_read;
    std::vector<pid_t> started;
    int rc = 0;
    for (size_t i = 0; i < pipeline.size() && rc == 0; ++i) {
        const bool last = i + 1 == pipeline.size();
        Fd next_input, output;
        if (!last || (options.capture && final_output.get() < 0)) {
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
        pid_t pid = 0;
        rc = spawn_process(pipeline[i], spawn, &pid);
        if (rc == 0) started.push_back(pid);
        // The child has its copies; the parent keeps only the next input.
        input = std::move(next_input);
        if (last) capture_read = std::move(input);
    }
    input.reset();
    if (rc == 0 && capture_read.get() >= 0) {
        char buffer[4096];
        for (;;) {
            ssize_t n = ::read(capture_read.get(), buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            result.output.append(buffer, static_cast<size_t>(n));
        }
    }
    capture_read.reset();
    for (size_t i = 0; i < started.size(); ++i) {
        int status = -1;
        wait_child(started[i], -1, &status);
        if (i + 1 == pipeline.size()) result.exit_status = status;
    }
    return rc;
}

}  // namespace platform
