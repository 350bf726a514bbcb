// Plugs the command thread, the built-in modules and the default command
// handler into attach and detach.
#pragma once

void register_command_handoffs();
