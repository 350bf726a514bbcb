// Named objects shared between the processes of a node.
//
// Every named object (shared section, mutex, event) is a file in one IPC
// directory: $QEV_IPC_DIR, else /dev/shm/corvane. The directory has mode 2770
// and objects 0660, so only the owner and the installation's group reach
// them. An object name is mapped onto a safe alphabet, so no name can
// address a path outside the directory.
//
// Lifetime follows the rule the runtime expects of kernel objects: an object
// lives while some process holds it. Every holder keeps flock(LOCK_SH) on
// the file; create, open and close run under a node-wide lock file; a file
// on which LOCK_EX|LOCK_NB succeeds has no living holder and is stale, so
// create treats it as new and open as missing. The last holder to close
// removes the file.
#pragma once

#include "platform/file_io.h"

#include <functional>
#include <string>
#include <string_view>

namespace platform {

// $QEV_IPC_DIR, else /dev/shm/corvane.
std::string ipc_dir();

// Creates `dir` with mode 2770 when it does not exist; an existing one that
// every user may write to is used, with a warning on standard error (once
// per process). 0 or -errno.
int ensure_ipc_dir(const std::string& dir);

// Kinds of named objects; each kind has its own name space.
enum class ObjectKind : char { kSection = 's', kMutex = 'm', kEvent = 'e' };

// `name` over [A-Za-z0-9_.-], every other byte as %XX (a leading '.' too);
// names longer than 160 characters are shortened with a hash of the whole
// name. Never holds '/', never "." or "..".
std::string safe_file_name(std::string_view name);

// The file name of an object inside the IPC directory: a kind prefix and
// the name over [A-Za-z0-9_.-], every other byte as %XX; names longer than
// 160 characters are shortened with a hash of the whole name.
std::string object_file_name(ObjectKind kind, std::string_view name);

// Full path of an object in the current IPC directory.
std::string object_path(ObjectKind kind, std::string_view name);

// Exclusive hold of the node-wide lock file of an IPC directory.
class NodeLock {
  public:
    // Creates the directory when needed and takes the lock (waits). 0 or -errno.
    int acquire(const std::string& dir);
    void release();

  private:
    LockFile lock_;
};

// A named object file held open by this process (move-only). The file stays
// while any holder exists; the destructor closes it and removes the file
// when this was the last holder. Empty names make unnamed objects, private
// to the process (and to duplicates of this holder).
class NamedObject {
  public:
    // Runs under the node lock right after the file is opened; `created` is
    // true for a new (or stale) file, which the function sets up (size,
    // contents). A non-zero result fails the create.
    using InitFn = std::function<int(int fd, bool created)>;

    NamedObject() = default;
    ~NamedObject();
    NamedObject(NamedObject&& other) noexcept;
    NamedObject& operator=(NamedObject&& other) noexcept;
    NamedObject(const NamedObject&) = delete;
    NamedObject& operator=(const NamedObject&) = delete;

    // Creates the object, or opens it when a living holder has it.
    // `created` (may be null) receives whether it is new. 0 or -errno.
    static int create(ObjectKind kind, std::string_view name, NamedObject& out, bool* created, const InitFn& init);

    // Opens an existing object with a living holder. -ENOENT when there is
    // none. 0 or -errno.
    static int open(ObjectKind kind, std::string_view name, NamedObject& out);

    // A second, independent holder of the same object (keeps it alive on
    // its own). 0 or -errno.
    int duplicate(NamedObject& out) const;

    // Closes this holder (removes the file when it was the last). 0 or -errno.
    int close();
    // Removes the object's file from the directory now, while this holder
    // keeps its descriptor: later opens by name fail as for a missing
    // object. For an owner that may not reach close (a process ending from
    // the thread that waits on the object). 0 or -errno.
    int remove_name();

    bool valid() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    const std::string& path() const { return path_; }
    const std::string& dir() const { return dir_; }

  private:
    int fd_ = -1;
    std::string path_;  // empty for an unnamed object
    std::string dir_;
};

// Removes the stale objects of `kind` whose names are `name_prefix`
// followed by digits only (a slot number): those no process holds. Objects
// with a living holder stay. Returns how many went, or -errno.
int remove_stale_objects(ObjectKind kind, std::string_view name_prefix);

}  // namespace platform
