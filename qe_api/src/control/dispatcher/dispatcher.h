// The dispatcher: the framework process QEV_DISPATCHER of a MIB. It runs the
// application's startup command file, then creates and stops processes on
// request of command tools until it is told TERMINATE PROCESS.
#pragma once

#include <cstdint>

#include "qe_api.h"

// The tool's -dispatcher switch: lifecycle lines logged, responses no
// longer printed, configuration not cached; then dispatcher_main.
[[noreturn]] void dispatcher_switch();
// The process's main; ends the program with the status as exit code.
[[noreturn]] void dispatcher_main();
int32_t dispatcher_command_callback(char* text);

int32_t dispatcher_show_commands(cmd_command_t* command);
int32_t dispatcher_terminate_process(cmd_command_t* command);
int32_t dispatcher_stop_process(cmd_command_t* command);
int32_t dispatcher_create_process(cmd_command_t* command);
int32_t dispatcher_kill_process(cmd_command_t* command);
int32_t dispatcher_execute_command(cmd_command_t* command);
