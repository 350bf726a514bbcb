// Characters of UTF-8 text as RTF text of code page 1252.
#pragma once

#include <string>

// The character of the text at i (i is advanced past it): ASCII as it is,
// Latin-1 as \'xx, anything else as \uN? (for \uc1), a character beyond
// 16 bits (an emoji) as its UTF-16 surrogate pair \uN?\uN?. A byte that is
// no valid UTF-8 is taken as a code page 1252 byte.
std::string rtf_char(const std::string& text, size_t& i);

// Text written into RTF as it stands: braces and backslashes escaped, no
// markup of its own.
std::string rtf_plain(const std::string& text);
