// The message compiler: message files in, MDF files, C headers, Java
// classes and RTF documents out, with totals and a summary per subsystem.
#pragma once

#include <functional>
#include <string>

// Returns true when the run succeeded. The arguments are those of the main
// program, in its order.
bool qe_create_c_message_files(const std::string& message_files, const std::string& base_text,
                               const std::string& output_name, const std::string& output_dir, bool documentation,
                               bool java, const std::string& java_package, const std::string& version_text,
                               const std::string& mdf_dir, bool message_numbers, bool lower_case_names,
                               bool ovo_templates, const std::string& template_name, bool group, bool upload,
                               const std::string& description, bool mdf_wanted, bool c_header_wanted);

void compile_message_files(const std::string& message_files);

// Calls callback with directory + "/" + name for every entry of the directory
// whose name ends with the extension (letter case ignored), in sorted order.
void scan_directory(const std::string& directory, const std::function<void(const std::string&)>& callback,
                    const std::string& extension);
