// Shared fixture pieces of the log tests: a private temporary directory with
// the per-test environment, and file helpers.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "settings/config_cache.h"
#include "logging/log_writer.h"
#include "tests/support/test_support.h"

namespace logtest {

using corvane_test::read_file;
using corvane_test::read_lines;

// Sets an environment variable and forgets the values that earlier lookups
// cached, so the next lookup sees it.
inline void set_env(const char* name, const char* value) {
    setenv(name, value, 1);
    config_cache().ClearLocalCache();
}

inline void unset_env(const char* name) {
    unsetenv(name);
    config_cache().ClearLocalCache();
}

// Message definitions of the tests, in place of a MIB's.
inline int fake_severity(int32_t c) {
    if (c == 0) return 'I';
    if (c < 0) return (c & 1) ? 'W' : 'E';
    if (c & 1) return 'I';
    if (c % 8 == 0) return 'W';
    return c % 8 == 2 ? 'E' : 'F';
}
inline int32_t fake_text(int32_t code, char* buffer, int32_t size) {
    const char* text = code == 999109    ? "Repeated status %d not sent"
                       : code == -999044 ? "Failed to lock the MIB mutex"
                       : code == 1234    ? "Value is %d"
                       : code == 4242    ? "%s %d %n %999999s %*d"
                                         : nullptr;
    if (text == nullptr) return -1;
    snprintf(buffer, static_cast<size_t>(size), "%s", text);
    return 0;
}
inline const char* fake_symbol(int32_t code) { return code == 1234 ? "TEST_VALUE" : nullptr; }

class TempDirTest : public ::testing::Test {
  protected:
    void SetUp() override {
        inst_.set_env("QEV_LOG_TO_STDOUT", "NO");
        qe::log_set_message_source({fake_severity, fake_text, fake_symbol});
    }
    std::string path(const std::string& name) const { return inst_.path(name); }
    void touch(const std::string& name, const std::string& text = "x\n") const { std::ofstream(path(name)) << text; }
    bool exists(const std::string& name) const { return std::filesystem::exists(path(name)); }

    corvane_test::TempInstallation inst_{"tmp", "ipc"};
    std::string dir_ = inst_.root();
};

}  // namespace logtest
