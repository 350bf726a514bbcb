// FilePath: directory and file name, joined with '/'.
#include "drumvelle_common/file_path.h"

#include <filesystem>
#include <system_error>

namespace {

// Blank characters trimmed from both ends of a directory text.
const char kWhite[] = " \t\r\v\n";

// Adds a '/' only when the directory is non-empty and does not already end in one, so an empty
// directory yields the name alone and "/" with "x" yields "/x".
OpString join(const OpString& directory, const char* name) {
    OpString path(directory);
    if (path.Length() > 0 && !path.EndsWith("/")) path += '/';
    path += name;
    return path;
}

// Old configuration files write '\' between directories.
OpString with_slashes(const char* text) {
    OpString s(text == nullptr ? "" : text);
    s.ReplaceAll("\\", "/");
    return s;
}

}  // namespace

void FilePath::Trim(OpString& text, const char* set) {
    text.TrimRight(set);
    text.TrimLeft(set);
}

int FilePath::SetFileName(const char* name) {
    file_name_ = name == nullptr ? "" : name;
    return 0;
}

int FilePath::SetDirectory(const char* directory) {
    OpString dir = with_slashes(directory);
    Trim(dir, kWhite);
    // The length check keeps the root "/" intact. Only one separator is dropped, so "a//" becomes
    // "a/"; the second trim covers blanks that stood before that separator.
    if (dir.Length() > 1 && dir.EndsWith("/")) {
        dir.Chop(1);
        Trim(dir, kWhite);
    }
    directory_ = dir;
    return 0;
}

int FilePath::SetToCurrentDirectory() {
    std::error_code ec;
    std::filesystem::path cwd = std::filesystem::current_path(ec);
    // On failure the stored directory is left as it was.
    if (ec) return -1;
    return SetDirectory(cwd.c_str());
}

int FilePath::AddSubdirectory(const char* name) {
    OpString dir(directory_);
    Trim(dir, kWhite);
    while (dir.Length() > 1 && dir.EndsWith("/")) dir.Chop(1);
    OpString sub = with_slashes(name);
    return SetDirectory(join(dir, sub.CStr()).CStr());
}

OpString FilePath::FullPath() const { return join(directory_, file_name_.CStr()); }
