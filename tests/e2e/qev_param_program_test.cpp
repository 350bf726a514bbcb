// A program built from the C code that qev generates for a parameter file:
// the code compiles with gcc -Wall -Werror, links with libqe_api.so, and the
// running program's parameters appear in its application's MIB.
#include <fcntl.h>
#include <poll.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "mib/mib_manager.h"
#include "mib/mib_parameter.h"
#include "params/param_api.h"
#include "tests/support/temp_installation.h"
#include "tests/support/test_support.h"

namespace {

// Three PARAMETER entries, which is the count qev must report below; their TYPE and
// ADDITIONAL_STAT lines decide the type and stat mask the test expects to find in the MIB, and the
// DESCRIPTION of ORDERS_TAKEN runs over two lines.
const char* const kParameters = R"(APPLICATION: SHOP
SUBSYSTEM: SHOP
PARAMETER: ORDERS_OPEN
TYPE: QUANTITY
ADDITIONAL_STAT: MIN, MAX
DESCRIPTION: "Orders not yet shipped."
B_MIN: 0
B_MAX: 1000
B_STATE: OK
PARAMETER: ORDERS_TAKEN
TYPE: NUMBER
ADDITIONAL_STAT: SUM
DESCRIPTION: "Orders taken
  since the start."
PARAM_CLASS: STORE
PARAMETER: STOCK_LEVEL
TYPE: QUANTITY
DESCRIPTION: "Items in stock of one store."
)";

// Defines the static parameters and one store's parameters, says so on
// its standard output and waits to be ended.
const char* const kProgram = R"(#include <stdio.h>
#include <unistd.h>

#include "qe_api.h"
#include "qe_dynpar.h"
#include "shop.h"

int main(void) {
    qe_prmdef_t* store = 0;
    int count = 0;
    int i;
    int32_t status = qe_init("SHOP", "SHOP_APP", 0, NULL);
    if (status != 0) {
        printf("qe_init failed: %d\n", (int)status);
        return 1;
    }
    shop_prmdef();
    if (STORE_dynprminit("NORTH", &store, &count) != 0 || count != 1) {
        printf("STORE_dynprminit failed: %d\n", count);
        return 2;
    }
    qe_updateprm(&ORDERS_OPEN, 7);
    printf("ready\n");
    fflush(stdout);
    for (i = 0; i < 300; ++i) usleep(100000);
    STORE_dynprmrelease(&store);
    qe_exit(0);
    return 0;
}
)";

// Runs a program to its end (bounded); its exit status, output in `output`.
int run(const std::vector<std::string>& args, const std::string& dir, std::string& output) {
    // Standard output and error both go to this file, so qev's or the compiler's diagnostics reach
    // the caller as one text.
    const std::string out_path = dir + "/.run.out";
    corvane_test::Child child([&] {
        // The child gives 126 when it cannot enter `dir` and 127 when execvp fails, so these cases
        // differ from the program's own exit statuses.
        if (chdir(dir.c_str()) != 0) return 126;
        const int fd = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(fd, 1);
        dup2(fd, 2);
        std::vector<char*> argv;
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        // execvp looks up argv[0] in PATH when the name has no '/'; on success it never returns.
        execvp(argv[0], argv.data());
        return 127;
    });
    const int rc = child.wait_exit(120000);
    // The output is read whatever the status, so a failed assertion can print it.
    output = corvane_test::read_file(out_path);
    return rc;
}

// Every log file of the installation, for a failure's message.
std::string read_logs(const std::string& dir) {
    std::string text;
    std::error_code ec;
    // With the error_code overload, a log directory that cannot be read gives empty text instead
    // of throwing.
    for (const auto& entry : std::filesystem::directory_iterator(dir, ec))
        text += entry.path().string() + ":\n" + corvane_test::read_file(entry.path().string());
    return text;
}

TEST(QevParameterProgram, GeneratedCodeRegistersItsParametersInTheMib) {
    corvane_test::TempInstallation inst({"dat", "ipc", "services", "log", "src"});
    inst.write("registry.reg", "Windows Registry Editor Version 5.00\n");
    // The pid keeps at most six digits (pid 1234567 gives "Q234567"), so concurrent runs of the
    // test use different application MIBs.
    const std::string app = "Q" + std::to_string(getpid() % 1000000);
    inst.set_env("QEV_APPL_NAME", app);
    inst.set_env("QEV_LOG_DIR", inst.path("log"));
    inst.set_env("QEV_LOG_TO_STDOUT", "NO");
    inst.set_env("QEV_LINE_WIDTH", "10000");  // one diagnostic per line
    const std::string src = inst.path("src");
    inst.write("src/shop.pmf", kParameters);
    inst.write("src/shop_app.c", kProgram);

    std::string out;
    // qev runs in src and writes shop.c and shop.h there; the gcc line below compiles shop.c and
    // finds shop.h through "-I .".
    ASSERT_EQ(run({std::string(CORVANE_BIN_DIR) + "/qev", "-p", "shop.pmf"}, src, out), 0) << out;
    EXPECT_NE(out.find("Read 3 parameters, 0 commands and 0 process information descriptions."), std::string::npos)
        << out;
    // The rpath lets shop_app find libqe_api.so at run time without LD_LIBRARY_PATH.
    std::vector<std::string> gcc = {QEV_TEST_CC,
                                    "-Wall",
                                    "-Werror",
                                    "-I",
                                    std::string(CORVANE_SOURCE_DIR) + "/qe_api/include",
                                    "-I",
                                    ".",
                                    "shop_app.c",
                                    "shop.c",
                                    "-L",
                                    CORVANE_LIB_DIR,
                                    "-Wl,-rpath," CORVANE_LIB_DIR,
                                    "-lqe_api",
                                    "-o",
                                    "shop_app"};
    // The sanitizer flag goes right after the compiler's name, ahead of the other arguments.
    if (std::string(QEV_TEST_SANITIZE) != "") gcc.insert(gcc.begin() + 1, QEV_TEST_SANITIZE);
    ASSERT_EQ(run(gcc, src, out), 0) << out;

    // The program runs until it is ended; it reports when it is ready.
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    corvane_test::Child program([&] {
        // The program's standard output becomes the pipe, so its "ready" line reaches the test.
        dup2(ready[1], 1);
        close(ready[0]);
        const std::string image = src + "/shop_app";
        execl(image.c_str(), "shop_app", static_cast<char*>(nullptr));
        return 127;
    });
    // The parent must close its write end; otherwise read never sees end of file if the program
    // ends without printing.
    close(ready[1]);
    char buffer[256] = {};
    pollfd wait_ready{ready[0], POLLIN, 0};
    // poll also reports 1 on hangup, so a program that ended early is caught by the read check
    // below.
    ASSERT_EQ(poll(&wait_ready, 1, 60000), 1) << "the program did not start";
    // Reading at most 255 bytes leaves the buffer's last zero in place for EXPECT_STREQ.
    const ssize_t got = read(ready[0], buffer, sizeof buffer - 1);
    close(ready[0]);
    ASSERT_GT(got, 0) << "the program ended with " << program.wait_exit(10000)
                      << ", its log: " << read_logs(inst.path("log"));
    EXPECT_STREQ(buffer, "ready\n");

    int32_t mib = -1;
    // The program is still running here: it sleeps 300 × 100 ms, about 30 s, after printing
    // "ready", so its parameters are still registered.
    ASSERT_EQ(ConnectMib(app.c_str(), "", &mib, false), 0);
    struct Seen {
        int32_t type = -1, mask = -1, value = 0;
    };
    std::vector<std::pair<std::string, Seen>> seen;
    // Parameter slots are numbered from 1 to count inclusive.
    const int32_t count = mib_get_descriptor(mib)->view_.counts().parameters;
    for (int32_t slot = 1; slot <= count; ++slot) {
        // Each slot is read through a snapshot copy; free slots are skipped.
        const CMibParameter copy = mib_parameter(mib, slot)->Snapshot();
        if (copy.type == kParamTypeFree) continue;
        seen.push_back({copy.GetName(), Seen{copy.type, copy.mask, copy.value}});
    }
    // A name matches when it contains `part`, and the first such record wins.
    auto find = [&](const std::string& part) -> const Seen* {
        for (const auto& [name, s] : seen)
            if (name.find(part) != std::string::npos) return &s;
        return nullptr;
    };
    const struct {
        const char* name;
        int32_t type, mask;
    } expected[] = {
        {"ORDERS_OPEN", kParamQuantity, kParamStatMin | kParamStatMax},
        {"ORDERS_TAKEN", kParamNumberOf, kParamStatSum},
        {"STOCK_LEVEL", kParamQuantity, 0},
    };
    // Each parameter must be present, with the type and stat mask its definition gives.
    for (const auto& e : expected) {
        const Seen* s = find(e.name);
        ASSERT_NE(s, nullptr) << e.name;
        EXPECT_EQ(s->type, e.type) << e.name;
        EXPECT_EQ(s->mask, e.mask) << e.name;
    }
    // 7 is the value the program set with qe_updateprm before it reported ready.
    EXPECT_EQ(find("ORDERS_OPEN")->value, 7);
    ResetMibDescriptor(mib_get_descriptor(mib));
}

}  // namespace
