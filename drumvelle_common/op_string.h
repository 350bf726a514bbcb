// OpString: the counted, heap-backed text class used for every text the
// runtime builds, splits, searches or passes on.
//
// State: a buffer of Capacity() bytes (terminator included) holding Length()
// characters and a NUL. A string that was never given a non-null text has no
// buffer at all (Text() is null, capacity and length 0); every member accepts
// that state. The buffer only grows while the string lives.
//
// Case option (int argument of the searches): non-zero compares bytes as they
// are, zero compares them after toupper. Pointers returned by the finders
// point into the buffer and stay valid until the string changes.
//
// Not thread-safe; one string belongs to one thread at a time.
#pragma once

#include <cstdint>
#include <iosfwd>

class OpString {
  public:
    OpString();                          // empty text, capacity 1
    OpString(const char* text);          // null text: no buffer
    OpString(const OpString& other);     // copies the characters
    explicit OpString(int number);       // "%d"
    explicit OpString(unsigned number);  // "%u"
    OpString(char c, int count);         // count copies; count < 1: no buffer
    virtual ~OpString();

    // Assignment. A null text empties the string (the buffer stays).
    void Assign(const char* text);
    void AssignInt(int number);
    void AssignUnsigned(unsigned number);
    OpString& operator=(const char* text);
    OpString& operator=(const OpString& other);
    void Empty();

    // Appending; a null text is ignored. Appending a string's own text works.
    OpString& operator+=(char c);
    OpString& operator+=(const char* text);
    OpString& operator+=(const OpString& other);
    OpString& operator+=(int number);
    OpString& operator+=(unsigned number);
    // With a buffer, appends c until the length is n.
    void PadRight(uint32_t n, char c);

    // Direct read access. Text() is null while there is no buffer; CStr()
    // gives "" in that case.
    const char* Text() const { return text_; }
    const char* CStr() const { return text_ ? text_ : ""; }
    uint32_t Length() const { return length_; }
    uint32_t Capacity() const { return capacity_; }

    // Same length and same bytes (case-sensitive).
    bool operator==(const OpString& other) const;

    // Digits only, optionally with a leading '+' or '-'; with range_check the
    // value must fit a signed 32-bit integer. A sign alone counts when allowed.
    bool IsNumber(int sign_allowed, int range_check) const;

    const char* FindChar(char c, int case_sensitive = 1) const;
    const char* FindAnyOf(const char* set, int case_sensitive = 1) const;
    const char* Find(const char* text, int case_sensitive = 1) const;
    // Pointer just behind the first occurrence.
    const char* FindAfter(const char* text, int case_sensitive = 1) const;
    bool StartsWith(const char* text, int case_sensitive = 1) const;
    bool EndsWith(const char* text, int case_sensitive = 1) const;
    // Characters start..end, both included; a negative end or one beyond the
    // text means the last character.
    OpString Mid(int start, int end) const;

    static bool CharEqual(char a, char b, int case_sensitive);
    static const char* FindCharIn(const char* text, char c, int case_sensitive);
    static const char* FindAnyIn(const char* text, const char* set, int case_sensitive);
    static const char* FindTextIn(const char* text, const char* searched, int case_sensitive);

    void ToUpper();
    void ToLower();
    void TrimRight(const char* set);
    void TrimLeft(const char* set);
    void RemoveChars(const char* set);
    // Removes the last n characters; nothing when n exceeds the length.
    void Chop(uint32_t n);
    // Returns the text before the leftmost delimiter and keeps the text behind
    // it. Without a delimiter: keep == 0 returns everything and empties this
    // string; keep != 0 returns an empty string and changes nothing.
    OpString SplitAt(const char* delimiters, int case_sensitive, int keep);
    // Replaces every non-overlapping occurrence, left to right.
    void ReplaceAll(const char* searched, const char* replacement);
    // Grows the buffer to size bytes (never shrinks); keeps the text when
    // keep_text is set. False (with a message on stdout) when out of memory.
    bool Alloc(uint32_t size, int keep_text);

  private:
    bool GrowKeeping(uint64_t size, uint64_t needed);
    void AppendBytes(const char* text, uint32_t n);

    uint32_t capacity_ = 0;
    uint32_t length_ = 0;
    char* text_ = nullptr;
};

std::ostream& operator<<(std::ostream& out, const OpString& s);
