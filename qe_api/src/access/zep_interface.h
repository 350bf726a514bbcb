// The MIB access interface's operations under their internal names. The
// exports f1-f17 of qev_zep_interface.h only forward to these, so that an
// application's own f1 never replaces one inside the library.
#pragma once

#include <cstdarg>
#include <cstdint>

#include "qev_zep_interface.h"

namespace zep {

// Accessor kinds of f3.
inline constexpr int32_t kAccessorAgent = 1;
inline constexpr int32_t kAccessorProxy = 2;
inline constexpr int32_t kAccessorLockOnly = 3;
inline constexpr int32_t kAccessorAllMibs = 6;
inline constexpr int32_t kAccessorDsi = 100;
inline constexpr int32_t kInterfaceVersion = 4;
// Most entries f11 lists from the MIBs in one call.
inline constexpr int32_t kEventArraySize = 100;

int32_t access_version();
int32_t access_init(int32_t kind, int32_t client_version);
void access_exit();
int32_t insert_event(const char* text);
int32_t async_response(int32_t pid, int32_t format_flag, const char* text, va_list args);
int32_t asynchronous_command();
int32_t start_command(const char* message, char** answer);
int32_t step_commands(int32_t elapsed_ms, int32_t* active);
int32_t get_messages(qev_msg_list_t* list, int32_t kind, int32_t maximum, int32_t id, int32_t* count, int32_t* more);
void free_messages(qev_msg_list_t* list);
void show_applications();
void admin(int32_t op, char* text);
int32_t sync_command(const char* command, char** answer);
void free_answer(char** answer);
void async_end(int32_t status, int32_t pid);

}  // namespace zep
