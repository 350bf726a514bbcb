// The installation library as an installer uses it: libqev_config.so is
// loaded with dlopen and its exports are called in a child process of each
// test (bounded in time), against a temporary installation whose command
// tool and node starter are recording programs and with the ovpmutil
// stand-in in PATH.
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <functional>
#include <set>
#include <sstream>
#include <thread>
#include <string>
#include <utility>
#include <vector>

#include "platform/process.h"
#include "tests/support/run_program.h"
#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;
using corvane_test::read_file;

// The fields follow the order of kExportNames. lib() pairs them purely by index, so both lists
// must change together.
struct Exports {
    int (*shutdown)();
    int (*verify_console)(const char*);
    int (*install_console)(const char*);
    int (*config_as_agent)(const char*, char*, int);
    int (*config_nointegration)();
    int (*config_for_ovoagent)(char*, int);
    int (*config_ovoserver)(char*, int);
    int (*cofig_test)();
    int (*check_install)(char*, int);
};

// These names are also compared with the library's dynamic symbol table, so adding an export means
// adding it here.
const char* const kExportNames[] = {"qev_shutdown",         "qev_verify_console",       "qev_install_console",
                                    "qev_config_as_agent",  "qev_config_nointegration", "qev_config_for_ovoagent",
                                    "qev_config_ovoserver", "qev_cofig_test",           "qev_check_install"};

// The library, loaded once for the test program.
const Exports& lib() {
    // The function-local static loads the library once, even with several threads. If dlopen
    // fails, every pointer stays null, and SetUp reports that through check_install with
    // dlerror().
    static Exports exports = [] {
        Exports e{};
        // RTLD_NOW resolves every symbol at load time, so a missing dependency fails here instead
        // of at the first call.
        void* handle = dlopen(QEV_CONFIG_LIBRARY, RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) return e;
        void** slots[] = {reinterpret_cast<void**>(&e.shutdown),
                          reinterpret_cast<void**>(&e.verify_console),
                          reinterpret_cast<void**>(&e.install_console),
                          reinterpret_cast<void**>(&e.config_as_agent),
                          reinterpret_cast<void**>(&e.config_nointegration),
                          reinterpret_cast<void**>(&e.config_for_ovoagent),
                          reinterpret_cast<void**>(&e.config_ovoserver),
                          reinterpret_cast<void**>(&e.cofig_test),
                          reinterpret_cast<void**>(&e.check_install)};
        // A name that dlsym cannot find leaves its slot null.
        for (size_t i = 0; i < std::size(kExportNames); ++i) *slots[i] = dlsym(handle, kExportNames[i]);
        return e;
    }();
    return exports;
}

struct Outcome {
    // The result stays -1 until a child's exit status is stored.
    int result = -1;
    std::string output;
};

constexpr const char kProductSection[] = "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Corvane]\n";
constexpr const char kOvoServerSection[] =
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Hewlett-Packard\\OVEnterprise\\Management Server]\n\"Version\"=\"A.07.10\"\n";
constexpr const char kOvoAgentSection[] =
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Hewlett-Packard\\OpenView\\ITO]\n\"Agent Version\"=\"A.07.10\"\n";

class QevConfigDriverTest : public ::testing::Test {
  protected:
    // Every test starts with only the product key in the registry, and with the recording program
    // installed as both the command tool (qe) and the node starter (qev_startup).
    void SetUp() override {
        ASSERT_NE(lib().check_install, nullptr) << dlerror();
        WriteRegistry("");
        for (const char* program : {"qe", "qev_startup"}) {
            fs::copy_file(QEV_CONFIG_RECORDER, inst_.path(std::string("bin/") + program));
        }
    }

    // The registry file: the product key (with `product_values`) and
    // further sections.
    void WriteRegistry(const std::string& product_values, const std::string& sections = "") {
        // Product values go directly under the product section header; further sections follow
        // after a blank line. WriteRegistry("\"SP\"=dword:00000001\n") makes a server
        // installation.
        registry_ = inst_.write("registry.reg", std::string("Windows Registry Editor Version 5.00\n\n") +
                                                    kProductSection + product_values + "\n" + sections);
    }

    // Runs `body` in a child with the standard output and error collected;
    // the child's exit status is the export's result.
    Outcome Call(const std::function<int()>& body, std::vector<std::pair<std::string, std::string>> env = {}) {
        const std::string out = inst_.path("output.txt");
        env.emplace_back("CORVANE_STANDIN_RECORD", Record());
        env.emplace_back("PATH", std::string(CORVANE_STANDINS_DIR) + ":" + std::getenv("PATH"));
        corvane_test::Child child([&] {
            // The variables are set only in the child, so the test process's environment is
            // unchanged between calls.
            for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
            // O_TRUNC gives each call only its own output. Standard output and standard error both
            // go to the file, which is read after the child ends.
            int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (fd < 0) return 99;
            dup2(fd, 1);
            dup2(fd, 2);
            int result = body();
            // Flushing before returning puts buffered printf output into the file before the child
            // exits with the body's result.
            fflush(stdout);
            return result;
        });
        Outcome outcome;
        outcome.result = child.wait_exit(corvane_test::kHangMs);
        outcome.output = read_file(out);
        return outcome;
    }

    // Runs a program in the environment of such a child (its exit status
    // and output).
    Outcome Run(const std::vector<std::string>& args) {
        // Run uses the same record file and PATH as Call, but starts a separate program with a
        // 20-second limit.
        const corvane_test::ProgramResult r = corvane_test::run_program(
            args, {.env = {{"CORVANE_STANDIN_RECORD", Record()},
                           {"PATH", std::string(CORVANE_STANDINS_DIR) + ":" + std::getenv("PATH")}},
                   .timeout_ms = 20000});
        return {r.exit_code, r.output};
    }

    std::string Record() const { return inst_.path("record.txt"); }
    std::string Dat(const char* name) const { return inst_.path(std::string("dat/") + name); }
    std::string Root() const { return inst_.root(); }
    // A recorded call of the command tool (tab-separated).
    static std::string Qe(const std::string& appl, const std::string& tail) {
        // Builds one recorded line. Qe("zep", "refresh\tconfig") gives
        // "qe\t-silent\t-noinst\t-appl\tzep\trefresh\tconfig\n", matching the recorder's
        // tab-separated arguments.
        return "qe\t-silent\t-noinst\t-appl\t" + appl + "\t" + tail + "\n";
    }

    corvane_test::TempInstallation inst_{{"bin", "dat"}};
    std::string registry_;
};

using corvane_test::contains;

TEST_F(QevConfigDriverTest, ExportsExactlyTheNineEntryPointsAndNeedsNoOtherDeliverable) {
    Outcome nm = Run({"nm", "-D", "--defined-only", QEV_CONFIG_LIBRARY});
    ASSERT_EQ(nm.result, 0) << nm.output;
    std::set<std::string> names;
    std::istringstream lines(nm.output);
    // Each nm line ends with the symbol name after its last space. A line with no space yields the
    // whole line, since npos + 1 is 0.
    for (std::string line; std::getline(lines, line);) names.insert(line.substr(line.rfind(' ') + 1));
    EXPECT_EQ(names, std::set<std::string>(std::begin(kExportNames), std::end(kExportNames)));

    Outcome readelf = Run({"readelf", "-d", QEV_CONFIG_LIBRARY});
    ASSERT_EQ(readelf.result, 0);
    // The dynamic section must name no library containing "qe_api", so the library loads without
    // it.
    EXPECT_FALSE(contains(readelf.output, "qe_api")) << readelf.output;
}

TEST_F(QevConfigDriverTest, AgentIsConfiguredAndStartedWhenTheMonitorProbeFails) {
    // CORVANE_RECORDER_FAIL makes the recorder fail for this tail. The monitor probe therefore
    // fails, and the framework is started by "qev_startup -debug" instead of being restarted
    // through the command tool.
    Outcome o = Call(
        [] {
            char buffer[128] = "";
            return lib().config_as_agent("alpha:7001,beta", buffer, sizeof buffer);
        },
        {{"CORVANE_RECORDER_FAIL", ".qev_monitor\tshow\tproc"}});
    ASSERT_EQ(o.result, 1) << o.output;

    const std::string bin = Root() + "/bin";
    // Keys are written in byte order, upper case first. Every directory value is the installation
    // root plus "/bin".
    EXPECT_EQ(read_file(Dat("corvane_private.ini")), "CORVANE_STARTUP_FILE=" + Root() +
                                                         "/dat/qev_startup_mp.opc\n"
                                                         "QEV_BIN=" +
                                                         bin +
                                                         "\n"
                                                         "QEV_MONITOR_CONNECTION=zep\n"
                                                         "QEV_START_IMAGE_QEV_DISPATCHER=qe\n"
                                                         "QEV_START_IMAGE_QEV_LOGGER=qe\n"
                                                         "QEV_START_IMAGE_QEV_MONITOR=qe\n"
                                                         "QEV_START_IMAGE_ZEP_AGENT=zep\n"
                                                         "QEV_START_IMAGE_ZEP_LOGVIEWER=pyk\n"
                                                         "QEV_START_IMAGE_ZEP_PROXY=zep\n"
                                                         "QEV_START_OPTIONS_QEV_DISPATCHER=command -dispatcher\n"
                                                         "QEV_START_OPTIONS_QEV_LOGGER=command -execlogger\n"
                                                         "QEV_START_OPTIONS_QEV_MONITOR=command -monitor\n"
                                                         "QEV_START_OPTIONS_ZEP_AGENT=command '-runas agent'\n"
                                                         "QEV_START_OPTIONS_ZEP_LOGVIEWER=command -detach\n"
                                                         "QEV_START_OPTIONS_ZEP_PROXY=command '-runas proxy'\n"
                                                         "QEV_ZEP_APPL_NAME=CORVANE\n"
                                                         "ZEP_BIN=" +
                                                         bin + "\n");
    // "alpha:7001" fills the proxy and its port. "beta" gives a standby without a port, so no
    // standby port key is written. QEV_LOG_MAX_FILE_SIZE_QEV gets the default because the file
    // started empty.
    EXPECT_EQ(read_file(Dat("corvane_public.ini")),
              "QEV_LOG_FILES_YOT_MANAGER=0\n"
              "QEV_LOG_MAX_FILE_SIZE_QEV=1000000\n"
              "QEV_LOG_MAX_FILE_SIZE_ZEP=1000000\n"
              "ZEP_AGENT_PROXY=alpha\n"
              "ZEP_AGENT_PROXY_PORT=7001\n"
              "ZEP_AGENT_PROXY_STANDBY=beta\n");
    // An agent's startup file names the CORVANE application.
    EXPECT_EQ(read_file(Dat("qev_startup.ini")), "QEV_STARTUP_APPL=CORVANE\n");

    const std::string registry = read_file(registry_);
    // The registry gets the proxy application ZEP and the agent application CORVANE, each with an
    // empty instance.
    for (const char* line : {"\"ZEP_PROXY_APPL_NAME\"=\"ZEP\"", "\"ZEP_PROXY_APPL_INSTANCE\"=\"\"",
                             "\"ZEP_AGENT_APPL_NAME\"=\"CORVANE\"", "\"ZEP_AGENT_APPL_INSTANCE\"=\"\""}) {
        EXPECT_TRUE(contains(registry, line)) << line << "\n" << registry;
    }
    // The order is probe, configuration refresh, then the node starter; no restart through the
    // command tool follows the failed probe.
    EXPECT_EQ(read_file(Record()),
              Qe("corvane", ".qev_monitor\tshow\tproc") + Qe("corvane", "refresh\tconfig") + "qev_startup\t-debug\n");
    // The failure line quotes the command text as run and the recorder's exit status 3.
    EXPECT_TRUE(contains(o.output, "system('\"" + bin +
                                       "/qe\" -silent -noinst -appl corvane .qev_monitor show proc') "
                                       "returned 3\n"))
        << o.output;
    EXPECT_TRUE(contains(o.output, "\nWriting file '" + Dat("corvane_private.ini") + "'\n\n")) << o.output;
}

TEST_F(QevConfigDriverTest, ServerInstallationRestartsTheProxyAndShutsItDown) {
    // SP=1 makes nointegration configure a proxy. The probe is not told to fail, so this time the
    // monitor is restarted through the command tool under the zep application.
    WriteRegistry("\"SP\"=dword:00000001\n");
    Outcome o = Call([] { return lib().config_nointegration(); });
    ASSERT_EQ(o.result, 1) << o.output;
    const std::string priv = read_file(Dat("corvane_private.ini"));
    EXPECT_TRUE(contains(priv, "\nZEP_PROXY_MIB=TRUE\n")) << priv;
    EXPECT_TRUE(contains(priv, "\nZEP_PROXY_SELF_ENABLE=MessageEvents\n")) << priv;
    EXPECT_TRUE(contains(priv, "\nZEP_STARTUP_FILE=" + Root() + "/dat/qev_startup_sp.opc\n")) << priv;
    EXPECT_EQ(read_file(Dat("qev_startup.ini")), "QEV_STARTUP_APPL=ZEP\n");
    EXPECT_EQ(read_file(Record()), Qe("zep", ".qev_monitor\tshow\tproc") + Qe("zep", "refresh\tconfig") +
                                       Qe("zep", ".qev_monitor\tstart\tproc\topt\trestart"));

    // The record is cleared so the next check sees only the shutdown's calls.
    std::remove(Record().c_str());
    o = Call([] { return lib().shutdown(); });
    EXPECT_EQ(o.result, 1) << o.output;
    // Shutdown stops every process of the zep application (".*"), first terminating and then
    // killing, with a 30-second timeout.
    EXPECT_EQ(read_file(Record()), Qe("zep", ".*\tstop\tprocess\toption\t(useterminate,\tkill)\ttimeout\t30"));

    // A failing stop command is a result of 0 with the command's own text.
    o = Call([] { return lib().shutdown(); }, {{"CORVANE_RECORDER_FAIL", "stop"}});
    EXPECT_EQ(o.result, 0);
    EXPECT_TRUE(contains(o.output, "-appl zep .* stop process option (useterminate, kill) timeout 30') returned 3"))
        << o.output;

    // A server is never made an agent; a buffer below 128 stays untouched.
    char buffer[100];
    std::memset(buffer, 'x', sizeof buffer);
    // A 100-byte buffer is below 128: the export returns 0 and leaves the buffer alone. The result
    // 10 therefore means 0 plus an untouched first byte.
    o = Call([&] { return lib().config_as_agent("alpha", buffer, sizeof buffer) + 10 * (buffer[0] == 'x'); });
    EXPECT_EQ(o.result, 10);
    o = Call([] {
        char big[128] = "";
        lib().config_as_agent("alpha", big, sizeof big);
        // The text, including its wording, must come back exactly as the export writes it.
        return std::strcmp(big, "This is a server installation, it can not be configures as Agent") == 0 ? 7 : 0;
    });
    EXPECT_EQ(o.result, 7);
}

TEST_F(QevConfigDriverTest, ShutdownOfAStandaloneNodeRunsNothing) {
    // A standalone node writes CORVANE_REGISTER=0. Its shutdown then returns 0 without calling the
    // command tool, so no record file appears.
    ASSERT_EQ(Call([] { return lib().config_nointegration(); }).result, 1);
    EXPECT_EQ(read_file(Dat("corvane_private.ini")).find("CORVANE_REGISTER=0\n") != std::string::npos, true);
    EXPECT_EQ(Call([] { return lib().shutdown(); }).result, 0);
    EXPECT_FALSE(fs::exists(Record()));
}

TEST_F(QevConfigDriverTest, SelfTestPrintsNineDryRunsAndChangesNothing) {
    // The self-test runs in dry run, so the registry, the dat directory and the record must end as
    // they started.
    const std::string registry_before = read_file(registry_);
    Outcome o = Call([] { return lib().cofig_test(); });
    ASSERT_EQ(o.result, 1) << o.output;

    std::string output = o.output;
    // The temporary root is replaced with @ROOT@, so the golden file holds for any temporary
    // directory. Setting CORVANE_UPDATE_GOLDEN rewrites the golden file instead.
    for (size_t at; (at = output.find(Root())) != std::string::npos;) output.replace(at, Root().size(), "@ROOT@");
    const std::string golden_path = std::string(CORVANE_TESTDATA_DIR) + "/self_test.golden";
    if (std::getenv("CORVANE_UPDATE_GOLDEN")) corvane_test::write_file(golden_path, output);
    EXPECT_EQ(output, read_file(golden_path));

    EXPECT_TRUE(fs::is_empty(inst_.path("dat")));
    EXPECT_FALSE(fs::exists(Record()));
    EXPECT_EQ(read_file(registry_), registry_before);
    // The samples pass "patrol" as the password, so this line appearing would mean the password
    // had been printed.
    EXPECT_FALSE(contains(o.output, "password=patrol"));
}

TEST_F(QevConfigDriverTest, WithoutARootEveryDirectoryIsTheWorkingDirectory) {
    Outcome o = Call([this] {
        // With QEV_ROOT gone, the configurator falls back to the working directory. The child
        // moves into dat first, so any file written there would show up in the last check.
        unsetenv("QEV_ROOT");
        if (chdir(inst_.path("dat").c_str()) != 0) return 9;
        return lib().cofig_test();
    });
    ASSERT_EQ(o.result, 1);
    EXPECT_EQ(o.output.rfind("\noal_getQEVroot() failed, using CWD\n\n", 0), 0u) << o.output;
    EXPECT_TRUE(contains(o.output, "\n./corvane_private.ini\n\nCORVANE_REGISTER = 0\nQEV_BIN = .\n"));
    EXPECT_TRUE(contains(o.output, "Executing: '\"./qe\" -silent -noinst -appl zep .qev_monitor show proc'"));
    EXPECT_TRUE(fs::is_empty(inst_.path("dat")));
}

TEST_F(QevConfigDriverTest, BadInputIsRefusedBeforeAnythingIsWrittenOrRun) {
    const std::string registry_before = read_file(registry_);
    // In order: a line break, a port above 65535, a quote, a non-digit port, three hosts, a
    // semicolon, a six-digit port and a carriage return. Each must be refused before any file,
    // command or registry change.
    const char* const kLists[] = {"alpha\nbeta",      "alpha:70000",    "al\"pha",      "alpha:7x01",
                                  "alpha,beta,gamma", "alpha;rm -rf /", "alpha:123456", "alpha\r"};
    for (const char* list : kLists) {
        SCOPED_TRACE(list);
        Outcome o = Call([&] {
            char buffer[64] = "";
            int r = lib().config_as_agent(list, buffer, sizeof buffer);
            // The result 5 stands for a 0 result that also delivered the exact failure text into a
            // 64-byte buffer.
            return r == 0 && std::strcmp(buffer, "Failed to configure as Agent") == 0 ? 5 : r;
        });
        EXPECT_EQ(o.result, 5) << o.output;
        EXPECT_TRUE(fs::is_empty(inst_.path("dat")));
        EXPECT_FALSE(fs::exists(Record()));
        EXPECT_EQ(read_file(registry_), registry_before);
    }
}

TEST_F(QevConfigDriverTest, AnIniFileThatCannotBeWrittenFailsTheConfiguration) {
    // Without dat, writing the private file fails. The registry must stay unchanged and nothing
    // may run, so both come after the ini files.
    fs::remove(inst_.path("dat"));
    const std::string registry_before = read_file(registry_);
    Outcome o = Call([] {
        char buffer[64] = "";
        return lib().config_as_agent("alpha", buffer, sizeof buffer);
    });
    EXPECT_EQ(o.result, 0);
    EXPECT_TRUE(contains(o.output, "Failed to write file '" + Dat("corvane_private.ini") + "'\n")) << o.output;
    EXPECT_FALSE(fs::exists(Record()));
    EXPECT_EQ(read_file(registry_), registry_before);
}

TEST_F(QevConfigDriverTest, AnIniFileThatIsNoRegularFileFailsEveryCallBeforeAnythingIsWritten) {
    // A FIFO without a writer would block an ordinary open for good.
    ASSERT_EQ(::mkfifo(Dat("corvane_public.ini").c_str(), 0600), 0);
    struct Case {
        const char* name;
        std::function<int()> body;
        const char* line;
    };
    // Configuring, checking and shutting down all stop at the FIFO, each with its own wording:
    // configuring cannot "use" the file, while the others cannot "read" it.
    const Case kCases[] = {
        {"qev_config_nointegration", [] { return lib().config_nointegration(); }, "Cannot use file '"},
        {"qev_check_install",
         [] {
             char buffer[128];
             return lib().check_install(buffer, sizeof buffer);
         },
         "Cannot read file '"},
        {"qev_shutdown", [] { return lib().shutdown(); }, "Cannot read file '"},
    };
    const std::string registry_before = read_file(registry_);
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        Outcome o = Call(c.body);
        EXPECT_EQ(o.result, 0) << o.output;
        EXPECT_TRUE(contains(o.output, c.line + Dat("corvane_public.ini") + "': not a regular file\n")) << o.output;
        // Afterwards dat holds only the FIFO: no ini file and no temporary file were created.
        EXPECT_EQ(std::vector<fs::path>(fs::directory_iterator(inst_.path("dat")), fs::directory_iterator()),
                  std::vector<fs::path>{Dat("corvane_public.ini")});
        EXPECT_FALSE(fs::exists(Record()));
        EXPECT_EQ(read_file(registry_), registry_before);
    }
}

TEST_F(QevConfigDriverTest, AFileThatCannotBeWrittenLeavesEveryFileAsItWas) {
    // The public file is a link to a file whose name leaves no room for the
    // temporary file's: that one cannot be made.
    const std::string long_name = std::string(240, 'p') + ".ini";
    const std::string pub = inst_.write("shared/" + long_name, "PUBLIC=1\n");
    fs::create_symlink("../shared/" + long_name, Dat("corvane_public.ini"));
    const std::string priv = inst_.write("dat/corvane_private.ini", "PRIVATE=1\n");
    const std::string startup = inst_.write("dat/qev_startup.ini", "STARTUP=1\n");
    Outcome o = Call([] { return lib().config_nointegration(); });
    EXPECT_EQ(o.result, 0) << o.output;
    EXPECT_TRUE(contains(o.output, "Failed to write file '" + Dat("corvane_public.ini") + "'\n")) << o.output;
    // None of the three files changes, although only the public file's temporary copy failed, and
    // no ".tmp." file is left in either directory.
    EXPECT_EQ(read_file(priv), "PRIVATE=1\n");
    EXPECT_EQ(read_file(pub), "PUBLIC=1\n");
    EXPECT_EQ(read_file(startup), "STARTUP=1\n");
    for (const char* dir : {"dat", "shared"})
        for (const auto& entry : fs::directory_iterator(inst_.path(dir)))
            EXPECT_EQ(entry.path().filename().string().find(".tmp."), std::string::npos) << entry.path();
    EXPECT_FALSE(fs::exists(Record()));
}

TEST_F(QevConfigDriverTest, TemporaryFilesOfWritersThatAreGoneAreRemoved) {
    // A writer that ended before its rename: a child of this test, gone and
    // reaped.
    const pid_t gone = fork();
    ASSERT_GE(gone, 0);
    if (gone == 0) _exit(0);
    int status = 0;
    ASSERT_EQ(waitpid(gone, &status, 0), gone);
    unsigned long long own_stamp = 0;
    ASSERT_EQ(platform::process_start_time(getpid(), &own_stamp), 0);
    const std::string own = std::to_string(getpid());
    // Temporary files are named after the real file plus ".tmp.", then a pid, an optional start
    // stamp and a counter.
    const std::string base = Dat("corvane_public.ini") + ".tmp.";
    struct Case {
        std::string name;
        bool kept;
    } cases[] = {
        {std::to_string(gone) + ".0", false},
        {std::to_string(gone) + "." + std::to_string(own_stamp) + ".1", false},
        // This process's pid with another start stamp: a process that had the pid before.
        {own + "." + std::to_string(own_stamp + 1) + ".2", false},
        // Writers that still run, and a file of no writer.
        {own + "." + std::to_string(own_stamp) + ".3", true},
        {own + ".4", true},
        {"notes", true},
    };
    for (const Case& c : cases) inst_.write("dat/corvane_public.ini.tmp." + c.name, "HALF=1\n");
    Outcome o = Call([] { return lib().config_nointegration(); });
    ASSERT_EQ(o.result, 1) << o.output;
    for (const Case& c : cases) EXPECT_EQ(fs::exists(base + c.name), c.kept) << c.name;
}

TEST_F(QevConfigDriverTest, ThreadsOfOneProcessConfigureAtOnceWithoutFailing) {
    Outcome o = Call([] {
        // Three threads make 100 calls each; the count of failed calls becomes the child's exit
        // status.
        std::atomic<int> failed{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < 3; ++t) {
            threads.emplace_back([&failed] {
                for (int i = 0; i < 100; ++i)
                    if (lib().config_nointegration() != 1) ++failed;
            });
        }
        for (std::thread& thread : threads) thread.join();
        return failed.load();
    });
    EXPECT_EQ(o.result, 0) << o.output;
    // No write may fail from contention, and no temporary file may be left after the last thread.
    EXPECT_FALSE(contains(o.output, "Failed to write file")) << o.output;
    EXPECT_TRUE(contains(read_file(Dat("corvane_private.ini")), "CORVANE_REGISTER=0\n"));
    for (const auto& entry : fs::directory_iterator(inst_.path("dat")))
        EXPECT_EQ(entry.path().filename().string().find(".tmp."), std::string::npos) << entry.path();
}

TEST_F(QevConfigDriverTest, TwoProcessesConfiguringAtOnceLoseNoKeys) {
    // The OVO agent section lets the second child's configuration succeed.
    WriteRegistry("", kOvoAgentSection);
    const std::string out = inst_.path("race.txt");
    constexpr int kRounds = 25;
    auto child = [&](std::function<int()> body) {
        return std::make_unique<corvane_test::Child>([&, body] {
            setenv("CORVANE_STANDIN_RECORD", Record().c_str(), 1);
            // Both children append to one output file, and its growth is the progress measure
            // below.
            int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
            dup2(fd, 1);
            dup2(fd, 2);
            return body();
        });
    };
    // The agent side checks after each call that its proxy stands in the
    // public file: the other side only ever writes back what it read, so
    // under the lock it can never bring back an older proxy.
    auto agent = child([this] {
        int lost = 0;
        for (int i = 0; i < kRounds; ++i) {
            const std::string proxy = "alpha" + std::to_string(i);
            if (lib().config_as_agent(proxy.c_str(), nullptr, 0) != 1) return 100;
            // The public file is read right after each call, so an overwrite by the other process
            // from an older read would count as lost.
            if (!contains(read_file(Dat("corvane_public.ini")), "ZEP_AGENT_PROXY=" + proxy + "\n")) ++lost;
        }
        return lost;
    });
    auto ovo = child([] {
        for (int i = 0; i < 4 * kRounds; ++i)
            if (lib().config_for_ovoagent(nullptr, 0) != 1) return 100;
        return 0;
    });
    // Each side logs every file it writes: on a busy machine the wait is
    // bounded per step of that progress, not in total.
    int agent_result = -1;
    int ovo_result = -1;
    // The first lambda polls both children, treating -1 from wait_exit(0) as still running. The
    // second returns the output file's size as the progress mark.
    const bool ended = corvane_test::wait_until_progressing(
        [&] {
            if (agent_result == -1) agent_result = agent->wait_exit(0);
            if (ovo_result == -1) ovo_result = ovo->wait_exit(0);
            return agent_result != -1 && ovo_result != -1;
        },
        [&] {
            std::error_code ec;
            return std::to_string(fs::file_size(out, ec));
        });
    EXPECT_TRUE(ended) << read_file(out);
    EXPECT_EQ(agent_result, 0) << read_file(out);
    EXPECT_EQ(ovo_result, 0) << read_file(out);
    const std::string pub = read_file(Dat("corvane_public.ini"));
    // The last round's proxy (alpha24 with 25 rounds) and the OVO side's DSI key must both be in
    // the public file.
    EXPECT_TRUE(contains(pub, "ZEP_AGENT_PROXY=alpha" + std::to_string(kRounds - 1) + "\n")) << pub;
    EXPECT_TRUE(contains(pub, "QEV_DSI_LOGFILE_DIR=")) << pub;
}

TEST_F(QevConfigDriverTest, ARewriteKeepsTheModeAndWritesTheFileALinkNames) {
    struct Case {
        const char* name;
        bool link;
        fs::perms mode;
    };
    const Case kCases[] = {
        {"a 0644 file", false, fs::perms(0644)},
        {"a 0600 file", false, fs::perms(0600)},
        {"a link to a 0644 file", true, fs::perms(0644)},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // Both files are either plain files with the given mode or links into shared/, each
        // holding one key of its own.
        for (const char* name : {"corvane_public.ini", "qev_startup.ini"}) {
            fs::remove(Dat(name));
            const std::string file = c.link ? inst_.write(std::string("shared/") + name, "KEPT=1\n")
                                            : inst_.write(std::string("dat/") + name, "KEPT=1\n");
            fs::permissions(file, c.mode);
            if (c.link) fs::create_symlink("../shared/" + std::string(name), Dat(name));
        }
        Outcome o = Call([] { return lib().config_nointegration(); });
        ASSERT_EQ(o.result, 1) << o.output;
        for (const char* name : {"corvane_public.ini", "qev_startup.ini"}) {
            // The link is still a link, its target keeps its mode, and the target is a regular
            // file.
            EXPECT_EQ(fs::is_symlink(Dat(name)), c.link) << name;
            const std::string file = c.link ? inst_.path(std::string("shared/") + name) : Dat(name);
            EXPECT_EQ(fs::status(file).permissions(), c.mode) << name;
            EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(file))) << name;
        }
        const std::string pub = read_file(c.link ? inst_.path("shared/corvane_public.ini") : Dat("corvane_public.ini"));
        EXPECT_TRUE(contains(pub, "KEPT=1\n")) << pub;
        EXPECT_TRUE(contains(pub, "QEV_LOG_MAX_FILE_SIZE_QEV=1000000\n")) << pub;
        // The startup file is written whole (a standalone node starts no application).
        EXPECT_EQ(read_file(c.link ? inst_.path("shared/qev_startup.ini") : Dat("qev_startup.ini")), "");
    }
}

TEST_F(QevConfigDriverTest, WithoutTheProductKeyTheRegistryIsLeftAlone) {
    registry_ = inst_.write("registry.reg", "Windows Registry Editor Version 5.00\n\n");
    Outcome o = Call([] { return lib().config_nointegration(); });
    EXPECT_EQ(o.result, 1);
    // A missing product key only prints a message: the configuration still returns 1 and the
    // registry text is unchanged.
    EXPECT_TRUE(contains(o.output, "Failed to set Reg key\n")) << o.output;
    EXPECT_EQ(read_file(registry_), "Windows Registry Editor Version 5.00\n\n");
}

// The hosts are replaced (the standby is gone); the list gives no ports,
// so the ports stay.
TEST_F(QevConfigDriverTest, ReconfiguringAnAgentReplacesItsProxyHosts) {
    // After "gamma", gamma is the proxy and the standby host is gone. The ports 7001 and 7002 stay
    // because the new list gives none, and the standby port key stays as well.
    ASSERT_EQ(Call([] { return lib().config_as_agent("alpha:7001,beta:7002", nullptr, 0); }).result, 1);
    ASSERT_EQ(Call([] { return lib().config_as_agent("gamma", nullptr, 0); }).result, 1);
    EXPECT_EQ(read_file(Dat("corvane_public.ini")),
              "QEV_LOG_FILES_YOT_MANAGER=0\nQEV_LOG_MAX_FILE_SIZE_QEV=1000000\nQEV_LOG_MAX_FILE_SIZE_ZEP=1000000\n"
              "ZEP_AGENT_PROXY=gamma\nZEP_AGENT_PROXY_PORT=7001\nZEP_AGENT_PROXY_STANDBY_PORT=7002\n");
    auto check = [this] {
        return Call([] {
            char buffer[128];
            if (lib().check_install(buffer, sizeof buffer) != 1) return 0;
            std::printf("%s", buffer);
            return 1;
        });
    };
    // check_install shows the proxy host with its stored port.
    EXPECT_EQ(check().output, "This is an Agent connected to Corvane Server: gamma:7001");

    // As a standalone node again: the proxy values stay in the public file.
    ASSERT_EQ(Call([] { return lib().config_nointegration(); }).result, 1);
    // Standalone again: the proxy keys remain in the public file, but check_install no longer
    // reports an agent.
    EXPECT_TRUE(contains(read_file(Dat("corvane_public.ini")), "ZEP_AGENT_PROXY=gamma\n"));
    EXPECT_EQ(read_file(Dat("qev_startup.ini")), "");
    EXPECT_EQ(check().output, "This is a standalone node connected to the Corvane Console");
}

// Ports the operator set in the public file stay unless the list gives
// ports of its own.
TEST_F(QevConfigDriverTest, AgentProxyPortsAreReplacedOnlyByPortsTheListGives) {
    struct Case {
        const char* list;
        const char* port;
        const char* standby_port;
    };
    const Case kCases[] = {
        {"127.0.0.1,127.0.0.1", "49101", "49102"},
        {"127.0.0.1:7001,127.0.0.1", "7001", "49102"},
        {"127.0.0.1:0,127.0.0.1:7002", "49101", "7002"},
        {"127.0.0.1:7001,127.0.0.1:7002", "7001", "7002"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.list);
        corvane_test::write_file(Dat("corvane_public.ini"),
                                 "OTHER_SETTING=kept\nZEP_AGENT_PROXY=alpha\nZEP_AGENT_PROXY_PORT=49101\n"
                                 "ZEP_AGENT_PROXY_STANDBY=beta\nZEP_AGENT_PROXY_STANDBY_PORT=49102\n");
        ASSERT_EQ(Call([&] { return lib().config_as_agent(c.list, nullptr, 0); }).result, 1);
        EXPECT_EQ(read_file(Dat("corvane_public.ini")),
                  std::string("OTHER_SETTING=kept\nQEV_LOG_FILES_YOT_MANAGER=0\nQEV_LOG_MAX_FILE_SIZE_QEV=1000000\n"
                              "QEV_LOG_MAX_FILE_SIZE_ZEP=1000000\nZEP_AGENT_PROXY=127.0.0.1\nZEP_AGENT_PROXY_PORT=") +
                      c.port + "\nZEP_AGENT_PROXY_STANDBY=127.0.0.1\nZEP_AGENT_PROXY_STANDBY_PORT=" + c.standby_port +
                      "\n");
    }
}

TEST_F(QevConfigDriverTest, CheckInstallDescribesTheInstallation) {
    struct Case {
        const char* priv;
        const char* text;
    };
    // The monitor image decides the EMS: qe_patrol is PATROL, qe_tivoli is Tivoli and qe_ito is
    // OVO. Only ZEP_PROXY_MIB=TRUE marks a proxy, so "true" means standalone, and an unknown image
    // means no EMS.
    const Case kCases[] = {
        {"QEV_START_IMAGE_QEV_MONITOR=qe_patrol\n", "This is a local integration with PATROL"},
        {"QEV_START_IMAGE_QEV_MONITOR=qe_tivoli\n", "This is a local integration with Tivoli"},
        {"QEV_START_IMAGE_QEV_MONITOR=qe_ito\nZEP_PROXY_MIB=TRUE\n", "This is an Corvane Server integrated with OVO"},
        {"QEV_START_IMAGE_QEV_MONITOR=qe\n", "This is a standalone node connected to the Corvane Console"},
        {"QEV_START_IMAGE_QEV_MONITOR=qe_x\nZEP_PROXY_MIB=TRUE\n",
         "This is an Corvane Server connected to the Corvane Console"},
        {"ZEP_PROXY_MIB=true\n", "This is a standalone node connected to the Corvane Console"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.priv);
        corvane_test::write_file(Dat("corvane_private.ini"), c.priv);
        Outcome o = Call([] {
            char buffer[128];
            if (lib().check_install(buffer, sizeof buffer) != 1) return 0;
            std::printf("%s", buffer);
            return 1;
        });
        EXPECT_EQ(o.result, 1);
        EXPECT_EQ(o.output, c.text);
    }
}

TEST_F(QevConfigDriverTest, CheckInstallStaysInsideTheBuffer) {
    // The 150-character host makes the agent text longer than the buffer.
    const std::string host(150, 'h');
    corvane_test::write_file(Dat("corvane_private.ini"), "QEV_MONITOR_CONNECTION=zep\n");
    corvane_test::write_file(Dat("corvane_public.ini"), "ZEP_AGENT_PROXY=" + host + "\nZEP_AGENT_PROXY_PORT=1\n");
    Outcome o = Call([] {
        char buffer[200];
        std::memset(buffer, '#', sizeof buffer);
        if (lib().check_install(buffer, 128) != 1) return 0;
        // With size 128, exactly 127 characters and a terminating NUL are written, and bytes 128
        // to 199 keep their '#'.
        if (buffer[127] != '\0' || std::strlen(buffer) != 127) return 0;
        for (int i = 128; i < 200; ++i) {
            if (buffer[i] != '#') return 0;
        }
        // Below 128 characters nothing is written.
        char small[127];
        std::memset(small, '#', sizeof small);
        // A 127-byte buffer is refused before anything is written.
        return lib().check_install(small, sizeof small) == 0 && small[0] == '#' ? 1 : 0;
    });
    EXPECT_EQ(o.result, 1) << o.output;
}

TEST_F(QevConfigDriverTest, OvoServerConsoleUploadsAndCopiesTheCommandTool) {
    Outcome o = Call([] {
        char buffer[64] = "";
        int r = lib().config_ovoserver(buffer, sizeof buffer);
        return r == 0 && std::strcmp(buffer, "HP OVO Server is not detected on this machine") == 0 ? 5 : r;
    });
    EXPECT_EQ(o.result, 5);
    // Without the server section, verifying the "ovo" console fails as well.
    EXPECT_EQ(Call([] { return lib().verify_console("ovo"); }).result, 0);

    WriteRegistry("", kOvoServerSection);
    inst_.write("ov/setup/config.mm", "policies\n");  // the tool file is missing: its upload fails
    fs::create_directories(inst_.path("ovinstall"));
    // config.mm exists but the tool file does not, so only the second upload fails, with status 1.
    // The export still returns 1, and OvInstallDir gets a copy of the command tool.
    o = Call([] { return lib().config_ovoserver(nullptr, 0); }, {{"OvInstallDir", inst_.path("ovinstall")}});
    EXPECT_EQ(o.result, 1) << o.output;
    const std::string setup = Root() + "/ov/setup/";
    EXPECT_EQ(read_file(Record()), "ovpmutil\tcfg\tpol\tupl\t" + setup + "config.mm\n" + "ovpmutil\tcfg\ttls\tupl\t" +
                                       setup + "corvane_ovw_server_tools.mof\n");
    EXPECT_TRUE(
        contains(o.output, "system('ovpmutil cfg tls upl \"" + setup + "corvane_ovw_server_tools.mof\"') returned 1\n"))
        << o.output;
    // A successful upload prints no "returned" line.
    EXPECT_FALSE(contains(o.output, "config.mm\"') returned")) << o.output;
    const std::string copied = inst_.path("ovinstall/qe");
    ASSERT_TRUE(fs::exists(copied));
    EXPECT_EQ(read_file(copied), read_file(inst_.path("bin/qe")));
    // The copy keeps the owner's execute bit.
    EXPECT_NE(fs::status(copied).permissions() & fs::perms::owner_exec, fs::perms::none);

    // Without OvInstallDir only the uploads run.
    std::remove(Record().c_str());
    EXPECT_EQ(Call([] { return lib().install_console("OVO"); }).result, 1);
    // Without OvInstallDir, the two uploads are the only recorded calls.
    EXPECT_EQ(corvane_test::read_lines(Record()).size(), 2u);
}

TEST_F(QevConfigDriverTest, OvpmutilStandInSaysWhatItStandsFor) {
    Outcome o = Run({CORVANE_STANDINS_DIR "/ovpmutil", "cfg", "xyz"});
    EXPECT_NE(o.result, 0);
    EXPECT_TRUE(contains(o.output, "Linux lacks")) << o.output;
    EXPECT_EQ(read_file(Record()), "ovpmutil\tcfg\txyz\n");
}

TEST_F(QevConfigDriverTest, ConsoleTypesOtherThanOvoAreRefused) {
    WriteRegistry("", kOvoServerSection);
    struct Case {
        bool install;
        const char* type;
        int result;
    };
    // With the server section present, only an O type verifies. T, unknown and empty types give 0,
    // and installing is refused for N, empty and P types, all without running anything.
    const Case kCases[] = {{false, "ovo", 1}, {false, "Tivoli", 0}, {false, "X", 0},    {false, "", 0},
                           {true, "N", 0},    {true, "", 0},        {true, "patrol", 0}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.type);
        Outcome o = Call([&] { return c.install ? lib().install_console(c.type) : lib().verify_console(c.type); });
        EXPECT_EQ(o.result, c.result);
    }
    EXPECT_FALSE(fs::exists(Record()));
}

TEST_F(QevConfigDriverTest, OvoAgentConfigurationNeedsTheAgent) {
    Outcome o = Call([] {
        char buffer[64] = "";
        // Without the agent section, the refusal text arrives in a 64-byte buffer and dat stays
        // empty.
        int r = lib().config_for_ovoagent(buffer, sizeof buffer);
        return r == 0 && std::strcmp(buffer, "OVO agent not detected on this machine") == 0 ? 5 : r;
    });
    EXPECT_EQ(o.result, 5);
    EXPECT_TRUE(fs::is_empty(inst_.path("dat")));

    WriteRegistry("", kOvoAgentSection);
    o = Call([] { return lib().config_for_ovoagent(nullptr, 0); });
    EXPECT_EQ(o.result, 1) << o.output;
    // With the agent, the monitor runs as qe_ito and the DSI log directory is set under the root's
    // ov/dsi.
    EXPECT_TRUE(contains(read_file(Dat("corvane_private.ini")), "\nQEV_START_IMAGE_QEV_MONITOR=qe_ito\n"));
    EXPECT_TRUE(contains(read_file(Dat("corvane_public.ini")), "QEV_DSI_LOGFILE_DIR=" + Root() + "/ov/dsi\n"));
}

}  // namespace
