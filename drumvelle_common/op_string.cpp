// OpString: growth rules, searches with the case option and in-place edits.
#include "drumvelle_common/op_string.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cinttypes>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <ostream>
#include <string>

namespace {

// Passes the byte through unsigned char, so bytes above 127 are valid arguments to toupper.
int upper(char c) { return std::toupper(static_cast<unsigned char>(c)); }

// Room for "%d" or "%u" of any 32-bit number.
constexpr size_t kNumberChars = 16;

}  // namespace

// Assigning "" allocates a 1-byte buffer, so a default string has a buffer, unlike one built from
// a null text.
OpString::OpString() { Assign(""); }

OpString::OpString(const char* text) { Assign(text); }

// Copying a string without a buffer passes null, so the copy has no buffer either.
OpString::OpString(const OpString& other) { Assign(other.text_); }

OpString::OpString(int number) { AssignInt(number); }

OpString::OpString(unsigned number) { AssignUnsigned(number); }

// A count below 1 is rejected before the unsigned cast, which would turn a negative count into a
// huge size.
OpString::OpString(char c, int count) {
    if (count < 1) return;
    if (!Alloc(static_cast<uint32_t>(count) + 1, 0)) return;
    std::memset(text_, c, static_cast<size_t>(count));
    text_[count] = '\0';
    length_ = static_cast<uint32_t>(count);
}

OpString::~OpString() {
    delete[] text_;
    text_ = nullptr;
}

// Only grows: a size within the capacity returns true untouched. New buffers are zero-filled, and
// keep_text copies the old text with its terminator.
bool OpString::Alloc(uint32_t size, int keep_text) {
    if (size <= capacity_) return true;
    char* fresh = new (std::nothrow) char[size]();
    if (fresh == nullptr) {
        std::printf("Error in OpString::Alloc() -- Couldn't allocate %" PRIu32 " bytes of dynamic memory.\n", size);
        return false;
    }
    if (keep_text && text_ != nullptr) std::memcpy(fresh, text_, length_ + 1);
    delete[] text_;
    text_ = fresh;
    capacity_ = size;
    return true;
}

void OpString::Assign(const char* text) {
    if (text == nullptr) {
        Empty();
        return;
    }
    size_t n = std::strlen(text);
    // The length must leave room for a terminator in 32 bits; a longer text leaves the string
    // unchanged.
    if (n >= UINT32_MAX) {
        std::printf("Error in OpString::Alloc() -- Couldn't allocate %zu bytes of dynamic memory.\n", n + 1);
        return;
    }
    if (n >= capacity_) {
        // A text inside our own buffer is always shorter than the capacity, so
        // the old buffer can go before the copy.
        if (!Alloc(static_cast<uint32_t>(n) + 1, 0)) return;
    }
    // Uses memmove because TrimLeft and SplitAt pass a pointer into this same buffer.
    std::memmove(text_, text, n);
    text_[n] = '\0';
    length_ = static_cast<uint32_t>(n);
}

void OpString::AssignInt(int number) {
    char buf[kNumberChars];
    std::snprintf(buf, sizeof buf, "%d", number);
    Assign(buf);
}

void OpString::AssignUnsigned(unsigned number) {
    char buf[kNumberChars];
    std::snprintf(buf, sizeof buf, "%u", number);
    Assign(buf);
}

OpString& OpString::operator=(const char* text) {
    // Assigning the string's own text is skipped as a no-op; a null text still empties the string.
    if (text != text_ || text == nullptr) Assign(text);
    return *this;
}

OpString& OpString::operator=(const OpString& other) {
    if (&other != this) Assign(other.text_);
    return *this;
}

void OpString::Empty() {
    length_ = 0;
    if (text_ != nullptr) text_[0] = '\0';
}

// size is the wanted capacity and needed is the length after the append. The capacity must exceed
// needed to leave room for the terminator.
bool OpString::GrowKeeping(uint64_t size, uint64_t needed) {
    // Sizes are 32-bit: cap the growth, and fail when even that cannot hold
    // the text and its terminator.
    if (size > UINT32_MAX) size = UINT32_MAX;
    if (size <= needed) {
        std::printf("Error in OpString::Alloc() -- Couldn't allocate %" PRIu64 " bytes of dynamic memory.\n",
                    needed + 1);
        return false;
    }
    return Alloc(static_cast<uint32_t>(size), 1);
}

OpString& OpString::operator+=(char c) {
    uint64_t needed = static_cast<uint64_t>(length_) + 1;
    // Grows when length + 1 leaves no room for the terminator, to the larger of length + 50 and
    // double the capacity. Example: length 9 and capacity 10 grow to max(59, 20) = 59.
    if (needed >= capacity_ &&
        !GrowKeeping(std::max<uint64_t>(length_ + uint64_t{50}, 2 * uint64_t{capacity_}), needed)) {
        return *this;
    }
    text_[length_++] = c;
    text_[length_] = '\0';
    return *this;
}

void OpString::AppendBytes(const char* text, uint32_t n) {
    uint64_t needed = static_cast<uint64_t>(length_) + n;
    // Example: capacity 10, length 5, appending 8 bytes needs 13 >= 10, so the buffer grows to
    // max(20, 10 + 8 + 50) = 68.
    if (needed >= capacity_ &&
        !GrowKeeping(std::max<uint64_t>(2 * uint64_t{capacity_}, capacity_ + uint64_t{n} + 50), needed)) {
        return;
    }
    // If growth fails, nothing is appended, not even part of the text.
    std::memcpy(text_ + length_, text, n);
    length_ += n;
    text_[length_] = '\0';
}

OpString& OpString::operator+=(const char* text) {
    if (text == nullptr) return *this;
    size_t n = std::strlen(text);
    if (n >= UINT32_MAX) return *this;
    // The test spans the whole capacity rather than the length, so any pointer into the buffer
    // counts as the string's own text.
    if (text_ != nullptr && text >= text_ && text < text_ + capacity_) {
        // Appending (part of) our own text: copy it first, growth frees the buffer.
        std::string copy(text, n);
        AppendBytes(copy.data(), static_cast<uint32_t>(n));
    } else {
        AppendBytes(text, static_cast<uint32_t>(n));
    }
    return *this;
}

// A string without a buffer passes null, which appends nothing.
OpString& OpString::operator+=(const OpString& other) { return *this += other.text_; }

OpString& OpString::operator+=(int number) {
    char buf[kNumberChars];
    std::snprintf(buf, sizeof buf, "%d", number);
    return *this += buf;
}

OpString& OpString::operator+=(unsigned number) {
    char buf[kNumberChars];
    std::snprintf(buf, sizeof buf, "%u", number);
    return *this += buf;
}

// Appends one character at a time; a length already at or above n leaves the text as it is.
void OpString::PadRight(uint32_t n, char c) {
    if (text_ == nullptr) return;
    while (length_ < n) {
        uint32_t before = length_;
        *this += c;
        if (length_ == before) return;  // out of memory
    }
}

bool OpString::operator==(const OpString& other) const {
    if (length_ != other.length_) return false;
    // Two strings of length 0 are equal even when only one of them has a buffer.
    if (length_ == 0) return true;
    return std::memcmp(text_, other.text_, length_) == 0;
}

bool OpString::IsNumber(int sign_allowed, int range_check) const {
    if (text_ == nullptr || length_ == 0) return false;
    const char* p = text_;
    if (sign_allowed && (*p == '-' || *p == '+')) ++p;
    for (const char* q = p; *q != '\0'; ++q) {
        if (!std::isdigit(static_cast<unsigned char>(*q))) return false;
    }
    // The digit scan skips an optional sign, but strtoll parses the whole text. So "-2147483648"
    // passes and "2147483648" fails.
    if (range_check) {
        // long is 64 bits here: check the 32-bit range explicitly.
        errno = 0;
        long long value = std::strtoll(text_, nullptr, 10);
        if (errno == ERANGE || value < INT32_MIN || value > INT32_MAX) return false;
    }
    return true;
}

bool OpString::CharEqual(char a, char b, int case_sensitive) {
    if (case_sensitive) return a == b;
    return upper(a) == upper(b);
}

const char* OpString::FindCharIn(const char* text, char c, int case_sensitive) {
    if (text == nullptr) return nullptr;
    for (const char* p = text; *p != '\0'; ++p) {
        if (CharEqual(*p, c, case_sensitive)) return p;
    }
    return nullptr;
}

// Searches the whole text once per set character and keeps the leftmost hit.
const char* OpString::FindAnyIn(const char* text, const char* set, int case_sensitive) {
    if (text == nullptr || set == nullptr) return nullptr;
    const char* best = nullptr;
    for (const char* s = set; *s != '\0'; ++s) {
        const char* hit = FindCharIn(text, *s, case_sensitive);
        if (hit != nullptr && (best == nullptr || hit < best)) best = hit;
    }
    return best;
}

// Each candidate is an occurrence of the first searched character. A mismatch resumes the search
// one byte after that candidate.
const char* OpString::FindTextIn(const char* text, const char* searched, int case_sensitive) {
    if (text == nullptr || searched == nullptr) return nullptr;
    const char* candidate = FindCharIn(text, searched[0], case_sensitive);
    while (candidate != nullptr) {
        size_t i = 1;
        while (searched[i] != '\0' && candidate[i] != '\0' && CharEqual(candidate[i], searched[i], case_sensitive)) {
            ++i;
        }
        // Reaching the searched terminator means every character matched; running out of text
        // first rejects the candidate.
        if (searched[i] == '\0') return candidate;
        candidate = FindCharIn(candidate + 1, searched[0], case_sensitive);
    }
    return nullptr;
}

const char* OpString::FindChar(char c, int case_sensitive) const {
    if (text_ == nullptr) return nullptr;
    // The case-sensitive path uses the C library; the other compares through toupper.
    return case_sensitive ? std::strchr(text_, c) : FindCharIn(text_, c, 0);
}

const char* OpString::FindAnyOf(const char* set, int case_sensitive) const {
    if (text_ == nullptr || set == nullptr) return nullptr;
    return case_sensitive ? std::strpbrk(text_, set) : FindAnyIn(text_, set, 0);
}

const char* OpString::Find(const char* text, int case_sensitive) const {
    if (text_ == nullptr || text == nullptr) return nullptr;
    return case_sensitive ? std::strstr(text_, text) : FindTextIn(text_, text, 0);
}

const char* OpString::FindAfter(const char* text, int case_sensitive) const {
    const char* hit = Find(text, case_sensitive);
    // The pointer may land on the terminator when the match ends the text.
    return hit == nullptr ? nullptr : hit + std::strlen(text);
}

bool OpString::StartsWith(const char* text, int case_sensitive) const {
    // Only the first occurrence is checked against the start, which is enough, since an occurrence
    // at the start is the first.
    const char* hit = Find(text, case_sensitive);
    return hit != nullptr && hit == text_;
}

bool OpString::EndsWith(const char* text, int case_sensitive) const {
    if (text_ == nullptr || text == nullptr) return false;
    size_t n = std::strlen(text);
    // Tries every occurrence, each one byte after the last, and accepts one that ends exactly at
    // length_. Example: "abab" and "ab" give hits at 0 and 2, and the second ends at 4, the
    // length.
    for (const char* hit = FindTextIn(text_, text, case_sensitive); hit != nullptr;
         hit = FindTextIn(hit + 1, text, case_sensitive)) {
        if (static_cast<size_t>(hit - text_) + n == length_) return true;
    }
    return false;
}

// Clamps start below 0 to 0 and an end beyond the text to the last index, then copies end - start
// + 1 characters. Example: on "hello", Mid(1, -1) gives "ello" and Mid(3, 1) gives an empty
// string.
OpString OpString::Mid(int start, int end) const {
    OpString result;
    if (text_ == nullptr || length_ == 0) return result;
    int last = static_cast<int>(length_) - 1;
    if (start < 0) start = 0;
    if (end < 0 || end > last) end = last;
    if (end < start) return result;
    result.Alloc(static_cast<uint32_t>(end - start) + 2, 0);
    // After a failed allocation the result is returned as the empty string it was built as.
    if (result.capacity_ < static_cast<uint32_t>(end - start) + 2) return result;
    std::memcpy(result.text_, text_ + start, static_cast<size_t>(end - start) + 1);
    result.length_ = static_cast<uint32_t>(end - start) + 1;
    result.text_[result.length_] = '\0';
    return result;
}

void OpString::ToUpper() {
    for (uint32_t i = 0; i < length_; ++i) text_[i] = static_cast<char>(upper(text_[i]));
}

void OpString::ToLower() {
    for (uint32_t i = 0; i < length_; ++i) {
        text_[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(text_[i])));
    }
}

void OpString::TrimRight(const char* set) {
    if (text_ == nullptr || set == nullptr) return;
    while (length_ > 0 && std::strchr(set, text_[length_ - 1]) != nullptr) --length_;
    text_[length_] = '\0';
}

void OpString::TrimLeft(const char* set) {
    if (text_ == nullptr || set == nullptr) return;
    const char* p = text_;
    while (*p != '\0' && std::strchr(set, *p) != nullptr) ++p;
    if (p != text_) Assign(p);  // Assign moves within the buffer
}

void OpString::RemoveChars(const char* set) {
    if (text_ == nullptr || set == nullptr) return;
    // Compacts in place with separate read and write indexes, keeping the order of the characters
    // that stay.
    uint32_t out = 0;
    for (uint32_t i = 0; i < length_; ++i) {
        if (std::strchr(set, text_[i]) == nullptr) text_[out++] = text_[i];
    }
    length_ = out;
    text_[length_] = '\0';
}

void OpString::Chop(uint32_t n) {
    // Chop(Length()) empties the text and keeps the buffer.
    if (text_ == nullptr || n > length_) return;
    length_ -= n;
    text_[length_] = '\0';
}

// Example: "key=value" split at "=" returns "key" and keeps "value". Assign(hit + 1) moves that
// tail to the start of the buffer.
OpString OpString::SplitAt(const char* delimiters, int case_sensitive, int keep) {
    const char* hit = FindAnyOf(delimiters, case_sensitive);
    if (hit != nullptr) {
        OpString before;
        // A leading delimiter skips Mid, since Mid(0, -1) would mean the whole text; the empty
        // default is returned instead.
        if (hit > text_) before = Mid(0, static_cast<int>(hit - text_) - 1);
        Assign(hit + 1);
        return before;
    }
    if (keep) return OpString();
    OpString all(*this);
    Empty();
    return all;
}

void OpString::ReplaceAll(const char* searched, const char* replacement) {
    if (text_ == nullptr || searched == nullptr || searched[0] == '\0') return;
    if (replacement == nullptr) replacement = "";
    size_t n = std::strlen(searched);
    // Builds into a separate string and copies back, so inserted replacements are not searched
    // again. Example: "aaa" with "aa" replaced by "b" gives "ba".
    OpString result;
    const char* p = text_;
    while (*p != '\0') {
        if (std::strncmp(p, searched, n) == 0) {
            result += replacement;
            p += n;
        } else {
            result += *p;
            ++p;
        }
    }
    Assign(result.text_);
}

std::ostream& operator<<(std::ostream& out, const OpString& s) {
    // A string without a buffer writes nothing.
    if (s.Text() != nullptr) out << s.Text();
    return out;
}
