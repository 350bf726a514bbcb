// The parameter compiler: parameter-definition files in, C source and
// header, Java classes, ATF file and documents out.
#pragma once

#include <cstdint>
#include <string>

// What one run of the parameter compiler reads and writes, as the main
// program collected it from its command line.
struct ParameterCompileOptions {
    std::string parameter_files;  // names joined by ","
    std::string output_name;
    std::string output_dir;
    bool documentation = false;
    bool java = false;
    std::string java_package;
    std::string version_text;
    bool lower_case_names = false;
    std::string c_function;  // C convenience function
    bool online_documentation = false;
    bool merge = false;
    bool lower_case_definitions = false;
    bool old_format = false;  // the C code in its first, version 1.0 format
    int32_t help_base = -1;   // -1: not given
    bool yot = false;
    bool com = false;
    // Outputs of the OVO build.
    bool dsi_spec = false;    // DSI class specifications
    bool mwa_alarms = false;  // MeasureWare alarm files
    bool data_source_given = false;
    std::string data_source;
    bool prefix = false;
    std::string prefix_name;  // empty: each parameter's facility
    int32_t instances = 0;    // 0: one set without instance number
    int32_t records_per_hour = 12;
    bool sort = true;
    std::string dsi_class_name;  // empty: the FACILITY
    int32_t dsi_class_id = -1;   // -1: the FACILITY's number
};

// Returns true when the run succeeded.
bool qe_create_code_parameter_files(const ParameterCompileOptions& options);
