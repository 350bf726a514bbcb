// Log files: settings, naming, opening with rotation, switching, flushing
// (see qev_logfile_backend_handle.h).
#include "log/qev_logfile_backend_handle.h"

#include <algorithm>

#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <ctime>
#include <thread>

#include "base/status.h"
#include "settings/attach_config.h"
#include "settings/config_lookup.h"
#include "drumvelle_common/str_util.h"
#include "gen_op_api.h"
#include "log/log_section.h"
#include "oal/oal.h"
#include "platform/file_io.h"
#include "platform/system_info.h"
#include "base/framework_names.h"
#include "qe_api.h"

namespace {

constexpr int32_t kMaxCopies = 99;
constexpr size_t kMaxFileName = 255;
constexpr int32_t kMinFlushIntervalMs = 10;
// A size limit below this is raised to it: a file must hold its header and
// some lines before it is switched.
constexpr int32_t kMinMaxFileSize = 1024;

struct SettingNames {
    const char* files;
    const char* keep_days;
    const char* to_file;
    const char* max_size;
    const char* flush_int;
    const char* flush_lim;
    const char* daily;
    const char* timed;
};

const SettingNames kLogNames = {"/QEV_LOG_FILES",         "/QEV_LOG_KEEP_DAYS",        "/QEV_LOG_TO_FILE",
                                "/QEV_LOG_MAX_FILE_SIZE", "/QEV_LOG_FLUSH_INT",        "/QEV_LOG_FLUSH_LIM",
                                "/QEV_LOG_DAILY_FILE",    "/QEV_LOG_TIMED_FILE_SWITCH"};
const SettingNames kCefNames = {"/QEV_CEF_FILES",         "/QEV_CEF_KEEP_DAYS",        "/QEV_CEF_TO_FILE",
                                "/QEV_CEF_MAX_FILE_SIZE", "/QEV_CEF_FLUSH_INT",        "/QEV_CEF_FLUSH_LIM",
                                "/QEV_CEF_DAILY_FILE",    "/QEV_CEF_TIMED_FILE_SWITCH"};

bool is_true(const std::string& value) { return str_is_true(value.c_str()) != 0; }

// Holds the backends' named lock for a block. A failure to take or leave it
// is logged with the operation's name and the operation goes on.
class BackendLock {
  public:
    explicit BackendLock(const char* operation);
    ~BackendLock();
    BackendLock(const BackendLock&) = delete;
    BackendLock& operator=(const BackendLock&) = delete;

  private:
    const char* operation_;
    oal_lock_t handle_;
    bool held_ = false;
};

// Runs `fn` while no line is being written: the log writer writes its lines
// under its section, so the file stream is never closed under a write.
void while_no_write(const std::function<void()>& fn) {
    qe::log_locked([](void* arg) { (*static_cast<const std::function<void()>*>(arg))(); },
                   const_cast<std::function<void()>*>(&fn));
}

}  // namespace

// Periodic flush of one backend on a thread of its own. Stopping wakes the
// thread at once and joins it, so the backend can go right after.
class FlushTimer {
  public:
    FlushTimer(LogInfoBackend* backend, int32_t interval_ms)
        : backend_(backend), interval_(interval_ms), thread_([this] { Run(); }) {}
    ~FlushTimer() {
        {
            std::lock_guard<std::mutex> guard(mutex_);
            stop_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }

  private:
    void Run() {
        std::unique_lock<std::mutex> lock(mutex_);
        while (!stop_) {
            if (wake_.wait_for(lock, std::chrono::milliseconds(interval_), [this] { return stop_; })) break;
            lock.unlock();
            uint32_t next = 0;
            LogInfoBackend::FlushLogFileCB(backend_, &next);
            lock.lock();
            if (next == 0xffffffffu) break;
            if (next != 0) interval_ = static_cast<int32_t>(next);
        }
    }

    LogInfoBackend* backend_;
    int32_t interval_;
    bool stop_ = false;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::thread thread_;
};

oal_lock_t log_info_lock() {
    static oal_lock_t handle = [] {
        char name[64];
        std::snprintf(name, sizeof name, "LogInfo_Access_%u\n", static_cast<unsigned>(getpid()));
        oal_lock_t created = nullptr;
        int32_t status = oal_create_named_lock(name, &created);
        if (status != 0)
            std::printf("Failed to create named thread lock for LogInfoBackend class, status = %d\n", status);
        return created;
    }();
    return handle;
}

BackendLock::BackendLock(const char* operation) : operation_(operation), handle_(log_info_lock()) {
    if (handle_ == nullptr) return;  // no lock: run without it
    held_ = oal_get_named_lock(handle_) == 0;
    if (!held_) op_log('L', 0, "Failed to get named thread lock in %s", operation_);
}

BackendLock::~BackendLock() {
    if (held_ && oal_release_named_lock(handle_) != 0)
        op_log('L', 0, "Failed to release named thread lock in %s", operation_);
}

// ---- LogInfoBackend --------------------------------------------------------

LogInfoBackend::LogInfoBackend() = default;

LogInfoBackend::~LogInfoBackend() {
    flush_timer.reset();
    if (file != nullptr) std::fclose(file);
}

void LogInfoBackend::ReadSettings(LogSettingsKind kind) {
    const SettingNames& n = kind == LogSettingsKind::kLog ? kLogNames : kCefNames;
    std::string value;

    if (status_success(qe::config_text(n.files, "10", &value))) {
        copies = qe::config_number(value);
        if (copies > kMaxCopies) {
            copies = kMaxCopies;
            op_log('L', 0, "Log files will not be saved in more than 99 copies");
        }
    }
    if (status_success(qe::config_text(n.keep_days, "0", &value))) keep_days = qe::config_number(value);
    qe::config_text(n.to_file, "TRUE", &value);
    to_file = is_true(value);
    qe::config_text("/QEV_LOG_ALWAYS_CREATE", "FALSE", &value);
    always_create = is_true(value);
    if (always_create && !to_file) {
        op_log('L', 0,
               "Invalid configuration QEV_LOG_ALWAYS_CREATE is true, but %s is false, will NOT "
               "create logfile",
               n.to_file);
        always_create = false;
    }

    // Each of these is read only while the lookups before it succeed.
    if (!status_success(qe::config_text(n.max_size, "0", &value))) return;
    max_size = qe::config_number(value);
    if (max_size > 0 && max_size < kMinMaxFileSize) {
        op_log('W', 0, "%s of %d bytes is too small, %d bytes are used", n.max_size + 1, max_size, kMinMaxFileSize);
        max_size = kMinMaxFileSize;
    }
    bool interval_set = status_success(qe::config_text(n.flush_int, "5", &value));
    if (interval_set) {
        // Seconds to milliseconds, capped so that a huge setting cannot overflow.
        const int64_t ms = static_cast<int64_t>(qe::config_number(value)) * 1000;
        flush_interval_ms = static_cast<int32_t>(std::min<int64_t>(ms, INT32_MAX));
    }
    if (!interval_set) return;
    bool limit_set = status_success(qe::config_text(n.flush_lim, "0", &value));
    if (limit_set) flush_limit = qe::config_number(value);
    if (flush_interval_ms <= 0 && flush_limit <= 0) flush_limit = 1;
    if (!limit_set) return;
    // The daily flag is taken from a true value even when its lookup failed.
    bool daily_found = status_success(qe::config_text(n.daily, "0", &value));
    if (is_true(value)) daily = true;
    if (!daily_found) return;

    if (!switch_time) switch_time = std::make_unique<qe::LogSwitchTime>();
    int32_t status = qe::config_text(n.timed, nullptr, &value);
    if (status_success(status) && !value.empty()) {
        if (switch_time->SetText(value, time(nullptr)) != 0)
            op_log('L', 0, "Error in config variable QEV_LOG_TIMED_FILE_SWITCH, code %d", -2);
    }
}

int32_t LogInfoBackend::Write(const char* text, bool line_end) {
    if (file == nullptr || !to_file) return 0;
    if (std::fputs(text, file) < 0) return WriteFailed();
    if (flush_limit > 0 && ++lines >= flush_limit) FlushLogFile();
    if (!line_end) return 0;
    if (std::fflush(file) != 0) return WriteFailed();

    if (switch_time && switch_time->IsDue(time(nullptr))) {
        std::fputs("\n  - Switching to a new log file, timer value reached (QEV_LOG_TIMED_FILE_SWITCH). - \n", file);
        int32_t status = owner != nullptr ? owner->SwitchFile() : 0;
        if (status == 0 && header.empty() && file != nullptr) {
            std::fputs("This log file is the continuation of a log file closed due to configuration.\n", file);
            std::fflush(file);
        }
        switch_time->ComputeNext(time(nullptr));
        return status;
    }
    if (max_size > 0 && file != nullptr && std::ftell(file) > max_size)
        return owner != nullptr ? owner->SwitchFile() : 0;
    return 0;
}

int32_t LogInfoBackend::WriteFailed() {
    // A full disk or a file-size limit (EFBIG) fails every later write too:
    // said once per file on the standard error stream, and the process goes
    // on with its lines lost.
    const int error = errno;
    if (!write_failed) {
        write_failed = true;
        std::fprintf(stderr, "Cannot write log file %s: %s; its later lines are lost\n", file_name.c_str(),
                     std::strerror(error));
    }
    return -1;
}

void LogInfoBackend::FlushLogFile() {
    if (to_file && file != nullptr)
        std::fflush(file);
    else
        std::fflush(stdout);
    lines = 0;
}

void LogInfoBackend::FlushLogFileCB(void* arg, uint32_t* next_interval) {
    auto* backend = static_cast<LogInfoBackend*>(arg);
    if (backend == nullptr) {
        op_log('L', 0, "LogInfoBackend::FlushLogFileCB called with NULL ptr");
        return;
    }
    {
        BackendLock guard("Flush Log Callback");
        backend->FlushLogFile();
    }
    if (next_interval != nullptr) *next_interval = backend->flush_interval_ms > 0 ? 0 : 0xffffffffu;
}

// ---- LogBackendHandle ------------------------------------------------------

LogBackendHandle::LogBackendHandle() : backend_(std::make_unique<LogInfoBackend>()) { backend_->owner = this; }

LogBackendHandle::~LogBackendHandle() {
    StopFlushTimer();
    BackendLock guard("Close Logfile");
    if (backend_->file != nullptr) {
        std::fclose(backend_->file);
        backend_->file = nullptr;
    }
}

void LogBackendHandle::ReadLogSettings() {
    backend_->extension = ".log";
    backend_->ReadSettings(LogSettingsKind::kLog);
}

void LogBackendHandle::ReadCefSettings() {
    backend_->extension = ".csv";
    backend_->ReadSettings(LogSettingsKind::kCentralEventFile);
}

int32_t LogBackendHandle::SetFileName(const char* name) {
    if (name == nullptr) return kStatusInvalidArgument;
    std::string text(name);
    if (text.size() > kMaxFileName) {
        backend_->file_name = text.substr(0, kMaxFileName);
        return kStatusValueCut;
    }
    backend_->file_name = text;
    return 0;
}

std::string LogBackendHandle::GetFileName() const {
    if (memory_logging_) return "<Memory logging enabled>";
    return backend_->file_name;
}

int32_t LogBackendHandle::OpenLog(bool lines_to_stdout) {
    if (memory_logging_) return 0;
    LogInfoBackend& b = *backend_;
    if (!b.to_file) return 0;
    if (lines_to_stdout && oal_stdout_is_file() != 0 && !b.always_create) {
        b.to_file = false;
        std::string name;
        if (status_success(qe::config_text("/QEV_LOGFILENAME", nullptr, &name, 255))) b.file_name = name;
        op_log('L', 0, "log file is already opened at detach");
        return 0;
    }
    if (b.always_create) op_log('L', 0, "Opening logfile since QEV_LOG_ALWAYS_CREATE set");

    if (b.daily) {
        time_t modified = 0;
        // Linux keeps no creation time: a file written today is today's file.
        if (platform::modified_time(b.file_name, &modified) && modified > qe::local_day_start(time(nullptr)))
            return OpenFile(true);
    }
    RotateFiles();
    return OpenFile(false);
}

int32_t LogBackendHandle::OpenFile(bool append) {
    if (memory_logging_) return 0;
    int32_t status = 0;
    while_no_write([&] {
        BackendLock guard("Open Logfile");
        LogInfoBackend& b = *backend_;
        if (b.file != nullptr) {
            std::fclose(b.file);
            b.file = nullptr;
        }
        b.file = platform::open_private_file(b.file_name, append);
        if (b.file == nullptr) {
            status = errno != 0 ? errno : -1;
            return;
        }
        // Each line reaches the file as soon as its record is whole (Write
        // flushes at a record's end), so the lines of a process that is
        // killed are all in its file, and a record wrapped over several
        // lines costs one write; the flush settings still govern the
        // console copy.
        std::setvbuf(b.file, nullptr, _IOFBF, BUFSIZ);
        b.lines = 0;
        b.write_failed = false;
    });
    return status;
}

void LogBackendHandle::StopFlushTimer() { backend_->flush_timer.reset(); }

void LogBackendHandle::Close() {
    if (memory_logging_) return;
    if (backend_->flush_interval_ms > 0) StopFlushTimer();
    while_no_write([this] {
        BackendLock guard("Close Logfile");
        if (backend_->file != nullptr) {
            std::fclose(backend_->file);
            backend_->file = nullptr;
        }
    });
}

void LogBackendHandle::Flush(bool force) {
    if (memory_logging_) return;
    LogInfoBackend& b = *backend_;
    if (force || (b.flush_limit >= 1 && b.lines >= b.flush_limit)) b.FlushLogFile();
}

int32_t LogBackendHandle::StartFlushTimer() {
    if (memory_logging_) return 0;
    StopFlushTimer();
    if (backend_->flush_interval_ms < kMinFlushIntervalMs) return 0;
    // An open file gets each record flushed at its end (Write), so a timer
    // would never find anything to flush there: it runs only while the
    // lines go to no file (then it flushes the console copy on stdout).
    if (backend_->to_file && backend_->file != nullptr) return 0;
    backend_->flush_timer = std::make_unique<FlushTimer>(backend_.get(), backend_->flush_interval_ms);
    return 0;
}

void LogBackendHandle::RotateFiles() {
    if (memory_logging_) return;
    LogInfoBackend& b = *backend_;
    b.file_name = qe::rotate_log_files(b.file_name, b.extension.c_str(), b.copies, b.keep_days);
}

int32_t LogBackendHandle::SwitchFile() {
    if (memory_logging_) return 0;
    Close();
    RotateFiles();
    int32_t status = OpenFile(false);
    StartFlushTimer();
    if (status != 0) {
        backend_->to_file = false;
        return status;
    }
    // The header goes straight into the new file: it never triggers a switch
    // of its own, however small the size limit.
    if (!backend_->header.empty() && backend_->file != nullptr && backend_->to_file) {
        std::fputs(backend_->header.c_str(), backend_->file);
        std::fflush(backend_->file);
    }
    return 0;
}

int32_t LogBackendHandle::Write(const char* text, bool line_end) {
    if (memory_logging_) return mem_sink_ != nullptr ? mem_sink_(mem_area_, text, line_end) : 0;
    return backend_->Write(text, line_end);
}

void LogBackendHandle::StartMemoryLogging(const char* area_name, MemLogSink sink, void* area) {
    Close();
    area_name_ = area_name != nullptr ? area_name : "";
    mem_sink_ = sink;
    mem_area_ = area;
    memory_logging_ = true;
}

int32_t LogBackendHandle::ResumeFileLogging() {
    memory_logging_ = false;
    mem_sink_ = nullptr;
    mem_area_ = nullptr;
    int32_t status = OpenFile(true);
    StartFlushTimer();
    return status;
}

// ---- Naming ----------------------------------------------------------------

int32_t op_get_compat_config(const char* variable, const char* old_default, const char* new_default, char* buffer,
                             int32_t size) {
    bool known = strcasecmp(variable, "/QEV_LOG_DIR") == 0 || strcasecmp(variable, "/QEV_LOG_CAPTURE_STDOUT") == 0;
    if (!known) {
        qe_getconfig(variable, new_default, buffer, size);
        return kStatusInvalidArgument;
    }
    char compat[50] = {0};
    int32_t status = qe_getconfig("/QEV_3_0_COMPATIBLE", "FALSE", compat, sizeof compat);
    const char* def = status_success(status) && str_is_true(compat) ? old_default : new_default;
    status = qe_getconfig(variable, def, buffer, size);
    if (!status_success(status)) {
        op_log('E', 0, "Failed to get the %s value or the %s value", "/QEV_3_0_COMPATIBLE", variable);
        return kStatusInvalidArgument;
    }
    return 0;
}

int32_t op_make_logfile_name(const char* application, const char* appl_instance, const char* subsystem,
                             const char* process_name, int32_t process_instance, const char* node, std::string* path,
                             const char* path_directory) {
    std::string given_directory = path_directory != nullptr ? path_directory : "";
    char tmp[256] = {0};
    if (op_get_tmp_dir(subsystem, tmp, sizeof tmp, 0) < 0) tmp[0] = '\0';

    // No name part can lead out of the log directory or put control
    // characters into a file name: '/', '\\', ".." and control characters in
    // the application, its instance, the process or the node become '_'.
    const auto safe_part = [](const char* given) {
        std::string part;
        for (const char* c = given != nullptr ? given : ""; *c != '\0'; ++c) {
            const auto byte = static_cast<unsigned char>(*c);
            if (*c == '/' || *c == '\\' || byte < 32 || byte == 127 ||
                (*c == '.' && (c[1] == '.' || (c > given && c[-1] == '.'))))
                part += '_';
            else
                part += *c;
        }
        return part;
    };
    const std::string name_part = safe_part(process_name);

    const char* framework_default = qe::op_is_framework_process(name_part.c_str(), false) ? tmp : "";
    char dir_value[256] = {0};
    std::string directory;
    if (op_get_compat_config("/QEV_LOG_DIR", tmp, framework_default, dir_value, sizeof dir_value) != 0) {
        op_log('L', 0, "Failed to resolve QEV_LOG_DIR, will log to $QEV_ROOT/tmp");
        directory = tmp;
    } else {
        directory = dir_value;
    }
    if (directory.empty()) directory = given_directory;
    if (directory.empty()) {
        directory = platform::current_directory();
    }

    std::string file;
    int32_t status = qe::config_text("/QEV_LOG_CREATE_FILENAME", nullptr, &file, 255);
    if (status == kStatusConfigNotFound) {
        std::string text = safe_part(application) + "_";
        if (appl_instance != nullptr && *appl_instance != '\0') text += safe_part(appl_instance) + "_";
        text += name_part;
        if (process_instance >= 1) text += "_" + std::to_string(process_instance);
        text += "_" + safe_part(node) + ".log";
        file = str_lower(text);
    } else if (!status_success(status)) {
        return status;
    }

    while (directory.size() > 1 && directory.back() == '/') directory.pop_back();
    if (!file.empty() && file[0] == '/')
        *path = file;
    else
        *path = directory.empty() ? file : directory + "/" + file;
    return 0;
}
