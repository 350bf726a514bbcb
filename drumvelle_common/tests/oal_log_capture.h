// Captures the OS layer's diagnostic lines while a test runs: each line as
// its severity character followed by the text.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "drumvelle_common/oal_log.h"

namespace corvane_test {

// Installs itself as the sink on construction (with nothing captured yet)
// and restores standard error on destruction. Lines may come from any thread.
class OalLogCapture {
  public:
    OalLogCapture() {
        clear();
        oal_set_log_sink(&OalLogCapture::sink);
    }
    ~OalLogCapture() { oal_set_log_sink(nullptr); }
    OalLogCapture(const OalLogCapture&) = delete;
    OalLogCapture& operator=(const OalLogCapture&) = delete;

    std::vector<std::string> lines() const {
        std::lock_guard<std::mutex> guard(mutex());
        return store();
    }
    void clear() {
        std::lock_guard<std::mutex> guard(mutex());
        store().clear();
    }

  private:
    static std::mutex& mutex() {
        static std::mutex m;
        return m;
    }
    static std::vector<std::string>& store() {
        static std::vector<std::string> lines;
        return lines;
    }
    static void sink(char severity, const char* text) {
        std::lock_guard<std::mutex> guard(mutex());
        store().push_back(std::string(1, severity) + text);
    }
};

}  // namespace corvane_test
