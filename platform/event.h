// Auto-reset events.
//
// A named event (the command event of a process) is a FIFO in the IPC
// directory (see named_object.h). Its owner holds it open read-write and
// non-blocking and waits for it with poll; a signal opens it write-only and
// non-blocking and writes one byte, and keeps the write end for the next
// signal while the FIFO keeps its name and a reader. Without an owner the
// open fails (ENXIO or ENOENT); a full pipe means the event is already
// signalled. The owner
// drains every byte before it acts, so signals that arrive while it acts
// leave exactly one more wake.
//
// A local event (eventfd) is the same for one process only.
#pragma once

#include "platform/named_object.h"

#include <string_view>

namespace platform {

class NamedEvent {
  public:
    // Creates the event, or joins the living one of that name. 0 or -errno.
    static int create(std::string_view name, NamedEvent& out);

    // Readable (POLLIN) while signalled.
    int fd() const { return object_.fd(); }

    // Consumes every pending signal; returns how many bytes were pending.
    int drain();

    void close() { object_.close(); }
    // Takes the event's name away now; signals by name fail from here on.
    int remove_name() { return object_.remove_name(); }
    bool valid() const { return object_.valid(); }

  private:
    NamedObject object_;
};

// Signals the named event of whatever process owns it. 0; -ENXIO or
// -ENOENT when it has no owner (-EPIPE when it lost its owner just now);
// another -errno on failure. The write ends of the last 32 events signalled
// stay open (close-on-exec) for the next signal; a signal never raises
// SIGPIPE in the sender.
int signal_event(std::string_view name);

// Closes the kept write ends.
void forget_signalled_events();

// A process-local auto-reset event (eventfd), move-only.
class LocalEvent {
  public:
    LocalEvent() = default;
    ~LocalEvent();
    LocalEvent(LocalEvent&& other) noexcept;
    LocalEvent& operator=(LocalEvent&& other) noexcept;
    LocalEvent(const LocalEvent&) = delete;
    LocalEvent& operator=(const LocalEvent&) = delete;

    static int create(LocalEvent& out);
    int signal();
    // Consumes the signal; true when there was one.
    bool drain();
    int fd() const { return fd_; }
    void close();

  private:
    int fd_ = -1;
};

// Waits until one of `fds` is readable; returns its index (the lowest when
// several are), or -errno. timeout_ms < 0 waits without limit; 0 is
// returned as -ETIMEDOUT when the time passed.
int wait_readable(const int* fds, int count, int timeout_ms);

}  // namespace platform
