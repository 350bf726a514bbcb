// The central event file: eventfile.csv, one CSV line per event the monitor
// passes on, with a header line at the top of every file. It is a file
// writer of the central-event-file kind (QEV_CEF_* settings, numbered copies
// eventfile_NN.csv). The monitor writes every event that passed its event
// filter, whether or not it passed the EMS severity threshold.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "drumvelle_common/event_object.h"
#include "log/qev_logfile_backend_handle.h"

class CentralEventFile {
  public:
    CentralEventFile();
    virtual ~CentralEventFile();
    CentralEventFile(const CentralEventFile&) = delete;
    CentralEventFile& operator=(const CentralEventFile&) = delete;

    // Starts a new eventfile.csv (the old one becomes a numbered copy).
    void Open();
    void WriteEvent(const EventObject& event);
    // 0 or the error number of the open.
    int32_t SwitchFile();

    std::string FileName() const { return handle_.GetFileName(); }

  private:
    LogBackendHandle handle_;
    std::mutex lock_;  // the event pass and SWITCH EVENTFILE do not interleave
};

// The header line, with its line feed.
extern const char kCentralEventFileHeader[];

// The CSV line of an event, with its line feed.
std::string central_event_line(const EventObject& event);
