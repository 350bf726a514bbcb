// The command thread of an attached process: started and closed by attach,
// running cmd_routine on every signal of the process's command event.
#pragma once

#include <cstdint>

// Creates the callback thread named `name` that runs the command routine on
// each signal of the process's command event. 0 or kStatusThreadNotCreated.
int32_t command_thread_start(const char* name);
// Signals the command thread's exit event; with `wait_ms` above 0 gives a
// command that is running at most that long to finish. True when no command
// runs any more (the thread ends as soon as none does).
bool command_thread_close(int32_t wait_ms);
// True when the caller runs on the process's command thread.
bool command_thread_is_current();
// The command handler op_program_init gives a process without callback.
int32_t command_thread_default_handler(char* text);
