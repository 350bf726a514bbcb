#include "platform/event.h"

#include "tests/support/test_support.h"

#include <csignal>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

using corvane_test::Child;
using corvane_test::SyncPipe;
using corvane_test::TempInstallation;

namespace {

class EventTest : public ::testing::Test {
  protected:
    void SetUp() override { platform::forget_signalled_events(); }
    void TearDown() override { platform::forget_signalled_events(); }
    TempInstallation inst;
};

bool sigpipe_pending() {
    sigset_t pending;
    sigemptyset(&pending);
    return sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1;
}

// The sender keeps the write end of an event it signalled. It must follow
// the event's owner: a signal reaches the owner of the moment, reports an
// event without owner as such, and never raises SIGPIPE in the sender
// (whose SIGPIPE is left at its default, which would end it).
TEST_F(EventTest, KeptWriteEndFollowsTheOwner) {
    ASSERT_EQ(std::signal(SIGPIPE, SIG_DFL), SIG_DFL);
    SyncPipe to_parent;
    Child owner([&] {
        platform::NamedEvent event;
        if (platform::NamedEvent::create("cmd", event) != 0) return 1;
        to_parent.send('r');
        for (int wakes = 0; wakes < 2;) {
            const int fd = event.fd();
            if (platform::wait_readable(&fd, 1, 20000) != 0) return 2;
            if (event.drain() > 0) {
                ++wakes;
                to_parent.send('w');
            }
        }
        for (;;) pause();  // ended by the parent, holding the event
    });
    ASSERT_EQ(to_parent.receive(), 'r');
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(platform::signal_event("cmd"), 0);
        ASSERT_EQ(to_parent.receive(), 'w');
    }
    owner.kill();
    EXPECT_EQ(owner.wait_exit(), 128 + SIGKILL);

    // The owner died: its FIFO is left without reader.
    EXPECT_EQ(platform::signal_event("cmd"), -ENXIO);
    // The same with SIGPIPE blocked by the caller: no SIGPIPE is left behind.
    sigset_t pipe_only, old;
    sigemptyset(&pipe_only);
    sigaddset(&pipe_only, SIGPIPE);
    ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &pipe_only, &old), 0);
    EXPECT_EQ(platform::signal_event("cmd"), -ENXIO);
    EXPECT_FALSE(sigpipe_pending());
    ASSERT_EQ(pthread_sigmask(SIG_SETMASK, &old, nullptr), 0);

    // A new owner takes the stale name over; then, closed and made again,
    // the event is a new FIFO. Each time the signal reaches it once.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        platform::NamedEvent event;
        ASSERT_EQ(platform::NamedEvent::create("cmd", event), 0);
        EXPECT_EQ(platform::signal_event("cmd"), 0);
        EXPECT_EQ(platform::signal_event("cmd"), 0);
        EXPECT_EQ(event.drain(), 2);
        if (round == 1) {
            // A new owner while the old one still holds its FIFO: the kept
            // end must not wake the old one.
            platform::NamedEvent newer;
            ASSERT_EQ(::unlink(platform::object_path(platform::ObjectKind::kEvent, "cmd").c_str()), 0);
            ASSERT_EQ(platform::NamedEvent::create("cmd", newer), 0);
            EXPECT_EQ(platform::signal_event("cmd"), 0);
            EXPECT_EQ(newer.drain(), 1);
            EXPECT_EQ(event.drain(), 0);
            newer.close();
        }
        event.close();
        EXPECT_EQ(platform::signal_event("cmd"), -ENOENT);
    }
}

// More events than the sender keeps ends for: each signal still arrives.
TEST_F(EventTest, ManyEventsEachSignalArrives) {
    constexpr int kEvents = 40;
    std::vector<platform::NamedEvent> events(kEvents);
    for (int i = 0; i < kEvents; ++i)
        ASSERT_EQ(platform::NamedEvent::create("ev" + std::to_string(i), events[static_cast<size_t>(i)]), 0);
    for (int round = 0; round < 3; ++round)
        for (int i = 0; i < kEvents; ++i) ASSERT_EQ(platform::signal_event("ev" + std::to_string(i)), 0);
    for (platform::NamedEvent& event : events) EXPECT_EQ(event.drain(), 3);
}

}  // namespace
