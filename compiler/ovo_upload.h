// Adding generated OVO template files to the OVO server with HP OpenView's
// policy import tool, run without a command interpreter.
#pragma once

#include <string>

// The absolute path of "importpolicies" in a directory of PATH (split at
// ":"); empty when there is none. The current directory is never searched,
// nor are relative PATH elements.
std::string find_importpolicies();

// Runs the upload of one template file: QEV_ITO_ADD_TEMPLATE_CMD split into
// words (%FILENAME% and %GROUP% replaced inside the words), else the tool
// found in PATH with "/f", the file path, "/g" and the group text. Appends
// the tool's output to `result`; 0 on success, 1 on failure with the
// failure text in `result`.
int upload_template_file(std::string& result, const std::string& file_path, const std::string& group);
