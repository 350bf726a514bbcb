// Stand-ins for the HP OpenView DSI tools sdlcomp, dsilog and sdlutil, which
// Linux lacks. They keep a logfile set as plain files: the root file SET,
// which lists the set's classes (a line "CLASS <class>" each), and one file
// SET.<class> per class, into which dsilog appends its input. sdlutil
// removes the root file and the class files it lists, nothing else.
// Built once per tool; CORVANE_STANDIN_TOOL names which one this is.
//
// Every call appends its name and arguments (tab-separated) as one line to
// the file named by CORVANE_STANDIN_RECORD, and fails with exit code 1 when
// CORVANE_STANDIN_FAIL names the tool.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

const char* const kTool = CORVANE_STANDIN_TOOL;

int usage() {
    std::printf("%s: a stand-in for the HP OpenView DSI tool %s, which Linux lacks.\n", kTool, kTool);
    if (std::strcmp(kTool, "sdlcomp") == 0)
        std::printf("usage: sdlcomp [-maxclass N] SPEC SET\n");
    else if (std::strcmp(kTool, "dsilog") == 0)
        std::printf("usage: dsilog SET CLASS [-t] [-s N]   (records on standard input)\n");
    else
        std::printf("usage: sdlutil SET -rm all\n");
    return 2;
}

void record_call(const std::vector<std::string>& args) {
    const char* record = std::getenv("CORVANE_STANDIN_RECORD");
    if (record == nullptr || record[0] == '\0') return;
    std::string line = kTool;
    for (const std::string& a : args) line += "\t" + a;
    line += "\n";
    if (FILE* f = std::fopen(record, "a")) {
        std::fputs(line.c_str(), f);
        std::fclose(f);
    }
}

bool exists(const std::string& path) {
    std::error_code ec;
    return fs::exists(path, ec);
}

int fail(const std::string& why) {
    std::fprintf(stderr, "%s: %s\n", kTool, why.c_str());
    return 1;
}

// The word after "CLASS" on the class specification file's CLASS line; empty when none.
std::string class_of(const std::string& spec, bool* has_metrics) {
    std::ifstream in(spec);
    std::string line, found;
    *has_metrics = false;
    while (std::getline(in, line)) {
        if (found.empty() && line.rfind("CLASS", 0) == 0) {
            size_t start = line.find_first_not_of(" \t", 5);
            if (start != std::string::npos) {
                size_t end = line.find_first_of(" \t=", start);
                found = line.substr(start, end == std::string::npos ? std::string::npos : end - start);
            }
        }
        if (line.rfind("METRICS", 0) == 0) *has_metrics = true;
    }
    return found;
}

int sdlcomp(const std::vector<std::string>& args) {
    std::vector<std::string> rest;
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "-maxclass" && i + 1 < args.size()) {
            ++i;
            continue;
        }
        rest.push_back(args[i]);
    }
    if (rest.size() != 2) return usage();
    const std::string& spec = rest[0];
    const std::string& set = rest[1];
    if (!exists(spec)) return fail("specification " + spec + " not found");
    bool has_metrics = false;
    const std::string cls = class_of(spec, &has_metrics);
    if (cls.empty()) return fail("specification " + spec + " has no CLASS line");
    if (!has_metrics) return fail("specification " + spec + " has no METRICS line");
    const std::string class_file = set + "." + cls;
    if (exists(class_file)) return fail("class " + cls + " exists already in " + set);
    if (!exists(set)) std::ofstream(set) << "logfile set\n";
    std::ofstream out(class_file);
    if (!out) return fail("cannot create " + class_file);
    std::ofstream root(set, std::ios::app);
    root << "CLASS " << cls << "\n";
    return root ? 0 : fail("cannot add class " + cls + " to " + set);
}

int dsilog(const std::vector<std::string>& args) {
    if (args.size() < 2) return usage();
    const std::string& set = args[0];
    const std::string class_file = set + "." + args[1];
    if (!exists(set)) return fail("logfile set " + set + " not found");
    if (!exists(class_file)) return fail("class " + args[1] + " not found in " + set);
    std::ofstream out(class_file, std::ios::app | std::ios::binary);
    if (!out) return fail("cannot open " + class_file);
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, stdin)) > 0) out.write(buffer, static_cast<std::streamsize>(n));
    return out ? 0 : 1;
}

int sdlutil(const std::vector<std::string>& args) {
    if (args.size() != 3 || args[1] != "-rm" || args[2] != "all") return usage();
    const fs::path set(args[0]);
    std::error_code ec;
    if (!fs::exists(set, ec)) return fail("logfile set " + args[0] + " not found");
    // Only the classes the root file lists: other files that begin with the
    // set's name may belong to another set.
    std::ifstream root(set);
    for (std::string line; std::getline(root, line);) {
        if (line.rfind("CLASS ", 0) != 0) continue;
        const std::string cls = line.substr(6);
        if (!cls.empty() && cls.find('/') == std::string::npos) fs::remove(args[0] + "." + cls, ec);
    }
    fs::remove(set, ec);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty() || args[0] == "-?" || args[0] == "-h" || args[0] == "--help") {
        usage();
        return args.empty() ? 2 : 0;
    }
    record_call(args);
    const char* fail_name = std::getenv("CORVANE_STANDIN_FAIL");
    if (fail_name != nullptr && std::strcmp(fail_name, kTool) == 0)
        return fail("failing as asked by CORVANE_STANDIN_FAIL");
    if (std::strcmp(kTool, "sdlcomp") == 0) return sdlcomp(args);
    if (std::strcmp(kTool, "dsilog") == 0) return dsilog(args);
    return sdlutil(args);
}
