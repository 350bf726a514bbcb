// The texts attach reads and hands out: the installation's version file,
// the version parser, the image version and the date texts of op_get_date.
#pragma once

#include <cstdint>
#include <string>

namespace qe {

// The built-in version text, parsed when the client version text is null.
extern const char* const kBuiltinVersionText;

// Reads /QEV_VERSION's file: the value of its last "VERSION=" line, or the
// empty text. Always 0.
int32_t read_version_file(std::string* version);

// Splits "a.b.c.d rest" into four numbers; true when all four were read.
bool parse_version(const char* text, int32_t out[4]);

// The date texts returned by op_get_date (set at attach).
void set_date_texts(const std::string& date, const std::string& next_date);

}  // namespace qe
