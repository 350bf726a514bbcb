// Shared-memory areas with an administration object (see shm_area.h).
#include "oal/shm_area.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>

#include "base/qev_trace.h"
#include "base/status.h"
#include "drumvelle_common/module_trace_table.h"
#include "platform/last_error.h"
#include "platform/named_object.h"

namespace {

// The default sync lock. It is recursive, so a thread that already holds it can take it again
// without blocking itself, and it does not reach other processes.
std::recursive_mutex g_private_sync;
int32_t private_lock() {
    g_private_sync.lock();
    return 0;
}
int32_t private_unlock() {
    g_private_sync.unlock();
    return 0;
}
// These are the active hooks. shm_set_sync_hooks replaces them, and every SyncLock and SyncUnlock
// goes through them.
ShmSyncFn g_lock = private_lock;
ShmSyncFn g_unlock = private_unlock;

// Formats and logs only when shared-memory tracing is on. The do-while(0) makes the macro a single
// statement, so it also works as the body of an unbraced if.
#define SHM_TRACE(...)                                                                   \
    do {                                                                                 \
        if (qev_trace_sharedmem != kTraceOff) oal_log(qev_trace_sharedmem, __VA_ARGS__); \
    } while (0)

constexpr const char* kSource = "cmn_shared_mem";

// Fills a fixed-width field with blanks and then copies at most `width` bytes of text, with no
// terminator. For example, "AB" in width 4 gives "AB  ", and a longer text is cut to 4 bytes.
void blank_fill(char* field, size_t width, const std::string& text) {
    std::memset(field, ' ', width);
    std::memcpy(field, text.data(), text.size() < width ? text.size() : width);
}

// The reverse of blank_fill: reads up to the first NUL or `width` bytes, then drops trailing
// blanks. For example, "AB  " in width 4 reads back as "AB".
std::string trimmed(const char* field, size_t width) {
    size_t n = 0;
    while (n < width && field[n] != '\0') ++n;
    while (n > 0 && field[n - 1] == ' ') --n;
    return std::string(field, n);
}

// Accepts 1 to 15 letters, digits or '_'. Each char goes through isalnum as an unsigned char, so
// bytes above 127 are tested as values that isalnum accepts.
bool name_chars_ok(const std::string& name) {
    if (name.empty() || name.size() > kShmSectionNameSize) return false;
    for (unsigned char c : name)
        if (!std::isalnum(c) && c != '_') return false;
    return true;
}

// Zeroing sets generation to 0 and current to 0, which means no entry. The text fields are then
// blanked so that trimmed reads them as empty.
void clear_admin(ShMemAdmin* admin) {
    std::memset(admin, 0, sizeof *admin);
    std::memset(admin->area_name, ' ', sizeof admin->area_name);
    for (ShMemEntry& e : admin->entries) {
        std::memset(e.created, ' ', sizeof e.created);
        std::memset(e.section_name, ' ', sizeof e.section_name);
    }
}

// The line for a section the system refused (`status` is -errno), naming the
// IPC directory and the system's error: a folder without room for the area
// reads "No space left on device".
void log_not_created(const std::string& name, int32_t status) {
    oal_log('L', "Status %d: shared memory section %s could not be created in %s: %s", kStatusSharedMemoryNotCreated,
            name.c_str(), platform::ipc_dir().c_str(), platform::error_text(-status).c_str());
}

constexpr const char* kDataSectionPrefix = "SM";

// kDataSectionPrefix + local time "%m%d%H%M%S" + milliseconds; `bump` moves
// the name on when one is taken.
std::string unique_section_name(int32_t bump) {
    // The name is "SM", a 10-digit stamp and 3 digits, 15 characters in all, which fills
    // kShmSectionNameSize. The bump is added to the milliseconds modulo 1000: 998 + 3 gives "001".
    std::tm local{};
    oal_localtime(&local, nullptr);
    char stamp[16];
    std::strftime(stamp, sizeof stamp, "%m%d%H%M%S", &local);
    char name[32];
    std::snprintf(name, sizeof name, "%s%s%03d", kDataSectionPrefix, stamp, (oal_get_milliseconds() + bump) % 1000);
    return name;
}

// "HH:MM:SS.mmm" is 12 characters. blank_fill pads it into the 26-byte created field.
std::string creation_time() {
    std::tm local{};
    oal_localtime(&local, nullptr);
    char text[32];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d.%03d", local.tm_hour, local.tm_min, local.tm_sec,
                  oal_get_milliseconds());
    return text;
}

// Closes the data mapping only when it holds something, then resets data_map so that a second call
// does nothing more.
void unmap_data(ShMemHandle* handle) {
    if (handle->data_map.handle != 0 || handle->data_map.mem != nullptr) oal_close_shared_memory(&handle->data_map);
    oal_shm_init(&handle->data_map);
}

// Builds a data section of `size` bytes in the next entry (called under the
// sync lock). Names are unique: a name some process still holds is never
// reused, another one is generated.
int32_t build_section(ShMemHandle* handle, uint32_t size) {
    // The handle's old data view is dropped here. On success data_map holds the new section, which
    // the creator fills before ShMemCommit. On failure it is closed.
    unmap_data(handle);
    ShMemAdmin* admin = handle->admin;
    // The data slots alternate. current 1 builds into 2, and current 0 or 2 builds into 1, so
    // entry 0 never holds data. A fresh area builds 1; after the first commit the next build uses
    // 2.
    const int32_t next = admin->current == 1 ? 2 : 1;
    handle->building = true;
    handle->new_index = next;
    std::string name;
    int32_t status = kStatusSharedMemoryNotCreated;
    // Up to 1000 names are tried. Within one second, each bump changes only the last three digits.
    for (int32_t bump = 0; bump < 1000; ++bump) {
        name = unique_section_name(bump);
        // A name of this object's entries is not given again, even when
        // nobody holds its section any more.
        bool listed = false;
        // Every entry is checked, retired ones included, so a name this object has recorded is
        // never generated for it again.
        for (const ShMemEntry& e : admin->entries)
            listed = listed || trimmed(e.section_name, kShmSectionNameSize) == name;
        if (listed) continue;
        void* mem = nullptr;
        int32_t created = 0;
        status = oal_create_shared_memory(name.c_str(), size, &mem, &created, &handle->data_map);
        // A name counts only when this call created the section. created == 0 means some holder
        // already has it, so the mapping is closed and the next name is tried.
        if (status == 0 && created) break;
        if (status == 0) {
            char info[96];
            oal_shm_text(&handle->data_map, info);
            oal_log('W', "Warning: Shared Memory object memory area mapped, not created. Handle info <%s>. (%s:%d)",
                    info, kSource, __LINE__);
            oal_close_shared_memory(&handle->data_map);
            status = kStatusSharedMemoryNotCreated;
            continue;
        }
        // Any other error from the system ends the build at once, without trying more names.
        oal_close_shared_memory(&handle->data_map);
        log_not_created(name, status);
        return kStatusSharedMemoryNotCreated;
    }
    // Reached when all 1000 names were listed or already taken. status is then still
    // kStatusSharedMemoryNotCreated.
    if (status != 0) return status;
    SHM_TRACE("Created new Shared Memory area OK (%s:%d)", kSource, __LINE__);
    // The entry stays in the building state, and readers ignore it until ShMemCommit makes it
    // current. Its size fits int32_t because it is at most kShmMaxDataSize, 256 MiB.
    ShMemEntry& entry = admin->entries[next];
    entry.state = kShmBuilding;
    blank_fill(entry.created, sizeof entry.created, creation_time());
    blank_fill(entry.section_name, sizeof entry.section_name, name);
    entry.size = static_cast<int32_t>(size);
    return 0;
}

}  // namespace

// Lock and unlock are chosen separately. A null argument picks the private default for that side
// only.
void shm_set_sync_hooks(ShmSyncFn lock, ShmSyncFn unlock) {
    g_lock = lock != nullptr ? lock : private_lock;
    g_unlock = unlock != nullptr ? unlock : private_unlock;
}

// Any nonzero hook status is logged and turned into -1. The callers here then return
// kStatusMutexNotTaken.
int32_t SyncLock() {
    const int32_t status = g_lock();
    if (status == 0) return 0;
    oal_log('L', "Status %d: on ShMem SyncLock(), status=%i", kStatusMutexNotTaken, status);
    return -1;
}

int32_t SyncUnlock() {
    const int32_t status = g_unlock();
    if (status == 0) return 0;
    oal_log('L', "Status %d: on ShMem SyncUnlock(), status=%i", kStatusMutexNotReleased, status);
    return -1;
}

// Data sections are found by the "SM" prefix alone. Administration sections are removed only when
// a non-empty prefix is given, and only the data count is traced.
void ShMemRemoveStale(const char* admin_prefix) {
    const int removed = platform::remove_stale_objects(platform::ObjectKind::kSection, kDataSectionPrefix);
    if (removed > 0) SHM_TRACE("Removed %d shared memory sections nobody held (%s:%d)", removed, kSource, __LINE__);
    if (admin_prefix != nullptr && *admin_prefix != '\0')
        platform::remove_stale_objects(platform::ObjectKind::kSection, admin_prefix);
}

// Trailing blanks are cut before the check, so "LOG1  " passes and is used as "LOG1".
bool shm_admin_name_ok(const char* admin_name) {
    return admin_name != nullptr && name_chars_ok(trimmed(admin_name, std::strlen(admin_name)));
}

// Resets fields only and closes nothing. ShMemRelease closes the mappings before it calls this.
void ShMemInit(ShMemHandle* handle) {
    handle->initialised = false;
    handle->admin = nullptr;
    handle->generation = 0;
    handle->building = false;
    handle->new_index = 0;
    handle->private_view = 0;
    oal_shm_init(&handle->admin_map);
    oal_shm_init(&handle->data_map);
}

int32_t ShMemCreate(ShMemHandle* handle, const char* area_name, uint32_t data_size, int32_t private_view,
                    const char* admin_name, bool* existed) {
    if (!shm_admin_name_ok(admin_name) || data_size == 0 || data_size > kShmMaxDataSize)
        return kStatusSharedMemoryNotCreated;
    if (SyncLock() != 0) return kStatusMutexNotTaken;
    const std::string name = trimmed(admin_name, std::strlen(admin_name));
    void* mem = nullptr;
    int32_t created = 0;
    // Creates the administration section, or maps it if it already exists, with the 204-byte size
    // of ShMemAdmin.
    int32_t status = oal_create_shared_memory(name.c_str(), sizeof(ShMemAdmin), &mem, &created, &handle->admin_map);
    if (status != 0 || mem == nullptr) {
        oal_close_shared_memory(&handle->admin_map);
        log_not_created(name, status);
        SyncUnlock();
        return kStatusSharedMemoryNotCreated;
    }
    if (existed != nullptr) *existed = !created;
    if (!created)
        oal_log('W', "Warning: Shared Memory object memory area mapped, not created (%s:%d)", kSource, __LINE__);
    handle->admin = static_cast<ShMemAdmin*>(mem);
    // The object is cleared even when it already existed. An area of this name then restarts at
    // generation 0 with no current entry, and its earlier entries are forgotten.
    clear_admin(handle->admin);
    SHM_TRACE("Shared Memory administration object created OK (method: Named area)");
    handle->admin->created = 1;
    blank_fill(handle->admin->area_name, kShmAreaNameSize, area_name != nullptr ? area_name : "");
    handle->admin->private_view = private_view;
    handle->private_view = private_view;
    // current is 0 after the clear, so the first data section goes into entry 1.
    status = build_section(handle, data_size);
    if (status == 0) {
        // Readers still find no current entry, and ShMemMap refuses current 0, until the first
        // ShMemCommit.
        handle->admin->under_construction = 1;
        handle->initialised = true;
    } else {
        // An area without data section is no area: its administration
        // section goes too, so that nobody finds it by name.
        ShMemRelease(handle);
    }
    SyncUnlock();
    return status;
}

// The handle must come from ShMemCreate or ShMemMap. The new section goes into whichever slot is
// not current.
int32_t ShMemBuild(ShMemHandle* handle, uint32_t data_size) {
    if (!handle->initialised || handle->admin == nullptr || data_size == 0 || data_size > kShmMaxDataSize) return -1;
    if (SyncLock() != 0) return kStatusMutexNotTaken;
    const int32_t status = build_section(handle, data_size);
    if (status == 0) handle->admin->under_construction = 1;
    SyncUnlock();
    return status;
}

int32_t ShMemCommit(ShMemHandle* handle) {
    if (!handle->initialised) {
        oal_log('D', "ShMemCommit: Handle not initialized (%s:%d)", kSource, __LINE__);
        return -1;
    }
    if (!handle->building) {
        SHM_TRACE("Warning - ShMemCommit() called on object which is not under construction");
        return -1;
    }
    if (SyncLock() != 0) return kStatusMutexNotTaken;
    ShMemAdmin* admin = handle->admin;
    // The previous section is marked retired. Its name stays listed, so build_section never
    // regenerates it.
    if (admin->current == 1 || admin->current == 2) admin->entries[admin->current].state = kShmRetired;
    admin->current = handle->new_index;
    handle->new_index = 0;
    handle->building = false;
    admin->under_construction = 0;
    admin->entries[admin->current].state = kShmCurrent;
    // Readers with a private view compare this counter with their handle's generation in
    // GetShMemPtr to notice the switch.
    admin->generation += 1;
    handle->generation = admin->generation;
    // The values for the trace are copied under the lock, so the trace after SyncUnlock reads no
    // shared memory.
    const std::string area = trimmed(admin->area_name, kShmAreaNameSize);
    const std::string section = trimmed(admin->entries[admin->current].section_name, kShmSectionNameSize);
    const int32_t generation = admin->generation;
    SyncUnlock();
    SHM_TRACE("Committed Shared Memory %s as %s, generation %d (%s:%d)", area.c_str(), section.c_str(), generation,
              kSource, __LINE__);
    return 0;
}

int32_t ShMemOpen(ShMemHandle* handle, const char* admin_name, bool* missing) {
    if (missing != nullptr) *missing = false;
    if (!shm_admin_name_ok(admin_name)) return kStatusSharedMemoryFailed;
    if (SyncLock() != 0) return kStatusMutexNotTaken;
    const std::string name = trimmed(admin_name, std::strlen(admin_name));
    void* mem = nullptr;
    int32_t status = oal_open_shared_memory(name.c_str(), sizeof(ShMemAdmin), &mem, &handle->admin_map);
    if (status != 0 || mem == nullptr) {
        oal_close_shared_memory(&handle->admin_map);
        // Only -ENOENT counts as absence. When the caller passes `missing`, that case logs
        // nothing; every other failure is logged.
        const bool absent = status == -ENOENT;
        if (missing != nullptr) *missing = absent;
        if (!absent || missing == nullptr)
            oal_log('L', "Status %d: shared memory %s (%d bytes) could not be opened", kStatusSharedMemoryFailed,
                    name.c_str(), static_cast<int>(sizeof(ShMemAdmin)));
        SyncUnlock();
        return kStatusSharedMemoryFailed;
    }
    // The sync lock is already held here, hence mutex_held = true.
    status = ShMemMap(handle, static_cast<ShMemAdmin*>(mem), true);
    SyncUnlock();
    return status;
}

int32_t ShMemMap(ShMemHandle* handle, ShMemAdmin* admin, bool mutex_held) {
    // Takes the sync lock itself only when the caller does not hold it.
    if (!mutex_held && SyncLock() != 0) return kStatusMutexNotTaken;
    int32_t status = 0;
    // handle->admin is set even when mapping fails below.
    handle->admin = admin;
    const std::string area = trimmed(admin->area_name, kShmAreaNameSize);
    SHM_TRACE("Mapping Shared Memory %s (%s:%d)", area.c_str(), kSource, __LINE__);
    // The object is shared: every field is checked before it is used.
    const int32_t index = admin->current;
    const ShMemEntry* entry = index == 1 || index == 2 ? &admin->entries[index] : nullptr;
    if (entry == nullptr || entry->state != kShmCurrent) {
        oal_log('L', "Status %d: shared memory area %s has no current entry", kStatusSharedMemoryNoEntry, area.c_str());
        status = kStatusSharedMemoryNoEntry;
    } else {
        const std::string section = trimmed(entry->section_name, kShmSectionNameSize);
        const int32_t size = entry->size;
        void* mem = nullptr;
        oal_shm_t map;
        oal_shm_init(&map);
        // The data section opens into a local map, so the handle's old data view stays intact when
        // the name, the size or the open is refused.
        if (!name_chars_ok(section) || size <= 0 || static_cast<uint32_t>(size) > kShmMaxDataSize ||
            oal_open_shared_memory(section.c_str(), static_cast<uint32_t>(size), &mem, &map) != 0 || mem == nullptr) {
            oal_close_shared_memory(&map);
            oal_log('L', "Status %d: shared memory %s (%d bytes) could not be opened", kStatusSharedMemoryFailed,
                    section.c_str(), size);
            status = kStatusSharedMemoryFailed;
        } else {
            // The old view is released only after the new section is open.
            unmap_data(handle);
            handle->data_map = map;
            handle->generation = admin->generation;
            // Any nonzero private_view in the shared object becomes 1 in the handle.
            handle->private_view = admin->private_view != 0 ? 1 : 0;
            handle->initialised = true;
        }
    }
    if (!mutex_held) SyncUnlock();
    return status;
}

int32_t GetShMemPtr(ShMemHandle* handle, ShMemAccess* access) {
    access->mem = nullptr;
    oal_shm_init(&access->private_map);
    if (!handle->initialised) {
        oal_log('D', "GetShMemPtr: Handle not initialized (%s:%d)", kSource, __LINE__);
        return -1;
    }
    // With a shared view, the handle's own mapping is returned. private_map stays empty and there
    // is nothing for the caller to release.
    if (handle->private_view == 0) {
        access->mem = handle->data_map.mem;
        return 0;
    }
    // With a private view, a new generation is remapped first. This is skipped while this handle
    // is building, so a creator keeps its in-progress section.
    if (!handle->building && handle->admin->generation != handle->generation) {
        if (SyncLock() != 0) return kStatusMutexNotTaken;
        oal_shm_t backup;
        // The current mapping is duplicated before ShMemUnmap, so that a failed remap can restore
        // the old section.
        oal_duplicate_shared_memory(&handle->data_map, &backup);
        const int32_t unmapped = ShMemUnmap(handle);
        if (unmapped != 0) {
            SHM_TRACE("GetShMemPtr: Unmapping failed, code %d (%s:%d)", unmapped, kSource, __LINE__);
            oal_close_shared_memory(&backup);
            SyncUnlock();
            return -1;
        }
        const int32_t mapped = ShMemMap(handle, handle->admin, true);
        if (mapped != 0) {
            SHM_TRACE("GetShMemPtr: Mapping failed, code %d. Keeping old reference (%s:%d)", mapped, kSource, __LINE__);
            // On a failed map the backup becomes the data view again. generation is set to the
            // admin's, so later calls do not retry until the next commit.
            handle->data_map = backup;
            oal_shm_init(&backup);
            handle->generation = handle->admin->generation;
            handle->initialised = true;
        }
        SyncUnlock();
        // After a successful remap, closing the backup releases the duplicate of the old section.
        oal_close_shared_memory(&backup);
    }
    // Each call gives the caller its own duplicate of the mapping, which the caller must release.
    if (oal_duplicate_shared_memory(&handle->data_map, &access->private_map) != 0) return -1;
    access->mem = access->private_map.mem;
    return 0;
}

// An uninitialised handle returns 0. An initialised handle without a data mapping returns a
// failure status.
int32_t ShMemUnmap(ShMemHandle* handle) {
    if (!handle->initialised) {
        SHM_TRACE("ShMemUnmap: Handle not initialized. Might be OK! (%s:%d)", kSource, __LINE__);
        return 0;
    }
    if (handle->data_map.mem != nullptr) {
        SHM_TRACE("Unmapping Shared Memory (%s:%d)", kSource, __LINE__);
        unmap_data(handle);
        return 0;
    }
    oal_log('W', "ShMemUnmap: Handle not mapped (%s:%d)", kSource, __LINE__);
    return kStatusSharedMemoryFailed;
}

// Closes the data view, then the administration view, then clears the handle with ShMemInit.
void ShMemRelease(ShMemHandle* handle) {
    unmap_data(handle);
    if (handle->admin_map.handle != 0 || handle->admin_map.mem != nullptr) oal_close_shared_memory(&handle->admin_map);
    ShMemInit(handle);
}
