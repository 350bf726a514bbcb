// Writers of the parameter compiler's outputs. Each takes the records and
// its own options and writes to a stream; none reads program-wide state.
#pragma once

#include <ostream>
#include <string>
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
