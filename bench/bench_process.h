// Whole processes for the benchmarks: start a program (its output to
// /dev/null, with environment changes), wait for its end and take the CPU
// time it used (user + system, from its resource usage) and its wall time.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "platform/process.h"
#include "platform/unique_fd.h"

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace corvane_bench {

inline int64_t now_ns() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// CPU time of the calling thread in seconds.
inline double thread_cpu_seconds() {
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

struct ProcessRun {
    bool ok = false;         // started and exited with 0
    double wall_s = 0;       // from the start to the end seen here
    double cpu_s = 0;        // user + system of the process
};

// Starts the program (found along PATH) with its output to /dev/null and
// the environment changes; its pid, or -1.
inline pid_t start_process(const std::vector<std::string>& args,
                           const std::vector<std::pair<std::string, std::string>>& env = {}) {
    const platform::UniqueFd null(open("/dev/null", O_RDWR | O_CLOEXEC));
    if (null.get() < 0) return -1;
    platform::SpawnOptions options;
    options.input_fd = null.get();
    options.output_fd = null.get();
    options.environment = env;
    pid_t pid = -1;
    return platform::spawn_process(args, options, &pid) == 0 ? pid : -1;
}

// Runs the program to its end (killed after 30 s); output to /dev/null.
inline ProcessRun run_process(const std::vector<std::string>& args,
                              const std::vector<std::pair<std::string, std::string>>& env = {}) {
    ProcessRun run;
    const int64_t t0 = now_ns();
    const pid_t pid = start_process(args, env);
    if (pid < 0) return run;
    const int64_t give_up = t0 + 30000000000LL;
    int status = 0;
    rusage usage{};
    for (;;) {
        const pid_t done = wait4(pid, &status, WNOHANG, &usage);
        if (done == pid) break;
        if (done < 0) return run;
        if (now_ns() > give_up) {
            kill(pid, SIGKILL);
            wait4(pid, &status, 0, &usage);
            return run;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    run.wall_s = static_cast<double>(now_ns() - t0) / 1e9;
    auto seconds = [](const timeval& tv) { return static_cast<double>(tv.tv_sec) + tv.tv_usec / 1e6; };
    run.cpu_s = seconds(usage.ru_utime) + seconds(usage.ru_stime);
    run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return run;
}

}  // namespace corvane_bench
