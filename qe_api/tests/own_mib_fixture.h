// This process's own MIB (descriptor 0) of a unique application, with the
// process's record defined at slot kSlot: the command path seen inside one
// process, without a second one.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "commands/command_send.h"
#include "mib/mib_manager.h"
#include "mib/mib_message_table.h"
#include "mib/mib_records.h"
#include "tests/support/test_support.h"
#include "base/process_identity.h"

// A response format (formatted with the number 5) and the text it is
// stored as: cut to the field, a last line end dropped.
struct ResponseFormatCase {
    std::string format;
    std::string stored;
};
inline std::vector<ResponseFormatCase> response_format_cases() {
    const std::string f1023 = std::string(1021, 'a') + "%d";
    const std::string f1024 = std::string(1022, 'a') + "%d";
    return {
        {f1023, std::string(1021, 'a') + "5"},
        {f1024, f1024},
        {"one\n", "one"},
        {"two\n\n", "two\n"},
    };
}

class OwnMibTest : public ::testing::Test {
  protected:
    static constexpr int32_t kSlot = 2;

    // Creates (or connects) the MIB of an application named after `prefix`
    // and defines the own record, answering commands with `callback`.
    void SetUpOwnMib(const char* prefix, MibCommandCallback callback) {
        inst_.set_env("QEV_PROCESSES", "8");
        inst_.set_env("QEV_MESSAGES", "40");
        // Start from an empty descriptor table: this process's own MIB is descriptor 0.
        for (int32_t i = 0; i < kMibDescriptorCount; ++i) ResetMibDescriptor(mib_get_descriptor(i));
        static int counter = 0;
        app_ = prefix + std::to_string(getpid() % 10000) + "_" + std::to_string(++counter);
        int32_t rc = ConnectMib(app_.c_str(), "", &index_, true);
        if (rc == kStatusMibMissing) rc = CreateMib(app_.c_str(), "", &index_);
        ASSERT_EQ(rc, 0);
        ASSERT_EQ(index_, 0);  // responses go to the process's own MIB, descriptor 0
        SelectMib(index_);
        mib_unlock(index_);
        rec_ = mib_get_descriptor(index_)->view_.process(kSlot);
        rec_->Define("TST_SELF", 1, callback, nullptr, true, true);
        qe::process_identity().current_slot = kSlot;
        qe::process_identity().response_id = kSlot;
    }

    void TearDown() override {
        qe::process_identity().current_slot = 0;
        qe::process_identity().response_id = 0;
        ResetMibDescriptor(mib_get_descriptor(index_));
    }

    // The texts of the messages of `type` for `id`, trailing blanks cut.
    std::vector<std::string> Messages(int32_t type, int32_t id) {
        std::vector<std::string> out;
        CQEVMIBLock lock(index_, __FILE__, __LINE__);
        std::string text;
        for (;;) {
            int32_t cursor = 0, wanted = id;
            if (!mib_access_read_message(index_, &text, &cursor, type, &wanted, false, true)) break;
            while (!text.empty() && text.back() == ' ') text.pop_back();
            out.push_back(text);
        }
        return out;
    }

    // A log file name longer than the record's field is kept in a message
    // instead, and read back whole either way.
    void ExpectLongLogFileNamesGoToAMessage() {
        std::string n92(92, 'x'), n93(93, 'y');
        std::string out;
        EXPECT_EQ(op_store_logfile_name(index_, kSlot, n92.c_str()), 0);
        EXPECT_EQ(rec_->GetLogfileName(), n92);
        EXPECT_EQ(op_get_logfile_name(index_, kSlot, false, &out), 0);
        EXPECT_EQ(out, n92);
        EXPECT_EQ(op_store_logfile_name(index_, kSlot, n93.c_str()), 0);
        EXPECT_EQ(rec_->GetLogfileName(), "");
        EXPECT_EQ(op_get_logfile_name(index_, kSlot, false, &out), 0);
        EXPECT_EQ(out, n93);
        EXPECT_EQ(op_store_logfile_name(index_, 999, "x"), -9);
        EXPECT_EQ(op_get_logfile_name(index_, 3, false, &out), -10);
    }

    corvane_test::TempInstallation inst_{"ipc"};
    std::string app_;
    int32_t index_ = -1;
    CMibProcess* rec_ = nullptr;
};
