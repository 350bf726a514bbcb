// The boundary of libqe_api.so: the names it exports are exactly those of
// its version script, and those are exactly the functions the public
// headers declare (plus QE_CMD): nothing internal leaks, nothing declared
// is missing.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "tests/support/run_program.h"
#include "tests/support/temp_installation.h"

namespace {

const char kLibrary[] = CORVANE_LIB_DIR "/libqe_api.so";

using corvane_test::read_file;

std::string without_comments(std::string text) {
    text = std::regex_replace(text, std::regex(R"(/\*[\s\S]*?\*/)"), " ");
    return std::regex_replace(text, std::regex(R"(//[^\n]*)"), " ");
}

std::string join(const std::set<std::string>& names) {
    std::string text;
    for (const std::string& name : names) text += name + " ";
    return text;
}

// The names between "global:" and "local:" of the version script.
std::set<std::string> script_names() {
    std::string text = without_comments(read_file(CORVANE_SOURCE_DIR "/qe_api/qe_api.map"));
    size_t global = text.find("global:");
    size_t local = text.find("local:");
    EXPECT_NE(global, std::string::npos);
    EXPECT_NE(local, std::string::npos);
    std::set<std::string> names;
    if (global == std::string::npos || local == std::string::npos) return names;
    std::string list = text.substr(global + 7, local - global - 7);
    std::regex entry(R"(([^\s;]+)\s*;)");
    for (std::sregex_iterator it(list.begin(), list.end(), entry), end; it != end; ++it) {
        std::string name = (*it)[1];
        EXPECT_EQ(name.find_first_of("*?["), std::string::npos) << "pattern in the export list: " << name;
        EXPECT_TRUE(names.insert(name).second) << "listed twice: " << name;
    }
    return names;
}

// The functions the public headers declare: every statement outside a
// typedef whose first parenthesis follows a name.
std::set<std::string> declared_functions() {
    std::set<std::string> names;
    for (const char* header : {"qe_api.h", "gen_op_api.h", "qe_dynpar.h", "qev_zep_interface.h"}) {
        std::string text = without_comments(read_file(std::string(CORVANE_SOURCE_DIR "/qe_api/include/") + header));
        EXPECT_FALSE(text.empty()) << header;
        text = std::regex_replace(text, std::regex(R"((^|\n)[ \t]*#[^\n]*)"), "\n");
        text = std::regex_replace(text, std::regex(R"(extern\s+"C")"), " ");
        std::regex statement(R"([^;{}]+)");
        std::regex function(R"(^\s*[A-Za-z_][\w\s\*]*?\b([A-Za-z_]\w*)\s*\()");
        for (std::sregex_iterator it(text.begin(), text.end(), statement), end; it != end; ++it) {
            std::string s = it->str();
            if (std::regex_search(s, std::regex(R"(^\s*typedef\b)"))) continue;
            std::smatch m;
            if (std::regex_search(s, m, function)) names.insert(m[1]);
        }
    }
    return names;
}

// The names the library defines in its dynamic symbol table.
std::set<std::string> library_exports() {
    std::set<std::string> names;
    const corvane_test::ProgramResult nm =
        corvane_test::run_program({"nm", "-D", "--defined-only", kLibrary}, {.error_to_output = false});
    EXPECT_EQ(nm.exit_code, 0);
    std::istringstream lines(nm.output);
    for (std::string line; std::getline(lines, line);) {
        char address[128], type[8], name[256];
        if (std::sscanf(line.c_str(), "%127s %7s %255s", address, type, name) != 3) continue;
        if (type[0] == 'A') continue;  // version nodes, if any
        names.insert(name);
    }
    return names;
}

std::set<std::string> minus(const std::set<std::string>& a, const std::set<std::string>& b) {
    std::set<std::string> rest;
    for (const std::string& name : a)
        if (b.count(name) == 0) rest.insert(name);
    return rest;
}

TEST(ExportedApi, LibraryScriptAndHeadersAgree) {
    const std::set<std::string> script = script_names();
    const std::set<std::string> exported = library_exports();
    const std::set<std::string> declared = declared_functions();
    ASSERT_GT(script.size(), 60u);
    ASSERT_GT(declared.size(), 60u);
    EXPECT_EQ(script.count("QE_CMD"), 1u);

    EXPECT_EQ(join(minus(exported, script)), "") << "exported but not listed";
    EXPECT_EQ(join(minus(script, exported)), "") << "listed but not defined";
    EXPECT_EQ(join(minus(script, declared)), "") << "listed but declared in no public header";
    EXPECT_EQ(join(minus(declared, script)), "") << "declared but not exported";
}

// What a program linking the library finds at run time: every listed name,
// and none of the internals behind them.
TEST(ExportedApi, EveryListedNameResolves) {
    void* library = dlopen(kLibrary, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    ASSERT_NE(library, nullptr) << dlerror();
    for (const std::string& name : script_names()) EXPECT_NE(dlsym(library, name.c_str()), nullptr) << name;
    for (const char* internal : {"op_send_command", "log_core", "oal_global_lock", "qev_trace_mib", "kQevTraceTable",
                                 "op_insert_event_in_mib", "f9"})
        EXPECT_EQ(dlsym(library, internal), nullptr) << internal;
    dlclose(library);
}

}  // namespace
