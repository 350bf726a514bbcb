// The answering and ending side of commands on a real MIB inside one
// process: the record is put into the executing state by hand, as the
// command thread would, and responses are read back from the message table.
#include <gtest/gtest.h>

#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "commands/command_routing.h"
#include "commands/command_send.h"
#include "mib/mib_manager.h"
#include "mib/mib_message_table.h"
#include "mib/mib_records.h"
#include "own_mib_fixture.h"
#include "base/process_identity.h"
#include "gen_op_api.h"
#include "qe_api.h"

namespace {

class CommandSendTest : public OwnMibTest {
  protected:
    void SetUp() override {
        SetUpOwnMib("S", nullptr);
        mib_get_descriptor(index_)->view_.process(kIssuer)->Define("TST_ISSUER", 1, nullptr, nullptr, true, true);
    }

    // The record as the command thread leaves it while a callback runs: the
    // command taken and noted as the one served.
    void Executing(int32_t issuer) {
        CQEVMIBLock lock(index_, __FILE__, __LINE__);
        ASSERT_TRUE(rec_->StartCommand(issuer));
        ASSERT_TRUE(rec_->EndCommand());
        op_serve_record_command(rec_, 0);
    }

    static constexpr int32_t kIssuer = 4;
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
    for (const ResponseFormatCase& c : response_format_cases()) {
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
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "hello there\n");
    EXPECT_TRUE(command_flags().response_given);
}

// Printed responses inside a batch stay in the output's buffer until the
// batch ends, then go out together, in order; outside one each line is out
// at once.
TEST_F(CommandSendTest, PrintedResponsesOfABatchGoOutWhenItEnds) {
    qe::process_identity().current_slot = 0;
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    std::fflush(stdout);
    const int saved = dup(1);
    dup2(fds[1], 1);
    close(fds[1]);
    auto pending = [&] {
        pollfd p{fds[0], POLLIN, 0};
        return poll(&p, 1, 0) == 1;
    };
    auto take = [&] {
        std::string text;
        char buffer[256];
        while (pending()) {
            const ssize_t n = read(fds[0], buffer, sizeof buffer);
            if (n <= 0) break;
            text.append(buffer, static_cast<size_t>(n));
        }
        return text;
    };
    bool held = true;
    {
        PrintBatch outer;
        {
            PrintBatch inner;
            qe_response("one");
            qe_response("two");
        }
        qe_response("three");
        held = !pending();
    }
    const std::string batched = take();
    qe_response("alone");
    const std::string alone = take();
    std::fflush(stdout);
    dup2(saved, 1);
    close(saved);
    close(fds[0]);
    EXPECT_TRUE(held);
    EXPECT_EQ(batched, "one\ntwo\nthree\n");
    EXPECT_EQ(alone, "alone\n");
}

TEST_F(CommandSendTest, LogFileNamesLongerThanTheFieldGoToAMessage) { ExpectLongLogFileNamesGoToAMessage(); }

}  // namespace
