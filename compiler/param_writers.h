// Writers of the parameter compiler's outputs. Each takes the records and
// its own options and writes to a stream; none reads program-wide state.
#pragma once

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "param_defs.h"

// What the C source and header need.
struct ParamCOptions {
    std::string file_stem;           // lower-cased already under -lf
    std::string c_ext = ".c";        // with its dot
    std::string h_ext = ".h";        // with its dot
    std::string function_name;       // convenience function
    bool lower_identifiers = false;  // -l
    bool old_format = false;         // -v1: the 1.0 names
    std::string title;               // the compiler's title and version
    std::string version;
    std::string date_time;  // "YYYY-MM-DD hh:mm:ss"
};

void write_param_c_source(std::ostream& out, const std::vector<ParamDef>& params, const ParamCOptions& o);
void write_param_c_header(std::ostream& out, const std::vector<ParamDef>& params, const ParamCOptions& o);

// What the Java parameter class needs.
struct ParamJavaOptions {
    std::string class_name;  // the output stem, unchanged
    std::string package;     // empty: none
    std::string version;     // -v text; empty: none
    bool yot = false;        // YOTParameter objects instead of QEVParameter
    std::string program_name;
    std::string program_version;
    std::string date_time;
    int description_width = 79;
};

// The parameters must be of TYPE QUANTITY or NUMBER (the caller checks).
void write_param_java(std::ostream& out, const std::vector<ParamDef>& params, const ParamJavaOptions& o);

// What the ATF parameter file needs.
struct ParamAtfOptions {
    std::string file_name;  // stem and ".atf"
    std::string program_name;
    std::string program_version;
    std::string date_time;
};

void write_param_atf(std::ostream& out, const std::vector<ParamDef>& params, const ParamAtfOptions& o);

// RTF documents. Text is escaped for RTF: braces and backslashes, and
// characters beyond ASCII as escapes of code page 1252 or as \u escapes.

// The header of the parameter and process description documents.
void write_rtf_header(std::ostream& out);
// Text as the documents write it: a backslash marks the next character
// (backslash-n a paragraph break as given, backslash-t a tab), quotes become
// typographic quotes, braces and other characters are escaped.
void rtf_write_text(std::ostream& out, const std::string& text, const std::string& paragraph_break = " ");
// The parameter document (a table of parameters and their statistics).
void write_param_doc(std::ostream& out, const std::vector<ParamDef>& params);
// The process description document; list errors are reported with the
// description's line and counted in errors.
void write_proc_doc(std::ostream& out, const ProcDescription& proc, int& errors);

// The online help document of the parameters of one facility.
void write_online_doc(std::ostream& out, const std::vector<ParamDef>& params, const std::string& facility);

// The help ids of one parameter in the help-id map, with their numbers:
// the parameter's own, then one per statistic it keeps.
std::vector<std::pair<std::string, int64_t>> help_ids(const ParamDef& p);

// The help-id map: a C header of #define lines.
struct HelpMapOptions {
    std::string file_name;  // stem and ".hh"
    std::string title;
    std::string version;
    std::string date_time;
};
// Returns the number of ids given twice (each warned about through warn).
int write_help_map(std::ostream& out, const std::vector<ParamDef>& params, const HelpMapOptions& o,
                   const std::function<void(const std::string&)>& warn);
