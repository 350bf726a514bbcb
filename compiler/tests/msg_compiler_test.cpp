// Message compiler end to end: message files in, generated files compared
// with golden files, compiled with the real tools, and broken inputs.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "msg_compiler.h"
#include "qev_settings.h"
#include "report.h"

namespace fs = std::filesystem;

namespace {

std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void write_file(const fs::path& p, const std::string& text) {
    std::ofstream out(p, std::ios::binary);
    out << text;
}

// Dates and the program version vary from run to run.
std::string normalize(const std::string& text) {
    std::string t = std::regex_replace(
        text, std::regex(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2})"), "<DATE>");
    const std::string& version = qev_settings().version_text;
    for (size_t pos; (pos = t.find(version)) != std::string::npos;)
        t.replace(pos, version.size(), "<VERSION>");
    return t;
}

// Runs a program without a shell; returns its exit status (-1 when it did not run).
int run_program(const std::vector<std::string>& args, const fs::path& output) {
    const pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        FILE* f = std::freopen(output.c_str(), "w", stdout);
        if (f) dup2(fileno(stdout), 2);
        std::vector<char*> argv;
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool have_program(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::stringstream ss(path ? path : "");
    for (std::string dir; std::getline(ss, dir, ':');)
        if (!dir.empty() && access((fs::path(dir) / name).c_str(), X_OK) == 0) return true;
    return false;
}

struct RunResult {
    bool ok;
    std::string err;
    std::string out;
};

class MsgCompilerTest : public ::testing::Test {
protected:
    void SetUp() override {
        old_cwd_ = fs::current_path();
        const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        std::string templ = (fs::temp_directory_path() / ("qev_msg_XXXXXX")).string();
        ASSERT_NE(mkdtemp(templ.data()), nullptr);
        dir_ = templ;
        fs::current_path(dir_);
        unsetenv("QEV_MSG_BASE_NUMBERS");
        qev_reset_settings();
    }
    void TearDown() override {
        fs::current_path(old_cwd_);
        fs::remove_all(dir_);
    }
    void copy_testdata(const std::string& name) {
        fs::copy_file(fs::path(CORVANE_TESTDATA_DIR) / name, dir_ / name);
    }
    struct Options {
        std::string files, bases, output_name, output_dir, package, version, mdf_dir;
        bool doc = false, java = false, numbers = false, lower = false;
        bool mdf = true, header = true;
    };
    RunResult compile(const Options& o) {
        ::testing::internal::CaptureStderr();
        ::testing::internal::CaptureStdout();
        const bool ok = qe_create_c_message_files(o.files, o.bases, o.output_name, o.output_dir,
                                                  o.doc, o.java, o.package, o.version, o.mdf_dir,
                                                  o.numbers, o.lower, false, "", false, false, "",
                                                  o.mdf, o.header);
        RunResult r{ok, ::testing::internal::GetCapturedStderr(),
                    ::testing::internal::GetCapturedStdout()};
        return r;
    }
    // Compares a generated file with its golden file; QEV_UPDATE_GOLDEN=1 rewrites it.
    void expect_golden(const fs::path& generated, const std::string& golden) {
        ASSERT_TRUE(fs::exists(generated)) << generated;
        const std::string got = normalize(read_file(generated));
        const fs::path gold = fs::path(CORVANE_TESTDATA_DIR) / golden;
        if (std::getenv("QEV_UPDATE_GOLDEN")) write_file(gold, got);
        EXPECT_EQ(got, read_file(gold)) << "golden file " << golden;
    }
    fs::path old_cwd_;
    fs::path dir_;
};

TEST_F(MsgCompilerTest, MdfAndHeaderMatchGoldenFilesAndCompile) {
    copy_testdata("db.mmf");
    Options o;
    o.files = "db";
    RunResult r = compile(o);
    EXPECT_TRUE(r.ok) << r.err;
    expect_golden(dir_ / "db.mdf", "db.mdf.golden");
    expect_golden(dir_ / "db.h", "db.h.golden");
    EXPECT_NE(r.err.find("Found 4 messages in file 'db.mmf'!"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("New facility CONN_ creates gap of size 99"), std::string::npos);
    EXPECT_NE(r.err.find("Finished with 0 errors and 1 warning."), std::string::npos) << r.err;
    EXPECT_NE(r.out.find("      DB              2             1             1               4"),
              std::string::npos)
        << r.out;

    // The header is valid C and C++ and its values are the numbers.
    write_file(dir_ / "use.c",
               "#include \"db.h\"\n_Static_assert(DB_START == 5001, \"start\");\n"
               "_Static_assert(CONN_LOST == -5100, \"lost\");\n"
               "_Static_assert(CONN_UP == 5101, \"up\");\n"
               "_Static_assert(CONN_SLOW == -5103, \"slow\");\n"
               "int main(void) { return DB_START == 5001 ? 0 : 1; }\n");
    write_file(dir_ / "use.cpp",
               "#include \"db.h\"\nstatic_assert(CONN_SLOW == -5103);\n"
               "int main() { return CONN_LOST < 0 ? 0 : 1; }\n");
    EXPECT_EQ(run_program({QEV_TEST_CC, "-Wall", "-Wextra", "-Werror", "-c", "use.c", "-o",
                           "use_c.o"},
                          dir_ / "cc.log"),
              0)
        << read_file(dir_ / "cc.log");
    EXPECT_EQ(run_program({QEV_TEST_CXX, "-Wall", "-Wextra", "-Werror", "-c", "use.cpp", "-o",
                           "use_cpp.o"},
                          dir_ / "cxx.log"),
              0)
        << read_file(dir_ / "cxx.log");
}

}  // namespace
