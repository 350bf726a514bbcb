// Registry reads of the configuration lookup, over the registry stand-in.
#include "config_registry.h"

#include <cstring>

#include "config_lookup.h"
#include "platform/registry.h"

namespace {
constexpr const char* kProductKey = "SOFTWARE\\Corvane";
}  // namespace

int32_t config_registry_read(const std::string& key_path, const std::string& value_name,
                             std::string* value) {
  // Reads straight into *value, so value must not be null.
  return platform::registry_read(key_path, value_name, *value);
}

int32_t config_root_from_system(char* buffer, int32_t size) {
  if (buffer == nullptr || size < 1) return -1;
  std::string root;
  // The registry entry under the product key comes first, then the QEV_ROOT environment variable.
  // -1 when neither has it or the buffer is unusable.
  if (platform::registry_read(kProductKey, "QEV_ROOT", root) != 0) {
    std::optional<std::string> env = config_getenv("QEV_ROOT");
    if (!env) return -1;
    root = std::move(*env);
  }
  // Copies at most size - 1 characters and always terminates. A longer root is cut, and size 1
  // yields an empty string.
  std::strncpy(buffer, root.c_str(), static_cast<size_t>(size) - 1);
  buffer[size - 1] = '\0';
  return 0;
}
