// The exit code of a program for a status: the status cut to 8 bits, and 1
// where those 8 bits are 0, so that a failure never exits with 0.
#pragma once

inline int tool_exit_code(long long status) {
    if (status == 0) return 0;
    const int code = static_cast<int>(status & 0xFF);
    return code != 0 ? code : 1;
}
