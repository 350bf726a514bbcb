/*
 * Lists one directory through opendir and readdir, dropping "." and ".." and every name that does
 * not start with the prefix, then sorts the rest; the unique_ptr closes the DIR on every return.
 */
#include "platform/directory.h"

#include <dirent.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

namespace platform {

namespace {

struct DirCloser {
    void operator()(DIR* dir) const { closedir(dir); }
};

}  // namespace

int list_directory(const std::string& dir, std::vector<std::string>& names) { return list_directory(dir, "", names); }

int list_directory(const std::string& dir, const std::string& prefix, std::vector<std::string>& names) {
    names.clear();
    std::unique_ptr<DIR, DirCloser> listing(opendir(dir.c_str()));
    if (!listing) return -errno;
    for (;;) {
        // errno is cleared before each readdir because a null return means either the end (errno
        // still 0) or an error.
        errno = 0;
        const dirent* entry = readdir(listing.get());
        if (!entry) {
            const int err = errno;  // 0 at the end of the listing
            if (err == 0) break;
            // On an error the partial list is discarded.
            names.clear();
            return -err;
        }
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
        // Compares prefix.size() bytes: an empty prefix keeps every name; with prefix "log",
        // "log.1" is kept and "lo" fails at its terminating zero.
        if (std::strncmp(entry->d_name, prefix.c_str(), prefix.size()) != 0) continue;
        names.emplace_back(entry->d_name);
    }
    std::sort(names.begin(), names.end());
    return 0;
}

}  // namespace platform
