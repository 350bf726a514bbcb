// Numbered copies of log files and the time-of-day / interval switch timer.
//
// A log file F with extension E is rotated into F-without-E "_NN" E, NN from
// 00 to 99, used as a ring: a new copy follows the newest one. These helpers
// touch only the file system and the clock, so every file writer (process
// logs, the central event file, memory-log areas, process start) shares them.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

namespace qe {

// Name of copy `index` of `file` (which ends with `ext`).
std::string log_copy_name(const std::string& file, const char* ext, int index);

// Renames `file` to the next free copy, then removes copies beyond `copies`
// and copies older than `keep_days` days (0: no age limit). Returns the name
// the log must go on under: `file`, or the copy's name when the rename failed.
// Nothing happens when `file` is empty or does not end with `ext`.
std::string rotate_log_files(const std::string& file, const char* ext, int copies, int keep_days);

// Today at 00:00:01 local time, seconds since 1970.
time_t local_day_start(time_t now);

// When a log file is due to be switched by time.
class LogSwitchTime {
  public:
    enum Mode : int32_t { kTimeOfDay = 0, kHours = 1, kMinutes = 2, kSeconds = 3 };

    // A decimal number: every that many minutes; anything else is "HH:MM",
    // daily at that time. Computes the next switch from `now`; -2 when the
    // text is not a valid time (the object stays unarmed).
    int32_t SetText(const std::string& text, time_t now);
    // Computes the next switch time from `now`; 0, or -2 on a bad setting.
    int32_t ComputeNext(time_t now);
    // True once when the switch time has been reached; disarms.
    bool IsDue(time_t now);

    bool armed() const { return armed_ != 0; }
    time_t next() const { return next_; }
    int32_t mode() const { return mode_; }
    int32_t interval() const { return interval_; }

  private:
    int32_t armed_ = 0;
    int32_t mode_ = kHours;
    std::string text_;
    int32_t interval_ = 0;
    time_t next_ = 0;
};

}  // namespace qe
