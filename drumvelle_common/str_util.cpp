// Text utilities on plain C texts, the wildcard match and the bounded formatter.
#include "drumvelle_common/str_util.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cwchar>

namespace {

// isspace without a library call for the ASCII range, where every locale
// agrees on the blanks (space, \t \n \v \f \r); other bytes ask the locale.
bool is_white(char c) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x80) return byte == ' ' || (byte >= '\t' && byte <= '\r');
    return std::isspace(byte) != 0;
}

int upper(char c) { return std::toupper(static_cast<unsigned char>(c)); }

// Length of a text given with a length: up to the first byte below 32, then
// without trailing blanks.
int shortened_length(const char* text, int length) {
    if (text == nullptr || length <= 0) return 0;
    int n = 0;
    while (n < length && static_cast<unsigned char>(text[n]) >= 32) ++n;
    while (n > 0 && text[n - 1] == ' ') --n;
    return n;
}

}  // namespace

int str_trim_right(char* text) {
    if (text == nullptr) return 0;
    size_t n = std::strlen(text);
    while (n > 0 && is_white(text[n - 1])) --n;
    text[n] = '\0';
    return static_cast<int>(n);
}

int str_trim(char* text) {
    if (text == nullptr) return 0;
    size_t start = 0;
    while (text[start] != '\0' && is_white(text[start])) ++start;
    if (start > 0) std::memmove(text, text + start, std::strlen(text + start) + 1);
    return str_trim_right(text);
}

int str_remove_space(char* text) {
    if (text == nullptr) return 0;
    size_t out = 0;
    for (size_t i = 0; text[i] != '\0'; ++i) {
        if (!is_white(text[i])) text[out++] = text[i];
    }
    text[out] = '\0';
    return static_cast<int>(out);
}

int str_collapse_space(char* text) {
    if (text == nullptr) return 0;
    str_trim(text);
    size_t out = 0;
    bool in_space = false;
    for (size_t i = 0; text[i] != '\0'; ++i) {
        if (is_white(text[i])) {
            if (!in_space) text[out++] = ' ';
            in_space = true;
        } else {
            text[out++] = text[i];
            in_space = false;
        }
    }
    text[out] = '\0';
    return static_cast<int>(out);
}

namespace {

// Passes the bytes of two ranges through the conversion; returns the length.
int convert_case(char* text, unsigned char from1, unsigned char to1, unsigned char from2, unsigned char to2,
                 int (*convert)(int)) {
    if (text == nullptr) return 0;
    size_t i = 0;
    for (; text[i] != '\0'; ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if ((c >= from1 && c <= to1) || (c >= from2 && c <= to2)) {
            text[i] = static_cast<char>(convert(c));
        }
    }
    return static_cast<int>(i);
}

}  // namespace

int str_to_upper(char* text) { return convert_case(text, 'a', 'z', 0xE0, 0xFD, ::toupper); }

int str_to_lower(char* text) { return convert_case(text, 'A', 'Z', 0xC0, 0xDD, ::tolower); }

int str_is_space(int c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\n'; }

int str_equal_nocase(const char* a, const char* b) {
    if (a == nullptr && b == nullptr) return 1;
    if (a == nullptr || b == nullptr) return 0;
    size_t i = 0;
    for (; a[i] != '\0' && b[i] != '\0'; ++i) {
        if (upper(a[i]) != upper(b[i])) return 0;
    }
    return a[i] == '\0' && b[i] == '\0';
}

std::string str_upper(std::string text) {
    for (char& c : text) c = static_cast<char>(upper(c));
    return text;
}

std::string str_lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

std::string str_trimmed(const std::string& text) {
    size_t begin = 0, end = text.size();
    while (begin < end && str_is_space(text[begin])) ++begin;
    while (end > begin && str_is_space(text[end - 1])) --end;
    return text.substr(begin, end - begin);
}

bool str_ends_with_nocase(const std::string& text, const std::string& suffix) {
    return text.size() >= suffix.size() && str_upper(text.substr(text.size() - suffix.size())) == str_upper(suffix);
}

int strn_equal_nocase(const char* a, const char* b, int n) {
    if ((a == nullptr && b == nullptr) || n == 0) return 1;
    if (n < 0 || a == nullptr || b == nullptr) return 0;
    size_t la = std::strlen(a);
    size_t lb = std::strlen(b);
    size_t limit = static_cast<size_t>(n);
    if (la != lb && (la < limit || lb < limit)) return 0;
    size_t count = la < limit ? la : limit;
    for (size_t i = 0; i < count; ++i) {
        if (upper(a[i]) != upper(b[i])) return 0;
    }
    return 1;
}

int str_prefix_nocase(const char* prefix, const char* text) {
    if (prefix == nullptr) return 1;
    if (prefix[0] == '\0' && text != nullptr) return 1;
    return strn_equal_nocase(prefix, text, static_cast<int>(std::strlen(prefix)));
}

int str_match_wildcard(const char* name, int name_length, const char* pattern, int pattern_length) {
    int nl = shortened_length(name, name_length);
    int pl = shortened_length(pattern, pattern_length);
    // Greedy match that backtracks to the last '*' only: linear in practice and
    // never recursive, whatever the pattern.
    int n = 0;
    int p = 0;
    int star = -1;
    int star_name = 0;
    while (n < nl) {
        if (p < pl && pattern[p] == '*') {
            star = p++;
            star_name = n;
        } else if (p < pl && (pattern[p] == '%' || pattern[p] == name[n])) {
            ++p;
            ++n;
        } else if (star >= 0) {
            p = star + 1;
            n = ++star_name;
        } else {
            return 0;
        }
    }
    while (p < pl && pattern[p] == '*') ++p;
    return p == pl;
}

int str_is_true(const char* text) {
    if (text == nullptr || text[0] == '\0') return 0;
    static const char* const kTrue[] = {"TRUE", "T", "YES", "Y", "JA", "J", "1", "ON"};
    for (const char* word : kTrue) {
        if (str_equal_nocase(text, word)) return 1;
    }
    return 0;
}

int str_is_true_letter(const char* text) {
    if (text == nullptr) return 0;
    return std::strchr("TtYyJj1", text[0]) != nullptr && text[0] != '\0';
}

void str_copy_cut(char* destination, const char* source, size_t length) {
    if (destination == nullptr || length == 0) return;
    size_t n = source == nullptr ? 0 : strnlen(source, length);
    std::memcpy(destination, source == nullptr ? "" : source, n);
    if (n < length) destination[n] = '\0';
    destination[length - 1] = '\0';
}

const char kBoundedFormatMarker[] = "< Message not expanded and rest of message truncated >";
static_assert(sizeof(kBoundedFormatMarker) - 1 + 5 == kBoundedFormatMargin);

namespace {

constexpr int64_t kEstimateCap = INT64_C(1) << 40;

int64_t saturate(int64_t v) { return v > kEstimateCap ? kEstimateCap : v; }

// One conversion of a format, as far as the estimate needs it.
struct Conversion {
    int64_t extra = 0;  // room its flags, width and precision may take
    bool star = false;  // a width or precision was taken from the arguments
    bool has_precision = false;
    int64_t precision = 0;
    int longs = 0;          // 'l' count
    bool wide_int = false;  // j, z, Z, t, q, L (for integers)
    bool long_double = false;
    char conv = '\0';
};

// The flags and the width after a '%'. False for a positional argument.
bool read_width(const char*& p, va_list* args, Conversion& c) {
    while (*p != '\0' && std::strchr("-+0 #'I", *p) != nullptr) {
        ++c.extra;
        ++p;
    }
    if (*p == '*') {
        c.star = true;
        int w = va_arg(*args, int);
        c.extra += w < 0 ? -static_cast<int64_t>(w) : w;
        ++p;
        return true;
    }
    int64_t width = 0;
    while (std::isdigit(static_cast<unsigned char>(*p))) {
        width = saturate(width * 11 + (*p - '0'));
        ++p;
    }
    if (*p == '$') return false;
    c.extra += width;
    return true;
}

// The precision, when one is given. False for a positional argument.
bool read_precision(const char*& p, va_list* args, Conversion& c) {
    if (*p != '.') return true;
    ++p;
    if (*p == '*') {
        c.star = true;
        int prec = va_arg(*args, int);
        if (prec >= 0) {
            c.has_precision = true;
            c.precision = prec;
            c.extra += static_cast<int64_t>(prec) + 1;
        }
        ++p;
    } else {
        c.has_precision = true;
        int64_t value = 0;
        int64_t acc = 1;
        while (std::isdigit(static_cast<unsigned char>(*p))) {
            value = saturate(value * 10 + (*p - '0'));
            acc = saturate(acc * 11 + (*p - '0'));
            ++p;
        }
        c.precision = value;
        c.extra += acc;
    }
    return *p != '$';
}

// Length modifiers decide the real size of the argument.
void read_length_modifiers(const char*& p, Conversion& c) {
    for (;; ++p) {
        if (*p == 'h') continue;
        if (*p == 'l') {
            ++c.longs;
            continue;
        }
        if (*p == 'L') {
            c.long_double = true;
            c.wide_int = true;
            continue;
        }
        if (*p == 'q' || *p == 'j' || *p == 'z' || *p == 'Z' || *p == 't') {
            c.wide_int = true;
            continue;
        }
        return;
    }
}

// What a text conversion adds to the format's length (its own two characters
// taken off).
int64_t text_growth(const Conversion& c, va_list* args) {
    if (c.conv == 'S' || c.longs > 0) {
        const wchar_t* ws = va_arg(*args, const wchar_t*);
        size_t len = ws == nullptr ? 8 : (c.has_precision ? static_cast<size_t>(c.precision) : std::wcslen(ws) * 4);
        return static_cast<int64_t>(len) - 2;
    }
    const char* s = va_arg(*args, const char*);
    if (s == nullptr) return 6;
    // With a precision the text need not be terminated (fixed fields).
    size_t len = c.has_precision ? strnlen(s, static_cast<size_t>(c.precision)) : std::strlen(s);
    return static_cast<int64_t>(len) - 2;
}

// Takes the conversion's argument by the type it really passes and adds the
// room it may take to total. False for "%n" and for an unknown conversion
// with a '*'.
bool add_conversion(const Conversion& c, va_list* args, int64_t& total) {
    const int64_t room = c.extra != 0 ? c.extra : 6;
    switch (c.conv) {
        case '%':
            total -= 1;
            return true;
        case 'n':
            return false;
        case 's':
        case 'S':
            total += text_growth(c, args);
            return true;
        case 'e':
        case 'f':
        case 'g':
        case 'E':
        case 'G':
        case 'F':
        case 'a':
        case 'A':
            if (c.long_double) {
                (void)va_arg(*args, long double);
            } else {
                (void)va_arg(*args, double);
            }
            total += c.extra != 0 ? c.extra : 9;
            return true;
        case 'd':
        case 'i':
        case 'o':
        case 'u':
        case 'x':
        case 'X':
        case 'b':
        case 'B':
            if (c.longs > 0 || c.wide_int) {
                (void)va_arg(*args, long long);
            } else {
                (void)va_arg(*args, int);
            }
            total += room;
            return true;
        case 'c':
        case 'C':
            (void)va_arg(*args, int);
            total += room;
            return true;
        case 'p':
            (void)va_arg(*args, void*);
            total += room;
            return true;
        case 'm':  // error text of errno, no argument
            total += room;
            return true;
        default:
            // The C library prints an unknown conversion as it stands and takes
            // no argument for it; with a '*' that is not certain, so refuse.
            return !c.star;
    }
}

// Estimates the expanded length of a format, taking every argument by the type
// its conversion really passes. Returns false for a format that must not be
// expanded: "%n", positional arguments, a '%' that ends the format, or an
// unknown conversion with a '*' (which would leave the arguments misaligned).
bool estimate_length(const char* format, va_list* args, int64_t* estimate) {
    int64_t total = static_cast<int64_t>(std::strlen(format));
    for (const char* p = std::strchr(format, '%'); p != nullptr; p = std::strchr(p, '%')) {
        ++p;
        Conversion c;
        if (!read_width(p, args, c) || !read_precision(p, args, c)) return false;
        read_length_modifiers(p, c);
        c.conv = *p;
        if (c.conv == '\0') return false;
        ++p;
        if (!add_conversion(c, args, total)) return false;
        total = saturate(total);
    }
    *estimate = total;
    return true;
}

}  // namespace

int32_t bounded_vsprintf(char* buffer, size_t size, const char* format, va_list args) {
    if (buffer == nullptr || size < kBoundedFormatMargin) return 0;
    if (format == nullptr) {
        buffer[0] = '\0';
        return 0;
    }
    int64_t estimate = 0;
    va_list probe;
    va_copy(probe, args);
    bool expandable = estimate_length(format, &probe, &estimate);
    va_end(probe);
    if (expandable && estimate < static_cast<int64_t>(size)) {
        int written = std::vsnprintf(buffer, size, format, args);
        if (written < 0) {
            buffer[0] = '\0';
            return 0;
        }
        if (static_cast<size_t>(written) >= size) written = static_cast<int>(size - 1);
        return written;
    }
    size_t keep = std::strlen(format);
    if (keep > size - kBoundedFormatMargin) keep = size - kBoundedFormatMargin;
    std::memcpy(buffer, format, keep);
    std::memcpy(buffer + keep, kBoundedFormatMarker, sizeof(kBoundedFormatMarker));
    return static_cast<int32_t>(keep + sizeof(kBoundedFormatMarker) - 1);
}

int32_t bounded_sprintf(char* buffer, size_t size, const char* format, ...) {
    va_list args;
    va_start(args, format);
    int32_t n = bounded_vsprintf(buffer, size, format, args);
    va_end(args);
    return n;
}

std::string str_vformat(size_t limit, const char* format, va_list args) {
    if (limit == 0 || format == nullptr) return {};
    std::string text(limit, '\0');
    const int written = std::vsnprintf(text.data(), limit, format, args);
    text.resize(written < 0 ? 0 : std::min(static_cast<size_t>(written), limit - 1));
    return text;
}

std::string str_format(size_t limit, const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string text = str_vformat(limit, format, args);
    va_end(args);
    return text;
}
