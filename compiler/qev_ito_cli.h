// The command line of qev_ito, the definition compiler built for HP OpenView
// Operations: OVO templates from message files, DSI class specifications
// and MeasureWare alarm files from parameter-definition files.
#pragma once

#include <string>
#include <vector>

// Runs qev_ito on its arguments (without the program name); returns the
// exit status: 0 on success, 255 (-1) on any failure.
int qev_ito_run(const std::vector<std::string>& args);

// The usage text of qev_ito; with the banner it begins with the title and
// the syntax lines, else it is the option list only.
void write_ito_usage(bool banner);
