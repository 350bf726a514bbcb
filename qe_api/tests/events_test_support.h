// A private installation for the event and parameter tests: temporary root,
// IPC directory, registry file, a unique application whose MIB the test
// creates, a process record of its own and a log file to read back.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "settings/config_cache.h"
#include "logging/log_writer.h"
#include "mib/mib_manager.h"
#include "tests/support/test_support.h"
#include "base/process_identity.h"
#include "qe_api.h"

namespace evtest {

inline int count_in(const std::string& text, const std::string& needle) {
    return static_cast<int>(corvane_test::count_of(text, needle));
}

using corvane_test::read_file;

// A private installation with the settings these tests share: no copy of
// the log on standard output, every log line flushed, small MIB tables.
class InstallationTest : public ::testing::Test {
  protected:
    void SetUp() override {
        setenv("QEV_LOG_TO_STDOUT", "NO", 1);
        setenv("QEV_LOG_FLUSH_INT", "0", 1);
        setenv("QEV_LOG_FLUSH_LIM", "0", 1);
        setenv("QEV_PARAMETERS", "8", 1);
        setenv("QEV_PROCESSES", "8", 1);
    }
    corvane_test::TempInstallation inst_{"tmp", "ipc", "dat"};
    std::string dir_ = inst_.root();
    std::string app_;
};

class MibTest : public InstallationTest {
  protected:
    void SetUp() override {
        InstallationTest::SetUp();
        setenv("QEV_MESSAGES", "200", 1);
        std::ofstream(dir_ + "/dat/events.mdf") << "3,100,199,ORD\n"
                                                   "ORD_FAILED,-102,Order %d failed\n"
                                                   "ORD_DONE,101,Order done\n"
                                                   "ORD_HOSTILE,-104,%s %d %n %999999s %*d\n";
        // One subsystem per file: the framework's message in a file of its own.
        std::ofstream(dir_ + "/dat/qev.mdf") << "1,900,999,QEV\n"
                                                "QEV_TESTMSG,-902,Framework message\n";
        setenv("QEV_MSGFILES", (dir_ + "/dat").c_str(), 1);
        config_cache().ClearLocalCache();
        // A unique application per test process: tests run in parallel.
        app_ = "E" + std::to_string(getpid() % 1000000);
        ASSERT_EQ(qe::log_writer().Open(dir_ + "/tmp/test.log", qe::LogWriter::NameParts()), 0);
        int32_t rc = ConnectMib(app_.c_str(), "", &index_, false);
        if (rc == kStatusMibMissing) rc = CreateMib(app_.c_str(), "", &index_);
        ASSERT_EQ(rc, 0);
        ASSERT_EQ(SelectMib(index_), 0);
        slot_ = DefineProcess("VOID_EVTEST");
        ASSERT_GT(slot_, 0);
        qe::process_identity().current_slot = slot_;
        qe::process_identity().process_name_upper = "VOID_EVTEST";
        qe::node_record().node_name = "TESTNODE";
    }
    void TearDown() override {
        qe::process_identity().current_slot = 0;
        ResetMibDescriptor(mib_get_descriptor(index_));
    }
    // Defines a running process record in the first free slot.
    int32_t DefineProcess(const char* name) {
        CQEVMIBLock lock(index_, __FILE__, __LINE__);
        const mib::MibView& view = mib_get_descriptor(index_)->view_;
        for (int32_t slot = 1; slot <= view.counts().processes; ++slot) {
            if (view.process(slot)->IsFree()) {
                view.process(slot)->Define(name, 1, nullptr, nullptr, true, true);
                view.process(slot)->SetMode(QE_MODE_RUNNING);
                return slot;
            }
        }
        return 0;
    }
    std::string LogText() const { return read_file(dir_ + "/tmp/test.log"); }
    int Count(const std::string& needle) const { return count_in(LogText(), needle); }
    int32_t index_ = -1;
    int32_t slot_ = 0;
};

// An installation of its own for tests whose process attaches with qe_init.
class AttachedTest : public InstallationTest {
  protected:
    void SetUp() override {
        InstallationTest::SetUp();
        setenv("QEV_LOG_DIR", (dir_ + "/tmp").c_str(), 1);
        app_ = "P" + std::to_string(getpid() % 1000000);
        setenv("QEV_APPL_NAME", app_.c_str(), 1);
        config_cache().ClearLocalCache();
    }
    // Occurrences of `needle` in the log files of the installation (this
    // process's and those of the children it started).
    int Count(const std::string& needle) const {
        int n = 0;
        for (const auto& entry : std::filesystem::directory_iterator(dir_ + "/tmp"))
            if (entry.is_regular_file()) n += count_in(read_file(entry.path().string()), needle);
        return n;
    }
};

}  // namespace evtest
