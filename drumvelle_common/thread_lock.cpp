/*
 * Keeps the named locks in a fixed static table whose entries pair a name buffer with a recursive
 * mutex; a handle is the address of an entry. Creation and destruction work on names only, under
 * g_table_lock, while entering and leaving go straight to the entry's mutex once
 * oal_named_lock_index has confirmed the handle points into the table. Because destroying only
 * clears the name, a mutex keeps working for any thread that still holds or waits on it.
 * CQEVThreadLock wraps get and release around a scope and logs failures through oal_log with the
 * entry's index and the caller's file and line.
 */
#include "drumvelle_common/thread_lock.h"

#include "drumvelle_common/oal_log.h"

#include <cstring>
#include <mutex>

#include "platform/thread.h"

struct oal_named_lock {
    // A first character of '\0' marks the entry as free.
    char name[kNamedLockNameMax + 1] = {};
    platform::RecursiveMutex mutex;
};

namespace {

// Constant-initialised: no thread can see them half made, and they are
// never destroyed, so threads still running at exit may use them.
constinit platform::RecursiveMutex g_global_lock;
// Guards the names only; mutexes are entered without it, so a thread waiting on a named lock does
// not hold up creation or destruction.
constinit std::mutex g_table_lock;
constinit oal_named_lock g_table[kNamedLockCount];

}  // namespace

// Nothing to set up: every lock is constant-initialised.
extern "C" int32_t oal_init_global_lock(void) { return 0; }

extern "C" void oal_global_lock(int32_t* token) {
    if (token) *token = 0;
    g_global_lock.lock();
}

extern "C" void oal_global_unlock(int32_t /*token*/) { g_global_lock.unlock(); }

// Validates by address arithmetic alone: the handle must sit exactly on an entry boundary inside
// the table. With entries of size S, first + 2S gives 2, while first + S + 1 or first + 64S gives
// -1.
extern "C" int32_t oal_named_lock_index(oal_lock_t handle) {
    if (!handle) return -1;
    auto address = reinterpret_cast<uintptr_t>(handle);
    auto first = reinterpret_cast<uintptr_t>(&g_table[0]);
    if (address < first) return -1;
    uintptr_t offset = address - first;
    if (offset % sizeof(oal_named_lock) != 0) return -1;
    uintptr_t index = offset / sizeof(oal_named_lock);
    return index < kNamedLockCount ? static_cast<int32_t>(index) : -1;
}

// The whole table is scanned before a free entry is used, so an existing lock of that name is
// returned even when a free entry comes earlier; the handle is written only on success.
extern "C" int32_t oal_create_named_lock(const char* name, oal_lock_t* handle) {
    if (!name || !handle || name[0] == '\0' || std::strlen(name) > kNamedLockNameMax) return -1;
    std::lock_guard<std::mutex> guard(g_table_lock);
    oal_named_lock* free_entry = nullptr;
    for (auto& entry : g_table) {
        if (entry.name[0] == '\0') {
            if (!free_entry) free_entry = &entry;
        } else if (std::strcmp(entry.name, name) == 0) {
            *handle = &entry;
            return 0;
        }
    }
    if (!free_entry) return -1;
    // Fits: the length was checked to be at most 83 against a buffer of 84.
    std::strcpy(free_entry->name, name);
    *handle = free_entry;
    return 0;
}

extern "C" int32_t oal_get_named_lock(oal_lock_t handle) {
    if (oal_named_lock_index(handle) < 0) return -1;
    // The name is not checked, so a handle whose name was destroyed still locks its mutex; the
    // result is the mutex's own.
    return handle->mutex.lock();
}

extern "C" int32_t oal_release_named_lock(oal_lock_t handle) {
    if (oal_named_lock_index(handle) < 0) return -1;
    return handle->mutex.unlock();
}

extern "C" int32_t oal_destroy_named_lock(oal_lock_t handle) {
    if (oal_named_lock_index(handle) < 0) return -1;
    std::lock_guard<std::mutex> guard(g_table_lock);
    // The name is read under the table lock: the handle's own entry may
    // already have been freed and reused.
    char name[kNamedLockNameMax + 1];
    // Names are unique in the table, because create returns an existing entry of the same name, so
    // the search below finds at most one entry; an empty copy means the name is already free.
    std::memcpy(name, handle->name, sizeof name);
    if (name[0] == '\0') return 0;
    for (auto& entry : g_table) {
        if (std::strcmp(entry.name, name) == 0) {
            entry.name[0] = '\0';
            break;
        }
    }
    return 0;
}

// The file name is truncated to 259 characters and a null file leaves it empty; the lock is taken
// before the constructor returns.
CQEVThreadLock::CQEVThreadLock(oal_lock_t handle, const char* file, int32_t line) : handle_(handle), line_(line) {
    file_[0] = '\0';
    if (file) {
        std::strncpy(file_, file, sizeof file_ - 1);
        file_[sizeof file_ - 1] = '\0';
    }
    Lock();
}

CQEVThreadLock::~CQEVThreadLock() { Unlock(); }

// locked_ keeps one guard from entering twice; without a handle nothing is tried and status stays
// 0.
void CQEVThreadLock::Lock() {
    if (!handle_ || locked_) return;
    status_ = oal_get_named_lock(handle_);
    if (status_ == 0) {
        locked_ = true;
    } else if (line_ != 0) {
        oal_log(
            'L',
            "Failed to get named thread lock in CQEVThreadLock constructor, lockhandle %d, status %d, file %s, line %d",
            oal_named_lock_index(handle_), status_, file_, line_);
    } else {
        oal_log('L', "Failed to get named thread lock in CQEVThreadLock constructor, lockhandle %d, status %d",
                oal_named_lock_index(handle_), status_);
    }
}

void CQEVThreadLock::Unlock() {
    if (!locked_) return;
    // Cleared before releasing, so a failed release is not tried again by the destructor.
    locked_ = false;
    status_ = oal_release_named_lock(handle_);
    if (status_ == 0) return;
    if (line_ != 0) {
        oal_log('L',
                "Failed to release named thread lock in CQEVThreadLock destructor, lockhandle %d, status %d, locked at "
                "file %s, line %d",
                oal_named_lock_index(handle_), status_, file_, line_);
    } else {
        oal_log('L', "Failed to release named thread lock in CQEVThreadLock destructor, lockhandle %d, status %d",
                oal_named_lock_index(handle_), status_);
    }
}
