// std::string forms of the common text utilities used by the configuration.
#include "settings/config_text.h"

#include <cstring>
#include <vector>

#include "drumvelle_common/str_util.h"

namespace {

// Runs an in-place text function on a writable copy.
template <typename Fn>
std::string on_copy(const std::string& text, Fn fn) {
    std::vector<char> buffer(text.begin(), text.end());
    buffer.push_back('\0');
    fn(buffer.data());
    return std::string(buffer.data());
}

}  // namespace

std::string config_upper(std::string text) {
    // In place on the string's own bytes (the lookups call this for every
    // candidate name); like the other forms, the text ends at a NUL.
    text.resize(std::strlen(text.c_str()));
    str_to_upper(text.data());
    return text;
}

std::string config_trim(const std::string& text) { return on_copy(text, str_trim); }

bool config_is_true(const std::string& text) { return str_is_true(text.c_str()) != 0; }

bool config_match(const std::string& name, const std::string& pattern) {
    return str_match_wildcard(name.c_str(), static_cast<int>(name.size()), pattern.c_str(),
                              static_cast<int>(pattern.size())) != 0;
}
