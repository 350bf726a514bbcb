// zep as a service of the node: install, rename and remove the service in
// the service database (platform/service.h), run the program's main body as
// the service's main function, report the service's states, and turn the
// stop control into the program's stop callback. In a console, the console
// control handler turns the system's shutdown (SIGTERM) into the same stop.
//
// It knows nothing of agents or proxies: the program passes it names and two
// functions. One service per process. Its lines go through the log hook
// (standard error until one is set).
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// Service name used when none is given.
constexpr const char* kZepDefaultServiceName = "_q7r Service";
// Longest service name kept; longer names are cut.
constexpr size_t kZepServiceNameMax = 256;
// Longest wait of a removal for a stopping service, in seconds.
constexpr int kZepServiceStopWaitSeconds = 60;

// The service's own process type and the state record it reports.
constexpr int32_t kZepServiceOwnProcess = 16;
constexpr int32_t kZepServiceAcceptStop = 1;
struct ZepServiceStatus {
    int32_t service_type = 0;
    int32_t current_state = 0;
    int32_t controls_accepted = 0;
    int32_t exit_code = 0;
    int32_t service_exit_code = 0;
    int32_t check_point = 0;
    int32_t wait_hint = 0;
};

using ZepServiceLogHook = void (*)(char severity, const char* format, va_list args);
// The wrapper's lines (severities D, I, L, W, E); null: standard error.
void zep_service_set_log_hook(ZepServiceLogHook hook);

using ZepServiceBody = std::function<int(const std::vector<std::string>& args)>;
using ZepStopCallback = std::function<void()>;

// Runs `body` as the service (its arguments: the service name) and passes the
// stop control to `stop`. Stores the name ("_q7r Service" when empty), the
// body and the callback. False without a body or a callback, and when the
// process was not started as a service by the database; true when the
// service ran. Returns when the service has stopped. Call it on the main
// thread before any other thread starts.
bool zep_service_start_dispatcher(const std::string& service_name, ZepServiceBody body, ZepStopCallback stop);

// True while the service's main function runs (the status handle is held):
// the program runs as a service.
bool zep_service_active();

// Reports a state with its exit code and wait hint. False outside service
// mode and when the database refuses the report. Stop is accepted in every
// state but Start pending; the check point is 0 for Running and Stopped and
// otherwise counts up from 1. Running after Stop pending is not reported
// (true): a stopping service stays so.
bool zep_service_report_status(int32_t state, int32_t exit_code, int32_t wait_hint_ms);
// Report status with exit code 0 and wait hint 1000; a failure is logged (W)
// with the system error.
bool zep_service_report_running();
bool zep_service_report_stop_pending();
bool zep_service_report_stopped();

// For the program's role code: reports Running, Stop pending or Stopped
// (platform/service.h numbers) as above when the program runs as a service;
// does nothing otherwise.
void zep_service_report(int32_t state);

// The status record last reported.
ZepServiceStatus zep_service_status();

// Installs the running program (without arguments, started automatically,
// running as the installing user) as `service_name` ("_q7r Service" when
// empty) with `display_name` (the service name when empty). Logs the result.
void zep_service_install(const std::string& service_name, const std::string& display_name);
// Changes the service's display name; nothing when either is empty. Logs
// failures.
void zep_service_rename(const std::string& service_name, const std::string& display_name);
// Stops the service (waiting at most 60 s while it is Stop pending) and
// deletes it, even when it did not stop. Logs each step.
void zep_service_remove(const std::string& service_name);
// The same with the wait bounded by `wait_seconds` (for tests).
void zep_service_remove(const std::string& service_name, int wait_seconds);

// Installs the console control handler: the system's shutdown logs "Handle
// Shutdown event" and calls `stop`; other console events keep their default
// handling. False (and logged) when it cannot be installed.
bool zep_service_console_setup(ZepStopCallback stop);
// Removes the console control handler (tests; the end of the process does it
// too).
void zep_service_console_remove();

// The system's text for the calling thread's last error followed by
// " (0x<error in hex>)", or the buffer-too-small message; `buffer`.
char* GetLastErrorText(char* buffer, size_t size);
