// Shared fixture of the configuration tests: a temporary installation root,
// a clean configuration store and identity, and a captured log.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "settings/config_cache.h"
#include "settings/config_hooks.h"
#include "settings/config_lookup.h"
#include "tests/support/test_support.h"
#include "base/process_identity.h"
#include "base/qev_trace.h"

namespace config_test {

// Every caller in the process shares this one function-local vector of captured lines, and nothing
// locks it; the fixture's SetUp empties it before each test.
inline std::vector<std::string>& captured_lines() {
    static std::vector<std::string> lines;
    return lines;
}

// Formats into a 2048-byte buffer, so longer text is cut. A null format leaves the text empty. The
// line is the severity character (or '0' when severity is zero), the status and the text, each
// separated by a blank; for example, severity 'W', status -2 and format "x" give "W -2 x".
inline void capture_log(int severity, int32_t status, const char* format, va_list args) {
    char text[2048] = "";
    if (format != nullptr) std::vsnprintf(text, sizeof text, format, args);
    captured_lines().push_back(std::string(1, static_cast<char>(severity ? severity : '0')) + " " +
                               std::to_string(status) + " " + text);
}

// Gives the process the identity texts (as attach would).
inline void set_identity(const ConfigIdentity& id) {
    qe::CProcessIdentity& process = qe::process_identity();
    // Reset comes before the setters, so no name from an earlier identity survives a field that
    // this identity leaves empty.
    process.Reset();
    process.SetGivenName(id.program.c_str());
    process.SetProcessName(id.process_name.c_str());
    process.SetSubsystem(id.subsystem.c_str());
    process.SetInstance(id.instance);
    // The node record is written field by field, so every node field that ConfigIdentity carries
    // is overwritten, including with its empty defaults.
    qe::NodeRecord& node = qe::node_record();
    node.application = id.application;
    node.appl_instance = id.appl_instance;
    node.node_name = id.node;
    node.version = id.version;
    node.date = id.date;
    node.next_date = id.next_date;
}

class ConfigFixture : public ::testing::Test {
  protected:
    // The two environment variables are removed so the caller's shell cannot steer lookups. The
    // cache and lookup are reset, caching is turned off and the default identity is given. The
    // capture hook is installed before the captured lines are cleared, so anything logged during
    // setup is dropped.
    void SetUp() override {
        unsetenv("QEV_CONFIGFILES");
        unsetenv("QEV_REGISTRY_PATH");
        config_cache().Reset();
        config_lookup_reset();
        config_set_cache_flag(false);
        set_identity(ConfigIdentity{});
        ConfigHooks hooks;
        hooks.log = capture_log;
        config_set_hooks(hooks);
        captured_lines().clear();
        qev_trace_configuration = ' ';
    }

    void TearDown() override {
        qev_trace_configuration = ' ';
        // Empty hooks stop later code from logging into the captured lines once the fixture is
        // gone.
        config_set_hooks(ConfigHooks{});
        config_cache().Reset();
        config_lookup_reset();
    }

    // Sets an environment variable that the fixture removes afterwards.
    void SetEnv(const std::string& name, const std::string& value) { inst_.set_env(name, value); }

    void WriteFile(const std::filesystem::path& path, const std::string& text) {
        // The parent directories are created first, so a path deep under root_ can be written in
        // one call; binary mode writes the text unchanged.
        std::filesystem::create_directories(path.parent_path());
        std::ofstream out(path, std::ios::binary);
        out << text;
    }

    // Looks a name up into a 512-byte buffer; returns status and value.
    std::pair<int32_t, std::string> Get(const char* name, const char* default_value = nullptr) {
        char buffer[512];
        const int32_t status = qe_getconfig(name, default_value, buffer, sizeof buffer);
        return {status, buffer};
    }

    // Substring match over every captured line; it returns true at the first hit and false when
    // nothing was captured.
    bool LogHas(const std::string& text) const {
        for (const std::string& line : captured_lines()) {
            if (line.find(text) != std::string::npos) return true;
        }
        return false;
    }

    corvane_test::TempInstallation inst_{"dat"};
    // root_ is initialised from inst_, which works only because inst_ is declared above it.
    std::filesystem::path root_ = inst_.root();
};

}  // namespace config_test
