// Processes, services, error texts and version texts of the OS layer.
#include "base/status.h"
#include "oal/oal.h"

#include "platform/file_io.h"
#include "platform/image_version.h"
#include "platform/last_error.h"
#include "platform/process.h"
#include "platform/service.h"
#include "platform/never_destroyed.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>
#include <unistd.h>

namespace {

constexpr int32_t kNoSuchProcess = 87;
// Appears only in the log text of a denied kill; the function itself returns -2.
constexpr int32_t kAccessDenied = 5;

// Reads the service's record for the start and stop functions: 0, or
// their codes -1 (no access to the database), -2 (no such service), -3.
int32_t query_service(const char* name, platform::ServiceRecord& record) {
    // A null or empty name counts as no such service (-2).
    if (!name || !*name) return -2;
    std::string dir = platform::service_dir();
    // The service directory must be readable and searchable. The errno left by that check is
    // stored as the last error and chooses the code: ENOENT gives -2, anything else -1.
    if (!platform::path_allows(dir, platform::kMayRead | platform::kMayExecute)) {
        platform::set_last_error(errno);
        return errno == ENOENT ? -2 : -1;
    }
    int rc = platform::service_query(name, record);
    if (rc == -ENOENT) return -2;
    if (rc == -EACCES || rc == -EPERM) return -2;  // no access to that service
    // Any other failure of the query becomes -3.
    return rc == 0 ? 0 : -3;
}

// The start and stop functions' code for the database's answer to a
// start or stop: 0, -5 (another request came first) or -4.
int32_t request_result(int rc) {
    // -EBUSY, another request already under way, maps to -5; every other failure maps to -4.
    if (rc == -EBUSY) return -5;
    return rc == 0 ? 0 : -4;
}

// Copies at most size - 1 bytes and always terminates, so size must be at least 1. For example, a
// 130-character text with size 128 gives 127 characters and a NUL.
void copy_cut(const std::string& text, char* buffer, size_t size) {
    size_t n = text.size() < size - 1 ? text.size() : size - 1;
    std::memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
}

}  // namespace

extern "C" int32_t oal_process_alive(int32_t pid) { return platform::process_alive(pid) ? 1 : 0; }

namespace {

// One watch serves the whole process, built on first use. oal_listing_starts arms or expires it,
// and oal_listed_process_alive asks it.
platform::ProcessWatch& listing_watch() {
    static platform::NeverDestroyed<platform::ProcessWatch> watch;
    return *watch;
}

}  // namespace

extern "C" int32_t oal_listed_process_alive(int32_t pid) { return listing_watch().Alive(pid) ? 1 : 0; }

extern "C" void oal_listing_starts(const int32_t* pids, int32_t count) {
    // A null list or a count of 0 or less expires the watch instead of arming it.
    if (pids == nullptr || count <= 0) return listing_watch().Expire();
    listing_watch().Watch(std::vector<pid_t>(pids, pids + count));
}

extern "C" uint32_t oal_process_start_stamp(int32_t pid) {
    unsigned long long ticks = 0;
    // A start time that cannot be read gives 0, which means "not known".
    if (platform::process_start_time(pid, &ticks) != 0) return 0;
    // The low 32 bits (over a year of ticks) tell processes apart; 0 stays
    // free to mean "not known".
    const auto stamp = static_cast<uint32_t>(ticks);
    // Ticks whose low 32 bits are all zero, such as 0x100000000, become 1, so a readable stamp is
    // never 0.
    return stamp != 0 ? stamp : 1;
}

extern "C" int32_t oal_process_alive_since(int32_t pid, uint32_t recorded_stamp) {
    // A dead pid gives 0 whatever the stamps. A recorded stamp of 0, or a current stamp that
    // cannot be read, leaves liveness alone to decide.
    if (oal_process_alive(pid) == 0) return 0;
    if (recorded_stamp == 0) return 1;
    const uint32_t stamp = oal_process_start_stamp(pid);
    return stamp == 0 || stamp == recorded_stamp ? 1 : 0;
}

extern "C" int32_t oal_kill_process(int32_t pid) {
    int rc = platform::kill_process(pid);
    if (rc == 0) return 0;
    // ESRCH gives 87. EPERM is logged and gives -2. Any other error is logged with its positive
    // number and gives -3.
    if (rc == -ESRCH) return kNoSuchProcess;
    if (rc == -EPERM) {
        oal_log('L', "Attempt to open process %d failed. Error code: Access is denied (%d)\n", pid, kAccessDenied);
        return -2;
    }
    oal_log('L', "Attempt to terminate process %d failed. Error code: %d\n", pid, -rc);
    return -3;
}

extern "C" int32_t oal_start_service(const char* name) {
    platform::ServiceRecord record;
    int32_t rc = query_service(name, record);
    if (rc != 0) return rc;
    // A stopped or paused service gets a start request, and a running one answers 1. Every other
    // state, such as a pending one, gives -5 without a request.
    switch (record.state) {
        case platform::kServiceStopped:
        case platform::kServicePaused:
            return request_result(platform::service_start(name));
        case platform::kServiceRunning:
            return 1;
        default:
            return -5;
    }
}

extern "C" int32_t oal_stop_service(const char* name) {
    platform::ServiceRecord record;
    int32_t rc = query_service(name, record);
    if (rc != 0) return rc;
    // Start pending, running, pause pending and paused all get a stop request. Any other state,
    // such as stopping or continuing, gives -5.
    switch (record.state) {
        case platform::kServiceStopped:
            return 1;
        case platform::kServiceStartPending:
        case platform::kServiceRunning:
        case platform::kServicePausePending:
        case platform::kServicePaused:
            rc = platform::service_stop(name);
            if (rc == -ESRCH) return 1;  // its process had just ended
            return request_result(rc);
        default:
            return -5;
    }
}

extern "C" int32_t oal_get_error_text(int32_t code, char* buffer, int32_t size) {
    // A null buffer or a size below 1 gives 0 without asking the system.
    if (!buffer || size < 1) return 0;
    return platform::error_text(code, buffer, static_cast<size_t>(size)) ? 1 : 0;
}

// A null buffer or an empty executable path returns before the buffer is written. After that the
// buffer holds "v0.0-000", so every later failure leaves that text in place.
extern "C" int32_t oal_get_image_version(char* buffer) {
    if (!buffer) return kStatusImageVersionUnreadable;
    if (platform::executable_path().empty()) return kStatusImageVersionUnreadable;
    std::strcpy(buffer, "v0.0-000");
    platform::ImageVersion version;
    if (platform::read_own_image_version(version) != 0 || version.file_version.empty()) {
        return kStatusImageVersionUnreadable;
    }
    std::string text = version.file_version;
    if (!version.comments.empty()) text += " - " + version.comments;
    copy_cut(text, buffer, 128);
    return 0;
}
