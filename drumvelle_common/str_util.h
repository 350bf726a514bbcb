// Small text functions on plain NUL-terminated texts, and the bounded
// formatter through which caller-supplied formats are expanded into a fixed
// buffer. White space means isspace() unless a set is named. Functions that
// change a text do it in place and return its new length; a null text gives 0.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <string>

int str_trim(char* text);            // white space at both ends
int str_trim_right(char* text);      // white space at the end
int str_remove_space(char* text);    // every white-space character
int str_collapse_space(char* text);  // trim, then each run of white space -> one blank
int str_to_upper(char* text);        // a-z and bytes 0xE0-0xFD through toupper
int str_to_lower(char* text);        // A-Z and bytes 0xC0-0xDD through tolower

// 1 for blank, tab, carriage return, vertical tab and line feed.
int str_is_space(int c);

// 1 when both are null, or both have the same length and are equal ignoring case.
int str_equal_nocase(const char* a, const char* b);
// 1 when both are null or n is 0; 0 when n < 0 or only one is null; 0 when the
// lengths differ and either is shorter than n; else 1 when the first n
// characters (all of them, for equal-length texts shorter than n) are equal
// ignoring case.
int strn_equal_nocase(const char* a, const char* b, int n);
// 1 when the prefix is null, empty (with a text), or begins the text ignoring case.
int str_prefix_nocase(const char* prefix, const char* text);

// Matches a name against a pattern, both given with a length (they are often
// fixed-width fields): each ends before its first byte below 32 and loses its
// trailing blanks. '*' matches any run, '%' exactly one character, anything
// else itself (case-sensitive).
int str_match_wildcard(const char* name, int name_length, const char* pattern, int pattern_length);

// A copy of the text with every character through toupper (a-z in the C locale).
std::string str_upper(std::string text);
// A copy of the text with every character through tolower (A-Z in the C locale).
std::string str_lower(std::string text);
// A copy of the text without the str_is_space characters at both ends.
std::string str_trimmed(const std::string& text);
// True when `text` ends with `suffix`, ignoring case.
bool str_ends_with_nocase(const std::string& text, const std::string& suffix);

// 1 for TRUE, T, YES, Y, JA, J, 1 or ON ignoring case; 0 otherwise (and for null).
int str_is_true(const char* text);
// 1 when the first character is T, t, Y, y, J, j or 1.
int str_is_true_letter(const char* text);

// Copies at most length characters and always stores a terminator at
// position length - 1 (so at most length - 1 characters arrive). Nothing
// happens when length is 0.
void str_copy_cut(char* destination, const char* source, size_t length);

// Length of the marker text plus 5: buffers smaller than this get nothing.
constexpr size_t kBoundedFormatMargin = 59;
extern const char kBoundedFormatMarker[];  // "< Message not expanded and rest of message truncated >"

// Expands the format into the buffer when its estimated length fits, else
// writes the first size - 59 characters of the format, unexpanded, followed
// by the marker. Formats that use "%n" or positional arguments ("%1$d") are
// never expanded (formats can come from shared memory). The text never
// exceeds size - 1 characters and is always terminated. Returns the length
// written; 0 (nothing written) when size is below kBoundedFormatMargin.
int32_t bounded_vsprintf(char* buffer, size_t size, const char* format, va_list args);
int32_t bounded_sprintf(char* buffer, size_t size, const char* format, ...) __attribute__((format(printf, 3, 4)));

// The printf expansion of a format the program itself wrote, cut to
// limit - 1 characters as a buffer of `limit` characters would hold it.
std::string str_vformat(size_t limit, const char* format, va_list args);
std::string str_format(size_t limit, const char* format, ...) __attribute__((format(printf, 2, 3)));
