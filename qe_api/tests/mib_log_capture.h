// Captures the log lines of the MIB code ("<severity> <text>") while a test
// runs, in place of the log writer.
#pragma once

#include <string>
#include <vector>

#include "mib/mib_log.h"

class MibLogCapture {
  public:
    // Installs itself as the sink, with nothing captured yet.
    MibLogCapture() {
        store().clear();
        mib::set_log_sink(&MibLogCapture::sink);
    }
    ~MibLogCapture() { mib::set_log_sink(nullptr); }
    MibLogCapture(const MibLogCapture&) = delete;
    MibLogCapture& operator=(const MibLogCapture&) = delete;

    const std::vector<std::string>& lines() const { return store(); }

  private:
    static std::vector<std::string>& store() {
        static std::vector<std::string> lines;
        return lines;
    }
    static void sink(char severity, int32_t, const char* text) {
        store().push_back(std::string(1, severity) + " " + text);
    }
};
