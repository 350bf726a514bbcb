// The file side of a log: a LogInfoBackend writes one log file (or the
// central event file), rotates it into numbered copies, switches to a new
// file by size, at set times or on command, and flushes each record at its
// end (the flush line count may flush sooner; the flush timer runs only for
// the console copy while no file is written). The LogBackendHandle in front
// of it is what every writer holds; while the process logs through a
// memory-log area it sends the lines there.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "drumvelle_common/thread_lock.h"

#include "log/log_rotation.h"

class FlushTimer;  // the thread that flushes the console copy on its interval

// Which family of settings a backend reads: QEV_LOG_* or QEV_CEF_*.
enum class LogSettingsKind { kLog, kCentralEventFile };

class LogInfoBackend {
  public:
    LogInfoBackend();
    ~LogInfoBackend();
    LogInfoBackend(const LogInfoBackend&) = delete;
    LogInfoBackend& operator=(const LogInfoBackend&) = delete;

    void ReadSettings(LogSettingsKind kind);
    // 0, -1 on a write error, or a switch's status. The file is switched
    // (by size or time) only after a text that ends a line (`line_end`), so
    // a line and its wrapped continuations stay in one file.
    int32_t Write(const char* text, bool line_end = true);
    void FlushLogFile();
    // Reports the first failed write to the open file; -1.
    int32_t WriteFailed();
    static void FlushLogFileCB(void* backend, uint32_t* next_interval);

    int32_t lines = 0;
    bool write_failed = false;  // a write to the open file failed (said once)
    int32_t max_size = 0;
    int32_t copies = 10;
    int32_t keep_days = 0;
    bool to_file = true;
    bool always_create = false;
    int32_t flush_interval_ms = 0;
    int32_t flush_limit = 1;
    std::string file_name;
    FILE* file = nullptr;
    bool daily = false;
    std::unique_ptr<qe::LogSwitchTime> switch_time;
    std::unique_ptr<FlushTimer> flush_timer;
    std::string extension = ".log";
    std::string header;

    // Set by the owning handle: how a switch is carried out.
    class LogBackendHandle* owner = nullptr;
};

// Receives the lines of a memory-logging handle (the memory-log area).
using MemLogSink = int32_t (*)(void* area, const char* text, bool line_end);

class LogBackendHandle {
  public:
    LogBackendHandle();
    ~LogBackendHandle();
    LogBackendHandle(const LogBackendHandle&) = delete;
    LogBackendHandle& operator=(const LogBackendHandle&) = delete;

    void ReadLogSettings();
    void ReadCefSettings();
    int32_t SetFileName(const char* name);
    std::string GetFileName() const;
    // Opens the log file as the settings say. A process whose standard
    // output is a file and whose lines are copied there (`lines_to_stdout`)
    // has its log in that file and opens none of its own, unless
    // QEV_LOG_ALWAYS_CREATE is set.
    int32_t OpenLog(bool lines_to_stdout = true);
    int32_t OpenFile(bool append);
    void Close();
    void Flush(bool force);
    int32_t StartFlushTimer();
    void RotateFiles();
    int32_t SwitchFile();
    int32_t GetFlushInterval() const { return backend_->flush_interval_ms; }
    void SetHeader(const char* text) { backend_->header = text ? text : ""; }
    // One piece of a line; `line_end` for its last piece (see LogInfoBackend).
    int32_t Write(const char* text, bool line_end = true);

    // Memory logging: lines go to `sink(area, text)` while it is set; file
    // operations do nothing. ResumeFileLogging reopens the file for appending.
    void StartMemoryLogging(const char* area_name, MemLogSink sink, void* area);
    int32_t ResumeFileLogging();
    bool memory_logging() const { return memory_logging_; }
    const std::string& area_name() const { return area_name_; }

    LogInfoBackend& info() { return *backend_; }

  private:
    void StopFlushTimer();

    bool memory_logging_ = false;
    std::unique_ptr<LogInfoBackend> backend_;
    std::string area_name_;
    MemLogSink mem_sink_ = nullptr;
    void* mem_area_ = nullptr;
};

// The named thread lock "LogInfo_Access_<pid>\n" shared by every backend
// of the process: guards opening, closing and flushing against the flush
// timer's thread.
oal_lock_t log_info_lock();

// Looks up /QEV_LOG_DIR or /QEV_LOG_CAPTURE_STDOUT with the old default when
// /QEV_3_0_COMPATIBLE is true, else with the new one. 0 or -999013.
int32_t op_get_compat_config(const char* variable, const char* old_default, const char* new_default, char* buffer,
                             int32_t size);

// Builds the path of a process's log file. `path_directory` is the directory
// used when /QEV_LOG_DIR gives none (the working directory when it is empty
// too). Returns 0 or a lookup status.
int32_t op_make_logfile_name(const char* application, const char* appl_instance, const char* subsystem,
                             const char* process_name, int32_t process_instance, const char* node, std::string* path,
                             const char* path_directory = nullptr);
