// Registry reads of the configuration lookup.
#include "config_registry.h"

#include <cstring>

#include "config_lookup.h"

int32_t config_registry_read(const std::string& key_path, const std::string& value_name,
                             std::string* value) {
  (void)key_path;
  (void)value_name;
  (void)value;
  return -2;
}

int32_t config_root_from_system(char* buffer, int32_t size) {
  if (buffer == nullptr || size < 1) return -1;
  const std::optional<std::string> root = config_getenv("QEV_ROOT");
  if (!root) return -1;
  std::strncpy(buffer, root->c_str(), static_cast<size_t>(size) - 1);
  buffer[size - 1] = '\0';
  return 0;
}
