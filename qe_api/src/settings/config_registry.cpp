// Registry reads of the configuration lookup, over the OS layer's registry
// functions.
#include "settings/config_registry.h"

#include <vector>

#include "drumvelle_common/oal_registry.h"

int32_t config_registry_read(const std::string& key_path, const std::string& value_name, std::string* value) {
    // Values are handled up to 511 characters; one more shows a longer value
    // so that the lookup reports it as cut.
    std::vector<char> buffer(513, '\0');
    const int32_t status = oal_get_registry_value(key_path.c_str(), value_name.c_str(), buffer.data(),
                                                  static_cast<int32_t>(buffer.size()));
    if (status == 0) *value = buffer.data();
    return status;
}

int32_t config_root_from_system(char* buffer, int32_t size) { return oal_getQEVroot(buffer, size); }
