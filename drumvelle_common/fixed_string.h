// FixedString<N>: a text field of exactly N characters, blank-padded, with no
// terminator. It is the text type of shared-memory records (copied byte for
// byte between processes, never overflowing); converting a field into a C
// text is where trimming and case conversion happen.
//
// A NUL inside a field is an ordinary character for comparisons and ends the
// text for conversions.
#pragma once

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

// Conversion flags of FixedString::ToCString, applied in this order:
// trim, collapse, remove space, trim right, upper, lower.
enum FixedTextFlags : int {
    kFixedTrim = 1,        // white space at both ends (str_trim)
    kFixedUpper = 2,       // upper case (str_to_upper)
    kFixedCollapse = 4,    // trim, runs of white space -> one blank (str_collapse_space)
    kFixedNoSpace = 8,     // remove every white-space character (str_remove_space)
    kFixedTrimRight = 16,  // white space at the end (str_trim_right)
    kFixedLower = 32,      // lower case (str_to_lower)
};

// Applies the conversion flags above to a NUL-terminated text in place.
void fixed_apply_text_flags(char* text, int flags);

template <std::size_t N>
class FixedString {
    static_assert(N > 0, "a field has at least one character");

  public:
    static constexpr std::size_t kWidth = N;

    FixedString() { std::memset(chars_, ' ', N); }
    FixedString(const FixedString&) = default;
    FixedString& operator=(const FixedString&) = default;
    bool operator==(const FixedString&) const = default;

    // Characters of the text up to its NUL, at most N, then blanks; null: N blanks.
    void Assign(const char* text) {
        std::size_t n = text == nullptr ? 0 : strnlen(text, N);
        if (n > 0) std::memmove(chars_, text, n);
        std::memset(chars_ + n, ' ', N - n);
    }
    void CopyFrom(const char* text) { Assign(text); }

    // A new NUL-terminated copy of the N characters after the conversions of
    // the flags; null when no memory is left.
    std::unique_ptr<char[]> ToCString(int flags) const {
        std::unique_ptr<char[]> text(new (std::nothrow) char[N + 1]);
        if (!text) return text;
        std::memcpy(text.get(), chars_, N);
        text[N] = '\0';
        fixed_apply_text_flags(text.get(), flags);
        return text;
    }

    // Index of the first occurrence among the N characters, or -1.
    int FindChar(char c) const {
        const void* hit = std::memchr(chars_, c, N);
        return hit == nullptr ? -1 : static_cast<int>(static_cast<const char*>(hit) - chars_);
    }

    // Smallest index i with i + length <= N where the text occurs, or -1.
    int FindText(const char* text) const {
        if (text == nullptr) return -1;
        std::size_t n = strnlen(text, N + 1);
        if (n > N) return -1;
        for (std::size_t i = 0; i + n <= N; ++i) {
            if (std::memcmp(chars_ + i, text, n) == 0) return static_cast<int>(i);
        }
        return -1;
    }

    // length characters from start, blank-padded; a length of N or more takes N.
    FixedString Substring(int start, int length) const {
        FixedString result;
        if (start < 0 || static_cast<std::size_t>(start) >= N || length <= 0) return result;
        std::size_t count = static_cast<std::size_t>(length);
        if (count > N - static_cast<std::size_t>(start)) count = N - static_cast<std::size_t>(start);
        std::memcpy(result.chars_, chars_ + start, count);
        return result;
    }

    // The field becomes Assign(ToCString(flags)).
    void ApplyFlags(int flags) {
        std::unique_ptr<char[]> text = ToCString(flags);
        if (text) Assign(text.get());
    }

    // The character at the index; outside the field a message on stderr and NUL.
    char At(int index) const {
        if (index < 0 || static_cast<std::size_t>(index) >= N) {
            std::fprintf(stderr, "Index out of bounds: %d\n", index);
            return '\0';
        }
        return chars_[index];
    }

    // The raw N characters (no terminator).
    const char* Data() const { return chars_; }
    char* Data() { return chars_; }

  private:
    char chars_[N];
};
