// RTF documents of the parameter compiler: the parameter table, the
// process description with its markup, and the online help document with
// its help-id map.
#include <algorithm>
#include <cctype>
#include <map>

#include "drumvelle_common/str_util.h"
#include "param_writers.h"
#include "rtf_text.h"
#include "report.h"

namespace {

void line(std::ostream& out, const std::string& text) { out << text << '\n' << std::flush; }

std::string unquoted(std::string text) {
    while (!text.empty() && text.front() == '"') text.erase(0, 1);
    while (!text.empty() && text.back() == '"') text.pop_back();
    return text;
}

// The fonts the documents use; every \fN written is declared here.
const char* const kFontTable =
    "{\\fonttbl{\\f0\\froman\\fcharset0\\fprq2{\\*\\panose 02020603050405020304}Times New Roman;}"
    "{\\f1\\fswiss\\fcharset0\\fprq2 Arial;}{\\f3\\froman\\fcharset2\\fprq2 Symbol;}"
    "{\\f4\\froman\\fcharset0\\fprq2{\\*\\panose 02020603050405020304}TIMES;}\n"
    "{\\f5\\fswiss\\fcharset0\\fprq2{\\*\\panose 020b0604020202020204}HELVETICA;}"
    "{\\f6\\fmodern\\fcharset0\\fprq1{\\*\\panose 00000000000000000000}Courier;}\n"
    "{\\f8\\froman\\fcharset0\\fprq2{\\*\\panose 00000000000000000000}Tms Rmn;}"
    "{\\f9\\fswiss\\fcharset0\\fprq2 Helv{\\*\\falt Arial};}"
    "{\\f12\\froman\\fcharset0\\fprq2{\\*\\panose 00000000000000000000}New York;}\n"
    "{\\f16\\froman\\fcharset0\\fprq2{\\*\\panose 00000000000000000000}Sabon;}"
    "{\\f17\\fswiss\\fcharset0\\fprq2{\\*\\panose 00000000000000000000}Franklin Gothic Book;}\n"
    "{\\f18\\fnil\\fcharset77\\fprq2{\\*\\panose 00000000000000000000}B Franklin Gothic Demi;}"
    "{\\f52\\fswiss\\fcharset0\\fprq2 Arial;}{\\f53\\fswiss\\fcharset0\\fprq2 Arial Black;}\n"
    "{\\f91\\froman\\fcharset238\\fprq2 Times New Roman CE;}{\\f92\\froman\\fcharset204\\fprq2 Times New Roman Cyr;}"
    "{\\f94\\froman\\fcharset161\\fprq2 Times New Roman Greek;}{\\f95\\froman\\fcharset162\\fprq2 Times New Roman "
    "Tur;}{\\f96\\froman\\fcharset186\\fprq2 Times New Roman Baltic;}\n"
    "{\\f115\\froman\\fcharset238\\fprq2 TIMES CE;}{\\f116\\froman\\fcharset204\\fprq2 TIMES Cyr;}"
    "{\\f118\\froman\\fcharset161\\fprq2 TIMES Greek;}{\\f119\\froman\\fcharset162\\fprq2 TIMES Tur;}"
    "{\\f120\\froman\\fcharset186\\fprq2 TIMES Baltic;}\n"
    "{\\f121\\fswiss\\fcharset238\\fprq2 HELVETICA CE;}{\\f122\\fswiss\\fcharset204\\fprq2 HELVETICA Cyr;}"
    "{\\f124\\fswiss\\fcharset161\\fprq2 HELVETICA Greek;}{\\f125\\fswiss\\fcharset162\\fprq2 HELVETICA Tur;}"
    "{\\f126\\fswiss\\fcharset186\\fprq2 HELVETICA Baltic;}}";

const char* const kColourTable =
    "{\\colortbl;\\red0\\green0\\blue0;\\red0\\green0\\blue255;\\red0\\green255\\blue255;\\red0\\green255\\blue0;"
    "\\red255\\green0\\blue255;\\red255\\green0\\blue0;\\red255\\green255\\blue0;\\red255\\green255\\blue255;\n"
    "\\red0\\green0\\blue128;\\red0\\green128\\blue128;\\red0\\green128\\blue0;\\red128\\green0\\blue128;"
    "\\red128\\green0\\blue0;\\red128\\green128\\blue0;\\red128\\green128\\blue128;\\red192\\green192\\blue192;}";

// The body's text groups: every element that opens one closes the one
// before, so the document stays balanced whatever the markup does.
struct MarkupConverter {
    MarkupConverter(std::ostream& o, const ProcDescription& p, int& e) : out(o), proc(p), errors(e) {}
    std::ostream& out;
    const ProcDescription& proc;
    int& errors;
    int level = -1, counter = 1, kind = -1;
    struct Saved {
        int level, counter, kind;
    };
    std::vector<Saved> saved;
    int previous_tag = -1;
    bool previous_closing = false;
    bool written = false;
    int open_groups = 0;
    bool group_has_text = false;  // text was written into the open group

    enum Tag : int { kP = 0, kH1, kH2, kH3, kH4, kH5, kH6, kLi, kOl, kUl, kBr, kTitle, kHtml };

    static int find_tag(const std::string& name) {
        static const char* const kTags[] = {"P",  "H1", "H2", "H3", "H4",    "H5",  "H6",
                                            "LI", "OL", "UL", "BR", "TITLE", "HTML"};
        for (int i = 0; i < 13; ++i)
            if (name == kTags[i]) return i;
        return -1;
    }
    void close_group() {
        if (open_groups > 0) {
            out << "}";
            --open_groups;
        }
    }
    void write_item(const std::string& text, int indent, int hang);
    // 1: the text stays and loses its leading blanks; 0: handled.
    int handle(const std::string& raw_tag, std::string& text, bool& consumed);
    void run();
};

void MarkupConverter::write_item(const std::string& s, int indent, int hang) {
    out << std::string(static_cast<size_t>(indent + 4), ' ');
    if (!proc.html) {
        char previous = 0;
        for (size_t i = 0; i < s.size();) {
            const char c = s[i];
            if (c == '\\' && previous == '\\') {
                out << "\\\\\n";
                previous = 0;
                ++i;
                continue;
            }
            if (c == '\\') {
                previous = c;
                ++i;
                continue;
            }
            if ((c == 'n' && previous == '\\') || c == '\n')
                out << "\\\n";
            else if (c == 't' && previous == '\\')
                out << "\\tab ";
            else if (c == '"')
                out << "\\\\\\\"";
            else if (c == '{' || c == '}')
                out << '\\' << c;
            else {
                out << rtf_char(s, i);
                previous = c;
                continue;
            }
            previous = c;
            ++i;
        }
        out << "\\\n";
        return;
    }
    int column = indent + 4;
    std::string current, word;
    auto new_line = [&] {
        out << current << "\\\n";
        current = std::string(static_cast<size_t>(indent + 4 + hang), ' ');
        column = indent + 4 + hang;
    };
    auto place = [&] {
        if (column + static_cast<int>(word.size()) >= 80) new_line();
        if (word == "&lt") word = "<";
        if (word == "&gt") word = ">";
        if (word == "&amp") word = "&";
        if (word == "<BR>") {
            new_line();
        } else if (!word.empty()) {
            const std::string escaped = rtf_plain(word);
            current += escaped + " ";
            column += static_cast<int>(word.size()) + 1;
        }
        word.clear();
    };
    for (char c : s) {
        if (c == '\\') continue;
        if (std::isspace(static_cast<unsigned char>(c))) {
            place();
        } else {
            word += c;
        }
    }
    if (!word.empty()) place();
    out << current << "\\\n";
}

int MarkupConverter::handle(const std::string& raw_tag, std::string& text, bool& consumed) {
    consumed = true;
    std::string name = str_upper(str_trimmed(raw_tag));
    const bool closing = !name.empty() && name[0] == '/';
    if (closing) name.erase(0, 1);
    const int tag = find_tag(name);
    if (tag < 0) {
        consumed = false;
        return 1;
    }
    const bool item_tag = tag == kLi || tag == kOl || tag == kUl;
    if (item_tag && previous_tag == kLi && !str_trimmed(text).empty()) {
        if (kind == kOl) {
            const std::string prefix = std::to_string(counter) + ". ";
            write_item(prefix + text, level <= 0 ? 0 : 2 * level + 1, static_cast<int>(prefix.size()) + 1);
            ++counter;
            group_has_text = false;  // each item ends its own paragraph
        } else if (kind == kUl) {
            if (open_groups == 0) {
                out << "{";
                ++open_groups;
            }
            out << "\\par {\\pntext\\pard\\plain\\f3\\fs20\\lang1053\\cgrid \\loch\\af3\\dbch\\af0\\hich\\f3 "
                   "\\'2d\\tab}}\\pard\n"
                   "\\fi-360\\li360\\sb80\\sa80\\sl240\\slmult0\\keep\\widctlpar\\jclisttab\\tx360{\\*\\pn "
                   "\\pnlvlblt\\ilvl0\\ls5\\pnrnot0\\pnf3\\pnfs20\\pnstart1\\pnindent360\\pnhang{\\pntxtb "
                   "-}}\\ls5\\adjustright {";
            rtf_write_text(out, text);
            written = true;
            group_has_text = true;
        }
    }
    if (tag == kBr) {
        text += " <BR> ";
        consumed = false;
        return 0;
    }
    if (tag == kOl || tag == kUl) {
        if (!closing) {
            const bool full = saved.size() >= 5;
            if (!full) saved.push_back({level, counter, kind});
            kind = tag;
            ++level;
            counter = 1;
            if (full) {
                report_msg("Nesting list deep is to high, a maxinum of 5 list levels can be nested!", kSevError,
                           proc.line);
                ++errors;
            }
        } else if (saved.empty()) {
            report_msg("Missing tag that corresponds to '" + name + "'", kSevError, proc.line);
            ++errors;
        } else {
            level = saved.back().level;
            counter = saved.back().counter;
            kind = saved.back().kind;
            saved.pop_back();
        }
    } else if (closing && tag == kP) {
        if (previous_closing && previous_tag == kP) {
            out << " \\par ";
        } else if (previous_closing && previous_tag >= kH1 && previous_tag <= kH6) {
        } else {
            // Ends the paragraph before, so paragraphs do not run together.
            if (open_groups > 0 && group_has_text) out << "\\par ";
            close_group();
            out << " \\pard\\plain \\sb80\\sa80\\sl240\\slmult0\\keep\\widctlpar\\adjustright "
                   "\\f16\\fs20\\lang1053\\cgrid {";
            ++open_groups;
        }
        rtf_write_text(out, text);
        out << "\n";
        written = true;
        group_has_text = true;
    } else if (closing && tag >= kH1 && tag <= kH6) {
        static const char* const kFirst[] = {
            " {\\listtext\\pard\\plain\\s1 \\b\\f17\\fs48\\lang1053\\cgrid \\hich\\af17\\dbch\\af0\\loch\\f17 "
            "1\\tab}\\pard\\plain\n",
            " {\\listtext\\pard\\plain\\s2 \\b\\f17\\fs32\\lang1053\\cgrid \\hich\\af17\\dbch\\af0\\loch\\f17 "
            "1.1\\tab}\n",
            " {\\listtext\\pard\\plain\\s3 \\b\\f17\\fs28\\lang1053\\cgrid \\hich\\af17\\dbch\\af0\\loch\\f17 "
            "1.1.1\\tab}\n",
            " \\pard\\plain \\s4\\sb240\\sa60\\sl240\\slmult0\\keep\\keepn\\widctlpar\\outlinelevel3\\adjustright\n",
            " {\\listtext\\pard\\plain\\s5 \\f17\\fs22\\lang1053\\cgrid \\hich\\af17\\dbch\\af0\\loch\\f17 "
            "1.1.1.1.1\\tab}",
            " {\\listtext\\pard\\plain\\s6 \\scaps\\f5\\fs20\\lang1053\\cgrid \\hich\\af5\\dbch\\af0\\loch\\f5 "
            "1.1.1.1.1.1\\tab}"};
        static const char* const kSecond[] = {
            "\\s1\\fi-1008\\sb480\\sa240\\sl480\\slmult0\\keep\\keepn\\pagebb\\widctlpar\\ls1\\outlinelevel0"
            "\\adjustright \\b\\f17\\fs48\\lang1053\\cgrid {",
            "\\pard\\plain \\s2\\fi-1008\\sb320\\sa80\\sl380\\slmult0\\keep\\keepn\\widctlpar\\ls1\\ilvl1"
            "\\outlinelevel1\\adjustright \\b\\f17\\fs32\\lang1053\\cgrid {",
            "\\pard\\plain \\s3\\fi-1008\\sb280\\sa100\\sl340\\slmult0\\keep\\keepn\\widctlpar\\ls1\\ilvl2"
            "\\outlinelevel2\\adjustright \\b\\f17\\fs28\\lang1053\\cgrid {",
            "\\b\\f1\\lang1053\\cgrid {",
            "\\pard\\plain \\s5\\fi-1008\\li1008\\ri29\\sb200\\sa60\\sl320\\slmult0\\keep\\keepn\\widctlpar\\ls1"
            "\\ilvl4\\outlinelevel4\\adjustright \\f17\\fs22\\lang1053\\cgrid {",
            "\\pard\\plain \\s6\\fi-1008\\li1008\\ri29\\sb60\\sa60\\sl240\\slmult0\\keep\\widctlpar\\ls1\\ilvl5"
            "\\outlinelevel5\\adjustright \\scaps\\f5\\fs20\\lang1053\\cgrid {"};
        const int h = tag - kH1;
        if (written && previous_tag >= kH1 && previous_tag <= kH6)
            out << (tag == kH1 || tag == kH5 ? "\\par " : " \\par ");
        else if (group_has_text)
            out << "\\par ";
        close_group();
        out << kFirst[h] << kSecond[h];
        ++open_groups;
        rtf_write_text(out, text);
        out << " \\par }\\pard\\plain \\sb80\\sa80\\sl240\\slmult0\\keep\\widctlpar\\adjustright "
               "\\f16\\fs20\\lang1053\\cgrid {\n";
        written = true;
        group_has_text = false;
    }
    previous_tag = tag;
    previous_closing = closing;
    return 0;
}

void MarkupConverter::run() {
    previous_tag = -1;
    bool in_tag = false;
    std::string tag, text;
    bool last_space = false;
    for (char c : proc.text) {
        std::string& buffer = in_tag ? tag : text;
        if (c == '<') {
            in_tag = true;
            last_space = false;
            continue;
        }
        if (c == '>' && in_tag) {
            in_tag = false;
            bool consumed = true;
            if (handle(tag, text, consumed) == 1) {
                const size_t first = text.find_first_not_of(' ');
                text = first == std::string::npos ? "" : text.substr(first);
            }
            tag.clear();
            if (consumed) text.clear();
            last_space = false;
            continue;
        }
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f') {
            if (!last_space) buffer += ' ';
            last_space = true;
            continue;
        }
        last_space = false;
        buffer += c;
    }
}

}  // namespace

void rtf_write_text(std::ostream& out, const std::string& text, const std::string& paragraph_break) {
    bool after_backslash = false;
    bool open_quote = true;
    for (size_t i = 0; i < text.size();) {
        const char c = text[i];
        if (after_backslash) {
            after_backslash = false;
            ++i;
            if (c == 'n') {
                out << paragraph_break;
            } else if (c == 't') {
                out << "\\tab ";
            } else if (c == '\\') {
                out << "\\\\";
            } else if (c == '"') {
                out << (open_quote ? "\\ldblquote " : "\\rdblquote ");
                open_quote = !open_quote;
            } else {
                // The backslash and the character it marks are both kept.
                out << "\\\\";
                --i;
            }
            continue;
        }
        if (c == '\\') {
            after_backslash = true;
            ++i;
        } else if (c == '\'') {
            out << "\\lquote ";
            ++i;
        } else if (c == '"') {
            out << (open_quote ? "\\ldblquote " : "\\rdblquote ");
            open_quote = !open_quote;
            ++i;
        } else if (c == '{' || c == '}') {
            out << '\\' << c;
            ++i;
        } else {
            out << rtf_char(text, i);
        }
    }
    if (after_backslash) out << "\\\\";  // a last backslash is kept too
}

void write_rtf_header(std::ostream& out) {
    line(out, "{\\rtf1\\ansi\\ansicpg1252\\uc1 \\deff16\\deflang1033\\deflangfe1033");
    line(out, kFontTable);
    line(out, kColourTable);
    line(out,
         "{\\stylesheet{\\sb80\\sa80\\sl240\\slmult0\\keep\\widctlpar\\adjustright \\f16\\fs20\\lang1053\\cgrid "
         "\\snext0 Normal;}\n"
         "{\\s1\\fi-1008\\sb480\\sa240\\sl480\\slmult0\\keep\\keepn\\pagebb\\widctlpar\\ls1\\outlinelevel0"
         "\\adjustright \\b\\f17\\fs48\\lang1053\\cgrid \\sbasedon0 \\snext0 heading 1;}\n"
         "{\\s2\\fi-1008\\sb320\\sa80\\sl380\\slmult0\\keep\\keepn\\widctlpar\\ls1\\ilvl1\\outlinelevel1\\adjustright "
         "\\b\\f17\\fs32\\lang1053\\cgrid \\sbasedon1 \\snext0 heading 2;}\n"
         "{\\s3\\fi-1008\\sb280\\sa100\\sl340\\slmult0\\keep\\keepn\\widctlpar\\ls1\\ilvl2\\outlinelevel2\\adjustright "
         "\\b\\f17\\fs28\\lang1053\\cgrid \\sbasedon2 \\snext0 heading 3;}\n"
         "{\\s4\\fi-1008\\li1008\\sb200\\sa80\\sl260\\slmult0\\keep\\keepn\\widctlpar\\ls1\\ilvl3\\outlinelevel3"
         "\\adjustright \\b\\f17\\lang1053\\cgrid \\sbasedon3 \\snext0 heading 4;}\n"
         "{\\s5\\fi-1008\\li1008\\ri29\\sb200\\sa60\\sl320\\slmult0\\keep\\keepn\\widctlpar\\ls1\\ilvl4\\outlinelevel4"
         "\\adjustright \\f17\\fs22\\lang1053\\cgrid \\sbasedon4 \\snext0 heading 5;}\n"
         "{\\s6\\fi-1008\\li1008\\ri29\\sb60\\sa60\\sl240\\slmult0\\keep\\widctlpar\\ls1\\ilvl5\\outlinelevel5"
         "\\adjustright \\scaps\\f5\\fs20\\lang1053\\cgrid \\sbasedon5 \\snext0 heading 6;}\n"
         "{\\s7\\sb80\\sa80\\keep\\widctlpar\\ls1\\ilvl6\\outlinelevel6\\adjustright \\f16\\fs20 \\sbasedon0 "
         "\\snext0 heading 7;}{\\s8\\sb80\\sa80\\keep\\widctlpar\\ls1\\ilvl7\\outlinelevel7\\adjustright "
         "\\f16\\fs20 \\sbasedon0 \\snext0 heading 8;}{\\s9\\sb80\\sa80\\keep\\widctlpar\\ls1\\ilvl8\\outlinelevel8"
         "\\adjustright \\f16\\fs20 \\sbasedon0 \\snext0 heading 9;}\n"
         "{\\*\\cs10 \\additive Default Paragraph Font;}{\\s20\\tqr\\tldot\\tx8119 \\sbasedon0 \\snext0 toc 1;}"
         "{\\s19\\tqr\\tldot\\tx8119 \\sbasedon0 \\snext0 toc 2;}{\\s18\\tqr\\tldot\\tx8119 \\sbasedon0 \\snext0 toc "
         "3;}{\\s17\\tqr\\tldot\\tx8119 \\sbasedon0 \\snext0 toc 4;}{\\s16\\tqr\\tldot\\tx8119 \\sbasedon0 \\snext0 "
         "toc 5;}{\\s15\\tqr\\tldot\\tx8119 \\sbasedon0 \\snext0 toc 6;}{\\s42\\tqr\\tldot\\tx8119 \\sbasedon0 "
         "\\snext0 toc 7;}{\\s43\\tqr\\tldot\\tx8119 \\sbasedon0 \\snext0 toc 8;}{\\s44\\tqr\\tldot\\tx8119 "
         "\\sbasedon0 \\snext0 toc 9;}\n"
         "{\\*\\cs21 \\additive line number;}{\\s22 \\sbasedon0 \\snext22 footer;}{\\s23 \\sbasedon0 \\snext23 "
         "header;}{\\*\\cs24 \\additive \\super footnote reference;}{\\s25 \\sbasedon0 \\snext25 footnote text;}"
         "{\\*\\cs26 \\additive page number;}{\\s27 \\sbasedon0 \\snext27 examples;}{\\s28 \\f6\\fs18 \\sbasedon0 "
         "\\snext28 Computer text;}{\\s29 \\sbasedon0 \\snext29 table text;}{\\s30 \\sbasedon0 \\snext0 Title;}"
         "{\\s31 \\sbasedon0 \\snext0 Table of Contents;}\n"
         "{\\s32 \\sbasedon0 \\snext0 index 1;}{\\s33 \\sbasedon0 \\snext0 index 2;}{\\s34 \\sbasedon0 \\snext0 "
         "index 3;}{\\s35 \\sbasedon0 \\snext0 index 4;}{\\s36 \\sbasedon0 \\snext0 index 5;}{\\s37 \\sbasedon0 "
         "\\snext0 index 6;}{\\s38 \\sbasedon0 \\snext0 index 7;}{\\s39 \\sbasedon0 \\snext0 index 8;}{\\s40 "
         "\\sbasedon0 \\snext0 index 9;}{\\s41 \\sbasedon0 \\snext32 index heading;}{\\s45 \\sbasedon0 \\snext45 "
         "Normal-lista;}{\\s46 \\sbasedon0 \\snext46 NUMEX;}{\\s47 \\sbasedon0 \\snext47 Message Header;}"
         "{\\*\\cs48 \\additive annotation reference;}{\\s49 \\sbasedon47 \\snext49 Message Header 2;}{\\s50 "
         "\\sbasedon0 \\snext50 annotation text;}{\\s51 \\sbasedon0 \\snext51 Title1;}}");
    line(out,
         "{\\*\\listtable{\\list\\listtemplateid-1"
         "{\\listlevel\\levelnfc0\\levelstartat1\\levelfollow0{\\leveltext\\'02\\'00.;}{\\levelnumbers\\'01;}"
         "\\fi-1008\\li1008\\jclisttab\\tx1008 }"
         "{\\listlevel\\levelnfc0\\levelstartat1\\levelfollow0{\\leveltext\\'04\\'00.\\'01.;}{\\levelnumbers"
         "\\'01\\'03;}\\fi-1008\\li1008\\jclisttab\\tx1008 }"
         "{\\listlevel\\levelnfc0\\levelstartat1\\levelfollow0{\\leveltext\\'06\\'00.\\'01.\\'02.;}{\\levelnumbers"
         "\\'01\\'03\\'05;}\\fi-1008\\li1008\\jclisttab\\tx1008 }\n"
         "{\\listlevel\\levelnfc0\\levelstartat1\\levelfollow0{\\leveltext\\'08\\'00.\\'01.\\'02.\\'03.;}"
         "{\\levelnumbers\\'01\\'03\\'05\\'07;}\\fi-1008\\li1008\\jclisttab\\tx1008 }"
         "{\\listlevel\\levelnfc0\\levelstartat1\\levelfollow0{\\leveltext\\'0a\\'00.\\'01.\\'02.\\'03.\\'04.;}"
         "{\\levelnumbers\\'01\\'03\\'05\\'07\\'09;}\\fi-1008\\li1008\\jclisttab\\tx1008 }\n"
         "{\\listlevel\\levelnfc0\\levelstartat1\\levelfollow0{\\leveltext\\'0c\\'00.\\'01.\\'02.\\'03.\\'04.\\'05.;}"
         "{\\levelnumbers\\'01\\'03\\'05\\'07\\'09\\'0b;}\\fi-1008\\li1008\\jclisttab\\tx1008 }"
         "{\\listlevel\\levelnfc3\\levelstartat1\\levelfollow0{\\leveltext\\'0a Appendix \\'06;}{\\levelnumbers"
         "\\'0a;}\\fi-1008\\li1008 }"
         "{\\listlevel\\levelnfc255\\levelstartat1\\levelfollow0{\\leveltext\\'00;}{\\levelnumbers;}}"
         "{\\listlevel\\levelnfc255\\levelstartat1\\levelfollow0{\\leveltext\\'00;}{\\levelnumbers;}}"
         "{\\listname ;}\\listid-5}}"
         "{\\*\\listoverridetable{\\listoverride\\listid-5\\listoverridecount0\\ls1}}");
    line(out, "\\paperw11909\\paperh16834\\margl2074\\margr1699\\margt-1411\\margb-1555");
    line(out,
         "\\facingp\\deftab576\\widowctrl\\ftnbj\\aenddoc\\hyphhotz0\\margmirror\\sprstsp\\otblrul\\brkfrm\\sprstsm"
         "\\truncex\\nolead\\msmcap\\hyphcaps0\\viewkind1\\viewscale100\\pgbrdrhead\\pgbrdrfoot \\fet0");
    line(out,
         "\\sectd \\psz9\\sbknone\\linex0\\colsx0\\sectdefaultcl "
         "{\\*\\pnseclvl1\\pnucrm\\pnstart1\\pnindent720\\pnhang{\\pntxta .}}"
         "{\\*\\pnseclvl2\\pnucltr\\pnstart1\\pnindent720\\pnhang{\\pntxta .}}"
         "{\\*\\pnseclvl3\\pndec\\pnstart1\\pnindent720\\pnhang{\\pntxta .}}"
         "{\\*\\pnseclvl4\\pnlcltr\\pnstart1\\pnindent720\\pnhang{\\pntxta )}}\n"
         "{\\*\\pnseclvl5\\pndec\\pnstart1\\pnindent720\\pnhang{\\pntxtb (}{\\pntxta )}}"
         "{\\*\\pnseclvl6\\pnlcltr\\pnstart1\\pnindent720\\pnhang{\\pntxtb (}{\\pntxta )}}"
         "{\\*\\pnseclvl7\\pnlcrm\\pnstart1\\pnindent720\\pnhang{\\pntxtb (}{\\pntxta )}}"
         "{\\*\\pnseclvl8\\pnlcltr\\pnstart1\\pnindent720\\pnhang{\\pntxtb (}{\\pntxta )}}"
         "{\\*\\pnseclvl9\\pnlcrm\\pnstart1\\pnindent720\\pnhang{\\pntxtb (}{\\pntxta )}}");
}

namespace {

const char* const kRowStart[] = {
    "\\trowd \\trgaph108\\trleft-108\\trbrdrt\\brdrs\\brdrw10 \\trbrdrl\\brdrs\\brdrw10 \\trbrdrb",
    "\\brdrs\\brdrw10 \\trbrdrr\\brdrs\\brdrw10 \\trbrdrh\\brdrs\\brdrw10 \\trbrdrv\\brdrs\\brdrw10 "
    "\\clvertalt\\clbrdrt\\brdrs\\brdrw10 \\clbrdrl\\brdrs\\brdrw10 \\clbrdrb\\brdrs\\brdrw10 "
    "\\clbrdrr\\brdrs\\brdrw10 \\cltxlrtb \\cellx2430\\clvertalt\\clbrdrt\\brdrs\\brdrw10 \\clbrdrl",
    "\\brdrs\\brdrw10 \\clbrdrb\\brdrs\\brdrw10 \\clbrdrr\\brdrs\\brdrw10 \\cltxlrtb \\cellx8244\\pard "
    "\\sb80\\sa80\\sl240\\slmult0\\keep\\widctlpar\\intbl\\adjustright {"};

void row_start(std::ostream& out) {
    for (const char* piece : kRowStart) line(out, piece);
}
void row_end(std::ostream& out) { line(out, "\\cell }\\pard \\widctlpar\\intbl\\adjustright {\\row }"); }

struct Stat {
    int bit;
    const char* suffix;
    const char* doc_word;
    const char* help_word;
};
// Documents and topics list the statistics in this order.
const Stat kDocStats[] = {{4, "_AVE", "average", "average"},
                          {16, "_INT", "interger", "integer"},
                          {2, "_MAX", "maximum", "maximum"},
                          {1, "_MIN", "minimum", "minimum"},
                          {8, "_SUM", "sum", "sum"}};

}  // namespace

void write_param_doc(std::ostream& out, const std::vector<ParamDef>& params) {
    write_rtf_header(out);
    line(out,
         "\\pard\\plain \\sb80\\sa80\\sl240\\slmult0\\keep\\widctlpar\\adjustright \\f16\\fs20\\lang1053\\cgrid "
         "{\\lang2057 ");
    out << "\\par }";
    line(out,
         "\\trowd \\trgaph108\\trrh613\\trleft-108\\trhdr\\trbrdrt\\brdrs\\brdrw10 \\trbrdrl\\brdrs\\brdrw10 "
         "\\trbrdrb\\brdrs\\brdrw10 \\trbrdrr\\brdrs\\brdrw10 \\trbrdrh\\brdrs\\brdrw10 \\trbrdrv\\brdrs\\brdrw10 "
         "\\clvertalc\\clbrdrt\\brdrs\\brdrw10 \\clbrdrl\\brdrs\\brdrw10 \\clbrdrb");
    line(out,
         "\\brdrs\\brdrw10 \\clbrdrr\\brdrs\\brdrw10 \\cltxlrtb \\cellx2430\\clvertalc\\clbrdrt\\brdrs\\brdrw10 "
         "\\clbrdrl\\brdrs\\brdrw10 \\clbrdrb\\brdrs\\brdrw10 \\clbrdrr\\brdrs\\brdrw10 \\cltxlrtb "
         "\\cellx8244\\pard\\plain \\s48\\fi-576\\li576\\sb160\\sa80\\sl240\\slmult0");
    line(out,
         "\\keep\\widctlpar\\intbl\\adjustright \\b\\f53\\lang2057\\cgrid {Parameter\\cell Description\\cell "
         "}\\pard\\plain \\widctlpar\\intbl\\adjustright \\f52\\fs20\\lang2057\\cgrid {\\row }");
    for (const ParamDef& p : params) {
        row_start(out);
        out << rtf_plain(p.name) << "\\cell ";
        rtf_write_text(out, unquoted(p.description), "\n\\par ");
        out << "\n";
        row_end(out);
        for (const Stat& s : kDocStats) {
            if (!(p.stat_mask & s.bit)) continue;
            row_start(out);
            out << rtf_plain(p.name) << s.suffix << "\\cell ";
            line(out, std::string("Measures the ") + s.doc_word + " value of " + rtf_plain(p.name) + ".");
            row_end(out);
        }
    }
    line(out, "}");
}

void write_proc_doc(std::ostream& out, const ProcDescription& proc, int& errors) {
    write_rtf_header(out);
    MarkupConverter converter(out, proc, errors);
    converter.run();
    out << " \\par ";
    for (int i = 0; i < converter.open_groups; ++i) out << "}";
    out << "}";
}

namespace {

const char* const kPHash =
    "\\b\\f9\\cgrid {\\cs22\\super #{\\footnote \\pard\\plain \\s21\\sb60\\sa60\\widctlpar\\adjustright "
    "\\f9\\fs22\\cgrid {\\cs22\\super #}{ ";
const char* const kPDollarOpen = "}}}{ }{\\cs22\\super ${\\footnote \\pard\\plain ";
const char* const kPDollar = "\\s21\\sb60\\sa60\\widctlpar\\adjustright \\f9\\fs22\\cgrid {\\cs22\\super $}{ ";
const char* const kPK =
    "}}}{ }{\\cs22\\super K{\\footnote \\pard\\plain \\s21\\sb60\\sa60\\widctlpar\\adjustright \\f9\\fs22\\cgrid "
    "{\\cs22\\super K}{ ";
const char* const kPClose = "}}}{ ";
const char* const kPText =
    "\\par }\\pard\\plain \\s15\\li360\\ri360\\sb60\\sa60\\widctlpar\\adjustright \\f9\\fs22\\cgrid {";
const char* const kPEnd =
    "\\par }\\pard\\plain \\s16\\li360\\sb120\\sa60\\widctlpar\\adjustright \\b\\f9\\cgrid {\\page }";

void write_online_header(std::ostream& out) {
    line(out, "{\\rtf1\\ansi\\ansicpg1252\\uc1 \\deff0\\deflang1033\\deflangfe1033");
    line(out,
         "{\\fonttbl{\\f0\\froman\\fcharset0\\fprq2 Times New Roman;}{\\f3\\froman\\fcharset2\\fprq2 Symbol;}"
         "{\\f6\\fmodern\\fcharset0\\fprq1 Courier;}{\\f9\\fswiss\\fcharset0\\fprq2 Helv{\\*\\falt Arial};}\n"
         "{\\f53\\froman\\fcharset238\\fprq2 Times New Roman CE;}{\\f54\\froman\\fcharset204\\fprq2 Times New Roman "
         "Cyr;}{\\f56\\froman\\fcharset161\\fprq2 Times New Roman Greek;}{\\f57\\froman\\fcharset162\\fprq2 Times New "
         "Roman Tur;}{\\f58\\froman\\fcharset186\\fprq2 Times New Roman Baltic;}}");
    line(out, kColourTable);
    line(out,
         "{\\stylesheet{\\sb60\\sa60\\widctlpar\\adjustright \\f9\\fs22\\cgrid \\snext0 Normal;}"
         "{\\s1\\sb240\\sa60\\keepn\\widctlpar\\adjustright \\b\\f9\\fs28\\kerning28\\cgrid \\sbasedon0 \\snext0 "
         "heading 1;}{\\s2\\sb240\\sa60\\keepn\\widctlpar\\adjustright \\b\\f9\\cgrid \\sbasedon0 \\snext0 heading "
         "2;}{\\s3\\sb240\\sa60\\keepn\\widctlpar\\adjustright \\f9\\cgrid \\sbasedon0 \\snext0 heading 3;}\n"
         "{\\s4\\sb240\\sa60\\keepn\\widctlpar\\adjustright \\b\\f9\\fs22\\cgrid \\sbasedon0 \\snext0 heading 4;}"
         "{\\s5\\sb240\\sa60\\widctlpar\\adjustright \\f9\\fs22\\cgrid \\sbasedon0 \\snext0 heading 5;}"
         "{\\s6\\sb240\\sa60\\widctlpar\\adjustright \\i\\f9\\fs22\\cgrid \\sbasedon0 \\snext0 heading 6;}"
         "{\\s7\\sb240\\sa60\\widctlpar\\adjustright \\f9\\fs20\\cgrid \\sbasedon0 \\snext0 heading 7;}"
         "{\\s8\\sb240\\sa60\\widctlpar\\adjustright \\i\\f9\\fs20\\cgrid \\sbasedon0 \\snext0 heading 8;}"
         "{\\s9\\sb240\\sa60\\widctlpar\\adjustright \\i\\f9\\fs18\\cgrid \\sbasedon0 \\snext0 heading 9;}\n"
         "{\\*\\cs10 \\additive Default Paragraph Font;}"
         "{\\s15\\li360\\ri360\\sb60\\sa60\\widctlpar\\adjustright \\f9\\fs22\\cgrid \\sbasedon0 \\snext15 Topic "
         "Text;}{\\s16\\li360\\sb120\\sa60\\widctlpar\\adjustright \\b\\f9\\cgrid \\sbasedon0 \\snext15 Topic "
         "Heading;}{\\s17\\li360\\sb60\\sa60\\widctlpar\\adjustright \\i\\f9\\fs20\\cgrid \\sbasedon15 \\snext15 "
         "Topic Caption;}{\\s18\\li720\\ri360\\sb60\\sa60\\widctlpar\\adjustright \\f9\\fs22\\cgrid \\sbasedon15 "
         "\\snext18 Topic Text Item;}{\\s19\\li720\\ri360\\sb60\\sa60\\widctlpar\\adjustright \\f9\\fs22\\cgrid "
         "\\sbasedon15 \\snext19 Topic Text Indent;}{\\s20\\li720\\widctlpar\\adjustright \\f9\\fs22\\cgrid "
         "\\sbasedon0 \\snext20 Normal Indent;}\n"
         "{\\s21\\sb60\\sa60\\widctlpar\\adjustright \\f9\\fs22\\cgrid \\sbasedon0 \\snext21 footnote text;}"
         "{\\*\\cs22 \\additive \\super footnote reference;}{\\s23 \\sbasedon15 \\snext15 Note;}{\\s24 \\sbasedon0 "
         "\\snext0 caption;}{\\s25 \\sbasedon0 \\snext25 Normal Compact;}{\\s26 \\sbasedon15 \\snext26 Bullet;}"
         "{\\s27 \\sbasedon26 \\snext27 Bullet EmDash;}{\\s28 \\sbasedon15 \\snext28 List Num;}{\\s29 \\sbasedon15 "
         "\\snext15 Tip;}{\\s30 \\sbasedon15 \\snext15 Warning;}{\\s31 \\sbasedon26 \\snext31 Bullet Arrow;}"
         "{\\s32 \\sbasedon15 \\snext32 List Defined;}{\\s33 \\sbasedon15 \\snext34 Field Name;}{\\s34 \\sbasedon15 "
         "\\snext33 Field Text;}{\\s35 \\f6 \\sbasedon15 \\snext35 Command Text;}}");
    line(out,
         "\\widowctrl\\ftnbj\\aenddoc\\formshade\\viewkind1\\viewscale100\\fet0\\sectd \\linex0\\endnhere"
         "\\sectdefaultcl {\\*\\pnseclvl1\\pnucrm\\pnstart1\\pnindent720\\pnhang{\\pntxta .}}"
         "{\\*\\pnseclvl2\\pnucltr\\pnstart1\\pnindent720\\pnhang{\\pntxta .}}{\\*\\pnseclvl3\\pndec\\pnstart1"
         "\\pnindent720\\pnhang{\\pntxta .}}{\\*\\pnseclvl4\\pnlcltr\\pnstart1\\pnindent720\\pnhang{\\pntxta )}}"
         "{\\*\\pnseclvl5\\pndec\\pnstart1\\pnindent720\\pnhang{\\pntxtb (}{\\pntxta )}}{\\*\\pnseclvl6\\pnlcltr"
         "\\pnstart1\\pnindent720\\pnhang{\\pntxtb (}{\\pntxta )}}{\\*\\pnseclvl7\\pnlcrm\\pnstart1\\pnindent720"
         "\\pnhang{\\pntxtb (}{\\pntxta )}}{\\*\\pnseclvl8\\pnlcltr\\pnstart1\\pnindent720\\pnhang{\\pntxtb (}"
         "{\\pntxta )}}{\\*\\pnseclvl9\\pnlcrm\\pnstart1\\pnindent720\\pnhang{\\pntxtb (}{\\pntxta )}}");
    line(out, "\\pard\\plain ");
    line(out, "\\s16\\li360\\sb120\\sa60\\widctlpar\\adjustright ");
}

std::string range_text(const ParamRange& r) {
    static const char* const kStates[] = {"OK: ", "Warning: ", "Alarm: ", "Undefined"};
    return r.state >= 0 && r.state <= 3 ? kStates[r.state] : "";
}

void write_topic(std::ostream& out, const ParamDef& p, const std::string& facility) {
    static const char* const kIcons[] = {"None", "Text", "Graph", "Gauge", "State Boolean", "Stop Light"};
    const std::string name = rtf_plain(p.name), fac = rtf_plain(facility);
    line(out, std::string(kPHash) + "IDH_" + name + "_" + fac + kPDollarOpen);
    line(out, std::string(kPDollar) + name + kPK + name + kPClose + name);
    out << kPText;
    rtf_write_text(out, unquoted(p.description), "\n\\par ");
    out << "\n";
    line(out, "\\par }{\\b Default Values");
    line(out, "\\par Command Type:\\tab \\tab }{PSL");
    line(out, "\\par }{\\b Application:}{\\tab \\tab " + fac);
    line(out, std::string("\\par }{\\b Icon:}{\\tab \\tab \\tab ") +
                  (p.output >= 0 && p.output <= 5 ? kIcons[p.output] : ""));
    line(out, "\\par }{\\b Unit:}{\\tab \\tab \\tab " + rtf_plain(p.units));
    out << "\\par }{\\b Output Range:}{\\tab \\tab ";
    const ParamRange& b = p.ranges[kRangeB];
    const ParamRange& a1 = p.ranges[kRangeA1];
    const ParamRange& a2 = p.ranges[kRangeA2];
    if (!b.used && !a1.used && !a2.used) line(out, "Undefined");
    if (a1.used) line(out, range_text(a1) + std::to_string(a1.min) + " to " + std::to_string(a1.max));
    if (a2.used) {
        if (a1.used) out << "\\par }{\\tab \\tab \\tab \\tab ";
        line(out, range_text(a2) + std::to_string(a2.min) + " to " + std::to_string(a2.max));
    }
    if (b.used) {
        if (a1.used || a2.used) out << "\\par }{\\tab \\tab \\tab \\tab ";
        line(out,
             range_text(b) + " if less than " + std::to_string(b.min) + " or greater than " + std::to_string(b.max));
    }
    line(out, "\\par }{\\b Poll Time:}{\\tab \\tab \\tab Not applicable");
    line(out, "\\par }{\\b Status:}{\\tab \\tab \\tab Active");
    line(out, "\\par }{\\b Parameter Type:}{\\tab \\tab Consumer");
    line(out, "\\par }{\\b ");
    line(out, "\\par See also:");
    line(out, "\\par }{\\uldb " + fac + " Parameters}{\\v\\uldb cnt_" + fac + "}{");
    line(out, kPEnd);
    for (const Stat& s : kDocStats) {
        if (!(p.stat_mask & s.bit)) continue;
        line(out, std::string(kPHash) + "IDH_" + name + s.suffix + "_" + fac + kPDollarOpen);
        line(out, std::string(kPDollar) + name + s.suffix + kPK + name + s.suffix + kPClose + name + s.suffix);
        out << kPText;
        line(out, std::string("Measures the ") + s.help_word + " value of {\\uldb " + name + "}{\\v\\uldb IDH_" + name +
                      "_" + fac + "}");
        line(out, kPEnd);
    }
}

}  // namespace

void write_online_doc(std::ostream& out, const std::vector<ParamDef>& params, const std::string& facility) {
    write_online_header(out);
    for (const ParamDef& p : params) write_topic(out, p, p.facility.empty() ? facility : p.facility);
    const std::string fac = rtf_plain(facility);
    const std::string t = fac + " Parameters", k = "cnt_" + fac;
    out << kPHash << k << kPDollarOpen << kPDollar << t << kPK << t << kPClose << t
        << "\\par }\\pard\\plain \\s15\\li360\\ri360\\sb60\\sa60\\widctlpar\\adjustright \\f9\\fs22\\cgrid {";
    for (const ParamDef& p : params) {
        const std::string name = rtf_plain(p.name), pf = rtf_plain(p.facility.empty() ? facility : p.facility);
        line(out, std::string(kPText) + "{\\uldb " + name + "}{\\v\\uldb IDH_" + name + "_" + pf + "}");
        for (const Stat& s : kDocStats)
            if (p.stat_mask & s.bit)
                line(out, std::string(kPText) + "{\\uldb " + name + s.suffix + "}{\\v\\uldb IDH_" + name + s.suffix +
                              "_" + pf + "}");
    }
    line(out, kPEnd);
    line(out, "}");
}

int write_help_map(std::ostream& out, const std::vector<ParamDef>& params, const HelpMapOptions& o,
                   const std::function<void(const std::string&)>& warn) {
    line(out, "/" + std::string(78, '*'));
    line(out, "Module: " + o.file_name);
    line(out, "");
    line(out, "QE parameter online map definitions generated " + o.date_time + " by");
    line(out, o.title + " version " + o.version + ".");
    line(out, "");
    line(out, "NOTE: Do not edit this file. It is automatically generated from");
    line(out, "      one or more .pmf files.");
    line(out, "");
    line(out, std::string(79, '*') + "/");
    std::map<int64_t, std::string> given;
    int collisions = 0;
    auto define = [&](const std::string& id, int64_t number) {
        line(out, "#define " + id + " " + std::to_string(number));
        const auto [it, fresh] = given.emplace(number, id);
        if (!fresh) {
            ++collisions;
            warn("Help id " + std::to_string(number) + " of " + id + " is also the help id of " + it->second + "!");
        }
    };
    for (const ParamDef& p : params)
        for (const auto& [id, number] : help_ids(p)) define(id, number);
    return collisions;
}

std::vector<std::pair<std::string, int64_t>> help_ids(const ParamDef& p) {
    static const char* const kMapStats[] = {"MIN", "MAX", "AVE", "SUM", "INT"};
    std::vector<std::pair<std::string, int64_t>> ids;
    const int64_t number = p.name == "QEV_PRC_STS" ? 10 : p.name == "QEV_PRC_ALARM_STS" ? 20 : p.help_id;
    ids.emplace_back("IDH_" + p.name + "_" + p.facility, number);
    for (int i = 0; i < 5; ++i)
        if (p.stat_mask & (1 << i))
            ids.emplace_back("IDH_" + p.name + "_" + kMapStats[i] + "_" + p.facility, int64_t{p.help_id} + i + 1);
    return ids;
}
