// The console control handler: how a program that runs in a console hears
// that the system shuts down. On Linux the shutdown arrives as SIGTERM.
//
// console_control_install sets a SIGTERM handler that only wakes a thread of
// its own; that thread then calls the given function, so the function runs
// outside signal context and may take locks. The process is not ended by the
// signal while the handler is installed. Other signals (SIGINT, SIGHUP) keep
// their own handling. One handler per process: installing again replaces the
// function. console_control_remove (also run at the end of the process)
// restores the previous SIGTERM handling and ends the thread.
//
// A process that blocks SIGTERM in all its threads and waits for it itself
// (the service dispatcher of platform/service.h) takes the signal first.
#pragma once

#include <functional>

namespace platform {

// 0, or -errno when the pipe, the thread or the handler cannot be set up
// (nothing is then installed).
int console_control_install(std::function<void()> on_shutdown);

// Restores the previous SIGTERM handling; nothing when none is installed.
void console_control_remove();

}  // namespace platform
