// Files the stand-ins keep on disk: lock files that serialize writers, and
// whole-file replacement that readers never see half done.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <ctime>
#include <string>

namespace platform {

// What open_regular_for_reading returns for a path that names something
// other than a regular file (a FIFO, a device, a directory, a socket).
constexpr int kNotRegularFile = -EINVAL;

// Opens `path` for reading without ever waiting in the open (a FIFO without
// a writer would block an ordinary open for good) and keeps it only when it
// is a regular file. The descriptor (close-on-exec, blocking reads), or
// kNotRegularFile, or -errno.
int open_regular_for_reading(const std::string& path);

// The same as a stdio stream opened "r": null when the open fails, with
// *error (when given) set to kNotRegularFile or -errno.
std::FILE* fopen_regular_for_reading(const std::string& path, int* error = nullptr);

// The text of an error of open_regular_for_reading or
// fopen_regular_for_reading: "not a regular file" for kNotRegularFile, else
// the system's text of -error.
std::string regular_open_error_text(int error);

// Reads the whole of the regular file at `path` (opened as by
// open_regular_for_reading) into `text`. 0, kNotRegularFile, -EFBIG when it
// holds more than `max_bytes`, or -errno; `text` is left empty on failure.
int read_regular_file(const std::string& path, std::string& text, size_t max_bytes);

// The size in bytes of the file an open stream reads, or -1.
long long stream_file_size(std::FILE* file);

// An exclusive lock on a lock file, held until release() or destruction.
class LockFile {
  public:
    LockFile() = default;
    ~LockFile();
    LockFile(const LockFile&) = delete;
    LockFile& operator=(const LockFile&) = delete;

    // Opens (creating, mode 0660) the file at `path` and waits for its
    // exclusive lock. `open_flags` are added to the open (O_NOFOLLOW where
    // the file must not be a link). 0 or -errno.
    int acquire(const std::string& path, int open_flags = 0);
    void release();

  private:
    int fd_ = -1;
};

// The path that a chain of symbolic links starting at `path` ends in
// (`path` itself when it is no link; the end need not exist); a relative
// link is taken from its link's directory. 0 or -errno (-ELOOP after 40 links).
int resolve_links(const std::string& path, std::string& target);

// A regular file held for a read-modify-write: opened without blocking and
// locked with an exclusive advisory lock (flock) until release() or
// destruction, so that writers of the file that use it take turns.
class LockedFile {
  public:
    LockedFile() = default;
    ~LockedFile();
    LockedFile(const LockedFile&) = delete;
    LockedFile& operator=(const LockedFile&) = delete;

    // Opens `path` (creating it, mode 0660, when missing) and waits for its
    // lock; when another writer replaced the file meanwhile, the new one is
    // opened and locked. 0, kNotRegularFile or -errno.
    int open(const std::string& path);
    // The whole contents. 0 or -errno.
    int read(std::string& text) const;
    // The permission bits of the file.
    int mode() const { return mode_; }
    // True when open() made the file (it was missing).
    bool created() const { return created_; }
    void release();

  private:
    int fd_ = -1;
    int mode_ = 0;
    bool created_ = false;
};

// Writes all of `text` to `fd`, going on after interrupted writes. 0 or -errno.
int write_all(int fd, const std::string& text);

// Appends `text` to the file at `path` (created with mode 0666 less the
// umask when missing) and flushes it to disk, all or nothing: when a write
// or the flush fails, the file is cut back to the length it had. 0 or
// -errno (also when the close fails).
int append_whole(const std::string& path, const std::string& text);

// The replacement of one file in two steps, so that several files can be
// replaced together: prepare() writes the new text to a temporary file
// beside the file, commit() renames it over the file. A temporary file that
// is never committed goes with the object.
//
// Temporary files are named "<file>.tmp.<pid>.<start stamp>.<n>" after the
// writer process (its pid and start time, process_start_time). A writer that
// ended between the two steps (killed, say) leaves its file behind: prepare()
// removes those of the same file whose writer no longer runs, the older
// "<file>.tmp.<pid>.<n>" form included (its pid no longer alive).
class FileReplacement {
  public:
    FileReplacement() = default;
    ~FileReplacement();
    FileReplacement(const FileReplacement&) = delete;
    FileReplacement& operator=(const FileReplacement&) = delete;

    // Writes `text` to a temporary file beside `path`. The new file gets the
    // permission bits `mode` (-1: those the umask gives); `sync` flushes it
    // to disk. 0 or -errno, nothing left behind on failure.
    int prepare(const std::string& path, const std::string& text, int mode, bool sync);
    // Renames the prepared file over the file. 0 or -errno (-EINVAL when
    // nothing is prepared); on failure the old file stays as it was.
    int commit();

  private:
    std::string path_;
    std::string tmp_;
};

// Replaces the file at `path` with `text` at once (FileReplacement's two
// steps). 0 or -errno, the old file left as it was.
int replace_file(const std::string& path, const std::string& text, int mode, bool sync);

// Creates a new file for writing beside `path`, named `path` + `infix` + a
// part of its own (the process id and a counter): exclusively, never through
// a symbolic link, with mode 0666 less what the umask takes. The stream, its
// name left in `created`; null with errno set on failure.
std::FILE* create_file_beside(const std::string& path, const std::string& infix, std::string& created);

// Opens `path` for writing, appending or truncating; a new file is created
// with mode 0660 (less what the umask takes), never open to every user, and
// a symbolic link at `path` is not followed (-ELOOP). The descriptor closes
// on exec. The descriptor or -errno.
int open_private_fd(const std::string& path, bool append);

// Creates the directory `dir` (its last level) with mode 2770 when nothing
// is at its path. 0 when a directory is there or was made, else -errno
// (-ENOTDIR for something else at the path). `mode`, when given, gets the
// permission bits of a directory that was already there (0 for a new one).
int ensure_private_dir(const std::string& dir, unsigned* mode = nullptr);

// open_private_fd as a stdio stream. Null with errno set on failure.
std::FILE* open_private_file(const std::string& path, bool append);

// True when `path` names a regular file (a link is followed), without
// opening it: a FIFO, a device, a directory or a socket is not one.
bool is_regular_file(const std::string& path);

// True when `path` names a regular file that this process may execute.
bool is_executable_file(const std::string& path);

// What is at `path` (a link is followed). kUnknown: the file system refused
// the test for another reason than the path's absence (no search right on a
// directory on the way, a loop of links...).
enum class PathKind { kNone, kRegular, kDirectory, kOther, kUnknown };
PathKind path_kind(const std::string& path);

// True when something is at `path` (a link is followed); false when nothing
// is, or the test is refused.
bool path_exists(const std::string& path);

// The last modification time of the file at `path`; false when it cannot be
// read.
bool modified_time(const std::string& path, time_t* when);

// Access rights to test with path_allows (any combination).
inline constexpr int kMayRead = 4;
inline constexpr int kMayWrite = 2;
inline constexpr int kMayExecute = 1;

// True when this process may use `path` in every way `rights` names (its
// real user, as the system's access test sees it); when not, errno tells
// why.
bool path_allows(const std::string& path, int rights);

}  // namespace platform
