// A checked view of one MIB in memory.
//
// A view is made either by laying out a new MIB in a zero-filled block
// (Build) or by validating a mapped section (Open): the magic, the record
// sizes, the counts and every group's offset are compared with what the
// counts in the header imply, and the total size with the real size of the
// mapping. Records are then reached through the counts and offsets kept in
// the view, never through values read again from shared memory, so a slot
// number outside its group gives null and no access leaves the mapping.
#pragma once

#include <cstddef>
#include <cstdint>

#include "mib/mib_layout.h"
#include "mib/mib_records.h"

namespace mib {

inline constexpr int32_t kOpenNoMagic = -1;
inline constexpr int32_t kOpenCorrupt = -3;

class MibView {
  public:
    MibView() = default;

    // Validates the MIB at base, of which `mapped` bytes are accessible.
    // Returns 0, kOpenNoMagic or kOpenCorrupt (with a reason in *why).
    static int32_t Open(void* base, size_t mapped, MibView* out, const char** why = nullptr);
    // Only the group table and the header of a mapping of at least 256
    // bytes: for reading the sizes before the whole MIB is mapped.
    static int32_t Peek(const void* base, size_t mapped, MibCounts* counts, int32_t* total_size, int32_t* created,
                        const char** why = nullptr);
    // Writes the group table and an empty header into a zero-filled block of
    // total_size(counts) bytes and constructs the process, register and slot
    // records. Subsystem and definition records are left empty; the header's
    // magic is written by CMibHeader::Init once the MIB is complete.
    static MibView Build(void* base, const MibCounts& counts);

    bool valid() const { return base_ != nullptr; }
    char* base() const { return base_; }
    size_t size() const { return size_; }
    const MibCounts& counts() const { return counts_; }

    CMibHeader* header() const;
    CMibProcess* process(int32_t slot) const;
    CMibSubsystem* subsystem(int32_t slot) const;
    CMibRegisterEntry* register_entry(int32_t slot) const;
    CMibMessageSlot* message_slot(int32_t slot) const;
    CMibMessageDefinition* definition(int32_t slot) const;
    void* parameter(int32_t slot) const;
    char* config_area() const;

  private:
    void* Record(int group, int32_t slot, int32_t record_size) const;

    char* base_ = nullptr;
    size_t size_ = 0;
    MibCounts counts_{};
    MibGroupTable groups_{};
};

}  // namespace mib
