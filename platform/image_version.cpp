/*
 * Reads version strings from an ELF64 image. read_section checks the ELF header, loads the section
 * headers and the section-name table with pread, finds the section named kSectionName and returns
 * its bytes; read_image_version splits those into NUL-separated Key=value entries and keeps
 * FileVersion and Comments. Every read is bounded by the size fstat reported, so a malformed or
 * truncated file yields -EINVAL instead of a read past its end.
 */
#include "platform/image_version.h"

#include "platform/last_error.h"

#include <cerrno>
#include <cstring>
#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace platform {

namespace {

constexpr const char* kSectionName = ".corvane_version";
// A section larger than this is refused as invalid.
constexpr size_t kMaxSection = 4096;

// Reads exactly `size` bytes at `offset` within a file of `file_size` bytes.
int read_at(int fd, uint64_t file_size, uint64_t offset, void* out, size_t size) {
    // The test is written as size > file_size - offset so that offset + size cannot overflow.
    if (offset > file_size || size > file_size - offset) return fail_code(EINVAL);
    size_t done = 0;
    while (done < size) {
        ssize_t n = ::pread(fd, static_cast<char*>(out) + done, size - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail_errno();
        // End of file before `size` bytes, as when the file shrank after fstat, is -EINVAL.
        if (n == 0) return fail_code(EINVAL);
        done += static_cast<size_t>(n);
    }
    return 0;
}

// The contents of the named section, every offset checked against the file.
int read_section(int fd, uint64_t file_size, std::vector<char>& contents) {
    Elf64_Ehdr header;
    int rc = read_at(fd, file_size, 0, &header, sizeof header);
    if (rc != 0) return rc;
    // A zero e_shnum fails the index test too, so the sections vector is never empty below.
    if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64 ||
        header.e_shentsize != sizeof(Elf64_Shdr) || header.e_shstrndx >= header.e_shnum) {
        return fail_code(EINVAL);
    }
    std::vector<Elf64_Shdr> sections(header.e_shnum);
    rc = read_at(fd, file_size, header.e_shoff, sections.data(), sections.size() * sizeof(Elf64_Shdr));
    if (rc != 0) return rc;
    const Elf64_Shdr& names = sections[header.e_shstrndx];
    // The name table is capped at 16 MiB before anything is allocated for it.
    if (names.sh_size > (1u << 24)) return fail_code(EINVAL);
    // The extra NUL ends any name whose index passes the sh_name test, so strcmp stays inside the
    // buffer.
    std::vector<char> name_table(names.sh_size + 1, '\0');
    rc = read_at(fd, file_size, names.sh_offset, name_table.data(), names.sh_size);
    if (rc != 0) return rc;
    for (const auto& section : sections) {
        if (section.sh_name >= names.sh_size) continue;
        if (std::strcmp(&name_table[section.sh_name], kSectionName) != 0) continue;
        // SHT_NOBITS sections occupy no bytes in the file, so there is nothing to read.
        if (section.sh_type == SHT_NOBITS || section.sh_size == 0 || section.sh_size > kMaxSection) {
            return fail_code(EINVAL);
        }
        contents.assign(section.sh_size, '\0');
        return read_at(fd, file_size, section.sh_offset, contents.data(), contents.size());
    }
    // -ENOENT: the image has no such section.
    return fail_code(ENOENT);
}

}  // namespace

int read_image_version(const std::string& path, ImageVersion& version) {
    // Reset first, so a failure leaves both fields empty.
    version = ImageVersion{};
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return fail_errno();
    struct stat st;
    std::vector<char> contents;
    int rc = ::fstat(fd, &st) != 0 ? fail_errno() : read_section(fd, static_cast<uint64_t>(st.st_size), contents);
    ::close(fd);
    if (rc != 0) return rc;
    // NUL-separated "Key=value" texts.
    contents.push_back('\0');
    for (size_t at = 0; at < contents.size() - 1;) {
        std::string entry(&contents[at]);
        at += entry.size() + 1;
        size_t eq = entry.find('=');
        if (eq == std::string::npos) continue;
        std::string key = entry.substr(0, eq), value = entry.substr(eq + 1);
        // A key that appears twice keeps its last value.
        if (key == "FileVersion") version.file_version = value;
        if (key == "Comments") version.comments = value;
    }
    return 0;
}

// /proc/self/exe names the running executable, even when it was started by a relative path.
int read_own_image_version(ImageVersion& version) { return read_image_version("/proc/self/exe", version); }

}  // namespace platform
