/*
 * Turns UTF-8 text into RTF escapes for a code page 1252 document. rtf_plain walks the text and
 * escapes braces and backslashes itself. It passes every other character to rtf_char, which
 * decodes one sequence from its lead byte, checks its continuation bytes and moves the index past
 * what it used.
 */
#include "rtf_text.h"

#include <cstdint>
#include <cstdio>

std::string rtf_char(const std::string& text, size_t& i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    char buffer[16];
    if (c < 0x80) {
        ++i;
        return std::string(1, static_cast<char>(c));
    }
    // A stray continuation byte (0x80 to 0xBF) gets length 0. Like a sequence cut off by the end
    // of the text, it is written as its own \'xx.
    int length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 0;
    uint32_t code = length == 4 ? c & 0x07 : length == 3 ? c & 0x0F : c & 0x1F;
    bool valid = length > 0 && i + length <= text.size();
    for (int k = 1; valid && k < length; ++k) {
        const unsigned char next = static_cast<unsigned char>(text[i + k]);
        valid = (next & 0xC0) == 0x80;
        code = (code << 6) | (next & 0x3F);
    }
    if (!valid) {
        ++i;
        std::snprintf(buffer, sizeof buffer, "\\'%02x", c);
        return buffer;
    }
    i += static_cast<size_t>(length);
    // For example, C3 A9 gives 0x03, then (0x03 << 6) | 0x29 = 0xE9, written as \'e9.
    if (code >= 0xA0 && code <= 0xFF) {
        std::snprintf(buffer, sizeof buffer, "\\'%02x", static_cast<unsigned>(code));
        return buffer;
    }
    if (code > 0x10FFFF) code = '?';  // beyond Unicode
    if (code > 0xFFFF) {
        // Beyond one RTF \u unit (16 bits): a UTF-16 surrogate pair, each
        // with its own fallback character.
        const uint32_t rest = code - 0x10000;
        const int high = static_cast<int16_t>(0xD800 + (rest >> 10));
        const int low = static_cast<int16_t>(0xDC00 + (rest & 0x3FF));
        char pair[32];
        std::snprintf(pair, sizeof pair, "\\u%d?\\u%d?", high, low);
        return pair;
    }
    std::snprintf(buffer, sizeof buffer, "\\u%d?", static_cast<int>(static_cast<int16_t>(code)));
    return buffer;
}

std::string rtf_plain(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size();) {
        const char c = text[i];
        if (c == '{' || c == '}' || c == '\\') {
            out += '\\';
            out += c;
            ++i;
        } else {
            out += rtf_char(text, i);
        }
    }
    return out;
}
