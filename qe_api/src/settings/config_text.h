// std::string forms of the common text utilities (str_*) that the
// configuration code uses.
#pragma once

#include <string>

// Upper-cases ASCII letters.
std::string config_upper(std::string text);
// Removes white space at both ends.
std::string config_trim(const std::string& text);
// True for TRUE, T, YES, Y, JA, J, 1 and ON, ignoring case.
bool config_is_true(const std::string& text);
// Whole-name match: '*' any run, '%' one character, others exact.
bool config_match(const std::string& name, const std::string& pattern);
