/*
 * Tests for FixedString<N>, a field of exactly N characters padded with blanks and without a
 * terminator. Assign and CopyFrom pad or cut their input to N. Copying and comparison use all N
 * bytes, including any NUL. ToCString makes a terminated copy that stops at an embedded NUL and
 * applies trim, case and blank flags. FindChar, FindText, Substring and At never reach past the
 * field.
 */
#include "drumvelle_common/fixed_string.h"

#include <gtest/gtest.h>

#include <string>

namespace {

template <std::size_t N>
std::string raw(const FixedString<N>& f) {
    // Reads all N bytes, padding and NULs included, since the field has no terminator.
    return std::string(f.Data(), N);
}

template <std::size_t N>
std::string text(const FixedString<N>& f, int flags) {
    auto c = f.ToCString(flags);
    // ToCString returns an owning pointer, and "<null>" marks a null result.
    return c ? std::string(c.get()) : "<null>";
}

TEST(FixedStringTest, Assign) {
    struct Case {
        const char* in;
        const char* field;
    } cases[] = {
        {"ABC", "ABC  "}, {"ABCDEFG", "ABCDE"}, {nullptr, "     "}, {"", "     "}, {"ABCDE", "ABCDE"},
    };
    for (const Case& c : cases) {
        FixedString<5> f;
        f.Assign("xxxxx");
        // A null or empty input leaves all blanks, overwriting the earlier "xxxxx".
        f.Assign(c.in);
        EXPECT_EQ(raw(f), c.field) << (c.in ? c.in : "null");
        FixedString<5> g;
        if (c.in) {
            g.CopyFrom(c.in);
            EXPECT_EQ(g, f);
        }
    }
    EXPECT_EQ(raw(FixedString<3>()), "   ");
}

TEST(FixedStringTest, CopyAndCompareAllBytes) {
    FixedString<4> a;
    a.Assign("ab");
    a.Data()[3] = '\0';  // a NUL is an ordinary character for comparisons
    FixedString<4> b(a);
    EXPECT_EQ(raw(b), std::string("ab \0", 4));
    EXPECT_EQ(a, b);
    FixedString<4> c;
    c.Assign("ab");
    EXPECT_FALSE(a == c);
    // Self-assignment leaves the bytes unchanged.
    b = b;
    EXPECT_EQ(a, b);
    // ... and the end of the text for conversions.
    EXPECT_EQ(text(a, 0), "ab ");
}

TEST(FixedStringTest, ToCStringFlags) {
    struct Case {
        const char* field;
        int flags;
        const char* out;
    } cases[] = {
        {"  my proc", kFixedTrim | kFixedUpper, "MY PROC"},
        {"  a   b", kFixedCollapse, "a b"},
        {"  a   b", kFixedNoSpace, "ab"},
        {"  a   b", 0, "  a   b        "},
        {"  a   b", kFixedTrimRight, "  a   b"},
        {"  a   b", kFixedTrim, "a   b"},
        {"MiXeD", kFixedLower, "mixed          "},
        {"MiXeD", kFixedTrim | kFixedUpper | kFixedLower, "mixed"},  // lower comes last
        {"", kFixedTrim, ""},
    };
    // Lower-casing is applied last, so upper and lower together give lower case. Without trimming,
    // the blank padding up to 15 characters stays in the result.
    for (const Case& c : cases) {
        FixedString<15> f;
        f.Assign(c.field);
        EXPECT_EQ(text(f, c.flags), c.out) << c.field << " flags " << c.flags;
    }
    FixedString<15> f;
    f.Assign("  my proc");
    // ApplyFlags rewrites the field itself and pads the result back to N characters.
    f.ApplyFlags(kFixedTrim | kFixedUpper);
    EXPECT_EQ(raw(f), "MY PROC        ");
}

TEST(FixedStringTest, Searches) {
    FixedString<512> full;
    std::string all(512, 'a');
    full.Assign(all.c_str());
    EXPECT_EQ(full.FindText(all.c_str()), 0);
    std::string longer(513, 'a');
    // A needle longer than the field is never found, even when its first 512 characters match.
    EXPECT_EQ(full.FindText(longer.c_str()), -1);
    std::string tail = std::string(511, 'a') + "b";
    EXPECT_EQ(full.FindText(tail.c_str()), -1);

    FixedString<8> f;
    f.Assign("ab,cd,");
    EXPECT_EQ(f.FindChar(','), 2);
    // Padding blanks belong to the field, so ' ' is found at index 6.
    EXPECT_EQ(f.FindChar(' '), 6);
    EXPECT_EQ(f.FindChar('x'), -1);
    EXPECT_EQ(f.FindText("cd"), 3);
    EXPECT_EQ(f.FindText("d, "), 4);
    // An empty needle matches at 0, while a null needle gives -1.
    EXPECT_EQ(f.FindText(""), 0);
    EXPECT_EQ(f.FindText("  x"), -1);
    EXPECT_EQ(f.FindText(nullptr), -1);
}

TEST(FixedStringTest, Substring) {
    FixedString<512> f;
    std::string all = "<" + std::string(510, 'm') + ">";
    f.Assign(all.c_str());
    // Substring returns a field of the same size, padded with blanks. A start outside the field or
    // a length of 0 gives all blanks, and a length past the end is cut there.
    EXPECT_EQ(raw(f.Substring(1, 510)), std::string(510, 'm') + "  ");

    FixedString<6> g;
    g.Assign("abcdef");
    struct Case {
        int start;
        int length;
        const char* out;
    } cases[] = {
        {0, 6, "abcdef"}, {0, 99, "abcdef"}, {2, 2, "cd    "}, {4, 10, "ef    "},
        {6, 1, "      "}, {-1, 3, "      "}, {1, 0, "      "},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(raw(g.Substring(c.start, c.length)), c.out) << c.start << "," << c.length;
    }
}

TEST(FixedStringTest, AtOutsideTheFieldReportsAndStaysInside) {
    FixedString<3> f;
    f.Assign("xyz");
    EXPECT_EQ(f.At(0), 'x');
    EXPECT_EQ(f.At(2), 'z');
    testing::internal::CaptureStderr();
    // An index outside 0..N-1 prints a message to stderr and returns NUL instead of reading
    // outside the field.
    EXPECT_EQ(f.At(3), '\0');
    EXPECT_EQ(f.At(-1), '\0');
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Index out of bounds: 3\nIndex out of bounds: -1\n");
}

}  // namespace
