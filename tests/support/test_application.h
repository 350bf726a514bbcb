// An application of a test's own in its temporary installation, and the
// application's MIB as the test sees it; for suites that link the framework
// library.
#pragma once

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "mib/mib_manager.h"
#include "oal/oal.h"
#include "tests/support/temp_installation.h"
#include "tests/support/time_bound.h"

namespace corvane_test {

// Gives the installation an empty registry file and sets the environment of
// the programs: a unique application name ("<prefix><pid>", keeping parallel
// tests apart), log files in `log_dir` and not on standard output, no
// instance. Returns the application name.
inline std::string prepare_test_application(TempInstallation& install, const std::string& prefix,
                                            const std::string& log_dir) {
    install.write("registry.reg", "Windows Registry Editor Version 5.00\n");
    const std::string app = prefix + std::to_string(getpid() % 1000000);
    install.set_env("QEV_APPL_NAME", app);
    install.set_env("QEV_LOG_TO_STDOUT", "NO");
    install.set_env("QEV_LOG_DIR", log_dir);
    unsetenv("QEV_APPL_INSTANCE");
    return app;
}

// Connects to the MIB of `app` on first use (after a program of the test
// created it) and leaves it unlocked; `index` is -1 until then and keeps the
// MIB's index after. Null while there is no such MIB.
inline CMibDescriptor* connect_test_mib(const std::string& app, int32_t& index) {
    if (index < 0) {
        int32_t found = -1;
        if (ConnectMib(app.c_str(), "", &found, false) != 0) return nullptr;
        index = found;
    }
    return mib_get_descriptor(index);
}

// Ends every process that holds a record of the MIB `d`, other than this
// one. A record keeps the pid of a process that has ended, and on a busy
// machine that pid soon names a process of another test: only a process
// whose start matches its record's is killed.
inline void kill_record_processes(CMibDescriptor* d) {
    for (int32_t slot = 1; slot <= d->view_.counts().processes; ++slot) {
        const CMibProcess* p = d->view_.process(slot);
        const int32_t pid = p->GetPid();
        if (p->IsFree() || pid <= 0 || pid == getpid() || p->GetStartStamp() == 0) continue;
        if (oal_process_alive_since(pid, p->GetStartStamp()) != 0) ::kill(pid, SIGKILL);
    }
}

// True when every thread of the process `pid` is stopped (state T).
inline bool all_threads_stopped(pid_t pid) {
    namespace fs = std::filesystem;
    std::error_code ec;
    bool any = false;
    for (const fs::directory_entry& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
        std::ifstream in(task.path() / "stat");
        std::string line;
        std::getline(in, line);
        // The state follows the command name, which is in parentheses.
        const size_t close = line.rfind(')');
        if (close == std::string::npos || close + 2 >= line.size() || line[close + 2] != 'T') return false;
        any = true;
    }
    return !ec && any;
}

// Holds the process `pid` still (SIGSTOP) at a moment it does not hold the
// mutex of the MIB `mib_index`: stopped inside it, the process would hold up
// every other process of the MIB, the monitor too. Each try stops the
// process, waits until all its threads stand, and takes and releases the
// mutex on another thread; when that does not come within `probe_ms` the
// process goes on (SIGCONT) and is tried again. False when no try succeeded
// within the hang bound.
inline bool stop_outside_mib_lock(pid_t pid, int32_t mib_index, int probe_ms = 1000) {
    using Clock = std::chrono::steady_clock;
    const auto wait_for = [](const auto& done, Clock::time_point until) {
        while (!done()) {
            if (Clock::now() > until) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    };
    const auto deadline = Clock::now() + std::chrono::milliseconds(kHangMs);
    while (Clock::now() < deadline) {
        if (::kill(pid, SIGSTOP) != 0) return false;
        if (!wait_for([&] { return all_threads_stopped(pid); }, deadline)) break;
        std::atomic<bool> taken{false};
        std::thread probe([&] {
            if (mib_lock(mib_index) == 0) {
                mib_unlock(mib_index);
                taken = true;
            }
        });
        const bool free = wait_for([&] { return taken.load(); }, Clock::now() + std::chrono::milliseconds(probe_ms));
        if (!free) ::kill(pid, SIGCONT);
        probe.join();
        if (free) return true;
    }
    ::kill(pid, SIGCONT);
    return false;
}

}  // namespace corvane_test
