/*
 * Tests C string helpers and a bounded printf. In-place trimming, space removal and case changes
 * return the new length, while the copying case and trim functions return std::string. Caseless
 * compares, prefix and truth tests, and a wildcard matcher over length-bounded fields are covered
 * too. The bounded formatter estimates the output size before expanding and writes the format plus
 * kBoundedFormatMarker when it refuses. The fmt helper fills one byte past the given size with
 * '#', so any write beyond the buffer, or no write at all, shows up.
 */
#include "drumvelle_common/str_util.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

TEST(StrUtilTest, InPlaceEdits) {
    // Each function edits the buffer in place and returns the resulting length. The in-place trim
    // treats \v and \f as blanks but keeps \x01, \x1f, \x7f and \xa0.
    struct Case {
        const char* name;
        int (*fn)(char*);
        const char* in;
        const char* out;
    } cases[] = {
        {"trim", str_trim, " \t a b \r\n", "a b"},
        {"trim blanks only", str_trim, "   ", ""},
        {"trim nothing", str_trim, "ab", "ab"},
        {"trim every blank", str_trim, "\v\f\t a\x01" "b \r\n", "a\x01" "b"},
        {"trim keeps other bytes", str_trim, "\x1f\xa0" "a\xa0\x7f", "\x1f\xa0" "a\xa0\x7f"},
        {"trim right", str_trim_right, "  a \t\n", "  a"},
        {"remove space", str_remove_space, " a\tb \nc ", "abc"},
        {"collapse", str_collapse_space, " a\t b  ", "a b"},
        {"collapse blanks only", str_collapse_space, "    ", ""},
        {"collapse inner runs", str_collapse_space, "x \t\n y  z", "x y z"},
        {"upper", str_to_upper, "abz-AZ1", "ABZ-AZ1"},
        {"lower", str_to_lower, "ABZ-az1", "abz-az1"},
    };
    for (const Case& c : cases) {
        std::vector<char> buf(c.in, c.in + std::strlen(c.in) + 1);
        int n = c.fn(buf.data());
        EXPECT_STREQ(buf.data(), c.out) << c.name;
        EXPECT_EQ(n, static_cast<int>(std::strlen(c.out))) << c.name;
    }
    // A null input returns 0.
    EXPECT_EQ(str_trim(nullptr), 0);
    EXPECT_EQ(str_collapse_space(nullptr), 0);
}

TEST(StrUtilTest, HighBytesOutsideTheRangesAreKept) {
    // 0xFE and 0xFF stay as they are for upper; 0xDE and 0xDF for lower.
    char up[] = "\xfe\xff";
    str_to_upper(up);
    EXPECT_STREQ(up, "\xfe\xff");
    char low[] = "\xde\xdf";
    str_to_lower(low);
    EXPECT_STREQ(low, "\xde\xdf");
}

TEST(StrUtilTest, CopiesInOtherCaseTrimmedAndSuffixIgnoringCase) {
    // Only a-z and A-Z change: the copies leave high bytes alone, unlike str_to_upper.
    EXPECT_EQ(str_upper("abz-AZ1 \xe4"), "ABZ-AZ1 \xe4");
    EXPECT_EQ(str_upper(""), "");
    EXPECT_EQ(str_lower("ABZ-az1 \xc4"), "abz-az1 \xc4");
    // \v is trimmed here, while \f is kept, as the next check shows.
    EXPECT_EQ(str_trimmed(" \t\r\v\n a b \n"), "a b");
    EXPECT_EQ(str_trimmed("\fa\f"), "\fa\f");  // form feed is not white space here
    EXPECT_EQ(str_trimmed(" \t "), "");
    EXPECT_TRUE(str_ends_with_nocase("Db.MmF", ".mmf"));
    // The empty suffix always matches, and a suffix longer than the text never does.
    EXPECT_TRUE(str_ends_with_nocase("x", ""));
    EXPECT_FALSE(str_ends_with_nocase("mmf", ".mmf"));
    EXPECT_FALSE(str_ends_with_nocase("db.mmfx", ".mmf"));
}

TEST(StrUtilTest, IsSpace) {
    // These five characters count as space. \f, the NUL byte and 0xA0 do not.
    for (char c : {' ', '\t', '\r', '\v', '\n'}) EXPECT_EQ(str_is_space(c), 1) << c;
    for (int c : {int{'\f'}, int{'a'}, 0, 0xA0}) EXPECT_EQ(str_is_space(c), 0) << c;
}

TEST(StrUtilTest, Comparisons) {
    // n bounds the characters compared, and a text shorter than n must end at the same place. With
    // n 0 nothing is compared, so even a null side matches.
    struct Case {
        const char* a;
        const char* b;
        int n;
        int expected;
    } ncases[] = {
        {"abc", "ABD", 2, 1},   {"ab", "abc", 3, 0},     {"ab", "AB", 5, 1}, {nullptr, nullptr, -1, 1},
        {"a", nullptr, 0, 1},   {"a", nullptr, 1, 0},    {"a", "a", -1, 0},  {"abcd", "ABCE", 3, 1},
        {"abcd", "ABCE", 4, 0}, {"abcdef", "abc", 3, 1}, {"ab", "ax", 5, 0},
    };
    for (const Case& c : ncases) {
        EXPECT_EQ(strn_equal_nocase(c.a, c.b, c.n), c.expected)
            << (c.a ? c.a : "null") << "," << (c.b ? c.b : "null") << "," << c.n;
    }
    // Two nulls are equal, and one null against a text is not.
    EXPECT_EQ(str_equal_nocase(nullptr, nullptr), 1);
    EXPECT_EQ(str_equal_nocase("a", nullptr), 0);
    EXPECT_EQ(str_equal_nocase("Qev", "QEV"), 1);
    EXPECT_EQ(str_equal_nocase("QEV", "QEVX"), 0);
    EXPECT_EQ(str_equal_nocase("", ""), 1);

    // The prefix comes first. A null or empty prefix matches any text, and a null text matches
    // nothing.
    EXPECT_EQ(str_prefix_nocase("QEV", "qev_logger"), 1);
    EXPECT_EQ(str_prefix_nocase("QEV", "QE"), 0);
    EXPECT_EQ(str_prefix_nocase(nullptr, "x"), 1);
    EXPECT_EQ(str_prefix_nocase("", "x"), 1);
    EXPECT_EQ(str_prefix_nocase("x", nullptr), 0);
    EXPECT_EQ(str_prefix_nocase("QEV", "qev"), 1);
}

TEST(StrUtilTest, TruthTests) {
    // Whole words only, without regard to case, so a trailing space, "tru" and "11" all fail.
    for (const char* t : {"TRUE", "true", "T", "yes", "Y", "ja", "J", "1", "on", "On"}) {
        EXPECT_EQ(str_is_true(t), 1) << t;
    }
    for (const char* f : {"yes ", "0", "", "off", "tru", "no", "11"}) {
        EXPECT_EQ(str_is_true(f), 0) << f;
    }
    EXPECT_EQ(str_is_true(nullptr), 0);
    // Only the first character decides: T, Y, J or 1 in either case.
    for (const char* t : {"Tx", "t", "yak", "Y", "jo", "J", "1234"}) {
        EXPECT_EQ(str_is_true_letter(t), 1) << t;
    }
    for (const char* f : {"", "x", "0", "N", " y"}) EXPECT_EQ(str_is_true_letter(f), 0) << f;
    EXPECT_EQ(str_is_true_letter(nullptr), 0);
}

// Passes explicit lengths so embedded NUL bytes reach the matcher.
int match(const std::string& name, const std::string& pattern) {
    return str_match_wildcard(name.data(), static_cast<int>(name.size()), pattern.data(),
                              static_cast<int>(pattern.size()));
}

TEST(StrUtilTest, WildcardMatch) {
    // '*' matches any run, including an empty one, and '%' matches exactly one character. Trailing
    // blanks on either side are ignored, and a NUL ends the name within its length. Letters match
    // by case. The last case holds many stars and cannot match.
    struct Case {
        std::string name;
        std::string pattern;
        int expected;
    } cases[] = {
        {"QEV_LOGGER", "QEV_*", 1},
        {"", "*", 1},
        {"ANY", "*", 1},
        {"ABC", "A%C", 1},
        {"AC", "A%C", 0},
        {"AB", "*B", 1},
        {"ABC", "A*C", 1},
        {"AC", "A*C", 1},
        {"AXBXBC", "A*BC", 1},
        {"AXBXBD", "A*BC", 0},
        {"ABC", "ABC            ", 1},
        {"ABC      ", "ABC", 1},
        {std::string("AB\0C", 4), "AB", 1},
        {std::string("AB\0C", 4), "ABC", 0},
        {"", "", 1},
        {"A", "", 0},
        {"", "%", 0},
        {"", "**", 1},
        {"abc", "ABC", 0},
        {"AB", "A**B", 1},
        {"A*B", "A*B", 1},
        {"X.INI", "*.INI", 1},
        {"X.INIT", "*.INI", 0},
        {"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAB", "*A*A*A*A*A*A*A*A*C", 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(match(c.name, c.pattern), c.expected) << "'" << c.name << "' ~ '" << c.pattern << "'";
    }
    // Lengths bound both sides: a field longer than the given length is cut.
    EXPECT_EQ(str_match_wildcard("ABCDEF", 3, "ABC", 3), 1);
    // A null name still matches a lone '*'.
    EXPECT_EQ(str_match_wildcard(nullptr, 5, "*", 1), 1);
    // Here a negative length counts as an empty name, which the empty pattern matches.
    EXPECT_EQ(str_match_wildcard("A", -1, "", 0), 1);
}

std::string fmt(size_t size, const char* format, ...) {
    std::vector<char> buf(size + 1, '#');
    va_list args;
    va_start(args, format);
    int32_t n = bounded_vsprintf(buf.data(), size, format, args);
    va_end(args);
    // The byte at index size must still be '#'.
    EXPECT_EQ(buf[size], '#') << "wrote beyond the buffer";
    // A '#' in the first byte means nothing was written, not even a terminator, so the return
    // value is reported instead.
    if (size == 0 || buf[0] == '#') return "<nothing:" + std::to_string(n) + ">";
    std::string text(buf.data());
    EXPECT_EQ(n, static_cast<int32_t>(text.size()));
    // The text must leave room for the terminator.
    EXPECT_LT(text.size(), size);
    return text;
}

TEST(BoundedFormatTest, ExpandsWhatFits) {
    EXPECT_EQ(fmt(2048, "%s=%d (%5.2f) %c %x %%", "key", -3, 2.5, 'q', 255u), "key=-3 ( 2.50) q ff %");
    EXPECT_EQ(fmt(2048, "%ld %lld %zu %hhd", 1L << 40, -5LL, sizeof(int), 65), "1099511627776 -5 4 65");
    EXPECT_EQ(fmt(2048, "%Lf", 1.5L), "1.500000");
    // A null text prints as "(null)".
    EXPECT_EQ(fmt(2048, "%s", static_cast<const char*>(nullptr)), "(null)");
    EXPECT_EQ(fmt(2048, "%*d|%-*s|", 4, 7, 3, "a"), "   7|a  |");
    EXPECT_EQ(fmt(2048, "%.*s", 2, "abcdef"), "ab");
    // "%!" is copied through as it stands.
    EXPECT_EQ(fmt(2048, "50%! done"), "50%! done");
    EXPECT_EQ(fmt(64, "%s", "short"), "short");
}

TEST(BoundedFormatTest, ArgumentsAreTakenByTheirRealSize) {
    // A 64-bit integer before a text: the estimate must step over 8 bytes, or
    // it would read half the number as the text's address.
    EXPECT_EQ(fmt(2048, "%lld %s %llx %s", 0x7fffffffffffLL, "one", 0x123456789aLL, "two"),
              "140737488355327 one 123456789a two");
    // A long double argument is stepped over by its own size too.
    EXPECT_EQ(fmt(2048, "%Lg %s", 2.0L, "ld"), "2 ld");
    // A precision bounds the text that is read: the field has no terminator.
    char field[4] = {'A', 'B', 'C', 'D'};
    EXPECT_EQ(fmt(2048, "[%.4s]", field), "[ABCD]");
}

TEST(BoundedFormatTest, TooLongFormatIsNotExpanded) {
    // A 3000-character format is cut to 1989 characters and followed by the 54-character marker,
    // 2043 in all, which is under 2048.
    std::string format(3000, 'x');
    std::string out = fmt(2048, format.c_str());
    ASSERT_EQ(out.size(), 1989u + 54u);
    EXPECT_EQ(out.substr(0, 1989), std::string(1989, 'x'));
    EXPECT_EQ(out.substr(1989), kBoundedFormatMarker);
    EXPECT_EQ(std::strlen(kBoundedFormatMarker), 54u);

    // A long argument gives the marker after the unexpanded format.
    std::string big(3000, 'y');
    // A long argument makes the estimate too large, so the unexpanded format is written with the
    // marker.
    EXPECT_EQ(fmt(2048, "v=%s", big.c_str()), std::string("v=%s") + kBoundedFormatMarker);

    // Below 59 bytes nothing is written and 0 is returned. At 59 the short format expands.
    EXPECT_EQ(fmt(50, "abc"), "<nothing:0>");
    EXPECT_EQ(fmt(58, "abc"), "<nothing:0>");
    EXPECT_EQ(fmt(59, "abc"), "abc");
}

TEST(BoundedFormatTest, UnderestimatedOutputIsCut) {
    // "%s" ignores its width in the estimate; the text is cut, never overflows.
    std::string out = fmt(64, "%100s", "a");
    EXPECT_EQ(out.size(), 63u);
}

TEST(BoundedFormatTest, DangerousFormatsAreNotExpanded) {
    int count = 12345;
    // %n is refused, and the target int keeps its value.
    EXPECT_EQ(fmt(128, "abc%n", &count), std::string("abc%n") + kBoundedFormatMarker);
    EXPECT_EQ(count, 12345);
    // Positional arguments, a lone trailing '%' and an unknown conversion after '*' are all
    // refused the same way.
    EXPECT_EQ(fmt(128, "%1$s", "x"), std::string("%1$s") + kBoundedFormatMarker);
    EXPECT_EQ(fmt(128, "%.*1$d", 3), std::string("%.*1$d") + kBoundedFormatMarker);
    EXPECT_EQ(fmt(128, "end %"), std::string("end %") + kBoundedFormatMarker);
    EXPECT_EQ(fmt(128, "%*y", 3), std::string("%*y") + kBoundedFormatMarker);
    // The marker form is cut to fit the buffer too.
    std::string long_format(200, 'z');
    long_format += "%n";
    std::string out = fmt(100, long_format.c_str(), &count);
    // 41 'z' plus the 54-character marker make 95 characters, which fit the 100-byte buffer.
    EXPECT_EQ(out, std::string(41, 'z') + kBoundedFormatMarker);
}

TEST(BoundedFormatTest, NullArguments) {
    char buf[64];
    // A null buffer returns 0, and a null format writes the empty text.
    EXPECT_EQ(bounded_sprintf(nullptr, 100, "x"), 0);
    EXPECT_EQ(bounded_sprintf(buf, sizeof buf, nullptr), 0);
    EXPECT_STREQ(buf, "");
}

}  // namespace

TEST(StrFormat, ExpandsAndCutsToTheBufferItStandsFor) {
    // The first argument is the size of a buffer, so the result holds at most limit - 1
    // characters.
    EXPECT_EQ(str_format(64, "slot %d of %s", 7, "DB"), "slot 7 of DB");
    EXPECT_EQ(str_format(6, "%s", "abcdefgh"), "abcde");  // limit - 1 characters kept
    EXPECT_EQ(str_format(6, "%s", "abcde"), "abcde");
    // A limit of 1 or 0 leaves no room for any character.
    EXPECT_EQ(str_format(1, "%s", "abc"), "");
    EXPECT_EQ(str_format(0, "%s", "abc"), "");
    const std::string long_text(3000, 'x');
    // The 3002-character expansion is cut to 1023 characters.
    EXPECT_EQ(str_format(1024, "<%s>", long_text.c_str()).size(), 1023u);
}
