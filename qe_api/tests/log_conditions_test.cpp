// Condition handling.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "gen_op_api.h"
#include "log_test_support.h"
#include "logging/log_writer.h"

namespace {

// Does nothing; it serves only as a pointer the setters must hand back.
void handler(void) {}

TEST(ConditionTest, HandlersAndException) {
    EXPECT_EQ(op_set_private_handler(handler), handler);
    EXPECT_EQ(op_declare_condition_handler(handler), handler);
    logtest::set_env("QEV_LOG_TO_STDOUT", "NO");
    qe::log_set_message_source({logtest::fake_severity, nullptr, nullptr});
    // A 'W' exception returns its severity and the process goes on.
    EXPECT_EQ(op_signal_exception('W', 0, "warned"), 'W');

    // The fatal exception ends the process, so it runs in a child; the expected exit status is the
    // low byte of -999102.
    corvane_test::Child child([] {
        op_signal_exception(' ', 4, "fatal by code");  // 4: severity F
        return 0;
    });
    ASSERT_GE(child.pid(), 0);
    EXPECT_EQ(child.wait_exit(60000), (-999102) & 0xff);  // an exit, not a signal (those give 128 + N)
}

}  // namespace
