/*
 * Tests a growable C-string class. A default string holds a one-byte empty buffer, while a null
 * text gives a bufferless string. Capacity counts the terminator, so a three-character fill has
 * capacity 4. The checks pin exact capacities for appends, assignments and Alloc, so any change to
 * the growth formula shows up here. Other tests cover number and self appending, searches with and
 * without case, slicing, splitting, in-place edits, equality and stream output. Every member
 * tested accepts the bufferless state, which compares equal to the empty text.
 */
#include "drumvelle_common/op_string.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>

namespace {

// Copies the text into a std::string so checks can compare it with literals.
std::string str(const OpString& s) { return s.CStr(); }

TEST(OpStringTest, ConstructionStates) {
    OpString def;
    // The default constructor allocates a single byte holding the terminator.
    EXPECT_EQ(def.Capacity(), 1u);
    EXPECT_EQ(def.Length(), 0u);
    ASSERT_NE(def.Text(), nullptr);
    EXPECT_STREQ(def.Text(), "");

    // A null text gives no buffer at all, with capacity and length both 0.
    OpString none(static_cast<const char*>(nullptr));
    EXPECT_EQ(none.Text(), nullptr);
    EXPECT_EQ(none.Capacity(), 0u);
    EXPECT_EQ(none.Length(), 0u);

    OpString fill('x', 3);
    EXPECT_EQ(str(fill), "xxx");
    EXPECT_EQ(fill.Capacity(), 4u);
    // A zero count leaves the string bufferless, like a null text.
    OpString no_fill('x', 0);
    EXPECT_EQ(no_fill.Text(), nullptr);

    // 4000000000 exceeds the int range, so this goes through the unsigned constructor.
    EXPECT_EQ(str(OpString(-42)), "-42");
    EXPECT_EQ(str(OpString(4000000000u)), "4000000000");

    OpString copy(fill);
    // A copy gets its own buffer and is equal by content.
    EXPECT_NE(copy.Text(), fill.Text());
    EXPECT_EQ(copy, fill);
}

// None of these calls allocates: after PadRight and Empty the text is still null.
TEST(OpStringTest, BufferlessStringAcceptsEveryMember) {
    OpString s(static_cast<const char*>(nullptr));
    EXPECT_EQ(s.FindChar('a'), nullptr);
    EXPECT_EQ(s.FindChar('a', 0), nullptr);
    EXPECT_EQ(s.Find("a"), nullptr);
    EXPECT_EQ(s.FindAnyOf("ab", 0), nullptr);
    // With no buffer, even the empty prefix fails, although a buffered string starts with "".
    EXPECT_FALSE(s.StartsWith(""));
    EXPECT_FALSE(s.EndsWith("a"));
    EXPECT_FALSE(s.IsNumber(1, 1));
    EXPECT_EQ(s.Mid(0, 3).Length(), 0u);
    s.ToUpper();
    s.TrimLeft(" ");
    s.TrimRight(" ");
    s.RemoveChars(" ");
    s.Chop(1);
    s.ReplaceAll("a", "b");
    s.PadRight(5, '.');
    s.Empty();
    EXPECT_EQ(s.Text(), nullptr);
    EXPECT_EQ(s.Length(), 0u);
    std::ostringstream out;
    out << s;
    EXPECT_EQ(out.str(), "");
    // Assigning null keeps the string bufferless.
    s.Assign(nullptr);
    EXPECT_EQ(s.Text(), nullptr);
}

TEST(OpStringTest, GrowthRules) {
    // Appending a text to a bufferless string: max(2*0, 0 + 2 + 50).
    OpString a(static_cast<const char*>(nullptr));
    a += "ab";
    EXPECT_EQ(a.Capacity(), 52u);
    EXPECT_EQ(a.Length(), 2u);
    EXPECT_EQ(str(a), "ab");

    // One character onto capacity 1: max(0 + 50, 2).
    OpString b;
    b += 'x';
    EXPECT_EQ(b.Capacity(), 50u);
    EXPECT_EQ(str(b), "x");

    // One character onto length 99, capacity 100: max(149, 200).
    OpString c;
    // Alloc with 0 gives capacity 100 without keeping text. 99 characters plus the terminator then
    // fill it exactly.
    c.Alloc(100, 0);
    c.Assign(std::string(99, 'a').c_str());
    EXPECT_EQ(c.Capacity(), 100u);
    c += 'b';
    EXPECT_EQ(c.Capacity(), 200u);
    EXPECT_EQ(c.Length(), 100u);

    // Assignment keeps a large enough buffer, else grows to n + 1.
    OpString d;
    d.Alloc(100, 0);
    d.Assign("0123456789");
    EXPECT_EQ(d.Capacity(), 100u);
    d.Assign(std::string(100, 'z').c_str());
    EXPECT_EQ(d.Capacity(), 101u);
    d.Assign("");
    EXPECT_EQ(d.Capacity(), 101u);  // never shrinks

    // Alloc keeps the text only when asked.
    OpString e("keep");
    // Alloc with 1 keeps the text while growing to 80.
    e.Alloc(80, 1);
    EXPECT_EQ(str(e), "keep");
    EXPECT_EQ(e.Capacity(), 80u);
    // A request smaller than the current capacity leaves the buffer as it is.
    e.Alloc(10, 0);
    EXPECT_EQ(e.Capacity(), 80u);
}

TEST(OpStringTest, AppendingNumbersAndSelf) {
    OpString s("n=");
    // Signed, character and unsigned appends all format in place. Appending a null text adds
    // nothing.
    s += -7;
    s += ',';
    s += 7u;
    s += static_cast<const char*>(nullptr);
    EXPECT_EQ(str(s), "n=-7,7");
    // Appending the string's own text while the buffer grows.
    OpString t("abcdefghij");
    t += t;
    EXPECT_EQ(str(t), "abcdefghijabcdefghij");
    // At 20 characters, offset 15 falls in the second copy and points at "fghij". That suffix is
    // appended though it lies in the buffer being grown.
    t += t.Text() + 15;
    EXPECT_EQ(str(t), "abcdefghijabcdefghijfghij");
    t = t.Text();  // own buffer: nothing happens
    EXPECT_EQ(str(t), "abcdefghijabcdefghijfghij");
    t = t.Text() + 20;  // a tail of its own buffer
    EXPECT_EQ(str(t), "fghij");
    // Self-assignment keeps the text.
    t = t;
    EXPECT_EQ(str(t), "fghij");
    OpString p("ab");
    // PadRight pads to a total length, so "ab" gains three dots.
    p.PadRight(5, '.');
    EXPECT_EQ(str(p), "ab...");
    // A target at or below the length leaves the string unchanged.
    p.PadRight(2, '.');
    EXPECT_EQ(str(p), "ab...");
    p.AssignInt(-1);
    EXPECT_EQ(str(p), "-1");
    // 4294967295 is the largest 32-bit unsigned value.
    p.AssignUnsigned(4294967295u);
    EXPECT_EQ(str(p), "4294967295");
}

TEST(OpStringTest, IsNumber) {
    // sign allows one leading + or -, and range rejects values outside the 32-bit int range. A
    // bare sign passes, the empty text fails, and leading zeros are accepted.
    struct Case {
        const char* text;
        int sign;
        int range;
        bool expected;
    } cases[] = {
        {"-12", 1, 0, true},
        {"-12", 0, 0, false},
        {"+", 1, 0, true},
        {"+", 1, 1, true},
        {"", 1, 1, false},
        {"99999999999", 0, 1, false},
        {"99999999999", 0, 0, true},
        {"2147483647", 0, 1, true},
        {"2147483648", 0, 1, false},
        {"-2147483648", 1, 1, true},
        {"-2147483649", 1, 1, false},
        {"12a", 1, 0, false},
        {" 12", 1, 0, false},
        {"--1", 1, 0, false},
        {"007", 0, 1, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(OpString(c.text).IsNumber(c.sign, c.range), c.expected)
            << c.text << " sign=" << c.sign << " range=" << c.range;
    }
}

TEST(OpStringTest, Searches) {
    OpString s("Hello World");
    // Searches are case-sensitive by default, and a second argument of 0 ignores case.
    EXPECT_EQ(s.FindChar('o'), s.Text() + 4);
    EXPECT_EQ(s.FindChar('W'), s.Text() + 6);
    EXPECT_EQ(s.FindChar('w'), nullptr);
    EXPECT_EQ(s.FindChar('w', 0), s.Text() + 6);
    EXPECT_EQ(s.FindAnyOf("dW"), s.Text() + 6);
    // Without case, 'l' at index 2 is the first character of "DL" found.
    EXPECT_EQ(s.FindAnyOf("DL", 0), s.Text() + 2);
    EXPECT_EQ(s.FindAnyOf("xyz", 0), nullptr);
    EXPECT_EQ(s.Find("World"), s.Text() + 6);
    EXPECT_EQ(s.Find("world"), nullptr);
    EXPECT_EQ(s.Find("WORLD", 0), s.Text() + 6);
    // "lo W" covers indexes 3 to 6, and FindAfter returns the position just past it, 7.
    EXPECT_EQ(s.FindAfter("lo W"), s.Text() + 7);
    EXPECT_EQ(s.FindAfter("xx"), nullptr);
    // The empty text: found at 0 case-sensitively, never without case.
    EXPECT_EQ(s.Find(""), s.Text());
    EXPECT_EQ(s.Find("", 0), nullptr);
    EXPECT_TRUE(s.StartsWith(""));
    EXPECT_FALSE(s.StartsWith("", 0));
    // Candidates that fail part-way are skipped correctly.
    const char* a = "aaab";
    // The candidate at 0 fails at its third character, and the match is found at index 1.
    EXPECT_EQ(OpString::FindTextIn(a, "aab", 1), a + 1);
    EXPECT_EQ(OpString::FindTextIn(a, "AAB", 0), a + 1);
    const char* t = "xyzABC";
    EXPECT_EQ(OpString::FindTextIn(t, "abc", 0), t + 3);
    EXPECT_EQ(OpString::FindTextIn(t, "abc", 1), nullptr);
    // A needle longer than the remaining text is never found.
    EXPECT_EQ(OpString::FindTextIn(t, "ABCD", 1), nullptr);
    // The terminator itself is not found.
    EXPECT_EQ(OpString::FindCharIn(t, '\0', 1), nullptr);
    // Case-sensitive: 'Z' matches nothing, and 'C' is found at index 5.
    EXPECT_EQ(OpString::FindAnyIn(t, "CZ", 1), t + 5);
    // The third argument is the case-sensitive flag.
    EXPECT_TRUE(OpString::CharEqual('a', 'A', 0));
    EXPECT_FALSE(OpString::CharEqual('a', 'A', 1));
}

TEST(OpStringTest, StartsAndEndsWith) {
    // cs is the case-sensitive flag. Note that the empty probe starts every text but ends none,
    // and "aaa" both starts and ends with "aa".
    struct Case {
        const char* text;
        const char* probe;
        int cs;
        bool starts;
        bool ends;
    } cases[] = {
        {"abxab", "ab", 1, true, true}, {"XAB", "xa", 0, true, false},    {"XAB", "xa", 1, false, false},
        {"abc", "", 1, true, false},    {"abc", "abcd", 1, false, false}, {"aaa", "aa", 1, true, true},
        {"zab", "AB", 0, false, true},  {"ab", "ab", 1, true, true},
    };
    for (const Case& c : cases) {
        OpString s(c.text);
        EXPECT_EQ(s.StartsWith(c.probe, c.cs), c.starts) << c.text << " / " << c.probe;
        EXPECT_EQ(s.EndsWith(c.probe, c.cs), c.ends) << c.text << " / " << c.probe;
    }
}

TEST(OpStringTest, Mid) {
    // start and end are inclusive indexes. An end past the text is clipped, -1 runs to the end, an
    // end before the start gives "", and a negative start counts as 0.
    struct Case {
        const char* text;
        int start;
        int end;
        const char* expected;
    } cases[] = {
        {"abcdef", 2, 99, "cdef"},
        {"abcdef", 3, 1, ""},
        {"abcdef", 0, -1, "abcdef"},
        {"abcdef", 1, 1, "b"},
        {"abcdef", 5, 5, "f"},
        {"abcdef", 6, 9, ""},
        {"", 0, 5, ""},
        {"abc", -3, 1, "ab"},
    };
    for (const Case& c : cases) {
        OpString m = OpString(c.text).Mid(c.start, c.end);
        EXPECT_EQ(str(m), c.expected) << c.text << " " << c.start << ".." << c.end;
    }
    OpString m = OpString("abcdef").Mid(1, 3);
    // The slice's buffer is exactly its length plus the terminator.
    EXPECT_EQ(m.Capacity(), 4u);
    EXPECT_EQ(m.Length(), 3u);
}

TEST(OpStringTest, SplitAt) {
    OpString s("a,b;c");
    // Returns the text before the first separator of the set and leaves only what follows it. The
    // second argument is the case flag.
    EXPECT_EQ(str(s.SplitAt(",;", 1, 0)), "a");
    EXPECT_EQ(str(s), "b;c");
    EXPECT_EQ(str(s.SplitAt(",;", 1, 0)), "b");
    EXPECT_EQ(str(s.SplitAt(",;", 1, 0)), "c");
    EXPECT_EQ(str(s), "");

    OpString whole("abc");
    // With no separator and a last argument of 0, the whole text is returned and the string
    // emptied.
    EXPECT_EQ(str(whole.SplitAt(",", 1, 0)), "abc");
    EXPECT_EQ(str(whole), "");

    OpString kept("abc");
    // With a last argument of 1, a missing separator returns "" and keeps the string.
    OpString none = kept.SplitAt(",", 1, 1);
    EXPECT_EQ(str(none), "");
    EXPECT_EQ(str(kept), "abc");

    OpString lead(",x");
    // A leading separator gives an empty first part.
    EXPECT_EQ(str(lead.SplitAt(",", 1, 0)), "");
    EXPECT_EQ(str(lead), "x");

    OpString nocase("keyXvalue");
    EXPECT_EQ(str(nocase.SplitAt("x", 0, 0)), "key");
    EXPECT_EQ(str(nocase), "value");
}

TEST(OpStringTest, EditsInPlace) {
    // The length check shows each edit keeps the stored length in step with the text. ReplaceAll
    // scans left to right without overlap, so "aaa" becomes "ba". An empty pattern changes
    // nothing, and chopping more than the length leaves the text whole.
    struct Case {
        const char* name;
        void (*edit)(OpString&);
        const char* in;
        const char* out;
    } cases[] = {
        {"upper", [](OpString& s) { s.ToUpper(); }, "abC1", "ABC1"},
        {"lower", [](OpString& s) { s.ToLower(); }, "AbC1", "abc1"},
        {"trim right", [](OpString& s) { s.TrimRight(" \t"); }, " a \t ", " a"},
        {"trim right all", [](OpString& s) { s.TrimRight(" "); }, "   ", ""},
        {"trim left", [](OpString& s) { s.TrimLeft(" \t"); }, " \t a ", "a "},
        {"trim left all", [](OpString& s) { s.TrimLeft(" "); }, "   ", ""},
        {"remove", [](OpString& s) { s.RemoveChars("-_"); }, "a-b_c-", "abc"},
        {"chop too many", [](OpString& s) { s.Chop(5); }, "abc", "abc"},
        {"chop all", [](OpString& s) { s.Chop(3); }, "abc", ""},
        {"chop one", [](OpString& s) { s.Chop(1); }, "abc", "ab"},
        {"replace", [](OpString& s) { s.ReplaceAll("aa", "b"); }, "aaa", "ba"},
        {"replace grows", [](OpString& s) { s.ReplaceAll("a", "aa"); }, "aba", "aabaa"},
        {"replace empty", [](OpString& s) { s.ReplaceAll("", "x"); }, "abc", "abc"},
        {"replace by nothing", [](OpString& s) { s.ReplaceAll("b", ""); }, "abcb", "ac"},
    };
    for (const Case& c : cases) {
        OpString s(c.in);
        c.edit(s);
        EXPECT_EQ(str(s), c.out) << c.name;
        EXPECT_EQ(s.Length(), std::strlen(c.out)) << c.name;
    }
}

TEST(OpStringTest, EqualityAndStream) {
    EXPECT_TRUE(OpString("abc") == OpString("abc"));
    // Equality is case-sensitive.
    EXPECT_FALSE(OpString("abc") == OpString("ABC"));
    EXPECT_FALSE(OpString("abc") == OpString("ab"));
    // Equality treats the bufferless state as equal to the empty text.
    EXPECT_TRUE(OpString("") == OpString(static_cast<const char*>(nullptr)));
    std::ostringstream out;
    // The int constructor streams as its digits.
    out << OpString("x") << OpString(5);
    EXPECT_EQ(out.str(), "x5");
}

}  // namespace
