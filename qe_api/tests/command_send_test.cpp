// The answering and ending side of commands on a real MIB inside one
// process: the record is put into the executing state by hand, as the
// command thread would, and responses are read back from the message table.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "command_routing.h"
#include "command_send.h"
#include "mib_manager.h"
#include "mib_message_table.h"
#include "mib_records.h"
#include "process_identity.h"
#include "gen_op_api.h"
#include "qe_api.h"

namespace {

class CommandSendTest : public ::testing::Test {
protected:
    void SetUp() override {
        // This process's own MIB is descriptor 0.
        for (int32_t i = 0; i < kMibDescriptorCount; ++i) ResetMibDescriptor(mib_get_descriptor(i));
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir_ = std::filesystem::temp_directory_path() / ("cmdsend_" + std::to_string(getpid()) + "_" + info->name());
        std::filesystem::create_directories(dir_ / "ipc");
        std::filesystem::create_directories(dir_ / "root");
        setenv("QEV_IPC_DIR", (dir_ / "ipc").c_str(), 1);
        setenv("QEV_ROOT", (dir_ / "root").c_str(), 1);
        setenv("QEV_REGISTRY_FILE", (dir_ / "registry.reg").c_str(), 1);
        setenv("QEV_SERVICE_DIR", (dir_ / "services").c_str(), 1);
        setenv("QEV_PROCESSES", "8", 1);
        setenv("QEV_MESSAGES", "40", 1);
        static int counter = 0;
        app_ = "S" + std::to_string(getpid() % 10000) + "_" + std::to_string(++counter);
        int32_t rc = ConnectMib(app_.c_str(), "", &index_, true);
        if (rc == -2) rc = CreateMib(app_.c_str(), "", &index_);
        ASSERT_EQ(rc, 0);
        ASSERT_EQ(index_, 0);
        SelectMib(index_);
        mib_unlock(index_);
        rec_ = mib_get_descriptor(index_)->view_.process(kSlot);
        rec_->Define("TST_SELF", 1, nullptr, nullptr, true, true);
        mib_get_descriptor(index_)->view_.process(kIssuer)->Define("TST_ISSUER", 1, nullptr, nullptr, true, true);
        qe::process_identity().current_slot = kSlot;
        qe::process_identity().response_id = kSlot;
    }

    void TearDown() override {
        qe::process_identity().current_slot = 0;
        qe::process_identity().response_id = 0;
        ResetMibDescriptor(mib_get_descriptor(index_));
        std::filesystem::remove_all(dir_);
    }

    // The record as the command thread leaves it while a callback runs.
    void Executing(int32_t issuer) {
        CQEVMIBLock lock(index_, __FILE__, __LINE__);
        ASSERT_TRUE(rec_->StartCommand(issuer));
        ASSERT_TRUE(rec_->EndCommand());
    }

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

    static constexpr int32_t kSlot = 2;
    static constexpr int32_t kIssuer = 4;
    std::filesystem::path dir_;
    std::string app_;
    int32_t index_ = -1;
    CMibProcess* rec_ = nullptr;
};

TEST_F(CommandSendTest, SendStoresTheCommandAndMarksTheTargetPending) {
    CMibProcess* issuer = mib_get_descriptor(index_)->view_.process(kIssuer);
    issuer->command_slot_free_ = 0;  // the issuer's record is freed by sending
    qe::process_identity().response_id = kIssuer;
    EXPECT_EQ(op_send_command(index_, kSlot, std::string(200, 'c').c_str()), 0);
    EXPECT_TRUE(rec_->IsExecutingCommand());  // pending and slot taken
    EXPECT_EQ(rec_->GetResponseId(), kIssuer);
    EXPECT_TRUE(issuer->IsCommandSlotFree());
    EXPECT_EQ(Messages(1, kSlot), std::vector<std::string>{std::string(200, 'c')});

    // Busy target: ten attempts 100 ms apart, nothing stored.
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(op_send_command(index_, kSlot, "AGAIN"), -999040);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(850));
    EXPECT_TRUE(Messages(1, kSlot).empty());

    qe::process_identity().response_id = 0;
    EXPECT_EQ(op_send_command(index_, kSlot, "X"), -999100);
}

TEST_F(CommandSendTest, ResponsesGoToTheIssuerUntilTheCommandEnds) {
    Executing(kIssuer);
    qe_response("first");
    op_response_msg("second %d", 2);
    qe_response("%s", "third %s %n\n");  // texts are arguments, never formats
    qe_end(7);
    int32_t status = 0;
    EXPECT_TRUE(rec_->GetCommandResult(&status));
    EXPECT_EQ(status, 7);
    EXPECT_EQ(rec_->GetResponseId(), 0);
    // Ending restores the process's own response id, so it can send again.
    EXPECT_EQ(qe::process_identity().response_id, kSlot);
    qe_response("after the end");
    std::vector<std::string> expected = {"first", "second 2", "third %s %n"};
    EXPECT_EQ(Messages(2, kIssuer), expected);
}

TEST_F(CommandSendTest, ContinuedStatusLeavesTheCommandOpen) {
    Executing(kIssuer);
    qe_end(100023);
    EXPECT_FALSE(rec_->GetCommandResult(nullptr));
    qe_end(0);
    EXPECT_TRUE(rec_->GetCommandResult(nullptr));
}

TEST_F(CommandSendTest, ResponseFormatsAndTrailingNewline) {
    std::string f1023 = std::string(1021, 'a') + "%d";
    std::string f1024 = std::string(1022, 'a') + "%d";
    struct Case {
        std::string format;
        std::string stored;
    } cases[] = {
        {f1023, std::string(1021, 'a') + "5"},
        {f1024, f1024},
        {"one\n", "one"},
        {"two\n\n", "two\n"},
    };
    for (const Case& c : cases) {
        Executing(kIssuer);
        qe_response(c.format.c_str(), 5);
        qe_end(0);
        EXPECT_EQ(Messages(2, kIssuer), std::vector<std::string>{c.stored});
    }
}

TEST_F(CommandSendTest, UnattachedProcessPrintsResponses) {
    qe::process_identity().current_slot = 0;
    testing::internal::CaptureStdout();
    qe_response("hello %s", "there");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "hello there\r\n");
    EXPECT_TRUE(command_flags().response_given);
}

TEST_F(CommandSendTest, LogFileNamesLongerThanTheFieldGoToAMessage) {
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

}  // namespace
