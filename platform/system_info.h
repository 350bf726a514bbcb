// The clock, the kernel and the working directory, as the runtime asks for
// them.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

// The wall-clock time: seconds since the epoch and the microseconds within
// that second.
struct WallTime {
    int64_t seconds = 0;
    int32_t microseconds = 0;
};
WallTime wall_time();

// The kernel's release text ("6.1.0-13-amd64"); empty when it cannot be read.
std::string kernel_release();

// The working directory of the process; empty when it cannot be read.
std::string current_directory();

}  // namespace platform
