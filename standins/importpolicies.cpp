// Stands in for HP OpenView's policy import tool importpolicies, which Linux
// lacks: takes "/f FILE /g GROUP", records every call, and prints
// "Import failed!" when CORVANE_STANDIN_FAIL names it.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

namespace {

constexpr const char* kTool = "importpolicies";

// Appends the call (name and arguments, tab-separated) to the file that
// CORVANE_STANDIN_RECORD names, when it names one.
void record(int argc, char** argv) {
    const char* path = std::getenv("CORVANE_STANDIN_RECORD");
    if (path == nullptr || *path == '\0') return;
    std::string line = kTool;
    for (int i = 1; i < argc; ++i) line += std::string("\t") + argv[i];
    line += '\n';
    std::ofstream(path, std::ios::app | std::ios::binary) << line;
}

int usage() {
    std::printf(
        "usage: importpolicies /f FILE /g GROUP\n"
        "Stands in for HP OpenView's importpolicies, which Linux lacks: records each call\n"
        "in the file named by CORVANE_STANDIN_RECORD and prints \"Import failed!\" when\n"
        "CORVANE_STANDIN_FAIL names it.\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    record(argc, argv);
    if (argc != 5 || std::strcmp(argv[1], "/f") != 0 || std::strcmp(argv[3], "/g") != 0) return usage();
    const char* fail_name = std::getenv("CORVANE_STANDIN_FAIL");
    if (fail_name != nullptr && std::strcmp(fail_name, kTool) == 0) {
        std::printf("Import failed!\n");
        return 1;
    }
    std::printf("Imported template file '%s' into group '%s'.\n", argv[2], argv[4]);
    return 0;
}
