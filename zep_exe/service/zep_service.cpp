// The service wrapper of zep over the service database stand-in.
#include "zep_exe/service/zep_service.h"

#include "platform/console_control.h"
#include "platform/last_error.h"
#include "platform/process.h"
#include "platform/service.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

namespace {

// The log hook shared by all threads; while it is null, log_line writes to stderr instead.
std::atomic<ZepServiceLogHook> g_log_hook{nullptr};

void log_line(char severity, const char* format, ...) __attribute__((format(printf, 2, 3)));
// The hook receives the argument list unread; without a hook the line goes to stderr as the
// severity letter, a colon, the formatted text and a newline.
void log_line(char severity, const char* format, ...) {
    va_list args;
    va_start(args, format);
    ZepServiceLogHook hook = g_log_hook.load();
    if (hook) {
        hook(severity, format, args);
    } else {
        std::fprintf(stderr, "%c: ", severity);
        std::vfprintf(stderr, format, args);
        std::fputc('\n', stderr);
    }
    va_end(args);
}

// GetLastErrorText fills the local buffer and returns it, so the returned string copies the text
// before the buffer goes out of scope.
std::string last_error_text() {
    char buffer[256];
    return GetLastErrorText(buffer, sizeof buffer);
}

// The process's one service: what the dispatcher was given and the state
// it reported. `changed` is signalled on every report and when the body ends.
struct ServiceState {
    std::mutex lock;
    std::condition_variable changed;
    std::string name;
    ZepServiceBody body;
    ZepStopCallback stop;
    bool registered = false;  // the status handle
    bool body_ended = false;
    // The service type and service exit code are set on the first report only; later reports
    // change just the state fields.
    bool status_initialised = false;
    ZepServiceStatus status;
    // The next check point for a pending report: it starts at 1 and grows by one for each
    // StartPending or StopPending report, while Running and Stopped publish 0 without resetting
    // it.
    int32_t check_point = 1;
};

// A function-local static, so the one state is built on first use, whichever thread gets there
// first.
ServiceState& service() {
    static ServiceState state;
    return state;
}

// Guards the console stop callback, since the console handler runs on a thread other than the one
// that sets it.
std::mutex g_console_lock;
ZepStopCallback g_console_stop;

// Run by the dispatcher. The body is copied under the lock and run without it; it runs only when
// the process has a current service name and the StartPending report succeeds.
void service_main(const std::vector<std::string>& args) {
    ServiceState& s = service();
    ZepServiceBody body;
    {
        std::lock_guard<std::mutex> hold(s.lock);
        s.registered = !platform::current_service_name().empty();
        s.body_ended = false;
        body = s.body;
    }
    // Read through zep_service_active rather than s.registered, which takes s.lock itself and so
    // must come after the scope above has released it.
    bool registered = zep_service_active();
    if (registered && zep_service_report_status(platform::kServiceStartPending, 0, 1000) && body) body(args);
    {
        std::lock_guard<std::mutex> hold(s.lock);
        s.body_ended = true;
    }
    // Wakes a stop control waiting in control_handler, which then returns without calling the stop
    // callback.
    s.changed.notify_all();
    if (!registered) return;
    zep_service_report_status(platform::kServiceStopped, 0, 1000);
    std::lock_guard<std::mutex> hold(s.lock);
    // Cleared last, so every report after the Stopped one fails with EPERM.
    s.registered = false;
}

// Stop waits until the body has ended or a report has moved the state past StartPending, then
// reports StopPending and calls the stop callback outside the lock, because both of those take
// s.lock again.
void control_handler(int control) {
    ServiceState& s = service();
    switch (control) {
        case platform::kServiceControlStop: {
            log_line('D', "NTServiceControlCB: SERVICE_CONTROL_STOP");
            ZepStopCallback stop;
            {
                // The database takes a stop while the service still starts;
                // it is acted on once the service accepts stop (Running).
                std::unique_lock<std::mutex> hold(s.lock);
                s.changed.wait(hold, [&] {
                    return s.body_ended ||
                           (s.status.current_state != 0 && s.status.current_state != platform::kServiceStartPending);
                });
                if (s.body_ended) return;
                stop = s.stop;
            }
            // Once StopPending is published, a late Running report from the body is ignored, so
            // the stop is not undone.
            zep_service_report_stop_pending();
            log_line('D', "Status set to SERVICE_STOP_PENDING; Setting service stop flag.");
            if (stop) stop();
            break;
        }
        case platform::kServiceControlInterrogate:
            log_line('D', "NTServiceControlCB: SERVICE_CONTROL_INTERROGATE");
            break;
        default:
            log_line('L', "NTServiceControlCB: default switch, event: %d", control);
            break;
    }
}

// Reports with a 1000 ms wait hint and logs the platform error on failure.
bool report_logged(int32_t state, const char* what) {
    if (zep_service_report_status(state, 0, 1000)) return true;
    log_line('W', "Server can not report %s properly, error is %d", what, platform::last_error());
    return false;
}

// An empty name becomes kZepDefaultServiceName; a longer name is cut to its first
// kZepServiceNameMax characters.
std::string bounded_name(const std::string& name) {
    return name.empty() ? std::string(kZepDefaultServiceName) : name.substr(0, kZepServiceNameMax);
}

bool open_manager() {
    if (platform::service_database_open() == 0) return true;
    log_line('W', "OpenSCManager failed, %s", last_error_text().c_str());
    return false;
}

bool open_service(const std::string& name, platform::ServiceRecord& record) {
    if (platform::service_query(name, record) == 0) return true;
    log_line('W', "OpenService failed, %s", last_error_text().c_str());
    return false;
}

}  // namespace

void zep_service_set_log_hook(ZepServiceLogHook hook) { g_log_hook.store(hook); }

// The name is stored even when the call fails; false comes back without starting the dispatcher if
// either callback is empty, else true only when the dispatcher returns 0.
bool zep_service_start_dispatcher(const std::string& service_name, ZepServiceBody body, ZepStopCallback stop) {
    ServiceState& s = service();
    {
        std::lock_guard<std::mutex> hold(s.lock);
        s.name = bounded_name(service_name);
        s.body = std::move(body);
        s.stop = std::move(stop);
        if (!s.body || !s.stop) return false;
    }
    return platform::run_service_dispatcher(service_main, control_handler) == 0;
}

bool zep_service_active() {
    ServiceState& s = service();
    std::lock_guard<std::mutex> hold(s.lock);
    return s.registered;
}

bool zep_service_report_status(int32_t state, int32_t exit_code, int32_t wait_hint_ms) {
    ServiceState& s = service();
    int rc = 0;
    {
        std::lock_guard<std::mutex> hold(s.lock);
        // Outside service_main's registered window no state is published; the caller sees EPERM as
        // the last error.
        if (!s.registered) {
            platform::set_last_error(EPERM);
            return false;
        }
        // A stop taken before the program reported Running (TERMINATE
        // PROCESS as its start ends) is not undone by that late report.
        if (state == platform::kServiceRunning && s.status.current_state == platform::kServiceStopPending) return true;
        if (!s.status_initialised) {
            s.status.service_type = kZepServiceOwnProcess;
            s.status.service_exit_code = 0;
            s.status_initialised = true;
        }
        s.status.current_state = state;
        s.status.exit_code = exit_code;
        s.status.wait_hint = wait_hint_ms;
        // No control is accepted while starting; this is the state change that control_handler
        // waits for before it acts on a stop.
        s.status.controls_accepted = state == platform::kServiceStartPending ? 0 : kZepServiceAcceptStop;
        bool settled = state == platform::kServiceRunning || state == platform::kServiceStopped;
        // For example, a first StartPending report gets check point 1, a following StopPending 2,
        // and Running or Stopped 0.
        s.status.check_point = settled ? 0 : s.check_point++;
        rc = platform::report_service_state(state);
    }
    // Notified after the lock is released, so the woken control_handler can take it at once.
    s.changed.notify_all();
    return rc == 0;
}

bool zep_service_report_running() { return report_logged(platform::kServiceRunning, "running"); }
bool zep_service_report_stop_pending() { return report_logged(platform::kServiceStopPending, "stop_pending"); }
bool zep_service_report_stopped() { return report_logged(platform::kServiceStopped, "stopped"); }

// Does nothing unless a service is registered; the three named states go through the logging
// wrappers, and any other state is reported without a warning on failure.
void zep_service_report(int32_t state) {
    if (!zep_service_active()) return;
    switch (state) {
        case platform::kServiceRunning:
            zep_service_report_running();
            break;
        case platform::kServiceStopPending:
            zep_service_report_stop_pending();
            break;
        case platform::kServiceStopped:
            zep_service_report_stopped();
            break;
        default:
            zep_service_report_status(state, 0, 1000);
            break;
    }
}

// A copy taken under the lock, so callers never see a report half-written.
ZepServiceStatus zep_service_status() {
    ServiceState& s = service();
    std::lock_guard<std::mutex> hold(s.lock);
    return s.status;
}

// The display name defaults to the bounded service name; without an executable path or an open
// database nothing is installed, and only the latter logs a warning.
void zep_service_install(const std::string& service_name, const std::string& display_name) {
    std::string name = bounded_name(service_name);
    std::string display = display_name.empty() ? name : display_name;
    std::string image = platform::executable_path();
    if (image.empty()) return;
    if (!open_manager()) return;
    platform::ServiceRecord record;
    record.name = name;
    record.display_name = display;
    record.image = image;
    record.start_type = platform::kServiceAutoStart;
    // It runs as the user who installed it, never as a system account.
    record.account = platform::current_user_name();
    if (platform::service_install(record) == 0)
        log_line('I', "%s installed", display.c_str());
    else
        log_line('W', "Create service failed, error: %s>.", last_error_text().c_str());
}

// Both names are required and the service must be found before it is renamed.
void zep_service_rename(const std::string& service_name, const std::string& display_name) {
    if (service_name.empty() || display_name.empty()) return;
    platform::ServiceRecord record;
    if (!open_manager() || !open_service(service_name, record)) return;
    if (platform::service_rename(service_name, display_name) != 0)
        log_line('W', "Failed to change name of service to: %s", display_name.c_str());
}

void zep_service_remove(const std::string& service_name) {
    zep_service_remove(service_name, kZepServiceStopWaitSeconds);
}

// A failed stop request is not fatal: the deletion is attempted either way.
void zep_service_remove(const std::string& service_name, int wait_seconds) {
    if (service_name.empty()) {
        log_line('W', "NTServiceRemove called with empty servicename");
        return;
    }
    platform::ServiceRecord record;
    if (!open_manager() || !open_service(service_name, record)) return;
    const char* name = service_name.c_str();
    if (platform::service_stop(service_name) == 0) {
        log_line('I', "Stopping %s", name);
        // Polled once a second while it stops, for a bounded time: a service
        // that never stops is deleted all the same.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(wait_seconds);
        int state = platform::kServiceStopPending;
        for (;;) {
            // A failed query ends the wait with the state still StopPending, which is logged as a
            // failure to stop.
            if (platform::service_query(service_name, record) != 0) break;
            state = record.state;
            // With wait_seconds 0 the loop queries once and stops waiting at once.
            if (state != platform::kServiceStopPending || std::chrono::steady_clock::now() >= deadline) break;
            std::this_thread::sleep_for(std::chrono::seconds(1));
        }
        if (state == platform::kServiceStopped)
            log_line('I', "Stopped %s", name);
        else
            log_line('W', "Failed to stop, %s", name);
    }
    if (platform::service_remove(service_name) == 0)
        log_line('I', "%s removed", name);
    else
        log_line('W', "DeleteService, %s %s", name, last_error_text().c_str());
}

// The callback is stored before the handler is installed; a repeated call replaces it for the
// handler already in place.
bool zep_service_console_setup(ZepStopCallback stop) {
    {
        std::lock_guard<std::mutex> hold(g_console_lock);
        g_console_stop = std::move(stop);
    }
    // The handler copies the callback under the lock and calls it after releasing it, so the
    // callback may itself take g_console_lock.
    int rc = platform::console_control_install([] {
        log_line('L', "Handle Shutdown event");
        ZepStopCallback stop_now;
        {
            std::lock_guard<std::mutex> hold(g_console_lock);
            stop_now = g_console_stop;
        }
        if (stop_now) stop_now();
    });
    if (rc == 0) return true;
    log_line('L', "NTConsoleCtrlSetup, failed to control handler");
    return false;
}

void zep_service_console_remove() { platform::console_control_remove(); }

char* GetLastErrorText(char* buffer, size_t size) {
    // A null buffer or zero size returns the buffer untouched, with no error read.
    if (!buffer || size == 0) return buffer;
    int error = platform::last_error();
    std::string text = platform::error_text(error);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    char tail[32];
    std::snprintf(tail, sizeof tail, " (0x%x)", static_cast<unsigned>(error));
    // Room is needed for the text, the tail and the terminator. With size 256, a 250-character
    // text and the tail " (0x5)" need 257, so the too-small message is written instead, cut to fit
    // by snprintf.
    if (text.size() + std::char_traits<char>::length(tail) + 1 > size)
        std::snprintf(buffer, size, "GetLastErrorText: Input buffer too small (GetLastError() returned %d", error);
    else
        std::snprintf(buffer, size, "%s%s", text.c_str(), tail);
    return buffer;
}
