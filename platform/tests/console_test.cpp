#include "platform/console.h"

#include "tests/support/pseudo_terminal.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <unistd.h>

namespace {

TEST(Console, RawModeIsEnteredOnceAndRestored) {
    corvane_test::PseudoTerminal terminal;
    EXPECT_TRUE(platform::is_terminal(terminal.slave()));
    {
        platform::RawConsole console;
        ASSERT_EQ(console.enter(terminal.slave()), 0);
        EXPECT_TRUE(console.active());
        EXPECT_TRUE(terminal.wait_raw(1000));
        EXPECT_FALSE(terminal.restored());
        // One raw terminal per process, whoever holds it.
        EXPECT_EQ(console.enter(terminal.slave()), -EBUSY);
        platform::RawConsole second;
        EXPECT_EQ(second.enter(terminal.slave()), -EBUSY);
        EXPECT_EQ(second.leave(), 0);  // not raw: nothing to do
        EXPECT_TRUE(console.active());

        ASSERT_EQ(console.leave(), 0);
        EXPECT_FALSE(console.active());
        EXPECT_TRUE(terminal.restored());
        ASSERT_EQ(second.enter(terminal.slave()), 0);  // free again
    }
    // The destructor of a raw holder restores the terminal.
    EXPECT_TRUE(terminal.restored());
}

TEST(Console, APipeIsNoTerminal) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    platform::RawConsole console;
    EXPECT_FALSE(platform::is_terminal(fds[0]));
    EXPECT_EQ(console.enter(fds[0]), -ENOTTY);
    EXPECT_FALSE(console.active());
    ::close(fds[0]);
    ::close(fds[1]);
}

// A terminating signal that arrives in raw mode leaves the terminal as it
// was, and still ends the process.
TEST(Console, TerminatingSignalRestoresTheTerminal) {
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
        corvane_test::PseudoTerminal terminal;
        corvane_test::Child child([&] {
            std::signal(sig, SIG_DFL);
            platform::RawConsole console;
            if (console.enter(terminal.slave()) != 0) return 3;
            ::raise(sig);
            return 5;
        });
        EXPECT_EQ(child.wait_exit(), 128 + sig) << sig;
        EXPECT_TRUE(terminal.restored()) << sig;
    }
}

TEST(Console, ReadByteWaitsBoundedAndSeesTheEnd) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    EXPECT_EQ(platform::read_byte(fds[0], 10), -2);  // nothing yet
    ASSERT_EQ(::write(fds[1],
                      "\xff"
                      "a",
                      2),
              2);
    EXPECT_EQ(platform::read_byte(fds[0], 10), 0xff);  // bytes are unsigned
    EXPECT_EQ(platform::read_byte(fds[0], -1), 'a');
    ::close(fds[1]);
    EXPECT_EQ(platform::read_byte(fds[0], 10), -1);  // end of input
    EXPECT_EQ(platform::read_byte(fds[0], -1), -1);
    ::close(fds[0]);
    EXPECT_EQ(platform::read_byte(-1, -1), -1);  // a bad descriptor
}

}  // namespace
