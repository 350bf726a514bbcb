// The command tool's wait for a process on a real MIB: modes, the end of a
// command with its responses printed, a record that is not there, and the
// timeout texts.
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "commands/command_routing.h"
#include "config_test_support.h"
#include "mib/mib_manager.h"
#include "mib/mib_message_table.h"
#include "base/process_identity.h"
#include "operator/tool_context.h"
#include "operator/tool_process.h"

namespace {

constexpr int32_t kTool = 1;
constexpr int32_t kTarget = 2;

class ToolWaitTest : public config_test::ConfigFixture {
  protected:
    void SetUp() override {
        ConfigFixture::SetUp();
        SetEnv("QEV_PROCESSES", "6");
        SetEnv("QEV_PARAMETERS", "4");
        SetEnv("QEV_MESSAGES", "30");
        const std::string app = "W" + std::to_string(getpid() % 100000);
        int32_t index = -1;
        int32_t rc = ConnectMib(app.c_str(), "", &index, true);
        if (rc == kStatusMibMissing) rc = CreateMib(app.c_str(), "", &index);
        ASSERT_EQ(rc, 0);
        mib_unlock(index);
        ASSERT_EQ(index, 0);
        SelectMib(index);
        command_flags().print_mode = true;
        tool_context() = ToolCommandContext{};
        qe::process_identity().response_id = kTool;
        target_ = qetool::record_of(0, kTarget);
        ASSERT_NE(target_, nullptr);
        target_->Define("TARGET", 0, nullptr, nullptr, false, true);
        target_->SetMode(QE_MODE_STARTUP);
    }

    void TearDown() override {
        if (helper_.joinable()) helper_.join();
        command_flags().print_mode = false;
        qe::process_identity().response_id = 0;
        ResetMibDescriptor(mib_get_descriptor(0));
        ConfigFixture::TearDown();
    }

    // Runs fn on another thread after a pause.
    void Later(int ms, std::function<void()> fn) {
        helper_ = std::thread([ms, fn]() {
            std::this_thread::sleep_for(std::chrono::milliseconds(ms));
            fn();
        });
    }

    CMibProcess* target_ = nullptr;
    std::thread helper_;
};

TEST_F(ToolWaitTest, NothingPendingAndAnImmediateTimeout) {
    testing::internal::CaptureStdout();
    EXPECT_EQ(process_wait(kTarget, false, nullptr, false, 0, true, 0, 0), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_FALSE(tool_context().stop);

    testing::internal::CaptureStdout();
    EXPECT_EQ(process_wait(kTarget, false, nullptr, true, QE_MODE_RUNNING, true, 0, 0), -999075);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Error: timeout after 0 seconds while waiting for TARGET to enter mode Running, in mode "
              "Startup\n");
    EXPECT_TRUE(tool_context().stop);
}

TEST_F(ToolWaitTest, WaitsForAMode) {
    Later(300, [this]() { target_->SetMode(QE_MODE_STARTING); });
    // Leaving Startup: Starting does not count as left.
    testing::internal::CaptureStdout();
    EXPECT_EQ(process_wait(kTarget, false, nullptr, true, QE_MODE_STARTUP, false, 1, 0), -999075);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("to leave mode Startup, in mode Starting"),
              std::string::npos);
    helper_.join();
    Later(300, [this]() { target_->SetMode(QE_MODE_RUNNING); });
    EXPECT_EQ(process_wait(kTarget, false, nullptr, true, QE_MODE_RUNNING, true, 10, 0), 0);
}

TEST_F(ToolWaitTest, PrintsResponsesUntilTheCommandEnds) {
    ASSERT_TRUE(target_->StartCommand(kTool));
    Later(200, [this]() {
        {
            CQEVMIBLock lock(0, __FILE__, __LINE__);
            store_msg_in_mib(0, "first answer\n", 2, kTool);
            store_msg_in_mib(0, "second  %s answer", 2, kTool);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        CQEVMIBLock lock(0, __FILE__, __LINE__);
        target_->EndCommandWithStatus(0);
    });
    testing::internal::CaptureStdout();
    int32_t command_status = -1;
    EXPECT_EQ(process_wait(kTarget, true, &command_status, false, 0, true, 10, 0), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "first answer\nsecond  %s answer\n");
    EXPECT_EQ(command_status, 0);
    EXPECT_TRUE(target_->IsCommandSlotFree());
}

// An asynchronous answer: the target hands its command over to the tool's
// own record and ends its own, both under the MIB lock. A look that starts
// while the hand-over holds the lock follows the hand-over and waits for the
// answer; it must not take the target's end for the end of the command.
TEST_F(ToolWaitTest, CommandHandedOverDuringALookIsAwaited) {
    CMibProcess* tool = qetool::record_of(0, kTool);
    ASSERT_NE(tool, nullptr);
    tool->Define("TOOL", 0, nullptr, nullptr, false, true);
    tool->SetMode(QE_MODE_RUNNING);
    ASSERT_TRUE(target_->StartCommand(kTool));
    auto locked = std::make_shared<std::promise<void>>();
    Later(0, [this, tool, locked] {
        {
            CQEVMIBLock lock(0, __FILE__, __LINE__);
            locked->set_value();
            // The tool's first look comes while the lock is held.
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            EXPECT_TRUE(tool->StartCommand(0));
            target_->EndCommandWithStatus(0);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        CQEVMIBLock lock(0, __FILE__, __LINE__);
        store_msg_in_mib(0, "async answer", 2, kTool);
        tool->EndCommandWithStatus(0);
    });
    locked->get_future().wait();
    testing::internal::CaptureStdout();
    int32_t command_status = -1;
    EXPECT_EQ(process_wait(kTarget, true, &command_status, false, 0, true, 10, 0), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "async answer\n");
    EXPECT_EQ(command_status, 0);
}

TEST_F(ToolWaitTest, TimeoutTexts) {
    ASSERT_TRUE(target_->StartCommand(kTool));
    testing::internal::CaptureStdout();
    EXPECT_EQ(process_wait(kTarget, true, nullptr, true, QE_MODE_RUNNING, true, 1, 0), -999075);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Error: timeout after 1 seconds while waiting for TARGET to enter mode Running and "
              "complete a command, in mode Startup\n");
    // The command state is reset on timeout.
    EXPECT_TRUE(target_->IsCommandSlotFree());

    // Looked up by the target of the command context: not in the MIB, so
    // the wait ends at its first poll and says how long it really waited.
    tool_context().target_name.Assign("ELSEWHERE");
    tool_context().target_instance = 3;
    testing::internal::CaptureStdout();
    EXPECT_EQ(process_wait(0, false, nullptr, true, QE_MODE_RUNNING, true, 5, 0), -999075);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Error: timeout after 0 seconds while waiting for ELSEWHERE 3 to enter mode Running, "
              "process not in MIB\n");
}

// A record that goes while the tool waits for it is named as it was last
// seen, and the text gives the time that really passed.
TEST_F(ToolWaitTest, RecordThatGoesDuringTheWaitIsNamedAsItWas) {
    tool_context().target_name.Assign("TARGET");
    Later(300, [this] {
        CQEVMIBLock lock(0, __FILE__, __LINE__);
        target_->Init();
    });
    testing::internal::CaptureStdout();
    EXPECT_EQ(process_wait(0, false, nullptr, true, QE_MODE_RUNNING, true, 30, 0), -999075);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Error: timeout after 0 seconds while waiting for TARGET to enter mode Running, process not in MIB\n");
}

TEST_F(ToolWaitTest, TargetsOfTheCurrentMib) {
    CMibProcess* other = qetool::record_of(0, 4);
    other->Define("TARGET", 2, nullptr, nullptr, false, true);
    other->SetMode(QE_MODE_RUNNING);
    auto slots = [](const char* pattern, int32_t instance, bool all) {
        std::string text;
        for (const auto& r : qetool::matching_records(pattern, instance, all)) text += std::to_string(r.slot) + ";";
        return text;
    };
    EXPECT_EQ(slots("TARGET", 0, false), "2;");
    EXPECT_EQ(slots("TARGET", 0, true), "4;2;");
    EXPECT_EQ(slots("TAR*", 2, false), "4;");
    EXPECT_EQ(slots("TARGE%", 0, true), "4;2;");
    EXPECT_EQ(slots("OTHER", 0, true), "");
    EXPECT_TRUE(qetool::matching_records("TARGET", 0, false).front().dead);  // no pid
}

}  // namespace

namespace {

// Ends the command the target receives, once it is there (bounded).
void end_received_command(CMibProcess* target, int32_t status) {
    for (int i = 0; i < 1000; ++i) {
        {
            CQEVMIBLock lock(0, __FILE__, __LINE__);
            if (target->IsExecutingCommand()) {
                target->EndCommandWithStatus(status);
                return;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

TEST_F(ToolWaitTest, SendAndWaitForTheCommandsEnd) {
    EXPECT_EQ(send_and_wait(0, "SHOW VERSION"), -999014);

    target_->SetMode(QE_MODE_RUNNING);
    tool_context().command_wait_seconds = 10;
    helper_ = std::thread(end_received_command, target_, 44);
    testing::internal::CaptureStdout();
    EXPECT_EQ(send_and_wait(kTarget, "SHOW VERSION"), 44);
    testing::internal::GetCapturedStdout();
    helper_.join();

    // Busy beyond the command wait time: no further try.
    ASSERT_TRUE(target_->StartCommand(kTool));
    tool_context().command_wait_seconds = 2;
    testing::internal::CaptureStdout();
    EXPECT_EQ(send_and_wait(kTarget, "SHOW VERSION"), -999125);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.find("Dispatcher occupied"), std::string::npos) << out;
    EXPECT_GE(out.size(), 11u);
    EXPECT_EQ(out.substr(out.size() - 10), "(timeout)\n") << out;
}

}  // namespace
