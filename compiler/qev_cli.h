// The command line of the definition compiler qev: switches, checks, the
// message and parameter compilers, the verdict and the usage text.
#pragma once

#include <string>
#include <vector>

// Runs qev on its arguments (without the program name); returns the exit
// status: 0 on success, 255 (-1) on any failure.
int qev_run(const std::vector<std::string>& args);

// Writes the usage text to standard output; with the banner it begins with
// the title and the syntax lines, else it is the option list only.
void write_usage(bool banner);
