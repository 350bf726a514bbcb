// Shared-memory sections: named objects (see named_object.h) backed by a
// file of a fixed size and mapped MAP_SHARED. A new section (or one whose
// holders have all died) is zero-filled, with all its pages reserved when
// it is created. The real size of the file is checked before mapping, so a
// short section or a full folder gives an error, never SIGBUS.
#pragma once

#include "platform/named_object.h"

#include <cstddef>
#include <string_view>

namespace platform {

// One mapped view of a section's file (move-only); unmapped on destruction.
class Mapping {
  public:
    Mapping() = default;
    ~Mapping();
    Mapping(Mapping&& other) noexcept;
    Mapping& operator=(Mapping&& other) noexcept;
    Mapping(const Mapping&) = delete;
    Mapping& operator=(const Mapping&) = delete;

    // Maps `size` bytes of the file `fd` read-write. -EINVAL when the file
    // is shorter than `size` or size is 0. 0 or -errno.
    static int map(int fd, size_t size, Mapping& out);

    // Unmaps; 0 or -errno.
    int unmap();

    // Gives up ownership of the view (the caller unmaps it with unmap_view).
    void* release();

    void* data() const { return data_; }
    size_t size() const { return size_; }

  private:
    void* data_ = nullptr;
    size_t size_ = 0;
};

// Unmaps a view that was released from a Mapping. 0 or -errno.
int unmap_view(void* data, size_t size);

// A section held and mapped whole by this process (move-only).
class SharedSection {
  public:
    // Creates the section of `size` bytes or opens the living one of that
    // name (`created` tells which). An existing section smaller than `size`
    // gives -EINVAL. An empty name makes a section private to the process.
    static int create(std::string_view name, size_t size, SharedSection& out, bool* created);

    // Opens a living section and maps its first `size` bytes. -ENOENT when
    // no process holds it.
    static int open(std::string_view name, size_t size, SharedSection& out);

    // Another holder and view of the same section.
    int duplicate(SharedSection& out) const;

    // Maps the first `size` bytes of the held section in place of the
    // present view (the hold stays, so the section cannot go meanwhile). On
    // failure the present view stays. -EINVAL when the section is shorter.
    // 0 or -errno.
    int remap(size_t size);

    void close();
    // Closes the hold on the named object (its file goes when this was the
    // last holder) and keeps the view: for a process that is ending while
    // another of its threads may still read the section. valid() is false
    // afterwards. 0 or -errno.
    int release_hold();

    void* data() const { return view_.data(); }
    size_t size() const { return view_.size(); }
    bool valid() const { return object_.valid(); }
    const NamedObject& object() const { return object_; }

  private:
    NamedObject object_;
    Mapping view_;
};

// Sets a newly created section file to `size` bytes (zero-filled), every
// page of it reserved in the file system; the init step of
// NamedObject::create for every file-backed object that is mapped. -ENOSPC
// when the IPC directory has no room for it (NamedObject::create then
// removes the file). 0 or -errno.
int size_section_file(int fd, size_t size, bool created);

}  // namespace platform
