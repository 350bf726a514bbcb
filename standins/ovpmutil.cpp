// Stands in for HP OpenView's ovpmutil, which Linux lacks: accepts the two
// uploads the installation library runs ("cfg pol upl FILE" and
// "cfg tls upl FILE"), succeeds when FILE exists, and records every call.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/stat.h>

namespace {

// Appends the call (name and arguments, tab-separated) to the file that
// CORVANE_STANDIN_RECORD names, when it names one.
void record(int argc, char** argv) {
    const char* path = std::getenv("CORVANE_STANDIN_RECORD");
    if (path == nullptr || *path == '\0') return;
    std::string line = "ovpmutil";
    for (int i = 1; i < argc; ++i) line += std::string("\t") + argv[i];
    line += '\n';
    std::ofstream(path, std::ios::app | std::ios::binary) << line;
}

int usage() {
    std::fprintf(stderr,
                 "usage: ovpmutil cfg pol upl FILE\n"
                 "       ovpmutil cfg tls upl FILE\n"
                 "Stands in for HP OpenView's ovpmutil, which Linux lacks: succeeds when FILE exists\n"
                 "and records each call in the file named by CORVANE_STANDIN_RECORD.\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    record(argc, argv);
    if (argc != 5) return usage();
    const std::string cfg = argv[1], kind = argv[2], action = argv[3];
    if (cfg != "cfg" || (kind != "pol" && kind != "tls") || action != "upl") return usage();
    struct stat st {};
    return ::stat(argv[4], &st) == 0 && S_ISREG(st.st_mode) ? 0 : 1;
}
