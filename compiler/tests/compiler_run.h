// Runs a definition compiler of the build as a real process in a temporary
// directory, its standard output and error kept apart.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/temp_installation.h"
#include "tests/support/test_support.h"

namespace corvane_test {

struct CompilerResult {
    int exit_code = -1;
    std::string out;  // standard output
    std::string err;  // standard error
};

// Runs `program` of the build's bin folder with `args` in `dir`, bounded by
// the tests' hang bound (a large input under the sanitizers on a busy
// machine takes tens of seconds); `prepare` runs in the child just before the
// program starts.
inline CompilerResult run_compiler(const std::string& program, const TempDir& dir, const std::vector<std::string>& args,
                                   const std::function<void()>& prepare = {}) {
    const std::string out_path = dir.path(".stdout"), err_path = dir.path(".stderr");
    Child child([&] {
        if (chdir(dir.root().c_str()) != 0) return 126;
        const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (out < 0 || err < 0) return 126;
        dup2(out, 1);
        dup2(err, 2);
        if (prepare) prepare();
        const std::string image = std::string(CORVANE_BIN_DIR) + "/" + program;
        std::vector<char*> argv{const_cast<char*>(image.c_str())};
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        return 127;
    });
    CompilerResult r;
    r.exit_code = child.wait_exit(kHangMs);
    r.out = read_file(out_path);
    r.err = read_file(err_path);
    std::filesystem::remove(out_path);
    std::filesystem::remove(err_path);
    return r;
}

}  // namespace corvane_test
