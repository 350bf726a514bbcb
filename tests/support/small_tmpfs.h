// A small tmpfs of its own for a test that must see a file system fill up
// (a full disk, a full shared-memory folder). Mounting needs the right to
// mount; where the machine does not give it, `mounted()` is false and
// `why_not()` says why, so the test can skip with that reason. The file
// system is unmounted (lazily, so a process still inside cannot keep it)
// and its mount point removed on destruction.
#pragma once

#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace corvane_test {

class SmallTmpfs {
  public:
    // A tmpfs of `size_bytes` (rounded up to whole pages by the kernel).
    explicit SmallTmpfs(size_t size_bytes) {
        char dir[] = "/tmp/corvane-tmpfs-XXXXXX";
        if (!::mkdtemp(dir)) {
            why_not_ = std::string("cannot make a mount point: ") + std::strerror(errno);
            return;
        }
        path_ = dir;
        const std::string options = "size=" + std::to_string(size_bytes) + ",mode=0770";
        if (::mount("tmpfs", path_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
            why_not_ = std::string("cannot mount a tmpfs here (") + std::strerror(errno) +
                       "): the test needs the right to mount";
            ::rmdir(path_.c_str());
            path_.clear();
            return;
        }
        mounted_ = true;
    }
    ~SmallTmpfs() {
        if (mounted_) ::umount2(path_.c_str(), MNT_DETACH);
        if (!path_.empty()) ::rmdir(path_.c_str());
    }
    SmallTmpfs(const SmallTmpfs&) = delete;
    SmallTmpfs& operator=(const SmallTmpfs&) = delete;

    bool mounted() const { return mounted_; }
    const std::string& why_not() const { return why_not_; }
    const std::string& path() const { return path_; }

    // Bytes still free for an ordinary writer.
    size_t free_bytes() const {
        struct statvfs fs {};
        if (::statvfs(path_.c_str(), &fs) != 0) return 0;
        return static_cast<size_t>(fs.f_bavail) * fs.f_frsize;
    }

    // Fills the file system up to `leave` free bytes with one file `name`.
    // True when it is that full.
    bool fill(const std::string& name = "filler", size_t leave = 0) const {
        FILE* f = std::fopen((path_ + "/" + name).c_str(), "wb");
        if (!f) return false;
        static const char block[4096] = {};
        while (free_bytes() > leave) {
            const size_t want = std::min(sizeof block, free_bytes() - leave);
            if (std::fwrite(block, 1, want, f) != want || std::fflush(f) != 0) break;
        }
        std::fclose(f);
        return free_bytes() <= leave;
    }

  private:
    std::string path_;
    std::string why_not_;
    bool mounted_ = false;
};

}  // namespace corvane_test

// Skips the running GoogleTest test when `fs` could not be mounted, with
// the reason printed.
#define CORVANE_SKIP_WITHOUT_TMPFS(fs) \
    if (!(fs).mounted()) GTEST_SKIP() << (fs).why_not()
