// What README.md tells a newcomer to type works as printed: the public
// headers compile on their own, the examples of "Compiling definitions with
// qev" are written, compiled with the README's own command lines and run on
// a node, and the hand steps of "Starting and stopping a node by hand" bring
// a fresh node up and down again. The texts are read from README.md itself,
// so the document and the test cannot drift apart.
#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "qe_api.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_installation.h"
#include "tests/support/test_support.h"

namespace fs = std::filesystem;

namespace {

using corvane_test::contains;
using corvane_test::ProgramResult;
using corvane_test::TempDir;
using corvane_test::TempInstallation;

// The indented blocks (four blanks, removed here) of README.md between the
// heading `from` and the next heading of the same or a higher level. Blank
// lines inside a block belong to it.
std::vector<std::vector<std::string>> readme_blocks(const std::string& from) {
    const std::vector<std::string> lines = corvane_test::read_lines(std::string(CORVANE_SOURCE_DIR) + "/README.md");
    const std::string level = from.substr(0, from.find(' ') + 1);
    std::vector<std::vector<std::string>> blocks;
    bool inside = false, in_block = false;
    for (const std::string& line : lines) {
        if (!inside) {
            inside = line == from;
            continue;
        }
        if (line.rfind("#", 0) == 0 && line.find(' ') <= level.size() - 1) break;
        if (line.rfind("    ", 0) == 0) {
            if (!in_block) blocks.emplace_back();
            blocks.back().push_back(line.substr(4));
            in_block = true;
        } else if (!line.empty()) {
            in_block = false;
        } else if (in_block) {
            blocks.back().push_back("");
        }
    }
    for (auto& block : blocks) {
        while (!block.empty() && block.back().empty()) block.pop_back();
    }
    return blocks;
}

// A working directory where the README's relative paths lead into the
// source and build trees, as they do at the top of the source tree.
void link_trees(const TempDir& dir) {
    fs::create_directory_symlink(std::string(CORVANE_SOURCE_DIR) + "/qe_api", dir.path("qe_api"));
    fs::create_directory_symlink(fs::path(CORVANE_BIN_DIR).parent_path(), dir.path("build"));
}

// Runs a shell text in `dir` (bounded); the sanitizers' runtime comes first
// in programs that a plain compile line links to the sanitized library.
ProgramResult run_shell(const TempDir& dir, const std::string& text, corvane_test::EnvChanges env = {}) {
    if (std::string(QEV_TEST_SANITIZE).empty() == false)
        env.push_back({"ASAN_OPTIONS", "verify_asan_link_order=0:detect_leaks=0"});
    return corvane_test::run_program({"bash", "-c", "cd '" + dir.root() + "' && " + text},
                                     {.env = env, .timeout_ms = corvane_test::kHangMs * 2});
}

// A line of printed output as a pattern: the log's time stamp (MMDD-HHMMSS)
// stands for any time, and blanks may end the line.
std::regex output_pattern(const std::string& line) {
    static const std::regex special(R"([.^$|()\[\]{}*+?\\])");
    std::string pattern = std::regex_replace(line, special, R"(\$&)");
    pattern = std::regex_replace(pattern, std::regex(R"(^\d{4}-\d{6}-)"), R"(\d{4}-\d{6}-)");
    return std::regex("(^|\n)" + pattern + " *(\n|$)");
}

std::string trimmed(const std::string& text) {
    const size_t b = text.find_first_not_of(' ');
    return b == std::string::npos ? std::string() : text.substr(b);
}

// Plays a block of a terminal session: "$ cat FILE" followed by lines
// writes FILE with them; any other "$ command" runs and must succeed, and
// the lines that follow it (but comments) must be in its output.
void play_session(const TempDir& dir, const std::vector<std::string>& block) {
    for (size_t i = 0; i < block.size();) {
        ASSERT_EQ(block[i].rfind("$ ", 0), 0u) << "a session line without a command: " << block[i];
        const std::string command = block[i].substr(2);
        std::vector<std::string> following;
        for (++i; i < block.size() && block[i].rfind("$ ", 0) != 0; ++i) following.push_back(block[i]);
        while (!following.empty() && following.back().empty()) following.pop_back();
        std::smatch file;
        if (std::regex_match(command, file, std::regex(R"(cat (\S+))")) && !following.empty()) {
            std::string text;
            for (const std::string& line : following) text += line + "\n";
            dir.write(file[1], text);
            continue;
        }
        const ProgramResult r = run_shell(dir, command);
        ASSERT_EQ(r.exit_code, 0) << "$ " << command << "\n" << r.output;
        for (const std::string& line : following) {
            if (trimmed(line).empty() || trimmed(line)[0] == '#') continue;
            EXPECT_TRUE(std::regex_search(r.output, output_pattern(line)))
                << "$ " << command << "\nwithout the line: " << line << "\n" << r.output;
        }
    }
}

// Each public header compiles on its own in C and in C++, strictly, with
// NULL usable as its calls' documentation passes it.
TEST(ReadmeTest, PublicHeadersCompileOnTheirOwn) {
    TempDir dir;
    const std::string include = std::string(CORVANE_SOURCE_DIR) + "/qe_api/include";
    int headers = 0;
    for (const auto& entry : fs::directory_iterator(include)) {
        if (entry.path().extension() != ".h") continue;
        ++headers;
        const std::string name = entry.path().filename().string();
        const std::string unit = "#include \"" + name +
                                 "\"\nconst void *corvane_null_probe(void);\n"
                                 "const void *corvane_null_probe(void) { return NULL; }\n";
        const std::string c_file = dir.write("probe.c", unit), cpp_file = dir.write("probe.cpp", unit);
        for (const std::vector<std::string>& cmd :
             {std::vector<std::string>{QEV_TEST_CC, "-std=c11", "-pedantic", c_file},
              std::vector<std::string>{QEV_TEST_CXX, "-std=c++20", "-pedantic", cpp_file}}) {
            std::vector<std::string> args = cmd;
            args.insert(args.end(), {"-Wall", "-Wextra", "-Werror", "-fsyntax-only", "-I" + include});
            const ProgramResult r = corvane_test::run_program(args, {.timeout_ms = corvane_test::kHangMs});
            EXPECT_EQ(r.exit_code, 0) << name << " with " << cmd[0] << ":\n" << r.output;
        }
    }
    EXPECT_GE(headers, 4);
}

// The definition examples: the files as printed, qev, the compile lines as
// printed (-Wall -Werror), and the programs run on a node whose MIB exists
// before the message file arrives (this test stays attached to it).
TEST(ReadmeTest, DefinitionExamplesCompileAndRun) {
    const auto blocks = readme_blocks("## Compiling definitions with qev");
    TempInstallation node({"dat", "log", "ipc"});
    node.write("registry.reg", "Windows Registry Editor Version 5.00\n");
    node.install_framework_messages();  // as on a node laid out by hand
    node.set_env("QEV_LOG_DIR", node.path("log"));
    node.set_env("QEV_APPL_NAME", "SHOPRM" + std::to_string(::getpid() % 100000));
    unsetenv("QEV_APPL_INSTANCE");
    ::setenv("QEV_LOG_TO_STDOUT", "NO", 1);  // this process's own lines only
    ASSERT_EQ(qe_init(nullptr, "readme_holder", QE_INSTANCE_AUTO, nullptr), 0);
    ::unsetenv("QEV_LOG_TO_STDOUT");
    TempDir work;
    link_trees(work);
    int sessions = 0, compiles = 0;
    for (const auto& block : blocks) {
        if (block.empty() || block[0].rfind("$ ", 0) != 0) continue;
        ++sessions;
        for (const std::string& line : block) compiles += line.rfind("$ gcc ", 0) == 0 ? 1 : 0;
        play_session(work, block);
        if (HasFatalFailure()) break;
    }
    qe_exit(0);
    EXPECT_GE(sessions, 3);
    EXPECT_EQ(compiles, 2);
}

// The pids of the processes whose environment names an IPC directory
// under `root`: the processes of a node laid out there.
std::vector<pid_t> node_processes(const std::string& root) {
    std::vector<pid_t> pids;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const std::string environ = corvane_test::read_file(entry.path().string() + "/environ");
        if (contains(environ, std::string("QEV_IPC_DIR=") + root + "/")) pids.push_back(std::stoi(name));
    }
    return pids;
}

// The hand steps lay out a fresh installation, start the node, run
// demo_app through the dispatcher, and stop everything again.
TEST(ReadmeTest, HandStepsBringANodeUpAndDown) {
    const auto blocks = readme_blocks("### Starting and stopping a node by hand");
    ASSERT_FALSE(blocks.empty());
    std::string script = "set -e\n";
    for (const std::string& line : blocks[0]) script += line + "\n";
    TempDir work;
    link_trees(work);
    const ProgramResult r = run_shell(work, script, {{"TMPDIR", work.root()}});
    const std::vector<pid_t> left = node_processes(work.root());
    const bool all_ended = corvane_test::wait_until([&] { return node_processes(work.root()).empty(); });
    for (pid_t pid : node_processes(work.root())) ::kill(pid, SIGKILL);
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_TRUE(contains(r.output, "successfully created")) << r.output;
    EXPECT_FALSE(contains(r.output, "Error")) << r.output;
    EXPECT_FALSE(contains(r.output, "No message found")) << r.output;
    EXPECT_TRUE(all_ended) << left.size() << " processes of the node were left running\n" << r.output;
}

}  // namespace
