// Version texts of a program file.
//
// The build compiles each program's version texts (file version and
// comments) into a section of the program file named ".corvane_version"
// (cmake: corvane_program_version). Reading them from the file on disk is
// what reading a version resource is elsewhere.
#pragma once

#include <string>

namespace platform {

struct ImageVersion {
    std::string file_version;  // "3.5.0.737"
    std::string comments;      // "Built: 2004-01-13"
};

// Reads the version texts of the ELF program file at `path`. 0; -ENOENT
// when the file carries none; -EINVAL when it is no readable ELF file;
// another -errno when it cannot be read.
int read_image_version(const std::string& path, ImageVersion& version);

// The same for the running program.
int read_own_image_version(ImageVersion& version);

}  // namespace platform
