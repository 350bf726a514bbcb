// Configuration helpers of attach and logging (see attach_config.h).
#include "settings/attach_config.h"

#include <strings.h>

#include <cstdlib>
#include <vector>

#include "base/status.h"
#include "qe_api.h"

namespace qe {

// The buffer is one byte longer than max_chars to hold the terminator. A value cut to fit
// (kStatusValueCut) is still kept in its shortened form.
int32_t config_text(const char* name, const char* default_value, std::string* value, int32_t max_chars) {
    std::vector<char> buffer(static_cast<size_t>(max_chars) + 1, '\0');
    int32_t status = qe_getconfig(name, default_value, buffer.data(), max_chars + 1);
    if (status_success(status) || status == kStatusValueCut)
        value->assign(buffer.data());
    else
        value->clear();
    return status;
}

int32_t config_number(const std::string& value) {
    long n = std::strtol(value.c_str(), nullptr, 10);
    // Values beyond the int32_t range are clamped, e.g. "3000000000" gives 2147483647.
    if (n > 0x7fffffffL) return 0x7fffffff;
    if (n < -0x7fffffffL - 1) return -0x7fffffff - 1;
    return static_cast<int32_t>(n);
}

}  // namespace qe
