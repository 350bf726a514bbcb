// The routine of the command thread.
#pragma once

#include "commands/command_env.h"

// Runs the commands stored for this process; returns 1 to keep the thread
// waiting, 0 after the internal exit command. The argument is ignored.
int cmd_routine(void* argument);

// Named thread locks the routine holds around each run: the MIB access
// interface's and the dispatcher's (null: none).
void cmd_routine_set_access_lock(cmdenv::NamedLockHandle handle);
void cmd_routine_set_dispatcher_lock(cmdenv::NamedLockHandle handle);
