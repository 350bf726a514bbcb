/*
 * Wraps POSIX calls for the files a program keeps on disk: exclusive flock locks held as open
 * descriptors, reads that accept only regular files, an append that is cut back when it fails, and
 * replacement by writing a temporary file and renaming it over the target. LockedFile reopens
 * until the file it locked is still the one its path names, so a file renamed into place meanwhile
 * is not missed. FileReplacement::prepare must succeed before commit; it names its temporary after
 * the pid and process start stamp, and first removes temporaries whose writer has exited. Errors
 * come back as negative errno values.
 */
#include "platform/file_io.h"

#include "platform/last_error.h"
#include "platform/process.h"

#include <atomic>
#include <climits>
#include <cstdint>
#include <filesystem>
#include <system_error>
#include <vector>
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

LockFile::~LockFile() { release(); }

// Any lock already held is dropped first, so a second acquire never keeps two descriptors; the
// flock wait is retried on EINTR, and on any other error the new descriptor is closed before
// returning.
int LockFile::acquire(const std::string& path, int open_flags) {
    release();
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | open_flags, 0660);
    if (fd < 0) return fail_errno();
    while (::flock(fd, LOCK_EX) != 0) {
        if (errno != EINTR) {
            int rc = fail_errno();
            ::close(fd);
            return rc;
        }
    }
    fd_ = fd;
    return 0;
}

void LockFile::release() {
    if (fd_ >= 0) {
        ::close(fd_);  // closing drops the lock
        fd_ = -1;
    }
}

// O_NONBLOCK lets the open return at once even on a FIFO with no writer; fstat then rejects
// anything but a regular file, and only a kept descriptor has the flag cleared so later reads
// block as usual.
int open_regular_for_reading(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return -errno;
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        const int error = -errno;
        ::close(fd);
        return error;
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        return kNotRegularFile;
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return fd;
}

std::FILE* fopen_regular_for_reading(const std::string& path, int* error) {
    const int fd = open_regular_for_reading(path);
    if (fd < 0) {
        if (error != nullptr) *error = fd;
        return nullptr;
    }
    // fdopen takes over the descriptor only on success; on failure it is still open here and is
    // closed.
    std::FILE* file = ::fdopen(fd, "r");
    if (file == nullptr) {
        if (error != nullptr) *error = -errno;
        ::close(fd);
    }
    return file;
}

std::string regular_open_error_text(int error) {
    return error == kNotRegularFile ? std::string("not a regular file") : error_text(-error);
}

int read_regular_file(const std::string& path, std::string& text, size_t max_bytes) {
    text.clear();
    const int fd = open_regular_for_reading(path);
    if (fd < 0) return fd;
    char buffer[65536];
    int rc = 0;
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            rc = -errno;
            break;
        }
        if (n == 0) break;
        // The limit is checked before each append, so a file of exactly max_bytes is read whole:
        // with max_bytes 100000, chunks of 65536 and 34464 fit, but one more byte makes 100001 and
        // fails with -EFBIG.
        if (text.size() + static_cast<size_t>(n) > max_bytes) {
            rc = -EFBIG;
            break;
        }
        text.append(buffer, static_cast<size_t>(n));
    }
    ::close(fd);
    // Any failure returns an empty text, never a partial one.
    if (rc != 0) text.clear();
    return rc;
}

// fstat on the stream's descriptor gives the file's size, whatever the stream has buffered or read
// so far.
long long stream_file_size(std::FILE* file) {
    struct stat st;
    if (file == nullptr || ::fstat(::fileno(file), &st) != 0) return -1;
    return static_cast<long long>(st.st_size);
}

int resolve_links(const std::string& path, std::string& target) {
    target = path;
    // Each turn examines one link with lstat and readlink; a relative target is joined onto the
    // directory of the link that held it, so /a/b holding "c/d" becomes /a/c/d, with no "." or
    // ".." folded.
    for (int links = 0;; ++links) {
        struct stat st;
        if (::lstat(target.c_str(), &st) != 0) {
            if (errno == ENOENT) return 0;  // the chain ends in a file still to be made
            return fail_errno();
        }
        if (!S_ISLNK(st.st_mode)) return 0;
        if (links == 40) return fail_code(ELOOP);
        char buffer[4096];
        const ssize_t n = ::readlink(target.c_str(), buffer, sizeof buffer);
        if (n < 0) return fail_errno();
        // A result that fills the whole buffer may have been cut short, so it is refused.
        if (static_cast<size_t>(n) >= sizeof buffer) return fail_code(ENAMETOOLONG);
        std::string link(buffer, static_cast<size_t>(n));
        if (link.empty() || link[0] != '/') {
            const size_t slash = target.rfind('/');
            // A link path with no slash leaves the target relative, as it stands, to the current
            // directory.
            link = (slash == std::string::npos ? std::string() : target.substr(0, slash + 1)) + link;
        }
        target = link;
    }
}

LockedFile::~LockedFile() { release(); }

void LockedFile::release() {
    if (fd_ >= 0) {
        ::close(fd_);  // closing drops the lock
        fd_ = -1;
    }
}

int LockedFile::open(const std::string& path) {
    release();
    for (;;) {
        // Never waits in the open: a FIFO without a writer would block it.
        bool created = false;
        int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0 && errno == ENOENT) {
            // O_EXCL lets exactly one racing creator report created; the others get EEXIST and
            // retry the plain open.
            fd = ::open(path.c_str(), O_RDONLY | O_CREAT | O_EXCL | O_NONBLOCK | O_CLOEXEC, 0660);
            created = fd >= 0;
            if (fd < 0 && errno == EEXIST) continue;  // another writer made it meanwhile
        }
        if (fd < 0) return fail_errno();
        struct stat st;
        if (::fstat(fd, &st) != 0) {
            const int rc = fail_errno();
            ::close(fd);
            return rc;
        }
        if (!S_ISREG(st.st_mode)) {
            ::close(fd);
            return kNotRegularFile;
        }
        int rc = 0;
        while (::flock(fd, LOCK_EX) != 0) {
            if (errno != EINTR) {
                rc = fail_errno();
                break;
            }
        }
        // A writer that held the lock may have renamed a new file into
        // place: the lock is only good on the file the path names now.
        struct stat now;
        // Device and inode of the locked descriptor must match what the path names now; on a
        // mismatch, or when stat fails because the file was removed, the descriptor is closed and
        // the loop opens again.
        if (rc == 0 && ::stat(path.c_str(), &now) == 0 && now.st_dev == st.st_dev && now.st_ino == st.st_ino) {
            fd_ = fd;
            // Only the permission, setuid, setgid and sticky bits are kept.
            mode_ = static_cast<int>(st.st_mode & 07777);
            created_ = created;
            return 0;
        }
        ::close(fd);
        if (rc != 0) return rc;
    }
}

int LockedFile::read(std::string& text) const {
    text.clear();
    if (fd_ < 0) return fail_code(EBADF);
    char buffer[65536];
    for (off_t offset = 0;;) {
        // pread from an explicit offset leaves the descriptor's position untouched, so read can be
        // called again on the same lock without seeking.
        const ssize_t n = ::pread(fd_, buffer, sizeof buffer, offset);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail_errno();
        }
        if (n == 0) return 0;
        text.append(buffer, static_cast<size_t>(n));
        offset += n;
    }
}

int write_all(int fd, const std::string& text) {
    // An empty text writes nothing; a short write advances done and the remainder goes in the next
    // turn.
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail_errno();
        }
        done += static_cast<size_t>(n);
    }
    return 0;
}

int append_whole(const std::string& path, const std::string& text) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return fail_errno();
    // The length before writing is what a failed write or fsync cuts the file back to.
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        const int rc = fail_errno();
        ::close(fd);
        return rc;
    }
    int rc = write_all(fd, text);
    // fsync runs only after the whole text is written; its failure also cuts the text back.
    if (rc == 0 && ::fsync(fd) != 0) rc = fail_errno();
    if (rc != 0) {
        // A text that did not reach the file whole is taken out again.
        // Should that fail too, the write's error is still the one told.
        const int cut = ::ftruncate(fd, st.st_size);
        static_cast<void>(cut);
    }
    // A close failure is reported only when nothing failed before it.
    if (::close(fd) != 0 && rc == 0) rc = fail_errno();
    return rc;
}

namespace {

// The start stamp of this process (0 when it cannot be read), asked each
// time: a forked child has a stamp of its own.
unsigned long long own_start_stamp() {
    // process_start_time's result is not consulted; stamp stays 0 when it cannot be read.
    unsigned long long stamp = 0;
    process_start_time(::getpid(), &stamp);
    return stamp;
}

// Reads the decimal fields of `text` separated by '.'; false when it holds
// anything else or an empty field.
bool decimal_fields(const std::string& text, std::vector<unsigned long long>& fields) {
    // Examples: "123.456.7" gives {123, 456, 7}; "", ".5", "5." and "1..2" fail. A digit that
    // would overflow 64 bits also fails, since the bound test sends it to the else branch.
    fields.assign(1, 0);
    bool digit = false;
    for (char c : text) {
        if (c == '.' && digit) {
            fields.push_back(0);
            digit = false;
        } else if (c >= '0' && c <= '9' && fields.back() <= (~0ULL - 9) / 10) {
            fields.back() = fields.back() * 10 + static_cast<unsigned>(c - '0');
            digit = true;
        } else {
            return false;
        }
    }
    return digit;
}

// True when the writer that a temporary file's name fields ({pid, n} or
// {pid, stamp, n}) name still runs.
bool writer_runs(const std::vector<unsigned long long>& fields) {
    // Such a name is kept, never removed.
    if (fields[0] == 0 || fields[0] > static_cast<unsigned long long>(INT32_MAX)) return true;  // not a writer's pid
    const pid_t pid = static_cast<pid_t>(fields[0]);
    if (!process_alive(pid)) return false;
    // The two-field form has no stamp, so a live pid is taken as its writer.
    if (fields.size() == 2) return true;
    // When the start time cannot be read the file is kept; only a readable stamp that differs
    // marks the pid as reused.
    unsigned long long stamp = 0;
    // Another process that got the pid since does not keep the file.
    return process_start_time(pid, &stamp) != 0 || stamp == fields[1];
}

// Removes the temporary files of `path` whose writers no longer run.
void remove_abandoned_temporaries(const std::string& path) {
    const size_t slash = path.rfind('/');
    // Examples: "/a/b" gives dir "/a" and prefix "b.tmp."; "/b" gives dir "/"; "b" gives dir ".".
    const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    const std::string prefix = (slash == std::string::npos ? path : path.substr(slash + 1)) + ".tmp.";
    std::error_code ec;
    std::vector<unsigned long long> fields;
    // Iteration stops at the first error, so a directory that cannot be read has nothing removed.
    for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.compare(0, prefix.size(), prefix) != 0) continue;
        // Only two or three decimal fields after the prefix match, so a name like "b.tmp.x" is
        // never touched.
        if (!decimal_fields(name.substr(prefix.size()), fields) || (fields.size() != 2 && fields.size() != 3)) continue;
        if (!writer_runs(fields)) ::unlink(it->path().c_str());
    }
}

// Creates a file named `prefix` and a counter, exclusively (O_EXCL never
// takes over another writer's file, O_NOFOLLOW never writes through a
// planted link). The descriptor or -errno.
int create_unique_file(const std::string& prefix, mode_t mode, std::string& created) {
    // The counter is atomic and shared by all threads, so threads of one process never draw the
    // same number; up to 101 names are tried while they collide with existing files.
    static std::atomic<unsigned> counter{0};
    for (int attempt = 0;; ++attempt) {
        created = prefix + std::to_string(counter++);
        const int fd = ::open(created.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
        if (fd >= 0) return fd;
        // Any error other than EEXIST ends the search at once.
        if (errno != EEXIST || attempt == 100) return fail_errno();
    }
}

}  // namespace

FileReplacement::~FileReplacement() {
    // A prepared temporary that was never committed is removed here.
    if (!tmp_.empty()) ::unlink(tmp_.c_str());
}

int FileReplacement::prepare(const std::string& path, const std::string& text, int mode, bool sync) {
    // A second prepare discards the temporary of the first.
    if (!tmp_.empty()) ::unlink(tmp_.c_str());
    tmp_.clear();
    path_ = path;
    remove_abandoned_temporaries(path);
    // Threads of one process and processes each get a name of their own:
    // the pid and its start stamp, so that a later run can tell a writer
    // that is gone.
    std::string tmp;
    const int fd = create_unique_file(
        path + ".tmp." + std::to_string(::getpid()) + "." + std::to_string(own_start_stamp()) + ".", 0660, tmp);
    if (fd < 0) return fd;
    // fchmod sets exactly `mode`, with no umask taken off; until then the file has the 0660 of the
    // create.
    if (mode >= 0) ::fchmod(fd, static_cast<mode_t>(mode));
    int rc = write_all(fd, text);
    if (rc == 0 && sync && ::fsync(fd) != 0) rc = fail_errno();
    // A close failure counts as a write failure, since buffered data may be lost.
    if (::close(fd) != 0 && rc == 0) rc = fail_errno();
    if (rc != 0) {
        ::unlink(tmp.c_str());
        return rc;
    }
    // tmp_ is set only on success, so commit after a failed prepare returns -EINVAL.
    tmp_ = tmp;
    return 0;
}

int FileReplacement::commit() {
    if (tmp_.empty()) return fail_code(EINVAL);
    // rename replaces the path in one step, so readers see the old text or the new; on failure
    // tmp_ stays and the destructor removes it.
    if (::rename(tmp_.c_str(), path_.c_str()) != 0) return fail_errno();
    // Cleared so the destructor does not unlink the file now at path_.
    tmp_.clear();
    return 0;
}

int replace_file(const std::string& path, const std::string& text, int mode, bool sync) {
    FileReplacement replacement;
    const int rc = replacement.prepare(path, text, mode, sync);
    // When commit fails, the replacement's destructor removes the temporary.
    return rc != 0 ? rc : replacement.commit();
}

std::FILE* create_file_beside(const std::string& path, const std::string& infix, std::string& created) {
    const int fd = create_unique_file(path + infix + std::to_string(::getpid()) + ".", 0666, created);
    if (fd < 0) {
        // The -errno from create_unique_file is turned back into errno, as stdio callers expect.
        errno = -fd;
        return nullptr;
    }
    std::FILE* file = ::fdopen(fd, "w");
    if (file == nullptr) {
        // errno is saved because close and unlink may change it.
        const int saved = errno;
        ::close(fd);
        ::unlink(created.c_str());
        errno = saved;
    }
    return file;
}

int open_private_fd(const std::string& path, bool append) {
    // O_NOFOLLOW refuses a link as the last path part; without append the file is truncated.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | (append ? O_APPEND : O_TRUNC),
                          static_cast<mode_t>(0660));
    return fd >= 0 ? fd : -errno;
}

int ensure_private_dir(const std::string& dir, unsigned* mode) {
    if (mode != nullptr) *mode = 0;
    if (dir.empty()) return fail_code(EINVAL);
    // The directory is there nearly always: one look, no failing mkdir.
    struct stat st {};
    if (::stat(dir.c_str(), &st) != 0) {
        // 02770 includes setgid, so files made inside take the directory's group; the chmod
        // restores bits the umask removed.
        if (::mkdir(dir.c_str(), 02770) == 0) {
            ::chmod(dir.c_str(), 02770);  // mkdir applies the umask
            return 0;
        }
        // EEXIST means another process made the path between stat and mkdir, so it is looked at
        // again.
        if (errno != EEXIST || ::stat(dir.c_str(), &st) != 0) return fail_errno();
    }
    if (!S_ISDIR(st.st_mode)) return fail_code(ENOTDIR);
    // Only a directory that was already there reports its bits; a new one leaves 0.
    if (mode != nullptr) *mode = static_cast<unsigned>(st.st_mode & 07777);
    return 0;
}

std::FILE* open_private_file(const std::string& path, bool append) {
    const int fd = open_private_fd(path, append);
    if (fd < 0) {
        errno = -fd;
        return nullptr;
    }
    // The stream mode matches the descriptor's flags: "a" for O_APPEND, "w" otherwise.
    std::FILE* file = ::fdopen(fd, append ? "a" : "w");
    if (file == nullptr) {
        const int saved = errno;
        ::close(fd);
        errno = saved;
    }
    return file;
}

bool is_regular_file(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool is_executable_file(const std::string& path) {
    struct stat st {};
    // access tests the real user and group ids, not the effective ones.
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

PathKind path_kind(const std::string& path) {
    struct stat st {};
    // ENOTDIR counts as absent: a part of the path is not a directory, so nothing can be there.
    if (::stat(path.c_str(), &st) != 0)
        return errno == ENOENT || errno == ENOTDIR ? PathKind::kNone : PathKind::kUnknown;
    if (S_ISREG(st.st_mode)) return PathKind::kRegular;
    if (S_ISDIR(st.st_mode)) return PathKind::kDirectory;
    return PathKind::kOther;
}

bool path_exists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

bool modified_time(const std::string& path, time_t* when) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return false;
    *when = st.st_mtime;
    return true;
}

bool path_allows(const std::string& path, int rights) {
    // The constants equal R_OK, W_OK and X_OK, so rights pass to access unchanged.
    static_assert(kMayRead == R_OK && kMayWrite == W_OK && kMayExecute == X_OK);
    return ::access(path.c_str(), rights) == 0;
}

}  // namespace platform
