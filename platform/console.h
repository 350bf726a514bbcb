// The console: raw key-by-key input from a terminal.
//
// One terminal per process can be in raw mode at a time: no echo, no line
// buffering, no translation of CR and NL, no flow control; the interrupt
// keys still raise their signals. While it is raw, handlers of SIGINT,
// SIGTERM, SIGHUP and SIGQUIT put the terminal back before the signal does
// what it did before, and SIGTSTP stops the process with the terminal put
// back and makes it raw again when the process continues. Leaving raw mode
// (or destroying the RawConsole) restores the mode and the handlers that
// were there before.
//
// A RawConsole is used by one thread at a time; it is not copyable.
// Functions return 0 or -errno unless they say otherwise.
#pragma once

namespace platform {

// True when `fd` is a terminal.
bool is_terminal(int fd);

class RawConsole {
  public:
    RawConsole() = default;
    ~RawConsole() { leave(); }
    RawConsole(const RawConsole&) = delete;
    RawConsole& operator=(const RawConsole&) = delete;

    // Puts the terminal `fd` into raw mode. -ENOTTY when `fd` is not a
    // terminal; -EBUSY when this process already has a raw terminal (this
    // holder or another).
    int enter(int fd);
    // Restores the terminal's mode from before enter; nothing when this
    // holder is not raw.
    int leave();
    bool active() const { return fd_ >= 0; }

  private:
    int fd_ = -1;
};

// One byte from `fd`: 0..255; -1 at the end of the input or on an error
// (a terminal that hung up); -2 when nothing arrived within `timeout_ms`
// (a negative timeout waits without limit). Interrupted waits go on.
int read_byte(int fd, int timeout_ms);

}  // namespace platform
