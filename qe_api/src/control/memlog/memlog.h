// The memory logger: the framework process QEV_LOGGER of an application. It
// creates one memory-log area per item of /QEV_LOG_MEM_PROCESSES, drains
// each area into the area's log file on a guarding thread of its own, asks
// processes to log through an area (startmemlog) and answers DUMPAREAS,
// SHOW COMMANDS and TERMINATE PROCESS.
#pragma once

#include <cstdint>

// The tool's -execlogger switch: runs the logger and ends the program (exit
// code 0 after TERMINATE, non-zero when the start failed).
[[noreturn]] void memlogger_switch();
// The logger's command callback.
int32_t memlogger_command_callback(char* text);
