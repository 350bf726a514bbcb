// Mutexes shared between processes: a pthread mutex that is process-shared,
// robust and recursive, in a small named object of its own (see
// named_object.h), initialised once under the node-wide lock when the object
// is created. A mutex whose owner died counts as taken by the next waiter.
#pragma once

#include "platform/named_object.h"
#include "platform/shared_section.h"

#include <string_view>

namespace platform {

class NamedMutex {
  public:
    // Creates the mutex (not owned) or opens the living one of that name.
    // An empty name makes a mutex private to the process. 0 or -errno.
    static int create(std::string_view name, NamedMutex& out, bool* created = nullptr);

    // Opens a living mutex; -ENOENT when nobody holds it. 0 or -errno.
    static int open(std::string_view name, NamedMutex& out);

    // Waits without limit; the thread may lock again what it holds. A dead
    // owner's mutex is made consistent and counts as taken. 0 or -errno.
    int lock();

    // 0 or -errno; -EPERM when the calling thread does not own it.
    int unlock();

    void close();
    // Closes the hold on the named object (its file goes when this was the
    // last holder) while the mutex stays mapped: for a process that is
    // ending while another of its threads may still hold or wait for the
    // mutex, which the system releases only when that thread is gone.
    // lock() and unlock() still work; valid() is false. 0 or -errno.
    int release_hold();
    bool valid() const { return object_.valid(); }

  private:
    // After the object file was made or opened (`rc` 0), maps the mutex
    // block and checks it; closes everything on failure. 0 or -errno.
    int map_block(int rc);

    NamedObject object_;
    Mapping view_;
};

}  // namespace platform
