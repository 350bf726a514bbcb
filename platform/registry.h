// The registry stand-in: a text file in the .reg export format,
// $QEV_REGISTRY_FILE, else /etc/corvane/registry.reg.
//
//   Windows Registry Editor Version 5.00
//
//   [HKEY_LOCAL_MACHINE\SOFTWARE\Corvane]
//   "QEV_ROOT"="/opt/corvane"
//   "QEV_FLAG"=dword:00000001
//
// Key paths are given below HKEY_LOCAL_MACHINE ("SOFTWARE\Corvane"); key
// and value names ignore case. A missing file or key reads as "key
// missing"; writes never create a key (create_key is the installer's step).
// Writes go to a temporary file renamed into place, under a lock file, so
// readers never see half a file. Lines written on Windows (CR LF) read.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

// Results besides 0 and -errno.
constexpr int kRegistryKeyMissing = -2;
constexpr int kRegistryValueMissing = -1;

// $QEV_REGISTRY_FILE, else /etc/corvane/registry.reg.
std::string registry_file();

// Reads the value `name` of the key `key_path`. String values come back as
// stored (escapes undone); dword values as decimal text. 0,
// kRegistryKeyMissing, kRegistryValueMissing, kNotRegularFile (file_io.h)
// when something other than a regular file stands at the path (never
// waited on), or -errno when the file
// exists but cannot be read.
int registry_read(std::string_view key_path, std::string_view name, std::string& value);

// True when the key exists; -errno results count as not existing.
bool registry_key_exists(std::string_view key_path);

// Sets a string or dword value of an existing key (replacing a value of
// either kind). 0, kRegistryKeyMissing, or -errno.
int registry_write(std::string_view key_path, std::string_view name, std::string_view value);
int registry_write_dword(std::string_view key_path, std::string_view name, uint32_t value);

// Removes a value. 0 (also when it did not exist), kRegistryKeyMissing, or -errno.
int registry_delete_value(std::string_view key_path, std::string_view name);

// Creates a key (and the file, with its header, when missing); what the
// installer does. 0 or -errno.
int registry_create_key(std::string_view key_path);

}  // namespace platform
