// The service control manager stand-in: a small service database of our
// own, one file per service in $QEV_SERVICE_DIR (else
// /var/lib/corvane/services), holding image, arguments, display name, start
// type, account, state and pid. Service names ignore case.
//
// Manager side: install, rename, remove, query, start, stop. Start runs the
// image (with its stored arguments) detached, with the service name in the
// environment (QEV_SERVICE_NAME); stop sends SIGTERM. Query checks that the
// recorded pid still runs.
//
// Program side: run_service_dispatcher runs the service main on a thread of
// its own while the calling thread receives the controls (SIGTERM: stop;
// SIGUSR1: interrogate), and report_service_state writes the program's
// states into its file. A program refuses to run as a service when it was
// not started that way.
#pragma once

#include <functional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace platform {

// Service states (the numbers of the system's service manager).
constexpr int kServiceStopped = 1;
constexpr int kServiceStartPending = 2;
constexpr int kServiceStopPending = 3;
constexpr int kServiceRunning = 4;
constexpr int kServiceContinuePending = 5;
constexpr int kServicePausePending = 6;
constexpr int kServicePaused = 7;

// Start types.
constexpr int kServiceAutoStart = 2;
constexpr int kServiceDemandStart = 3;
constexpr int kServiceDisabled = 4;

// Controls delivered to a running service.
constexpr int kServiceControlStop = 1;
constexpr int kServiceControlInterrogate = 4;

struct ServiceRecord {
    std::string name;
    std::string display_name;
    std::string image;
    std::vector<std::string> arguments;
    int start_type = kServiceAutoStart;
    // The user the service was installed by and runs as; empty: the
    // installing user (filled in by service_install).
    std::string account;
    int state = kServiceStopped;
    pid_t pid = 0;
};

// $QEV_SERVICE_DIR, else /var/lib/corvane/services.
std::string service_dir();

// Opens the database: creates its directory when missing and checks that
// this process may read and change it. 0 or -errno.
int service_database_open();

// Adds a service (state Stopped); an empty account becomes the calling
// user's name. -EEXIST when one of that name exists;
// -EINVAL for an empty name or image. 0 or -errno.
int service_install(const ServiceRecord& record);
// Changes the display name. -ENOENT when there is no such service.
int service_rename(const std::string& name, const std::string& display_name);
// Deletes the service. -ENOENT when there is no such service.
int service_remove(const std::string& name);
// Reads the service; a state other than Stopped whose pid no longer runs
// is Stopped. -ENOENT when there is no such service.
int service_query(const std::string& name, ServiceRecord& record);
// Starts a Stopped or Paused service: state Start pending, pid of the new
// process. -EBUSY when it is in another state; -ENOENT; the spawn's error.
int service_start(const std::string& name);
// Sends the stop control (SIGTERM) to a Running, Pause pending or Paused
// service: state Stop pending. A starting service does not take the stop
// yet (its program may not be waiting for controls): -EAGAIN while it is
// Start pending. -EBUSY in other states, -ESRCH when its process is gone
// (it is then Stopped).
int service_stop(const std::string& name);

// Program side --------------------------------------------------------

// The name under which this process was started as a service, or empty.
std::string current_service_name();

// Records the process's own state (and pid) in its service file. -EPERM
// when the process was not started as a service.
int report_service_state(int state);

using ServiceMain = std::function<void(const std::vector<std::string>& arguments)>;
using ServiceControlHandler = std::function<void(int control)>;

// Runs `main` (with the service name as its only argument) on a thread of
// its own; the calling thread receives the controls and passes them to
// `handler` until `main` returns. Call it before any other thread starts,
// so that SIGTERM reaches only the control thread. 0 when the service ran;
// -EPERM when the process was not started as a service.
int run_service_dispatcher(const ServiceMain& main, const ServiceControlHandler& handler);

}  // namespace platform
