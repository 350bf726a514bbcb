/*
 * Keeps each thread's last failing errno and turns errno numbers into text, so a failure path can
 * record its code and return its negation in one call.
 */
#include "platform/last_error.h"

#include <cerrno>
#include <cstring>

namespace platform {

namespace {
thread_local int t_last_error = 0;
}

void set_last_error(int code) { t_last_error = code; }

int last_error() { return t_last_error; }

std::string error_text(int code) {
    char buffer[256];
    // The GNU strerror_r returns a pointer that may or may not be `buffer`.
    const char* text = strerror_r(code, buffer, sizeof buffer);
    return text ? text : "";
}

bool error_text(int code, char* buffer, size_t size) {
    if (buffer && size > 0) {
        std::string text = error_text(code);
        // Copies at most size-1 bytes to leave room for the terminator: a 30-byte text in a
        // 16-byte buffer keeps 15.
        size_t n = text.size() < size - 1 ? text.size() : size - 1;
        std::memcpy(buffer, text.data(), n);
        buffer[n] = '\0';
    }
    // strerrorname_np gives null for numbers glibc has no name for, so the copied text does not
    // decide the result.
    return code > 0 && strerrorname_np(code) != nullptr;
}

int fail_code(int code) {
    set_last_error(code);
    return -code;
}

// A failure that left errno at 0 still reports EIO, so the result is never 0, which would read as
// success.
int fail_errno() { return fail_code(errno != 0 ? errno : EIO); }

}  // namespace platform
