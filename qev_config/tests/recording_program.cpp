// Stands in for the command tool and the node starter in the tests of the
// installation library: appends its name and arguments (tab-separated) to
// the file CORVANE_STANDIN_RECORD names, and exits with 3 when that line
// contains the text of CORVANE_RECORDER_FAIL, else 0.
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

int main(int argc, char** argv) {
    const char* slash = std::strrchr(argv[0], '/');
    std::string line = slash ? slash + 1 : argv[0];
    for (int i = 1; i < argc; ++i) line += std::string("\t") + argv[i];
    if (const char* path = std::getenv("CORVANE_STANDIN_RECORD")) {
        std::ofstream(path, std::ios::app | std::ios::binary) << line << '\n';
    }
    const char* fail = std::getenv("CORVANE_RECORDER_FAIL");
    return fail && *fail && line.find(fail) != std::string::npos ? 3 : 0;
}
