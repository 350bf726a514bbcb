// The process side of memory logging: the process's log writes into a
// memory-log area instead of its file while the memory logger drains it.
#pragma once

#include <cstdint>

// Attaches the process's log to the area (by name): 0 or a status.
int32_t AttachMemLogArea(const char* area_name);
// Area number -> name -> attach: 0, kStatusSharedMemoryFailed or another
// failure.
int32_t memlog_attach_number(int32_t area_number);
// The QEV_MEMLOG module callback: START_MEMLOG <area> and STOP_MEMLOG.
int32_t qev_memlog_client_cb(char* text);
