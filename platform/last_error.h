// The last system error of the calling thread, and system error texts.
//
// Platform calls that fail store errno here (thread-local) so that callers
// that report "the last error" after the fact, as the runtime does where a
// failure is described after several calls, find the right number.
#pragma once

#include <cstddef>
#include <string>

namespace platform {

// Stores `code` (an errno value) as the calling thread's last error.
void set_last_error(int code);

// The calling thread's last error; 0 when none was stored.
int last_error();

// The system's text for the error number ("No such file or directory");
// "Unknown error N" for a number the system does not know.
std::string error_text(int code);

// Copies the text of `code` into `buffer` (cut to `size`, always
// terminated when size > 0). Returns true when the system knows the number.
bool error_text(int code, char* buffer, size_t size);

// Sets `code` (an errno value) as the last error and returns -code (a
// failing call's usual result in this library).
int fail_code(int code);

// Sets the last error from errno and returns -errno (a failing call's
// usual result in this library).
int fail_errno();

}  // namespace platform
