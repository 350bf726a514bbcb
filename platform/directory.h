// Directory listing.
//
// Reads the names in one directory at once; the directory handle is closed
// before the call returns, so nothing stays open. Any thread may call it.
#pragma once

#include <string>
#include <vector>

namespace platform {

// The names of the entries of `dir`, without "." and "..", sorted by byte
// value. `names` is replaced (left empty on failure). 0 or -errno
// (-ENOENT, -ENOTDIR, -EACCES ...).
int list_directory(const std::string& dir, std::vector<std::string>& names);

// As list_directory, keeping only the names that start with `prefix`.
int list_directory(const std::string& dir, const std::string& prefix, std::vector<std::string>& names);

}  // namespace platform
