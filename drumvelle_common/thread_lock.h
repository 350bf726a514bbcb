// Locks inside one process: the process-wide lock and the table of named
// thread locks, with the scoped guard CQEVThreadLock.
//
// A named thread lock is identified by its name within the process: two
// places that create the lock "YOTLOCK" get the same lock. The table has 64
// entries. Every lock (and the process-wide lock) is recursive: the thread
// that holds it may take it again and must leave it as often as it entered.
// The table and all its mutexes are initialised statically, before any
// thread runs. Destroying a named lock frees its name only: its mutex lives
// as long as the process, because a lock may be destroyed while another
// thread still holds it (the dispatcher's command thread does that).
#pragma once

#include <cstdint>

extern "C" {

// Handle of a named thread lock: the address of its table entry; null is no lock.
typedef struct oal_named_lock* oal_lock_t;

constexpr int kNamedLockCount = 64;
constexpr int kNamedLockNameMax = 83;

// 0; the process-wide lock always exists.
int32_t oal_init_global_lock(void);
// Enters / leaves the process-wide lock; the token is set to 0 and means nothing.
void oal_global_lock(int32_t* token);
void oal_global_unlock(int32_t token);

// 0 with the handle of the lock of that name (made when new, in the first
// free entry); -1 when the name is null, empty or longer than 83
// characters, or the table is full (the handle is left unchanged).
int32_t oal_create_named_lock(const char* name, oal_lock_t* handle);
// Enters the lock, waiting as long as needed. 0; -1 for a null or unknown handle.
int32_t oal_get_named_lock(oal_lock_t handle);
// Leaves the lock. 0; -1 for a null or unknown handle; -EPERM when the
// calling thread does not hold it.
int32_t oal_release_named_lock(oal_lock_t handle);
// Frees the name of the entry (the handle's lock keeps working for whoever
// holds it). 0, also when the name is no longer in use; -1 for a null or
// unknown handle.
int32_t oal_destroy_named_lock(oal_lock_t handle);

// The table index of a handle (0-63), or -1 when it is no entry of the table.
int32_t oal_named_lock_index(oal_lock_t handle);
}

// Scoped guard on a named thread lock: constructed around a block with the
// lock's handle and the caller's source name and line, it holds the lock
// until the block ends. Failures are logged with the lock's table index.
class CQEVThreadLock {
  public:
    CQEVThreadLock(oal_lock_t handle, const char* file = nullptr, int32_t line = 0);
    virtual ~CQEVThreadLock();
    CQEVThreadLock(const CQEVThreadLock&) = delete;
    CQEVThreadLock& operator=(const CQEVThreadLock&) = delete;

    // Takes the lock (nothing without a handle or when already taken here).
    void Lock();
    // Leaves the lock when this guard holds it.
    void Unlock();

    int32_t status() const { return status_; }
    bool locked() const { return locked_; }

  private:
    int32_t status_ = 0;  // result of the last lock call
    oal_lock_t handle_;
    char file_[260];
    int32_t line_;
    bool locked_ = false;
};
