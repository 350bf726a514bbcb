// The commands every attached process answers without a callback of its
// own (SHOW COMMANDS, SHOW VERSION, STOP PROCESS, NO OPERATION) and the
// built-in modules CTRACE and QEV_CONFIG.
#pragma once

#include <cstdint>

// Runs a command text against the default command table; help words give
// SHOW COMMANDS and exit words STOP PROCESS. Failures are logged.
int32_t op_default_command(const char* text);

// Module callbacks installed by attach (they answer in responses and
// return 0).
int32_t ctrace_module_callback(char* text);
int32_t qev_config_module_callback(char* text);

// Installs CTRACE and QEV_CONFIG (type 0) in the module-callback registry.
void install_builtin_modules();
