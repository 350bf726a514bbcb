// Documents of parameter files: RTF read back by a real RTF reader (unrtf),
// balanced groups, escaping, the markup of process descriptions, and the
// help-id map compiled as a C header.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>

#include "param_writers.h"
#include "qev_settings.h"
#include "tests/support/temp_installation.h"
#include "tests/support/test_support.h"

namespace {

using corvane_test::read_file;

// Whether the braces of an RTF text balance (escaped ones not counted).
bool balanced(const std::string& rtf) {
    // Counts group depth over the whole text. A closing brace that would take the depth below zero
    // fails at once, so "}{" is rejected even though its counts match.
    int depth = 0;
    for (size_t i = 0; i < rtf.size(); ++i) {
        if (rtf[i] == '\\') {
            ++i;
            continue;
        }
        if (rtf[i] == '{') ++depth;
        if (rtf[i] == '}' && --depth < 0) return false;
    }
    return depth == 0;
}

// RTF output must stay 7-bit, so any byte from 0x80 up means a character was written without an
// escape.
bool ascii_only(const std::string& text) {
    for (unsigned char c : text)
        if (c >= 0x80) return false;
    return true;
}

// unrtf's HTML rendering of an RTF text; empty when unrtf is missing.
std::string unrtf_html(const corvane_test::TempDir& dir, const std::string& rtf) {
    // The RTF goes to a file in the temporary directory, and unrtf's HTML is captured in a second
    // file there.
    const std::string in = dir.write("doc.rtf", rtf), out = dir.path("doc.html");
    // The child sends its stdout to the HTML file and silences stderr. It returns 126 when a
    // redirect fails and 127 only when execlp itself returns, that is when unrtf could not be
    // started.
    corvane_test::Child child([&] {
        if (!std::freopen(out.c_str(), "w", stdout)) return 126;
        if (!std::freopen("/dev/null", "w", stderr)) return 126;
        execlp("unrtf", "unrtf", "--html", in.c_str(), static_cast<char*>(nullptr));
        return 127;
    });
    // Any nonzero result of wait_exit, including the 126 and 127 above, yields an empty string,
    // which the caller asserts against.
    return child.wait_exit(60000) == 0 ? read_file(out) : "";
}

// Asks the shell's command -v whether the program is on PATH; system returns 0 only when that
// lookup succeeds.
bool have(const char* program) {
    return std::system((std::string("command -v ") + program + " >/dev/null 2>&1").c_str()) == 0;
}

// Builds a quantity parameter of facility HOST, the facility the online-help test passes to
// write_online_doc and the one that ends every IDH_ name there. The units carry braces, so they go
// through escaping as well.
ParamDef parameter(const std::string& name, const std::string& description, int stats) {
    ParamDef p;
    p.name = name;
    p.type = kParQuantity;
    p.description = description;
    p.stat_mask = stats;
    p.facility = "HOST";
    p.units = "ms {x}";
    return p;
}

TEST(ParamDocTest, ParameterDocumentReadsBackWithEveryCharacter) {
    if (!have("unrtf")) GTEST_SKIP() << "unrtf is not installed (scripts/install-deps.sh installs it)";
    corvane_test::TempDir dir;
    // Braces, a backslash before a letter, quotes, Latin-1 letters, a break.
    const std::vector<ParamDef> params = {
        parameter("CPU_LOAD",
                  "\"Load {of} C:\\data, \\\"busy\\\" and 'idle'; caf\xc3\xa9 Stra\xc3\x9f"
                  "e\\nNext.\"",
                  1 | 4)};
    std::ostringstream rtf;
    // The written RTF is checked twice: for structure and 7-bit bytes here, then by reading it
    // back through unrtf.
    write_param_doc(rtf, params);
    EXPECT_TRUE(balanced(rtf.str()));
    EXPECT_TRUE(ascii_only(rtf.str()));
    const std::string html = unrtf_html(dir, rtf.str());
    ASSERT_FALSE(html.empty());
    // The escaped double quotes come back as typographic quotes in unrtf's HTML and the two UTF-8
    // letters as HTML entities. The literal backslash-n splits the text, so Next. is found on its
    // own.
    const char* const kParts[] = {
        "Load {of} C:\\data, &ldquo;busy&rdquo; and &lsquo;idle&lsquo;; caf&eacute; Stra&szlig;e",
        "Next.",
        "CPU_LOAD_AVE",
        "Measures the average value of CPU_LOAD.",
        "Measures the minimum value of CPU_LOAD.",
    };
    // On failure the whole HTML is printed after the missing part, to show what unrtf made of the
    // document.
    for (const char* part : kParts) EXPECT_NE(html.find(part), std::string::npos) << part << "\n" << html;
    // With stat_mask 1 | 4 the average entry is written before the minimum one.
    EXPECT_LT(html.find("CPU_LOAD_AVE"), html.find("CPU_LOAD_MIN"));
}

TEST(ParamDocTest, TextBeyondLatinOneBecomesUnicodeEscapes) {
    std::ostringstream out;
    rtf_write_text(out, "50 \xe2\x82\xac \xe6\x97\xa5 \xff end\\");
    EXPECT_EQ(out.str(), "50 \\u8364? \\u26085? \\'ff end\\\\");
}

TEST(ParamDocTest, ProcessDescriptionMarkup) {
    // Each case lists RTF fragments that must appear in order, fragments that must not appear
    // anywhere, and the error count that write_proc_doc reports.
    const struct {
        std::string text;
        std::vector<std::string> parts;   // in the RTF, in this order
        std::vector<std::string> absent;  // not in the RTF
        int errors;
    } cases[] = {
        {"Intro<P>Body</P>Tail", {"{Body\n"}, {"Intro", "Tail"}, 0},
        {"<H1>Title {x}</H1><P>One</P><P>Two</P><H2>Sub</H2><P>Three \\t tab</P>",
         {"Title \\{x\\}", "{One\n", "{Two\n", "1.1\\tab}", "Sub \\par }", "Three \\tab  tab"},
         {},
         0},
        {"<OL><LI>a<LI>b<OL><LI>c</OL><LI>d</OL>", {"    1. a\\\n", "    2. b\\\n", "1. c", "3. d"}, {}, 0},
        {"<P ALIGN=LEFT>x</P>", {}, {}, 0},
        {"</OL>", {}, {}, 1},
        {"<OL><OL><OL><OL><OL><OL><LI>deep<LI>x</OL></OL></OL></OL></OL></OL>", {"1. deep"}, {}, 2},
    };
    // Text outside <P> is dropped, and an H2 under an H1 is numbered 1.1. A literal backslash-t
    // becomes \tab. A nested OL restarts at 1 while the outer list goes on to 3, and a lone </OL>
    // counts one error.
    for (const auto& c : cases) {
        ProcDescription proc;
        ParamDiagnostics d;
        // Quiet is set only around set and write_proc_doc, so the diagnostics of the broken cases
        // stay out of the test output and later code sees the flag cleared.
        qev_settings().quiet = true;
        proc.set(c.text, 7, false, d);
        std::ostringstream out;
        int errors = 0;
        write_proc_doc(out, proc, errors);
        qev_settings().quiet = false;
        const std::string rtf = out.str();
        EXPECT_TRUE(balanced(rtf)) << c.text << "\n" << rtf;
        EXPECT_EQ(errors, c.errors) << c.text;
        // Each part is searched from where the previous one was found, not after it, so two parts
        // may match at the same position.
        size_t at = 0;
        for (const std::string& part : c.parts) {
            const size_t found = rtf.find(part, at);
            // The failure message shows at most the last 2000 characters of the RTF.
            EXPECT_NE(found, std::string::npos) << c.text << ": " << part << "\n"
                                                << rtf.substr(rtf.size() > 2000 ? rtf.size() - 2000 : 0);
            if (found != std::string::npos) at = found;
        }
        for (const std::string& part : c.absent) EXPECT_EQ(rtf.find(part), std::string::npos) << c.text << ": " << part;
    }
}

TEST(ParamDocTest, OnlineHelpDocumentAndMap) {
    std::vector<ParamDef> params = {parameter("CPU_LOAD", "\"Load\\nnow\"", 4 | 1), parameter("DISK", "\"d\"", 0),
                                    parameter("QEV_PRC_STS", "\"s\"", 16)};
    // Help ids are set by hand, and the map derives the ids of statistic entries from them; for
    // example, CPU_LOAD at 300 gives MIN 301 and AVE 303.
    params[0].help_id = 300;
    params[1].help_id = 305;
    params[2].help_id = 310;
    // A warning range of 10 to 20 on DISK, which comes back below as the Output Range line.
    params[1].ranges[kRangeA2] = ParamRange{true, true, true, 10, 20, kStateWarn, kTrigInstant, 0, 0};
    std::ostringstream doc;
    write_online_doc(doc, params, "HOST");
    const std::string rtf = doc.str();
    EXPECT_TRUE(balanced(rtf)) << rtf;
    EXPECT_LT(rtf.find("IDH_CPU_LOAD_HOST"), rtf.find("IDH_CPU_LOAD_AVE_HOST"));
    EXPECT_LT(rtf.find("IDH_CPU_LOAD_AVE_HOST"), rtf.find("IDH_CPU_LOAD_MIN_HOST"));
    EXPECT_NE(rtf.find("{\\b Output Range:}{\\tab \\tab Warning: 10 to 20\n"), std::string::npos);
    // The literal backslash-n of the description becomes a line end followed by \par.
    EXPECT_NE(rtf.find("Load\n\\par now"), std::string::npos);
    EXPECT_NE(rtf.find("{\\uldb HOST Parameters}{\\v\\uldb cnt_HOST}"), std::string::npos);

    std::ostringstream map;
    std::vector<std::string> warnings;
    // Warnings go to the callback, and the return value counts help-id collisions.
    const int collisions = write_help_map(map, params, HelpMapOptions{"h.hh", "T", "V", "D"},
                                          [&](const std::string& w) { warnings.push_back(w); });
    const std::string hh = map.str();
    // QEV_PRC_STS is defined as 10 though its help id is 310, while its INT entry takes 315.
    for (const char* line : {"#define IDH_CPU_LOAD_HOST 300\n", "#define IDH_CPU_LOAD_MIN_HOST 301\n",
                             "#define IDH_CPU_LOAD_AVE_HOST 303\n", "#define IDH_QEV_PRC_STS_HOST 10\n",
                             "#define IDH_QEV_PRC_STS_INT_HOST 315\n"})
        EXPECT_NE(hh.find(line), std::string::npos) << line;
    // DISK has no statistics; an INT of CPU_LOAD would have taken 305.
    EXPECT_EQ(collisions, 0);
    // Setting bit 16 on CPU_LOAD adds its INT entry at 300 + 5 = 305, which is DISK's id, so one
    // collision and one warning result. The warnings vector was still empty after the first map.
    params[0].stat_mask |= 16;
    std::ostringstream again;
    EXPECT_EQ(write_help_map(again, params, HelpMapOptions{"h.hh", "T", "V", "D"},
                             [&](const std::string& w) { warnings.push_back(w); }),
              1);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0], "Help id 305 of IDH_DISK_HOST is also the help id of IDH_CPU_LOAD_INT_HOST!");

    // The map compiles as a C header.
    corvane_test::TempDir dir;
    dir.write("h.hh", hh);
    // use.c names three of the defines, so a missing or malformed one fails the build.
    dir.write("use.c",
              "#include \"h.hh\"\nint ids[] = {IDH_CPU_LOAD_HOST, IDH_CPU_LOAD_AVE_HOST, IDH_QEV_PRC_STS_HOST};\n");
    corvane_test::Child gcc([&] {
        // -fsyntax-only checks the header without producing output, and -Werror turns any warning
        // into a nonzero exit.
        execlp(QEV_TEST_CC, QEV_TEST_CC, "-Wall", "-Werror", "-fsyntax-only", dir.path("use.c").c_str(),
               static_cast<char*>(nullptr));
        return 127;
    });
    EXPECT_EQ(gcc.wait_exit(60000), 0);
}

}  // namespace
