// Named, versioned shared-memory areas: a small administration section found
// by a short name points to a data section with a generated unique name. A
// creator builds and commits data sections (each commit is a generation);
// readers open the administration section and map the current data section.
// The memory-log areas are the users of this layer.
//
// Changes of an administration object are made under the sync lock (the
// current MIB's mutex, installed by the runtime's wiring). Everything read
// from an administration object is checked before use: an entry index out
// of range, a state other than current, a section name that is not 15
// printable characters or a size outside (0, kShmMaxDataSize] is refused.
#pragma once

#include <cstddef>
#include <cstdint>

#include "oal/oal.h"

inline constexpr int32_t kShmAreaNameSize = 26;
inline constexpr int32_t kShmAdminNameSize = 15;
inline constexpr int32_t kShmSectionNameSize = 15;
inline constexpr uint32_t kShmMaxDataSize = 256u << 20;

// One data section of an administration object (52 bytes).
struct ShMemEntry {
    int32_t state;  // 0 unused, 1 current, 2 under construction, 3 retired
    char created[26];
    char section_name[kShmSectionNameSize];
    char pad[3];
    int32_t size;
};
static_assert(sizeof(ShMemEntry) == 52);
static_assert(offsetof(ShMemEntry, created) == 4);
static_assert(offsetof(ShMemEntry, section_name) == 30);
static_assert(offsetof(ShMemEntry, size) == 48);

// The administration object at the start of the administration section.
struct ShMemAdmin {
    char area_name[kShmAreaNameSize];
    char pad[2];
    int32_t generation;
    int32_t current;  // 0 none yet, else 1 or 2
    int32_t under_construction;
    int32_t private_view;
    int32_t created;  // 1
    ShMemEntry entries[3];
};
static_assert(sizeof(ShMemAdmin) == 204);
static_assert(offsetof(ShMemAdmin, generation) == 28);
static_assert(offsetof(ShMemAdmin, current) == 32);
static_assert(offsetof(ShMemAdmin, under_construction) == 36);
static_assert(offsetof(ShMemAdmin, private_view) == 40);
static_assert(offsetof(ShMemAdmin, created) == 44);
static_assert(offsetof(ShMemAdmin, entries) == 48);

enum ShMemEntryState : int32_t { kShmUnused = 0, kShmCurrent = 1, kShmBuilding = 2, kShmRetired = 3 };

// A process's handle of one area. ShMemInit clears it; ShMemRelease unmaps
// what it holds.
struct ShMemHandle {
    bool initialised;
    ShMemAdmin* admin;
    int32_t generation;
    bool building;
    int32_t new_index;
    int32_t private_view;
    oal_shm_t admin_map;
    oal_shm_t data_map;
};

// What GetShMemPtr hands out: the view of the data section, or with a
// private view a mapping of its own that the caller releases.
struct ShMemAccess {
    void* mem;
    oal_shm_t private_map;
};

// The sync lock; by default a lock private to the process.
using ShmSyncFn = int32_t (*)();
void shm_set_sync_hooks(ShmSyncFn lock, ShmSyncFn unlock);

int32_t SyncLock();
int32_t SyncUnlock();

void ShMemInit(ShMemHandle* handle);
// area_name: up to 26 characters; admin_name: up to 15. `*existed` (may be
// null) tells whether the administration section was already there. On
// failure the handle holds nothing of the area.
int32_t ShMemCreate(ShMemHandle* handle, const char* area_name, uint32_t data_size, int32_t private_view,
                    const char* admin_name, bool* existed = nullptr);
// Builds a further data section (a new generation once committed).
int32_t ShMemBuild(ShMemHandle* handle, uint32_t data_size);
int32_t ShMemCommit(ShMemHandle* handle);
// `*missing` (may be null) tells whether the failure was that no area of
// that name exists; a caller that asks takes that case as normal, and it
// logs no line.
int32_t ShMemOpen(ShMemHandle* handle, const char* admin_name, bool* missing = nullptr);
int32_t ShMemMap(ShMemHandle* handle, ShMemAdmin* admin, bool mutex_held);
int32_t GetShMemPtr(ShMemHandle* handle, ShMemAccess* access);
int32_t ShMemUnmap(ShMemHandle* handle);
void ShMemRelease(ShMemHandle* handle);

// Removes the sections no process holds any more (a holder that died
// leaves its files behind): every such data section, and the
// administration sections named `admin_prefix` followed by digits.
void ShMemRemoveStale(const char* admin_prefix);

// The administration name as the section name: blanks removed at the end.
// False when it is empty, longer than 15 characters or holds anything but
// letters, digits and '_'.
bool shm_admin_name_ok(const char* admin_name);
