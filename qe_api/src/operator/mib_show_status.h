// SHOW MIBSTATUS of the command tool: the MIB the process is connected to
// and whether its message events are on.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "commands/cmd_procedure.h"

// The response lines about the MIB of a descriptor index: two lines, or in
// PATROL mode one line "MIB:<section>;Connected:<0|1>;Events:<0|1>;".
std::vector<std::string> mib_status_lines(int32_t mib_index, bool patrol);

// Executor of SHOW MIBSTATUS (MIB 0); responds through mib::respond.
// 0, or -1 when the process is not connected to a MIB.
int32_t show_mib_status(cmd_command_s* command);
