// RTF document of the messages of one message file.
#include <algorithm>
#include <vector>

#include "msg_writers.h"
#include "rtf_text.h"
#include "report.h"

namespace {

// A stored message text as it was written: the reader stored a backslash as
// two, a double quote as backslash + quote and the end of each line of a
// multi-line text as backslash + "n"; a line end comes back as '\n'.
std::string written_text(const std::string& stored) {
    const std::string text = strip_enclosing_quotes(stored);
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        const char next = i + 1 < text.size() ? text[i + 1] : '\0';
        // The three escapes are undone in one pass over the text that strip_enclosing_quotes
        // returns. Any other backslash pair, such as \t, stays as two characters, and a trailing
        // lone backslash is copied as it is.
        if (text[i] == '\\' && (next == 'n' || next == '\\' || next == '"')) {
            out += next == 'n' ? '\n' : next;
            // Skipping the escaped character makes a doubled backslash followed by n come out as a
            // backslash and an n, not as a line end.
            ++i;
        } else {
            out += text[i];
        }
    }
    return out;
}

// A stored message text converted for RTF: the text as written (as the MDF
// file gives it back), quotes as typographic quotes, line ends as blanks.
std::string rtf_text(const std::string& stored) {
    const std::string text = written_text(stored);
    std::string out;
    // Double quotes alternate over the whole text: the first opens and the second closes. An odd
    // last one stays an opening quote, and every apostrophe becomes a left single quote.
    bool left_quote = true;
    for (size_t i = 0; i < text.size();) {
        const char c = text[i];
        // A line end becomes a blank, so a multi-line text stays one paragraph of its table cell.
        if (c == '\n') {
            out += ' ';
        } else if (c == '\t') {
            // Each control word ends in a space, its delimiter, so a letter right after it is not
            // read as part of the word.
            out += "\\tab ";
        } else if (c == '\'') {
            out += "\\lquote ";
        } else if (c == '"') {
            out += left_quote ? "\\ldblquote " : "\\rdblquote ";
            left_quote = !left_quote;
        } else if (c == '{' || c == '}' || c == '\\') {
            out += '\\';
            out += c;
        } else {
            out += rtf_char(text, i);
            // rtf_char has already moved i past the character, so the shared ++i below is skipped.
            continue;
        }
        ++i;
    }
    return out;
}

// number is the N of \fN by which the document picks a font: 16 in kNormalPar, 17 in the headings,
// 90 in the title heading and 6 in the examples style. A null panose leaves out the panose group.
struct FontEntry {
    int number;
    const char* family;
    int charset;
    int pitch;
    const char* panose;
    const char* name;
};

// The numbers are not consecutive, but they must stay as they are, since the styles and
// write_rtf_header name fonts by them.
constexpr FontEntry kFonts[] = {
    {0, "roman", 0, 2, "02020603050405020304", "Times New Roman"},
    {4, "roman", 0, 2, "02020603050405020304", "TIMES"},
    {5, "swiss", 0, 2, "020b0604020202020204", "HELVETICA"},
    {6, "modern", 0, 1, "00000000000000000000", "Courier"},
    {8, "roman", 0, 2, "00000000000000000000", "Tms Rmn"},
    {12, "roman", 0, 2, "00000000000000000000", "New York"},
    {16, "roman", 0, 2, "00000000000000000000", "Sabon"},
    {17, "swiss", 0, 2, "00000000000000000000", "Franklin Gothic Book"},
    {18, "nil", 77, 2, "00000000000000000000", "B Franklin Gothic Demi"},
    {90, "swiss", 0, 2, nullptr, "Franklin Gothic Medium"},  // second-level headings
    {91, "roman", 238, 2, nullptr, "Times New Roman CE"},
    {92, "roman", 204, 2, nullptr, "Times New Roman Cyr"},
    {94, "roman", 161, 2, nullptr, "Times New Roman Greek"},
    {95, "roman", 162, 2, nullptr, "Times New Roman Tur"},
    {96, "roman", 186, 2, nullptr, "Times New Roman Baltic"},
    {115, "roman", 238, 2, nullptr, "TIMES CE"},
    {116, "roman", 204, 2, nullptr, "TIMES Cyr"},
    {118, "roman", 161, 2, nullptr, "TIMES Greek"},
    {119, "roman", 162, 2, nullptr, "TIMES Tur"},
    {120, "roman", 186, 2, nullptr, "TIMES Baltic"},
    {121, "swiss", 238, 2, nullptr, "HELVETICA CE"},
    {122, "swiss", 204, 2, nullptr, "HELVETICA Cyr"},
    {124, "swiss", 161, 2, nullptr, "HELVETICA Greek"},
    {125, "swiss", 162, 2, nullptr, "HELVETICA Tur"},
    {126, "swiss", 186, 2, nullptr, "HELVETICA Baltic"},
};

// RGB triples of the colour table. write_colours puts an empty default entry first, so the first
// triple is colour 1.
constexpr int kColours[][3] = {{0, 0, 0},     {0, 0, 255},   {0, 255, 255},   {0, 255, 0},
                               {255, 0, 255}, {255, 0, 0},   {255, 255, 0},   {255, 255, 255},
                               {0, 0, 128},   {0, 128, 128}, {0, 128, 0},     {128, 0, 128},
                               {128, 0, 0},   {128, 128, 0}, {128, 128, 128}, {192, 192, 192}};

// These are the properties of the Normal style. They are written again for the paragraph after the
// title heading, so that the paragraph matches Normal.
constexpr const char* kNormalPar =
    "\\sb80\\sa80\\sl240\\slmult0\\keep\\widctlpar\\adjustright \\f16\\fs20\\lang1053\\cgrid ";

void write_fonts(std::ostream& os) {
    os << "{\\fonttbl";
    for (const FontEntry& f : kFonts) {
        // The first entry gives {\f0\froman\fcharset0\fprq2{\*\panose 02020603050405020304}Times
        // New Roman;}. Without a panose, a blank separates the name.
        os << "{\\f" << f.number << "\\f" << f.family << "\\fcharset" << f.charset << "\\fprq" << f.pitch;
        if (f.panose)
            os << "{\\*\\panose " << f.panose << "}" << f.name;
        else
            os << " " << f.name;
        os << ";}\n";
    }
    os << "}";
}

void write_colours(std::ostream& os) {
    os << "{\\colortbl;";
    for (const auto& c : kColours) os << "\\red" << c[0] << "\\green" << c[1] << "\\blue" << c[2] << ";";
    os << "}\n";
}

// A paragraph style of the style sheet, based on Normal.
void para_style(std::ostream& os, int number, const std::string& props, const std::string& name, int next = 0) {
    // With next left at 0, the following paragraph returns to Normal. Footer, header and the other
    // styles that pass their own number continue in themselves.
    os << "{\\s" << number << props << " \\sbasedon0 \\snext" << next << " " << name << ";}\n";
}

void char_style(std::ostream& os, int number, const std::string& props, const std::string& name) {
    os << "{\\*\\cs" << number << " \\additive " << props << " " << name << ";}\n";
}

void write_styles(std::ostream& os) {
    os << "{\\stylesheet{" << kNormalPar << "\\snext0 Normal;}\n";
    // Font sizes of heading 1 to 9 in half-points, so 36 is 18 points. The entry of level 2 is
    // never read, since that level is written whole below.
    static const int kHeadingSize[] = {36, 32, 28, 24, 22, 20, 20, 20, 20};
    for (int level = 1; level <= 9; ++level) {
        // Heading 2 has the loop's properties for level 2, except that no \li is given.
        if (level == 2) {
            os << "{\\s2\\fi-1008\\sb320\\sa80\\sl380\\slmult0\\keep\\keepn\\widctlpar\\ls1\\ilvl1"
                  "\\outlinelevel1\\adjustright \\b\\f17\\fs32\\lang1053\\cgrid \\sbasedon1 "
                  "\\snext0 heading 2;}\n";
            continue;
        }
        // Levels 4 to 6 get \li1008 against the first-line indent of -1008, as list levels 4 to 6
        // do in write_list_level. \ilvl is level - 1 because list levels count from 0.
        os << "{\\s" << level << "\\fi-1008\\li" << (level >= 4 && level <= 6 ? 1008 : 0)
           << "\\sb320\\sa80\\sl380\\slmult0\\keep\\keepn\\widctlpar\\ls1\\ilvl" << level - 1 << "\\outlinelevel"
           << level - 1 << "\\adjustright \\b\\f17\\fs" << kHeadingSize[level - 1] << "\\lang1053\\cgrid \\sbasedon"
           << (level == 1 ? 0 : 1) << " \\snext0 heading " << level << ";}\n";
    }
    char_style(os, 10, "\\ssemihidden", "Default Paragraph Font");
    // toc 6 to 1 take styles 15 to 20 (21 - toc), each indented (toc - 1) * 200 twips, so toc 3
    // sits at \li400. toc 7 to 9 follow further down as styles 42 to 44.
    for (int toc = 6; toc >= 1; --toc)
        para_style(os, 21 - toc,
                   "\\li" + std::to_string((toc - 1) * 200) +
                       "\\widctlpar"
                       "\\adjustright \\f16\\fs20\\lang1053\\cgrid",
                   "toc " + std::to_string(toc));
    char_style(os, 21, "", "line number");
    para_style(os, 22,
               "\\widctlpar\\tqc\\tx4153\\tqr\\tx8306\\adjustright \\f16\\fs16\\lang1053"
               "\\cgrid",
               "footer", 22);
    para_style(os, 23,
               "\\widctlpar\\tqc\\tx4153\\tqr\\tx8306\\adjustright \\f16\\fs16\\lang1053"
               "\\cgrid",
               "header", 23);
    char_style(os, 24, "\\super", "footnote reference");
    para_style(os, 25, "\\widctlpar\\adjustright \\f16\\fs18\\lang1053\\cgrid", "footnote text", 25);
    char_style(os, 26, "", "page number");
    para_style(os, 27, "\\li576\\sb80\\sa80\\widctlpar\\adjustright \\f6\\fs18\\lang1053\\cgrid", "examples", 27);
    para_style(os, 28, "\\widctlpar\\adjustright \\f6\\fs18\\lang1053\\cgrid", "Computer text", 28);
    para_style(os, 29, "\\sb40\\sa40\\widctlpar\\adjustright \\f17\\fs18\\lang1053\\cgrid", "table text", 29);
    para_style(os, 30,
               "\\qc\\sb240\\sa240\\widctlpar\\adjustright \\b\\f17\\fs48\\lang1053"
               "\\cgrid",
               "Title");
    para_style(os, 31, "\\sb240\\sa120\\widctlpar\\adjustright \\b\\f17\\fs32\\lang1053\\cgrid", "Table of Contents");
    // index 1 to 9 take styles 32 to 40, each with a hanging indent of 200 twips at \li idx * 200.
    // The index heading below continues into style 32, index 1.
    for (int idx = 1; idx <= 9; ++idx)
        para_style(os, 31 + idx,
                   "\\fi-200\\li" + std::to_string(idx * 200) + "\\widctlpar\\adjustright \\f16\\fs20\\lang1053\\cgrid",
                   "index " + std::to_string(idx));
    para_style(os, 41, "\\widctlpar\\adjustright \\b\\f17\\fs20\\lang1053\\cgrid", "index heading", 32);
    for (int toc = 7; toc <= 9; ++toc)
        para_style(os, 35 + toc,
                   "\\li" + std::to_string((toc - 1) * 200) +
                       "\\widctlpar"
                       "\\adjustright \\f16\\fs20\\lang1053\\cgrid",
                   "toc " + std::to_string(toc));
    para_style(os, 45,
               "\\fi-360\\li360\\sb80\\sa80\\widctlpar\\adjustright \\f16\\fs20"
               "\\lang1053\\cgrid",
               "Normal-lista", 45);
    para_style(os, 46,
               "\\fi-576\\li576\\sb80\\sa80\\widctlpar\\adjustright \\f16\\fs20"
               "\\lang1053\\cgrid",
               "NUMEX", 46);
    // write_rtf_row's first row starts its cells with \s47 and repeats these properties inline, so
    // the two change together.
    os << "{\\s47\\fi-576\\li576\\sb160\\sa80\\sl240\\slmult0\\keep\\widctlpar\\adjustright "
          "\\b\\f17\\lang1053\\cgrid \\sbasedon0 \\snext47 Message Header;}\n";
    char_style(os, 48, "\\fs16", "annotation reference");
    para_style(os, 49,
               "\\fi-576\\li576\\sb80\\sa80\\keep\\widctlpar\\adjustright \\f17\\fs20"
               "\\lang1053\\cgrid",
               "Message Header 2", 49);
    para_style(os, 50, "\\widctlpar\\adjustright \\f16\\fs20\\lang1053\\cgrid", "annotation text", 50);
    para_style(os, 51,
               "\\qc\\sb120\\sa120\\widctlpar\\adjustright \\b\\f17\\fs36\\lang1053"
               "\\cgrid",
               "Title1", 51);
    os << "}\n";
}

// Level text "\'LL" then the pieces; numbers are the placeholder offsets.
void write_list_level(std::ostream& os, int level) {
    // For example, level 3 gives {\leveltext\'05\'00.\'01.\'02;}{\levelnumbers\'01\'03\'05;}. That
    // is five characters, with the placeholders of levels 1 to 3 at offsets 1, 3 and 5.
    os << "{\\listlevel";
    if (level <= 6) {
        std::string text, numbers;
        for (int i = 0; i < level; ++i) {
            if (i > 0) text += ".";
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\'%02x", i);
            text += buf;
            std::snprintf(buf, sizeof buf, "\\'%02x", 2 * i + 1);
            numbers += buf;
        }
        char len[8];
        std::snprintf(len, sizeof len, "\\'%02x", 2 * level - 1);
        os << "\\levelnfc0\\leveljc0\\levelfollow0\\levelstartat1\\levelspace0\\levelindent1008"
           << "{\\leveltext" << len << text << ";}{\\levelnumbers" << numbers << ";}"
           << "\\s" << level << "\\fi-1008";
        if (level >= 4) os << "\\li1008";
    } else if (level == 7) {
        // Level 7 reads as "Appendix ", then the level-7 number as an upper-case letter, then ",
        // ". That is twelve characters, with the placeholder at offset 10.
        os << "\\levelnfc3\\leveljc0\\levelfollow0\\levelstartat1\\levelspace0\\levelindent0"
              "{\\leveltext\\'0cAppendix \\'06, ;}{\\levelnumbers\\'0a;}\\s7";
    } else {
        // Levels 8 and 9 show no number and have an empty level text.
        os << "\\levelnfc255\\leveljc0\\levelfollow0\\levelstartat1\\levelspace0\\levelindent0"
              "{\\leveltext\\'00;}{\\levelnumbers;}\\s"
           << level;
    }
    os << " }\n";
}

void write_lists(std::ostream& os) {
    // One list of nine levels with list id -5. The override table maps it to \ls1, the list that
    // the heading styles name.
    os << "{\\*\\listtable{\\list\\listtemplateid-1\n";
    for (int level = 1; level <= 9; ++level) write_list_level(os, level);
    os << "{\\listname ;}\\listid-5}}\n";
    os << "{\\*\\listoverridetable{\\listoverride\\listid-5\\listoverridecount0\\ls1}}\n";
}

void write_section(std::ostream& os) {
    os << "\\sectd \\psz9\\sbknone\\linex0\\colsx0\\sectdefaultcl \n";
    // Upper Roman, upper letter, decimal, lower letter, decimal, lower letter, lower Roman, lower
    // letter, lower Roman. Levels 1 to 3 are followed by '.', level 4 by ')', and levels 5 to 9
    // are enclosed in parentheses.
    static const char* kNumbering[] = {"\\pnucrm",  "\\pnucltr", "\\pndec",   "\\pnlcltr", "\\pndec",
                                       "\\pnlcltr", "\\pnlcrm",  "\\pnlcltr", "\\pnlcrm"};
    for (int level = 1; level <= 9; ++level) {
        os << "{\\*\\pnseclvl" << level << kNumbering[level - 1] << "\\pnstart1\\pnindent720\\pnhang";
        if (level <= 3)
            os << "{\\pntxta .}";
        else if (level == 4)
            os << "{\\pntxta )}";
        else
            os << "{\\pntxtb (}{\\pntxta )}";
        os << "}";
    }
    os << "\n";
}

constexpr const char* kRowDefTop =
    "\\trowd \\trgaph108\\trleft-108\\trkeep\\trbrdrt\\brdrs\\brdrw15 \\trbrdrl\\brdrs\\brdrw15 "
    "\\trbrdrb\\brdrs\\brdrw15 \\trbrdrr\\brdrs\\brdrw15 \\clvertalt\\clbrdrt\\brdrs\\brdrw15 "
    "\\clbrdrl\\brdrs\\brdrw15 \\cltxlrtb \\cellx2970\\clvertalt\\clbrdrt\\brdrs\\brdrw15 "
    "\\cltxlrtb ";
constexpr const char* kRowDefBottom =
    "\\trowd \\trgaph108\\trleft-108\\trkeep\\trbrdrt\\brdrs\\brdrw15 \\trbrdrl\\brdrs\\brdrw15 "
    "\\trbrdrb\\brdrs\\brdrw15 \\trbrdrr\\brdrs\\brdrw15 \\clvertalt\\clbrdrl\\brdrs\\brdrw15 "
    "\\clbrdrb\\brdrs\\brdrw15 \\cltxlrtb \\cellx1440\\clvertalt\\clbrdrb\\brdrs\\brdrw15 "
    "\\clbrdrr\\brdrs\\brdrw15 \\cltxlrtb \\cellx8910\\pard ";
constexpr const char* kCellPar = "\\sb80\\sa80\\sl240\\slmult0\\keep\\widctlpar\\intbl\\adjustright ";
constexpr const char* kRowEnd = "\\cell }\\pard \\widctlpar\\intbl\\adjustright {\\lang2057 \\row }";

}  // namespace

void write_rtf_header(std::ostream& os, const std::string& subsystem_name) {
    os << "{\\rtf1\\ansi\\ansicpg1252\\uc1 \\deff16\\deflang1033\\deflangfe1033\n";
    write_fonts(os);
    write_colours(os);
    write_styles(os);
    write_lists(os);
    os << "\\paperw11909\\paperh16834\\margl2074\\margr1699\\margt-1411\\margb-1555 \n";
    os << "\\facingp\\deftab576\\widowctrl\\ftnbj\\aenddoc\\hyphhotz0\\margmirror\\sprstsp"
          "\\otblrul\\brkfrm\\sprstsm\\truncex\\nolead\\msmcap\\hyphcaps0\\viewkind1\\viewscale100"
          "\\pgbrdrhead\\pgbrdrfoot \\fet0\n";
    write_section(os);
    // The heading number 1.1 is written as fixed list text with a tab; the heading itself uses
    // font 90.
    os << "{\\listtext\\pard\\plain\\s2 \\b\\f90\\fs32\\lang2057\\cgrid \\hich\\af90\\dbch\\af0"
          "\\loch\\f90 1.1\\tab}\n";
    // The subsystem name goes through rtf_plain, so a brace or backslash in it cannot open or end
    // a group.
    os << "\\pard\\plain \\s2\\fi-1008\\sb320\\sa80\\sl380\\slmult0\\keep\\keepn\\widctlpar\\ls1"
          "\\ilvl1\\outlinelevel1\\adjustright \\b\\f90\\fs32\\lang1053\\cgrid {\\lang2057 "
       << rtf_plain(subsystem_name) << " MESSAGES\\par }\\pard\\plain " << kNormalPar << "{\\lang2057 \n";
    os << "\\par }";
}

namespace {

// One message as a table of the document.
void write_rtf_row(std::ostream& os, const qe_km_evt& rec, const std::string& subsystem, bool numbers) {
    const char* letters[] = {"", "I", "W", "E", "F"};
    // Severities outside 1 to 4, 0 included, give an empty letter rather than an index past the
    // array.
    const char* letter = (rec.severity >= 1 && rec.severity <= 4) ? letters[rec.severity] : "";
    // The first row has three cells, Subsystem, Severity and Alarm Code, with right edges at 2970,
    // 4606 and 8910 twips. kRowDefTop ends inside the second cell's definition, which the
    // \cellx4606 below completes.
    os << kRowDefTop << "\n";
    os << "\\cellx4606\\clvertalt\\clbrdrt\\brdrs\\brdrw15 \\clbrdrr\\brdrs\\brdrw15 \\cltxlrtb "
          "\\cellx8910\\pard\\plain \\s47\\fi-576\\li576\\sb160\\sa80\\sl240\\slmult0\\keep"
          "\\widctlpar\\intbl\\adjustright \\b\\f17\\lang1053\\cgrid {\\b0\\lang2057 \n";
    os << "Subsystem: }{\\lang2057 " << rtf_plain(subsystem) << " \\cell }"
       << "{\\b0\\lang2057 Severity: }{\\lang2057 " << letter << "\\cell }\n";
    // The alarm code is the facility and the code joined with nothing between them.
    os << "{\\b0\\lang2057 Alarm Code: }{\\lang2057 " << rtf_plain(rec.facility + rec.code)
       << "\\cell }\\pard\\plain \\widctlpar\\intbl\\adjustright \\f16\\fs20\\lang1053\\cgrid "
          "{\\lang2057 \\row }\n";
    // The following rows have a label cell up to 1440 twips and a text cell up to 8910. They carry
    // left and right borders only, which joins the message into one bordered box.
    os << "\\trowd \\trgaph108\\trleft-108\\trkeep\\trbrdrt\\brdrs\\brdrw15 \\trbrdrl\n";
    os << "\\brdrs\\brdrw15 \\trbrdrb\\brdrs\\brdrw15 \\trbrdrr\\brdrs\\brdrw15 \\clvertalt"
          "\\clbrdrl\\brdrs\\brdrw15 \\cltxlrtb \\cellx1440\\clvertalt\\clbrdrr\\brdrs\\brdrw15 "
          "\\cltxlrtb \\cellx8910\\pard \\sb80\\sa80\\sl240\\slmult0\\keep\\widctlpar\\intbl"
          "\\adjustright \n";
    os << "{\\lang2057 Message Text: \n";
    os << "\\cell " << rtf_text(rec.message) << kRowEnd << "\\pard " << kCellPar << "\n";
    if (numbers) {
        os << "{\\lang2057 Number: \\cell " << rec.number << kRowEnd << "\n";
        os << kRowDefBottom << "\n";
        os << kCellPar << "\n";
    }
    os << "{\\lang2057 Explanation: \\cell " << rtf_text(rec.explanation) << kRowEnd << "\n";
    // kRowDefBottom, with its bottom borders, defines the row written after it. Here that is User
    // Action, the last row of every message.
    os << kRowDefBottom << "\n";
    os << kCellPar << "\n";
    // After the last row, a plain paragraph outside the table holds an empty \par. It ends the
    // table, so the next message's table starts on its own.
    os << "{\\lang2057 User Action: \\cell " << rtf_text(rec.action) << kRowEnd
       << "\\pard \\sb80\\sa80\\sl240\\slmult0\\keep\\widctlpar\\adjustright {\\lang2057 \n";
    os << "\\par }\n";
}

}  // namespace

void write_message_rtf(std::ostream& os, const MessageSet& set, const MessageRtfOptions& o) {
    // Writes the header, one table per message, and the brace that closes the group opened in
    // write_rtf_header.
    write_rtf_header(os, o.subsystem_name);
    // Sorted by facility, then code; equal keys keep their reading order.
    std::vector<const qe_km_evt*> sorted;
    // Pointers are sorted instead of records, so no record is copied and the set keeps its reading
    // order. The pointers stay valid because the const set is not changed while they are used.
    sorted.reserve(set.messages.size());
    for (const qe_km_evt& rec : set.messages) sorted.push_back(&rec);
    std::stable_sort(sorted.begin(), sorted.end(), [](const qe_km_evt* a, const qe_km_evt* b) { return *a < *b; });
    for (const qe_km_evt* rec : sorted) write_rtf_row(os, *rec, o.subsystem_name, o.numbers);
    os << "}\n";
}
