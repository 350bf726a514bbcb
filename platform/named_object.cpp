#include "platform/named_object.h"
#include "platform/environment.h"

#include "platform/last_error.h"

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <memory>
#include <mutex>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

constexpr const char* kDefaultIpcDir = "/dev/shm/corvane";
constexpr const char* kNodeLockName = "%node.lock";  // never an escaped object name
constexpr size_t kMaxEscapedName = 160;

bool safe_byte(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
           c == '.';
}

uint64_t fnv1a(std::string_view text) {
    uint64_t hash = 1469598103934665603ull;
    for (unsigned char c : text) {
        hash ^= c;
        hash *= 1099511628211ull;
    }
    return hash;
}

// Sets the last error from errno, closes `fd` and returns -errno.
int fail_errno_close(int fd) {
    int rc = fail_errno();
    ::close(fd);
    return rc;
}

void close_keep_errno(int fd) {
    int saved = errno;
    ::close(fd);
    errno = saved;
}

bool expected_type(ObjectKind kind, mode_t mode) { return kind == ObjectKind::kEvent ? S_ISFIFO(mode) : S_ISREG(mode); }

// Opens (creating when asked) the object file; `is_new` tells whether this
// call made the file. -errno on failure.
int open_object_file(ObjectKind kind, const std::string& path, bool create, bool* is_new) {
    *is_new = false;
    const int flags = O_CLOEXEC | O_NOFOLLOW | (kind == ObjectKind::kEvent ? O_RDWR | O_NONBLOCK : O_RDWR);
    if (create) {
        if (kind == ObjectKind::kEvent) {
            if (::mkfifo(path.c_str(), 0660) == 0) {
                *is_new = true;
            } else if (errno != EEXIST) {
                return fail_errno();
            }
        } else {
            int fd = ::open(path.c_str(), flags | O_CREAT | O_EXCL, 0660);
            if (fd >= 0) {
                *is_new = true;
                ::fchmod(fd, 0660);  // whatever the umask says
                return fd;
            }
            if (errno != EEXIST) return fail_errno();
        }
    }
    int fd = ::open(path.c_str(), flags);
    if (fd < 0) return fail_errno();
    if (*is_new) ::fchmod(fd, 0660);
    struct stat st;
    if (::fstat(fd, &st) != 0) return fail_errno_close(fd);
    if (!expected_type(kind, st.st_mode)) {
        ::close(fd);
        return fail_code(EINVAL);
    }
    return fd;
}

// True when `fd` still names the file at `path` (nobody replaced it).
bool same_file(int fd, const std::string& path) {
    struct stat a, b;
    return ::fstat(fd, &a) == 0 && ::stat(path.c_str(), &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace

std::string ipc_dir() { return env_get_or("QEV_IPC_DIR", kDefaultIpcDir); }

int ensure_ipc_dir(const std::string& dir) {
    unsigned mode = 0;
    const int status = ensure_private_dir(dir, &mode);
    if (status != 0) return status;
    // Objects in a directory every user may write to can be replaced or
    // read by anyone: said once per process, and used as the user chose.
    static std::atomic<bool> warned{false};
    if ((mode & S_IWOTH) != 0 && !warned.exchange(true)) {
        std::fprintf(stderr,
                     "Warning: the IPC directory %s (QEV_IPC_DIR) is open to every user (mode %04o); the "
                     "runtime's own directory has mode 2770\n",
                     dir.c_str(), mode);
    }
    return 0;
}

std::string safe_file_name(std::string_view name) {
    std::string escaped;
    for (size_t i = 0; i < name.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(name[i]);
        if (safe_byte(c) && !(i == 0 && c == '.')) {
            escaped += static_cast<char>(c);
        } else {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", c);
            escaped += hex;
        }
    }
    if (escaped.size() > kMaxEscapedName) {
        char hash[24];
        std::snprintf(hash, sizeof hash, "~%016llx", static_cast<unsigned long long>(fnv1a(name)));
        escaped.resize(kMaxEscapedName - 17);
        escaped += hash;
    }
    return escaped;
}

std::string object_file_name(ObjectKind kind, std::string_view name) {
    std::string out;
    out += static_cast<char>(kind);
    out += '.';
    return out + safe_file_name(name);
}

std::string object_path(ObjectKind kind, std::string_view name) {
    return ipc_dir() + "/" + object_file_name(kind, name);
}

namespace {

// The IPC directory this process has already checked (made when missing,
// looked at for being open to every user): its node lock is taken without
// a second look. One that has gone since is checked, and made, again.
// The name is never destroyed: threads still closing named objects while
// the process exits read it after static destructors have run.
std::mutex g_checked_dir_mutex;

std::string& checked_dir() {
    static auto* dir = new std::string;
    return *dir;
}

bool is_checked_dir(const std::string& dir) {
    std::lock_guard<std::mutex> guard(g_checked_dir_mutex);
    return checked_dir() == dir;
}

void set_checked_dir(const std::string& dir) {
    std::lock_guard<std::mutex> guard(g_checked_dir_mutex);
    checked_dir() = dir;
}

}  // namespace

int NodeLock::acquire(const std::string& dir) {
    release();
    const std::string path = dir + "/" + kNodeLockName;
    if (is_checked_dir(dir)) {
        int rc = lock_.acquire(path, O_NOFOLLOW);
        if (rc != -ENOENT) return rc;
    }
    int rc = ensure_ipc_dir(dir);
    if (rc != 0) return rc;
    rc = lock_.acquire(path, O_NOFOLLOW);
    if (rc == 0) set_checked_dir(dir);
    return rc;
}

void NodeLock::release() { lock_.release(); }

NamedObject::~NamedObject() { close(); }

NamedObject::NamedObject(NamedObject&& other) noexcept
    : fd_(other.fd_), path_(std::move(other.path_)), dir_(std::move(other.dir_)) {
    other.fd_ = -1;
}

NamedObject& NamedObject::operator=(NamedObject&& other) noexcept {
    if (this != &other) {
        close();
        fd_ = other.fd_;
        path_ = std::move(other.path_);
        dir_ = std::move(other.dir_);
        other.fd_ = -1;
    }
    return *this;
}

namespace {

// The file of a named object, opened under the node lock of its IPC
// directory (held as long as this lives).
struct LockedObjectFile {
    NodeLock node;
    std::string dir;
    std::string path;
    bool is_new = false;
};

// Takes the node lock and opens (creating when asked) the object's file:
// its descriptor, or -errno.
int open_locked(ObjectKind kind, std::string_view name, bool create, LockedObjectFile& file) {
    file.dir = ipc_dir();
    int rc = file.node.acquire(file.dir);
    if (rc != 0) return rc;
    file.path = file.dir + "/" + object_file_name(kind, name);
    return open_object_file(kind, file.path, create, &file.is_new);
}

}  // namespace

int NamedObject::create(ObjectKind kind, std::string_view name, NamedObject& out, bool* created, const InitFn& init) {
    out.close();
    if (created) *created = false;
    if (name.empty()) {
        if (kind == ObjectKind::kEvent) return fail_code(EINVAL);
        int fd = ::memfd_create("corvane", MFD_CLOEXEC);
        if (fd < 0) return fail_errno();
        if (init) {
            int rc = init(fd, true);
            if (rc != 0) {
                ::close(fd);
                return rc;
            }
        }
        out.fd_ = fd;
        if (created) *created = true;
        return 0;
    }
    LockedObjectFile file;
    int fd = open_locked(kind, name, true, file);
    if (fd < 0) return fd;
    const std::string& path = file.path;
    const bool is_new = file.is_new;
    bool fresh = is_new;
    if (!fresh) {
        // A file nobody holds is left over from processes that died.
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            fresh = true;
        } else if (errno != EWOULDBLOCK) {
            return fail_errno_close(fd);
        }
    }
    if ((fresh && kind != ObjectKind::kEvent && ::ftruncate(fd, 0) != 0) || ::flock(fd, LOCK_SH) != 0) {
        int rc = fail_errno_close(fd);
        if (is_new) ::unlink(path.c_str());
        return rc;
    }
    if (init) {
        int rc = init(fd, fresh);
        if (rc != 0) {
            // Leave no half-made object behind.
            if (fresh && ::flock(fd, LOCK_EX | LOCK_NB) == 0 && same_file(fd, path)) {
                ::unlink(path.c_str());
            }
            close_keep_errno(fd);
            return rc;
        }
    }
    out.fd_ = fd;
    out.path_ = std::move(file.path);
    out.dir_ = std::move(file.dir);
    if (created) *created = fresh;
    return 0;
}

int NamedObject::open(ObjectKind kind, std::string_view name, NamedObject& out) {
    out.close();
    if (name.empty()) return fail_code(EINVAL);
    LockedObjectFile file;
    int fd = open_locked(kind, name, false, file);
    if (fd < 0) return fd;
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
        // Stale: every holder has died. It counts as missing.
        if (same_file(fd, file.path)) ::unlink(file.path.c_str());
        ::close(fd);
        return fail_code(ENOENT);
    }
    if (errno != EWOULDBLOCK || ::flock(fd, LOCK_SH) != 0) return fail_errno_close(fd);
    out.fd_ = fd;
    out.path_ = std::move(file.path);
    out.dir_ = std::move(file.dir);
    return 0;
}

int NamedObject::duplicate(NamedObject& out) const {
    out.close();
    if (fd_ < 0) return fail_code(EBADF);
    // A new open file description, so that its lock is a holder of its own.
    std::string self = "/proc/self/fd/" + std::to_string(fd_);
    NodeLock node;
    if (!path_.empty()) {
        int rc = node.acquire(dir_);
        if (rc != 0) return rc;
    }
    int flags = O_RDWR | O_CLOEXEC;
    struct stat st;
    if (::fstat(fd_, &st) == 0 && S_ISFIFO(st.st_mode)) flags |= O_NONBLOCK;
    int fd = ::open(self.c_str(), flags);
    if (fd < 0) return fail_errno();
    if (!path_.empty() && ::flock(fd, LOCK_SH) != 0) return fail_errno_close(fd);
    out.fd_ = fd;
    out.path_ = path_;
    out.dir_ = dir_;
    return 0;
}

int NamedObject::close() {
    if (fd_ < 0) return 0;
    int rc = 0;
    if (!path_.empty()) {
        NodeLock node;
        if (node.acquire(dir_) == 0) {
            // Last holder: nobody else keeps a shared lock.
            if (::flock(fd_, LOCK_EX | LOCK_NB) == 0 && same_file(fd_, path_)) {
                if (::unlink(path_.c_str()) != 0 && errno != ENOENT) rc = fail_errno();
            }
        }
    }
    if (::close(fd_) != 0 && rc == 0) rc = fail_errno();
    fd_ = -1;
    path_.clear();
    dir_.clear();
    return rc;
}

int NamedObject::remove_name() {
    if (fd_ < 0 || path_.empty()) return 0;
    NodeLock node;
    int rc = node.acquire(dir_);
    if (rc != 0) return rc;
    if (same_file(fd_, path_) && ::unlink(path_.c_str()) != 0 && errno != ENOENT) return fail_errno();
    return 0;
}

int remove_stale_objects(ObjectKind kind, std::string_view name_prefix) {
    const std::string dir = ipc_dir();
    const std::string prefix = object_file_name(kind, name_prefix);
    NodeLock node;
    int rc = node.acquire(dir);
    if (rc != 0) return rc;
    std::unique_ptr<DIR, int (*)(DIR*)> listing(::opendir(dir.c_str()), ::closedir);
    if (!listing) return fail_errno();
    int removed = 0;
    while (const dirent* entry = ::readdir(listing.get())) {
        const std::string_view name(entry->d_name);
        if (name.size() <= prefix.size() || name.substr(0, prefix.size()) != prefix) continue;
        if (name.find_first_not_of("0123456789", prefix.size()) != std::string_view::npos) continue;
        const std::string path = dir + "/" + std::string(name);
        const int flags = O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;
        const int fd = ::open(path.c_str(), flags);
        if (fd < 0) continue;
        struct stat st;
        // A holder keeps a shared lock: only a file nobody holds is stale.
        if (::fstat(fd, &st) == 0 && expected_type(kind, st.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
            same_file(fd, path) && ::unlink(path.c_str()) == 0) {
            ++removed;
        }
        ::close(fd);
    }
    return removed;
}

}  // namespace platform
