// Process modes: names and abbreviations, and the wait states.
#pragma once

#include <cstdint>

namespace qe {

constexpr int32_t kModeCount = 18;

// Wait states of a process record, and the message type of the waiting
// message a waiting process keeps in the MIB.
constexpr int32_t kWaitRunning = 0;
constexpr int32_t kWaitIdle = 1;
constexpr int32_t kWaitWaiting = 2;
constexpr int32_t kMessageWaiting = 4;

}  // namespace qe
