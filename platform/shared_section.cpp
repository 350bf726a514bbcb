/*
 * Maps file-backed named sections into memory. Mapping owns one mmap view and unmaps it when
 * destroyed or replaced. SharedSection pairs a NamedObject hold with a Mapping. create, open and
 * duplicate first close `out`, then get the object, then map it, and close `out` again if mapping
 * fails, so `out` is never left holding an object without a view. size_section_file is the init
 * step that NamedObject::create runs on a newly created file.
 */
#include "platform/shared_section.h"

#include "platform/last_error.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>

namespace platform {

Mapping::~Mapping() { unmap(); }

Mapping::Mapping(Mapping&& other) noexcept : data_(other.data_), size_(other.size_) {
    other.data_ = nullptr;
    other.size_ = 0;
}

// The self-check keeps a self-move from unmapping the view it would then take.
Mapping& Mapping::operator=(Mapping&& other) noexcept {
    if (this != &other) {
        unmap();
        data_ = other.data_;
        size_ = other.size_;
        other.data_ = nullptr;
        other.size_ = 0;
    }
    return *this;
}

int Mapping::map(int fd, size_t size, Mapping& out) {
    // Any previous view of `out` is unmapped first, so on failure `out` is empty rather than
    // stale.
    out.unmap();
    if (size == 0) {
        set_last_error(EINVAL);
        return -EINVAL;
    }
    struct stat st;
    if (::fstat(fd, &st) != 0) return fail_errno();
    // Checking the file length prevents a view that reaches past the file's end. For example a
    // 4096-byte file with size 8192 gives -EINVAL.
    if (st.st_size < 0 || static_cast<unsigned long long>(st.st_size) < size) {
        set_last_error(EINVAL);
        return -EINVAL;
    }
    void* data = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (data == MAP_FAILED) return fail_errno();
    out.data_ = data;
    out.size_ = size;
    return 0;
}

int Mapping::unmap() {
    int rc = 0;
    // The pointer and size are cleared even when munmap fails, so the view is never unmapped
    // twice.
    if (data_) rc = unmap_view(data_, size_);
    data_ = nullptr;
    size_ = 0;
    return rc;
}

// Zeroes size_, so a caller must read size() before calling release to pass the size to unmap_view
// later.
void* Mapping::release() {
    void* data = data_;
    data_ = nullptr;
    size_ = 0;
    return data;
}

int unmap_view(void* data, size_t size) {
    if (!data) {
        set_last_error(EINVAL);
        return -EINVAL;
    }
    if (::munmap(data, size) != 0) return fail_errno();
    return 0;
}

int size_section_file(int fd, size_t size, bool created) {
    // An existing file is never resized, so opening a living section keeps its contents.
    if (!created) return 0;
    if (size == 0) {
        set_last_error(EINVAL);
        return -EINVAL;
    }
    // The file was truncated to 0 when made; it grows zero-filled with every
    // page reserved now. A file merely sized would be sparse, and a page the
    // file system cannot give later ends the process that touches it by
    // SIGBUS; so a folder without room fails here, with -ENOSPC.
    const int err = ::posix_fallocate(fd, 0, static_cast<off_t>(size));
    return err == 0 ? 0 : fail_code(err);
}

int SharedSection::create(std::string_view name, size_t size, SharedSection& out, bool* created) {
    out.close();
    bool fresh = false;
    int rc = NamedObject::create(ObjectKind::kSection, name, out.object_, &fresh,
                                 [size](int fd, bool is_new) { return size_section_file(fd, size, is_new); });
    if (rc != 0) return rc;
    rc = Mapping::map(out.object_.fd(), size, out.view_);
    if (rc != 0) {
        out.close();
        return rc;
    }
    // `created` is written only on success.
    if (created) *created = fresh;
    return 0;
}

int SharedSection::open(std::string_view name, size_t size, SharedSection& out) {
    out.close();
    int rc = NamedObject::open(ObjectKind::kSection, name, out.object_);
    if (rc != 0) return rc;
    rc = Mapping::map(out.object_.fd(), size, out.view_);
    if (rc != 0) out.close();
    return rc;
}

int SharedSection::duplicate(SharedSection& out) const {
    out.close();
    int rc = object_.duplicate(out.object_);
    if (rc != 0) return rc;
    // The new view has the same size as this one. A section with no view maps size 0, which gives
    // -EINVAL.
    rc = Mapping::map(out.object_.fd(), view_.size(), out.view_);
    if (rc != 0) out.close();
    return rc;
}

int SharedSection::remap(size_t size) {
    if (!object_.valid()) {
        set_last_error(EBADF);
        return -EBADF;
    }
    // The new view is mapped into a temporary, so a failure leaves view_ unchanged. The move
    // assignment then unmaps the old view.
    Mapping view;
    int rc = Mapping::map(object_.fd(), size, view);
    if (rc != 0) return rc;
    view_ = std::move(view);
    return 0;
}

void SharedSection::close() {
    view_.unmap();
    object_.close();
}

// view_ is kept, so data() stays usable after this call.
int SharedSection::release_hold() { return object_.close(); }

}  // namespace platform
