/*
 * Puts a process-shared, robust, recursive pthread mutex in a small named object file, behind an
 * 8-byte magic header. NamedObject::create runs init_block under the node lock, so only the
 * process that made the file, or found it stale, initialises the mutex. Create and open both
 * finish in map_block, which maps the block and rejects one without the magic. lock and unlock use
 * only the mapping, so they still work after release_hold.
 */
#include "platform/named_mutex.h"

#include "platform/last_error.h"

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <pthread.h>
#include <unistd.h>

namespace platform {

namespace {

constexpr uint32_t kMutexMagic = 0x4D545831;  // "MTX1"

// Every process that maps the object shares this block, so the asserts below pin its layout: the
// magic at offset 0 and the mutex at offset 8.
struct MutexBlock {
    uint32_t magic;
    uint32_t reserved;
    pthread_mutex_t mutex;
};
static_assert(offsetof(MutexBlock, mutex) == 8, "mutex block layout");
static_assert(sizeof(MutexBlock) == 8 + sizeof(pthread_mutex_t), "mutex block layout");

int init_block(int fd, bool created) {
    int rc = size_section_file(fd, sizeof(MutexBlock), created);
    // Openers of a living mutex stop here, so a mutex that has holders is never initialised again.
    if (rc != 0 || !created) return rc;
    Mapping view;
    rc = Mapping::map(fd, sizeof(MutexBlock), view);
    if (rc != 0) return rc;
    auto* block = static_cast<MutexBlock*>(view.data());
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED);
    pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    int err = pthread_mutex_init(&block->mutex, &attr);
    pthread_mutexattr_destroy(&attr);
    if (err != 0) return fail_code(err);
    // Written only after pthread_mutex_init succeeds, so a failed init leaves no magic and
    // map_block rejects the block.
    block->magic = kMutexMagic;
    return 0;
}

}  // namespace

int NamedMutex::create(std::string_view name, NamedMutex& out, bool* created) {
    out.close();
    return out.map_block(NamedObject::create(ObjectKind::kMutex, name, out.object_, created, init_block));
}

int NamedMutex::open(std::string_view name, NamedMutex& out) {
    out.close();
    return out.map_block(NamedObject::open(ObjectKind::kMutex, name, out.object_));
}

int NamedMutex::map_block(int rc) {
    if (rc == 0) rc = Mapping::map(object_.fd(), sizeof(MutexBlock), view_);
    if (rc == 0 && static_cast<MutexBlock*>(view_.data())->magic != kMutexMagic) {
        rc = fail_code(EINVAL);
    }
    // Closing on failure leaves out invalid, so a caller never keeps a half-opened mutex.
    if (rc != 0) close();
    return rc;
}

int NamedMutex::lock() {
    if (!view_.data()) return fail_code(EBADF);
    auto* block = static_cast<MutexBlock*>(view_.data());
    int err = pthread_mutex_lock(&block->mutex);
    if (err == EOWNERDEAD) {
        // The owner died holding it: whatever it guarded is the new owner's
        // to check; the mutex itself is usable again.
        err = pthread_mutex_consistent(&block->mutex);
    }
    return err == 0 ? 0 : fail_code(err);
}

int NamedMutex::unlock() {
    if (!view_.data()) return fail_code(EBADF);
    auto* block = static_cast<MutexBlock*>(view_.data());
    int err = pthread_mutex_unlock(&block->mutex);
    return err == 0 ? 0 : fail_code(err);
}

void NamedMutex::close() {
    view_.unmap();
    object_.close();
}

int NamedMutex::release_hold() { return object_.close(); }

}  // namespace platform
