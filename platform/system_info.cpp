/*
 * Reads the wall clock, the kernel release and the working directory with POSIX calls; the last
 * two return an empty string when their call fails.
 */
#include "platform/system_info.h"

#include <sys/time.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <climits>

namespace platform {

WallTime wall_time() {
    struct timeval now {};
    ::gettimeofday(&now, nullptr);
    return {static_cast<int64_t>(now.tv_sec), static_cast<int32_t>(now.tv_usec)};
}

std::string kernel_release() {
    struct utsname names {};
    if (::uname(&names) != 0) return {};
    return names.release;
}

std::string current_directory() {
    char cwd[PATH_MAX];
    if (::getcwd(cwd, sizeof cwd) == nullptr) return {};
    return cwd;
}

}  // namespace platform
