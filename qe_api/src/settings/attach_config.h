// Small helpers over the configuration lookup used by attach, the log
// writer and the log files: a value as text, with a status.
#pragma once

#include <cstdint>
#include <string>

#include "base/status.h"

namespace qe {

// Looks `name` up with `default_value` (null: none) into at most `max_chars`
// characters. Returns the lookup status; `value` is empty on failure.
int32_t config_text(const char* name, const char* default_value, std::string* value, int32_t max_chars = 255);

// A decimal value (leading blanks, optional sign; junk after the digits ends
// it), 0 when there are no digits.
int32_t config_number(const std::string& value);

}  // namespace qe
