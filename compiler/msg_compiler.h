// The message compiler: message files in, MDF files, C headers, Java
// classes and RTF documents out, with totals and a summary per subsystem.
#pragma once

#include <functional>
#include <string>

// What one run of the message compiler reads and writes, as the main
// program collected it from its command line.
struct MessageCompileOptions {
    std::string message_files;  // names joined by ","; empty: search the current directory
    std::string base_text;      // "NAME:base;NAME:base"; empty: the environment's
    std::string output_name;    // one output set for all files; empty: one per file
    std::string output_dir;
    std::string mdf_dir;  // overrides output_dir for MDF files
    bool documentation = false;
    bool message_numbers = false;  // numbers in the documentation
    bool java = false;
    std::string java_package;
    std::string version_text;
    bool lower_case_names = false;
    bool mdf_wanted = true;
    bool c_header_wanted = true;
    // Outputs of the OVO build (qev_ito): templates instead of every other output.
    bool ovo_templates = false;
    std::string template_name;
    bool group = false;
    bool upload = false;
    std::string description;
};

// Returns true when the run succeeded.
bool qe_create_c_message_files(const MessageCompileOptions& options);

void compile_message_files(const std::string& message_files);

// Calls callback with directory + "/" + name for every entry of the directory
// that is a regular file and whose name ends with the extension (letter case
// ignored), in sorted order.
void scan_directory(const std::string& directory, const std::function<void(const std::string&)>& callback,
                    const std::string& extension);
