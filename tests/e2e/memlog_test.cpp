// Memory logging with the real programs: the logger (qe -execlogger), writer
// processes that log what they are told, and qe driving both, in an
// installation of the test's own. Every process a test started is ended.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "base/exit_code.h"
#include "base/process_identity.h"
#include "base/status.h"
#include "log/memlog_area.h"
#include "mib/mib_manager.h"
#include "mib/mib_records.h"
#include "oal/shm_area.h"
#include "platform/process.h"
#include "tests/support/run_program.h"
#include "tests/support/small_tmpfs.h"
#include "tests/support/test_application.h"
#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;
using RunResult = corvane_test::ProgramResult;

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::string bin(const char* name) { return std::string(CORVANE_BIN_DIR) + "/" + name; }

// A child with its standard input and output on pipes (output may also go
// to a file). Killed at the end unless it has ended.
class Child {
  public:
    Child(const std::vector<std::string>& args, const std::string& output_file = "") {
        int in[2], out[2];
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            dup2(in[0], 0);
            const int target = output_file.empty() ? out[1] : open(output_file.c_str(), O_WRONLY | O_CREAT, 0644);
            dup2(target, 1);
            dup2(target, 2);
            std::vector<char*> argv;
            for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(127);
        }
        close(in[0]);
        close(out[1]);
        in_ = in[1];
        out_ = out[0];
    }
    ~Child() {
        if (in_ >= 0) close(in_);
        if (out_ >= 0) close(out_);
        if (pid_ > 0 && !ended_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    pid_t pid() const { return pid_; }

    // Sends an order and waits (bounded) for its "ok".
    bool Order(const std::string& order, int timeout_ms = 60000) {
        const std::string line = order + "\n";
        if (write(in_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return false;
        return WaitFor("ok\n", timeout_ms);
    }
    // Sends an order without waiting.
    void Send(const std::string& order) {
        const std::string line = order + "\n";
        ssize_t n = write(in_, line.data(), line.size());
        (void)n;
    }
    // Ends its input: a writer then detaches and returns from main.
    void CloseInput() {
        if (in_ >= 0) close(in_);
        in_ = -1;
    }
    bool WaitFor(const std::string& text, int timeout_ms = corvane_test::kHangMs) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        for (;;) {
            const size_t at = seen_.find(text);
            if (at != std::string::npos) {
                seen_.erase(0, at + text.size());
                return true;
            }
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            pollfd p{out_, POLLIN, 0};
            if (poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
            char chunk[1024];
            const ssize_t n = read(out_, chunk, sizeof chunk);
            if (n <= 0) return false;
            seen_.append(chunk, static_cast<size_t>(n));
        }
    }
    // Waits (bounded) for the end; the exit code, 128 + signal, or -1.
    int Wait(int timeout_ms = corvane_test::kHangMs) {
        const int status = corvane_test::wait_child(pid_, timeout_ms);
        if (status == -1) return -1;
        ended_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

  private:
    pid_t pid_ = -1;
    int in_ = -1, out_ = -1;
    bool ended_ = false;
    std::string seen_;
};

// The log records of a file: prefix and wrapping taken off, blanks removed
// (the wrapping eats the blank it breaks at).
std::vector<std::string> records(const std::string& path) {
    std::vector<std::string> out;
    for (const std::string& line : corvane_test::read_lines(path)) {
        std::string text;
        const bool continued = line.size() > 14 && line.compare(0, 14, std::string(14, ' ')) == 0;
        const bool prefixed = line.size() >= 14 && line[4] == '-' && line[11] == '-' && line[13] == '-';
        text = continued || prefixed ? line.substr(14) : line;
        std::string packed;
        for (char c : text)
            if (c != ' ') packed += c;
        if (continued && !out.empty())
            out.back() += packed;
        else
            out.push_back(packed);
    }
    return out;
}

// The text the writer logs for line i of a burst, blanks removed.
std::string burst_line(const std::string& tag, int i, int length) {
    std::string t = tag + " " + std::to_string(i) + " ";
    if (static_cast<int>(t.size()) > length) t.resize(static_cast<size_t>(length));
    for (int k = static_cast<int>(t.size()); k < length; ++k) t += static_cast<char>('a' + k % 26);
    std::string packed;
    for (char c : t)
        if (c != ' ') packed += c;
    return packed;
}

class MemLogTest : public ::testing::Test {
  protected:
    void SetUp() override {
        install_.write("registry.reg", "Windows Registry Editor Version 5.00\n");
        app_ = "M" + std::to_string(getpid() % 1000000);
        node_ = "";
        install_.set_env("QEV_APPL_NAME", app_);
        install_.set_env("QEV_LOG_TO_STDOUT", "NO");
        install_.set_env("QEV_LOG_DIR", install_.path("log"));
        install_.set_env("QEV_LOG_MEM_IDLE_POLL_INT", "50");
        // Lines up to 2,000 characters stay one text (no wrapping).
        install_.set_env("QEV_LOG_LINEWIDTH", "2000");
        unsetenv("QEV_APPL_INSTANCE");
        node_ = corvane_test::log_node_name();
    }

    void TearDown() override {
        children_.clear();
        if (mib_ >= 0) {
            if (CMibDescriptor* d = mib_get_descriptor(mib_)) {
                corvane_test::kill_record_processes(d);
                ResetMibDescriptor(d);
            }
        }
    }

    // The logger's own log files (a restart keeps the earlier one as a copy).
    std::string LoggerLog() {
        std::string text;
        for (const auto& entry : fs::directory_iterator(install_.path("log")))
            if (contains(entry.path().filename().string(), "qev_logger"))
                text += corvane_test::read_file(entry.path().string());
        return text;
    }

    void Config(const std::string& value) { install_.set_env("QEV_LOG_MEM_PROCESSES", value); }

    std::string AreaFile(const std::string& identifier) {
        std::string app = app_, id = identifier;
        for (char& c : app) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        for (char& c : id) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return install_.path(log_dir_ + "/" + app + "_" + id + "_" + node_ + ".log");
    }

    // Starts the logger and waits until its areas are set up.
    Child* StartLogger(const std::string& first_area) {
        children_.push_back(std::make_unique<Child>(std::vector<std::string>{bin("qe"), "-execlogger"}));
        Child* logger = children_.back().get();
        EXPECT_TRUE(corvane_test::wait_until([&] {
            return contains(corvane_test::read_file(AreaFile(first_area)), "QEV logger started");
        })) << LoggerLog();
        ConnectMib();
        return logger;
    }

    Child* StartWriter(const std::string& subsystem, const std::string& program) {
        children_.push_back(
            std::make_unique<Child>(std::vector<std::string>{bin("memlog_writer_app"), subsystem, program}));
        Child* writer = children_.back().get();
        EXPECT_TRUE(writer->WaitFor("attached\n"));
        return writer;
    }

    void ConnectMib() {
        if (mib_ >= 0) return;
        int32_t index = -1;
        if (ConnectMib_(index)) mib_ = index;
    }
    static bool ConnectMib_(int32_t& index) {
        const char* app = getenv("QEV_APPL_NAME");
        return ::ConnectMib(app, "", &index, false) == 0;
    }

    // Waits until every line of the burst is in the file, whole.
    bool BurstArrived(const std::string& file, const std::string& tag, int count, int length,
                      int timeout_ms = corvane_test::kHangMs) {
        return corvane_test::wait_until(
            [&] {
                std::map<std::string, int> seen;
                for (const std::string& r : records(file)) ++seen[r];
                for (int i = 0; i < count; ++i)
                    if (seen[burst_line(tag, i, length)] != 1) return false;
                return true;
            },
            timeout_ms);
    }

    RunResult Qe(const std::vector<std::string>& words) {
        std::vector<std::string> args{bin("qe")};
        args.insert(args.end(), words.begin(), words.end());
        return corvane_test::run_program(args);
    }

    corvane_test::TempInstallation install_{{"log", "ipc", "services"}};
    std::string app_, node_;
    std::string log_dir_ = "log";  // where the area files are, in the installation
    int32_t mib_ = -1;
    std::vector<std::unique_ptr<Child>> children_;
};

TEST_F(MemLogTest, TheLoggerDrainsAreasAndAnswersItsCommands) {
    Config("WEB:APP_ONE,APP_TWO;DB:DB_ONE");
    Child* logger = StartLogger("WEB");
    EXPECT_TRUE(contains(corvane_test::read_file(AreaFile("WEB")),
                         "QEV logger started for Log Area WEB, allocated 1000 slots/108028 bytes\n"));
    EXPECT_TRUE(corvane_test::wait_until(
        [&] { return contains(corvane_test::read_file(AreaFile("DB")), "QEV logger started for Log Area DB"); }));

    Child* writer = StartWriter("APP", "ONE");
    for (int length : {60, 91, 92, 93, 500, 1500}) {
        const std::string tag = "L" + std::to_string(length);
        ASSERT_TRUE(writer->Order("burst 5 " + std::to_string(length) + " " + tag));
        EXPECT_TRUE(BurstArrived(AreaFile("WEB"), tag, 5, length)) << corvane_test::read_file(AreaFile("WEB"));
    }

    const RunResult dump = Qe({"QEV_LOGGER", "DUMPAREAS"});
    EXPECT_TRUE(contains(dump.output, "Area WEB: \n - Logfilename " + AreaFile("WEB"))) << dump.output;
    EXPECT_TRUE(contains(dump.output, "    CLogProcessInfo object: Area WEB - ProcessName APP_TWO")) << dump.output;
    EXPECT_TRUE(contains(dump.output, "    CLogProcessInfo object: Area DB - ProcessName DB_ONE")) << dump.output;

    const RunResult help = Qe({"QEV_LOGGER", "SHOW", "COMMANDS"});
    EXPECT_TRUE(contains(help.output,
                         "QEV_LOGGER - Available commands:\n"
                         "DUMPAREAS         -- Dump all active logging areas\n"
                         "SHOW COMMANDS     -- Displays this message\n"
                         "SHOW VERSION      -- Displays the program version\n"
                         "TERMINATE PROCESS -- Halts execution of the logger\n"
                         "TERMINATE PROCESS -- Halts execution of the logger\n"))
        << help.output;

    EXPECT_TRUE(contains(Qe({"QEV_LOGGER", "STOP", "PROCESS"}).output,
                         "Error: QEV_LOGGER instance 0 terminates only with TERMINATE PROCESS"));
    // A first word of 600 characters is no command of the logger's.
    Qe({"QEV_LOGGER", std::string(600, 'A')});
    EXPECT_TRUE(
        contains(Qe({"QEV_LOGGER", "TERMINATE", "PROCESS"}).output, "QEV_LOGGER instance 0 terminating as requested"));
    EXPECT_EQ(logger->Wait(30000), 0);
}

// Without a logger, the writer's line and the answer to SET PROCESS MEMLOG
// say that none runs; a logger's fresh start finds no earlier area and
// logs no failure for it.
TEST_F(MemLogTest, WithoutALoggerTheLinesSaySoAndAFreshLoggerLogsNoFailure) {
    install_.install_framework_messages();
    Config("WEB:APP_ONE");
    const std::string none_runs = "No memory logger runs for the application";
    StartWriter("APP", "ONE");
    std::vector<std::string> writer_log;
    for (const auto& entry : fs::directory_iterator(install_.path("log")))
        if (contains(entry.path().filename().string(), "app_one")) writer_log = records(entry.path().string());
    std::string packed;  // the records keep no blanks
    for (char c : none_runs)
        if (c != ' ') packed += c;
    EXPECT_TRUE(std::any_of(writer_log.begin(), writer_log.end(), [&](const std::string& r) {
        return r.rfind(packed, 0) == 0 && contains(r, "Usingnormallogging.");
    })) << testing::PrintToString(writer_log);

    // SET PROCESS MEMLOG fails with the code whose text says so.
    const RunResult set = Qe({".APP_ONE", "SET", "PROCESS", "MEMLOG", "WEB"});
    EXPECT_TRUE(contains(set.output, "The command failed - no logger process running for this application"))
        << set.output;
    EXPECT_EQ(set.exit_code, tool_exit_code(kStatusPeerNotReady)) << set.output;
    const std::string definitions = Qe({"SHOW", "MESSAGES", "IDENTITY", "*"}).output;
    std::smatch text;
    ASSERT_TRUE(std::regex_search(
        definitions, text, std::regex("number=" + std::to_string(kStatusPeerNotReady) + ",[^\n]*\n\"([^\n]*)\"")))
        << definitions;
    EXPECT_EQ(text[1].str().rfind(none_runs, 0), 0u) << text[1];

    StartLogger("WEB");
    EXPECT_FALSE(contains(LoggerLog(), std::to_string(kStatusSharedMemoryFailed))) << LoggerLog();
}

TEST_F(MemLogTest, SetProcessMemlogMovesTheLogIntoAnAreaAndBack) {
    Config("WEB:APP_ONE");
    StartLogger("WEB");
    Child* writer = StartWriter("APP", "TWO");
    ASSERT_TRUE(writer->Order("line before-on"));
    RunResult on = Qe({".APP_TWO", "SET", "PROCESS", "MEMLOG", "WEB"});
    EXPECT_EQ(on.exit_code, 0) << on.output;
    // The logger sends the order after it has answered.
    EXPECT_TRUE(corvane_test::wait_until([&] {
        return contains(corvane_test::read_file(AreaFile("WEB")), "(APP_TWO") ||
               (writer->Order("line probe"), contains(corvane_test::read_file(AreaFile("WEB")), "probe"));
    }));
    ASSERT_TRUE(writer->Order("line after-on"));
    EXPECT_TRUE(
        corvane_test::wait_until([&] { return contains(corvane_test::read_file(AreaFile("WEB")), "after-on"); }));

    RunResult off = Qe({".APP_TWO", "SET", "PROCESS", "MEMLOG", "OFF"});
    EXPECT_EQ(off.exit_code, 0) << off.output;
    ASSERT_TRUE(writer->Order("line after-off"));
    EXPECT_TRUE(corvane_test::wait_until([&] {
        for (const auto& entry : fs::directory_iterator(install_.path("log"))) {
            const std::string text = corvane_test::read_file(entry.path().string());
            if (contains(entry.path().filename().string(), "app_two") && contains(text, "after-off") &&
                contains(text, "before-on") && !contains(text, "after-on"))
                return true;
        }
        return false;
    }));
    EXPECT_FALSE(contains(corvane_test::read_file(AreaFile("WEB")), "after-off"));
}

TEST_F(MemLogTest, AFullRingNeverBlocksAWriterAndReportsTheLostLines) {
    Config("WEB:APP_ONE");
    Child* logger = StartLogger("WEB");
    Child* writer = StartWriter("APP", "ONE");
    ASSERT_TRUE(writer->Order("line ready"));
    ASSERT_TRUE(corvane_test::wait_until([&] { return contains(corvane_test::read_file(AreaFile("WEB")), "ready"); }));
    kill(logger->pid(), SIGSTOP);
    const bool done = writer->Order("burst 1100 60 F", 30000);
    kill(logger->pid(), SIGCONT);
    ASSERT_TRUE(done);
    // 999 lines fit, the last slot holds the marker for the other 101.
    EXPECT_TRUE(BurstArrived(AreaFile("WEB"), "F", 999, 60));
    EXPECT_TRUE(corvane_test::wait_until(
        [&] { return contains(corvane_test::read_file(AreaFile("WEB")), "\n101 messages dropped\n"); }));
    const std::vector<std::string> recs = records(AreaFile("WEB"));
    EXPECT_EQ(std::count(recs.begin(), recs.end(), burst_line("F", 999, 60)), 0);
    // The ring works again afterwards.
    ASSERT_TRUE(writer->Order("line after-the-flood"));
    EXPECT_TRUE(corvane_test::wait_until(
        [&] { return contains(corvane_test::read_file(AreaFile("WEB")), "after-the-flood"); }));
}

TEST_F(MemLogTest, WritersKilledMidLineDoNotHarmTheOthers) {
    Config("WEB:APP_*");
    install_.set_env("QEV_LOG_MEM_SLOTS", "20000");
    StartLogger("WEB");
    Child* survivor = StartWriter("APP", "SURVIVOR");
    std::vector<Child*> victims;
    for (const char* name : {"VICTIM1", "VICTIM2", "VICTIM3"}) victims.push_back(StartWriter("APP", name));
    for (Child* v : victims) v->Send("slow 1000000 700 V 1");
    survivor->Send("slow 300 200 S 1");
    // The victims are killed while they write: once their lines arrive.
    ASSERT_TRUE(corvane_test::wait_until([&] {
        const std::vector<std::string> recs = records(AreaFile("WEB"));
        return std::any_of(recs.begin(), recs.end(), [](const std::string& r) {
            return r.size() > 1 && r[0] == 'V' && std::isdigit(static_cast<unsigned char>(r[1]));
        });
    }));
    for (Child* v : victims) {
        kill(v->pid(), SIGKILL);
        std::this_thread::sleep_for(std::chrono::milliseconds(40));
    }
    ASSERT_TRUE(survivor->WaitFor("ok\n", 60000));
    EXPECT_TRUE(BurstArrived(AreaFile("WEB"), "S", 300, 200));
    // Every record is one line of one writer: a survivor's line whole, a
    // victim's line whole or cut where its writer died, none joined.
    for (const std::string& r : records(AreaFile("WEB"))) {
        if (r.size() < 2 || (r[0] != 'S' && r[0] != 'V') || !std::isdigit(static_cast<unsigned char>(r[1]))) continue;
        const int i = std::atoi(r.c_str() + 1);
        const std::string whole = burst_line(std::string(1, r[0]), i, r[0] == 'S' ? 200 : 700);
        if (r[0] == 'S')
            EXPECT_EQ(r, whole);
        else
            EXPECT_EQ(whole.compare(0, r.size(), r), 0) << r;
    }
    ASSERT_TRUE(survivor->Order("line still-logging"));
    EXPECT_TRUE(
        corvane_test::wait_until([&] { return contains(corvane_test::read_file(AreaFile("WEB")), "still-logging"); }));
}

// A writer process that ends while it holds the memory-logging mutex, at
// each point of storing a line (its robust mutex passes on to the next
// holder). A line it had begun is ended with the cut line at once, with no
// later line needed to end it; nothing is counted as dropped; and the
// logger stays in step with the ring: a later line of another writer
// arrives whole.
TEST_F(MemLogTest, AWriterThatEndsMidLineLeavesItMarkedCut) {
    enum class EndPoint { kAfterFirstSegment, kSlotClaimedNotFilled, kFreeCountTakenOnly };
    struct Case {
        const char* name;
        EndPoint end;
    } cases[] = {
        {"after-first-segment", EndPoint::kAfterFirstSegment},
        {"slot-claimed-not-filled", EndPoint::kSlotClaimedNotFilled},
        {"free-count-taken-only", EndPoint::kFreeCountTakenOnly},
    };
    Config("WEB:APP_ONE");
    StartLogger("WEB");
    Child* writer = StartWriter("APP", "ONE");
    char area_name[16];
    ASSERT_EQ(GenerateName(app_.c_str(), "", 1, area_name, sizeof area_name), 0);
    for (const Case& c : cases) {
        const std::string begun = ("cut-" + std::string(c.name) + std::string(92, '.')).substr(0, 92);
        corvane_test::Child dead_writer([&] {
            qe::node_record().application = app_;
            qe::node_record().appl_instance = "";
            ShMemHandle area;
            ShMemInit(&area);
            ShMemAccess access{};
            if (SetupMemLogMutex() != 0 || ShMemOpen(&area, area_name) != 0 || GetShMemPtr(&area, &access) != 0 ||
                access.mem == nullptr || memlog_mutex_lock() != 0)
                return 1;
            MemLogSlotArray ring(access.mem, area.data_map.size);
            MemLogHeader* h = ring.header();
            if (c.end != EndPoint::kFreeCountTakenOnly) ring.AddSegment(kSegFirst, begun.c_str(), 92);
            if (c.end != EndPoint::kAfterFirstSegment) h->free_slots -= 1;
            if (c.end == EndPoint::kSlotClaimedNotFilled) h->write_index = (h->write_index + 1) % h->slots;
            return 0;  // ends holding the mutex
        });
        ASSERT_EQ(dead_writer.wait_exit(), 0) << c.name;
        if (c.end != EndPoint::kFreeCountTakenOnly) {
            EXPECT_TRUE(corvane_test::wait_until([&] {
                return contains(corvane_test::read_file(AreaFile("WEB")), begun + "\n" + kMemLogCutLine);
            })) << c.name << "\n"
                << corvane_test::read_file(AreaFile("WEB"));
        }
        const std::string after = std::string("after-") + c.name;
        ASSERT_TRUE(writer->Order("line " + after)) << c.name;
        EXPECT_TRUE(corvane_test::wait_until([&] {
            return contains(corvane_test::read_file(AreaFile("WEB")), after + "\n");
        })) << c.name << "\n"
            << corvane_test::read_file(AreaFile("WEB"));
    }
    const std::string text = corvane_test::read_file(AreaFile("WEB"));
    EXPECT_FALSE(contains(text, "messages dropped")) << text;
    EXPECT_EQ(corvane_test::count_of(text, kMemLogCutLine), 2u) << text;
}

// Wrapped lines of many writers at once: every line arrives whole, its
// continuation lines right after it, none carrying another writer's text.
TEST_F(MemLogTest, WrappedLinesOfManyWritersStayWhole) {
    Config("WEB:APP_*");
    install_.set_env("QEV_LOG_MEM_SLOTS", "20000");
    install_.set_env("QEV_LOG_LINEWIDTH", "80");
    StartLogger("WEB");
    constexpr int kWriters = 16;
    constexpr int kLines = 20;
    constexpr int kLength = 300;
    std::vector<Child*> writers;
    for (int w = 0; w < kWriters; ++w) writers.push_back(StartWriter("APP", "W" + std::to_string(w)));
    // Tags end in a letter, so that no tag and line number read as another.
    const auto tag = [](int w) { return "W" + std::to_string(w) + "x"; };
    for (int w = 0; w < kWriters; ++w)
        writers[w]->Send("burst " + std::to_string(kLines) + " " + std::to_string(kLength) + " " + tag(w));
    for (Child* writer : writers) ASSERT_TRUE(writer->WaitFor("ok\n", 60000));
    const auto burst_records = [&] {
        std::vector<std::string> found;
        for (const std::string& r : records(AreaFile("WEB")))
            if (r.size() > 1 && r[0] == 'W' && std::isdigit(static_cast<unsigned char>(r[1]))) found.push_back(r);
        return found;
    };
    ASSERT_TRUE(corvane_test::wait_until(
        [&] { return burst_records().size() >= static_cast<size_t>(kWriters * kLines); }))
        << corvane_test::read_file(AreaFile("WEB"));
    std::map<std::string, int> expected;
    for (int w = 0; w < kWriters; ++w)
        for (int i = 0; i < kLines; ++i) ++expected[burst_line(tag(w), i, kLength)];
    std::map<std::string, int> seen;
    for (const std::string& r : burst_records()) ++seen[r];
    for (const auto& [record, count] : seen) EXPECT_EQ(expected[record], count) << record;
    const std::string text = corvane_test::read_file(AreaFile("WEB"));
    EXPECT_FALSE(contains(text, "messages dropped")) << text;
    EXPECT_FALSE(contains(text, kMemLogCutLine)) << text;
}

// A log directory that is not there is made for the area's file, so the
// writers' lines are not lost.
TEST_F(MemLogTest, AMissingLogDirectoryIsMadeForTheAreaFile) {
    Config("WEB:APP_ONE");
    log_dir_ = "log/not-yet";
    install_.set_env("QEV_LOG_DIR", install_.path(log_dir_));
    StartLogger("WEB");
    EXPECT_TRUE(fs::is_directory(install_.path(log_dir_)));
    Child* writer = StartWriter("APP", "ONE");
    ASSERT_TRUE(writer->Order("line into-the-new-directory"));
    EXPECT_TRUE(corvane_test::wait_until(
        [&] { return contains(corvane_test::read_file(AreaFile("WEB")), "into-the-new-directory"); }));
}

// A log file that reaches the process's file-size limit (ulimit -f) loses
// its later lines, not the process: it still answers every order.
TEST_F(MemLogTest, AFileSizeLimitLosesLinesNotTheProcess) {
    ::signal(SIGPIPE, SIG_IGN);  // a writer that died fails the orders, not the test
    StartWriter("APP", "HOLDER");  // makes the MIB, which is larger than the limit
    children_.push_back(std::make_unique<Child>(std::vector<std::string>{
        "/bin/sh", "-c", "ulimit -f 8 && exec \"$0\" APP LIMITED", bin("memlog_writer_app")}));
    Child* limited = children_.back().get();
    ASSERT_TRUE(limited->WaitFor("attached\n"));
    EXPECT_TRUE(limited->Order("burst 200 100 beyond-the-limit"));
    EXPECT_TRUE(limited->Order("line still-alive"));
    EXPECT_EQ(::kill(limited->pid(), 0), 0);
    std::uintmax_t largest = 0;
    for (const auto& entry : fs::directory_iterator(install_.path("log")))
        if (contains(entry.path().filename().string(), "limited")) largest = std::max(largest, entry.file_size());
    EXPECT_GT(largest, 0u);
    EXPECT_LE(largest, 8192u);  // 8 blocks of 512 or 1,024 bytes, as the shell counts them
}

TEST_F(MemLogTest, ARestartedLoggerDeliversWhatWasLoggedWhileItWasAway) {
    Config("WEB:APP_ONE");
    Child* first = StartLogger("WEB");
    Child* writer = StartWriter("APP", "ONE");
    ASSERT_TRUE(writer->Order("line before-crash"));
    ASSERT_TRUE(
        corvane_test::wait_until([&] { return contains(corvane_test::read_file(AreaFile("WEB")), "before-crash"); }));
    kill(first->pid(), SIGKILL);
    EXPECT_EQ(first->Wait(), 128 + SIGKILL);
    ASSERT_TRUE(writer->Order("burst 50 150 R"));
    StartLogger("WEB");
    EXPECT_TRUE(BurstArrived(AreaFile("WEB"), "R", 50, 150)) << corvane_test::read_file(AreaFile("WEB"));
    ASSERT_TRUE(writer->Order("line after-restart"));
    EXPECT_TRUE(
        corvane_test::wait_until([&] { return contains(corvane_test::read_file(AreaFile("WEB")), "after-restart"); }));
}

// An area that cannot be set up (here an identifier given twice) is
// reported and skipped; the logger runs with the others.
TEST_F(MemLogTest, AnAreaThatFailsIsSkippedAndTheOthersRun) {
    Config("WEB:ARG_A,ARG_B;DB:ARG_DB;WEB:X");
    Child* logger = StartLogger("WEB");
    EXPECT_TRUE(corvane_test::wait_until(
        [&] { return contains(corvane_test::read_file(AreaFile("DB")), "QEV logger started for Log Area DB"); }));
    const RunResult dump = Qe({"QEV_LOGGER", "DUMPAREAS"});
    EXPECT_EQ(dump.exit_code, 0) << dump.output << LoggerLog();
    EXPECT_TRUE(contains(dump.output, "    CLogProcessInfo object: Area WEB - ProcessName ARG_B")) << dump.output;
    EXPECT_TRUE(contains(dump.output, "    CLogProcessInfo object: Area DB - ProcessName ARG_DB")) << dump.output;
    EXPECT_FALSE(contains(dump.output, "ProcessName X")) << dump.output;
    EXPECT_TRUE(contains(LoggerLog(), "area with this name is already initialized, skipping init section"))
        << LoggerLog();
    EXPECT_FALSE(contains(LoggerLog(), "terminates with status")) << LoggerLog();
    EXPECT_TRUE(
        contains(Qe({"QEV_LOGGER", "TERMINATE", "PROCESS"}).output, "QEV_LOGGER instance 0 terminating as requested"));
    EXPECT_EQ(logger->Wait(30000), 0);
}

// An area larger than the room left in the IPC directory fails when it is
// created, named with the directory and the system's error; nothing of it
// stays there, and the logger runs on and answers its commands.
TEST_F(MemLogTest, AnAreaWithoutRoomFailsAtCreationAndTheLoggerRuns) {
    corvane_test::SmallTmpfs ipc(512 * 1024);  // the MIB fits, an area of 10,000 slots does not
    CORVANE_SKIP_WITHOUT_TMPFS(ipc);
    install_.set_env("QEV_IPC_DIR", ipc.path());
    install_.set_env("QEV_LOG_MEM_SLOTS", "10000");
    Config("WEB:APP_ONE");
    children_.push_back(std::make_unique<Child>(std::vector<std::string>{bin("qe"), "-execlogger"}));
    Child* logger = children_.back().get();
    const std::string failed = std::to_string(kStatusSharedMemoryNotCreated);
    int ended = -1;  // the logger's exit code once it has ended
    ASSERT_TRUE(corvane_test::wait_until([&] {
        return contains(LoggerLog(), "Failed to set up log area") || (ended = logger->Wait(0)) != -1;
    })) << LoggerLog();
    ASSERT_EQ(ended, -1) << LoggerLog();
    const std::string log = LoggerLog();
    EXPECT_TRUE(contains(log, failed)) << log;
    EXPECT_TRUE(contains(log, "in " + ipc.path() + ": No space left on device")) << log;
    for (const auto& entry : fs::directory_iterator(ipc.path())) {
        const std::string name = entry.path().filename().string();
        EXPECT_FALSE(name.rfind("s.SM", 0) == 0 || name.rfind("s." + app_ + "L", 0) == 0) << name;
    }
    const RunResult dump = Qe({"QEV_LOGGER", "DUMPAREAS"});
    EXPECT_EQ(dump.exit_code, 0) << dump.output;
    EXPECT_TRUE(
        contains(Qe({"QEV_LOGGER", "TERMINATE", "PROCESS"}).output, "QEV_LOGGER instance 0 terminating as requested"));
    EXPECT_EQ(logger->Wait(30000), 0);
}

// The sections of a logger that was killed stay while nobody holds them;
// they go when the next logger starts, and when the MIB goes.
TEST_F(MemLogTest, TheSectionsOfADeadLoggerGo) {
    const auto sections = [&] {
        std::vector<std::string> names;
        const std::string admin = "s." + app_ + "L";
        for (const auto& entry : fs::directory_iterator(install_.path("ipc"))) {
            const std::string name = entry.path().filename().string();
            if (name.rfind("s.SM", 0) == 0 || name.rfind(admin, 0) == 0) names.push_back(name);
        }
        return names;
    };
    const auto data_sections = [&] {
        int n = 0;
        for (const std::string& name : sections()) {
            if (name.rfind("s.SM", 0) != 0) continue;
            EXPECT_EQ(fs::file_size(install_.path("ipc/" + name)), 108028u) << name;
            ++n;
        }
        return n;
    };
    const auto kill_logger = [](Child* logger) {
        kill(logger->pid(), SIGKILL);
        EXPECT_EQ(logger->Wait(), 128 + SIGKILL);
    };

    Config("WEB:APP_ONE");
    kill_logger(StartLogger("WEB"));
    EXPECT_EQ(data_sections(), 1);  // nobody holds it, nobody removed it

    Child* second = StartLogger("WEB");
    EXPECT_TRUE(corvane_test::wait_until(
        [&] { return corvane_test::count_of(LoggerLog(), "QEV logger started for Log Area WEB") >= 2; }))
        << LoggerLog();
    EXPECT_EQ(data_sections(), 1);
    EXPECT_EQ(sections().size(), 2u);
    kill_logger(second);

    // Nobody holds the MIB any more: a new one clears what was left.
    ResetMibDescriptor(mib_get_descriptor(mib_));
    mib_ = -1;
    const RunResult show = Qe({"SHOW", "VERSION"});
    EXPECT_EQ(show.exit_code, 0) << show.output;
    EXPECT_TRUE(sections().empty()) << sections().front();
}

// A node with the logger and a writer, stopped as an operator stops it: the
// memory-log sections and the memory-logging mutex stay while the logger or
// a writer uses them and go with the last of them, whichever that is; once
// nothing runs, the node's lock is all its IPC folder holds.
struct NodeStopCase {
    const char* name;
    bool writer_outlives_logger;
    bool writer_stopped_by_command;  // STOP PROCESS, else the end of its input
};
void PrintTo(const NodeStopCase& c, std::ostream* os) { *os << c.name; }

class MemLogNodeTest : public MemLogTest, public ::testing::WithParamInterface<NodeStopCase> {
  protected:
    void TearDown() override {
        // The test lets go of the MIB before its end: processes of the node
        // still running then are found through it again.
        ConnectMib();
        MemLogTest::TearDown();
    }

    std::vector<std::string> IpcFiles() {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(install_.path("ipc")))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    // The files of the memory-log areas and of the memory-logging mutex.
    std::vector<std::string> MemLogFiles() {
        std::vector<std::string> found;
        for (const std::string& name : IpcFiles())
            if (name.rfind("s.SM", 0) == 0 || name.rfind("s." + app_ + "L", 0) == 0 ||
                name == "m." + app_ + "_MIB__LMX")
                found.push_back(name);
        return found;
    }

    // Brings the node up with qev_startup, the programs found through PATH
    // as on an installed node; the pids of the dispatcher and the monitor.
    std::pair<pid_t, pid_t> StartNode() {
        for (const char* folder : {"bin", "tmp"}) fs::create_directories(install_.path(folder));
        for (const char* program : {"qe", "qev_startup"}) fs::create_symlink(bin(program), install_.path("bin/") + program);
        const char* path = getenv("PATH");
        install_.set_env("PATH", install_.path("bin") + ":" + (path ? path : "/usr/bin:/bin"));
        const RunResult r = corvane_test::run_program({bin("qev_startup"), app_}, {.read_until_exit = true});
        EXPECT_EQ(r.exit_code, 0) << r.output;
        const auto pid_of = [&](const std::string& process) {
            std::smatch m;
            const std::regex pattern("Process " + process + " successfully created, pid = ([0-9]+)");
            return std::regex_search(r.output, m, pattern) ? static_cast<pid_t>(std::stoi(m[1])) : 0;
        };
        return {pid_of("QEV_DISPATCHER"), pid_of("QEV_MONITOR")};
    }

    static bool Gone(pid_t pid) {
        return corvane_test::wait_until([&] { return !platform::process_alive(pid); });
    }

    void StopWriter(Child* writer) {
        if (GetParam().writer_stopped_by_command) {
            Qe({"MLW_A", "STOP", "PROCESS"});
        } else {
            writer->CloseInput();
        }
        EXPECT_EQ(writer->Wait(), 0);
    }
};

TEST_P(MemLogNodeTest, TheAreasGoWithTheirLastUserAndTheNodeLeavesOnlyItsLock) {
    Config("WEB:MLW_A,MLW_B;DB:MLW_C");
    const auto [dispatcher, monitor] = StartNode();
    ASSERT_GT(dispatcher, 0);
    ASSERT_GT(monitor, 0);
    Child* logger = StartLogger("WEB");
    ASSERT_TRUE(corvane_test::wait_until(
        [&] { return contains(corvane_test::read_file(AreaFile("DB")), "QEV logger started for Log Area DB"); }));
    Child* writer = StartWriter("MLW", "A");
    ASSERT_TRUE(writer->Order("line through-the-area"));
    ASSERT_TRUE(corvane_test::wait_until(
        [&] { return contains(corvane_test::read_file(AreaFile("WEB")), "through-the-area"); }));
    const std::vector<std::string> in_use = MemLogFiles();
    EXPECT_EQ(in_use.size(), 5u) << ::testing::PrintToString(in_use);

    if (!GetParam().writer_outlives_logger) {
        StopWriter(writer);
        // The logger still uses them.
        EXPECT_EQ(MemLogFiles(), in_use);
    }
    EXPECT_TRUE(contains(Qe({"QEV_LOGGER", "TERMINATE", "PROCESS"}).output,
                         "QEV_LOGGER instance 0 terminating as requested"));
    EXPECT_EQ(logger->Wait(30000), 0);
    if (GetParam().writer_outlives_logger) {
        // The writer still uses its area (WEB, number 1) and the mutex, and
        // still logs into it; the area nobody else used has gone.
        const auto writers_own = [&] {
            const std::vector<std::string> left = MemLogFiles();
            const auto has = [&](const std::string& name) { return std::count(left.begin(), left.end(), name) == 1; };
            return left.size() == 3u && has("m." + app_ + "_MIB__LMX") && has("s." + app_ + "L001") &&
                   std::count_if(left.begin(), left.end(), [](const std::string& n) { return n.rfind("s.SM", 0) == 0; }) ==
                       1;
        };
        EXPECT_TRUE(writers_own()) << ::testing::PrintToString(MemLogFiles());
        EXPECT_TRUE(writer->Order("line after-the-logger"));
        EXPECT_TRUE(writers_own()) << ::testing::PrintToString(MemLogFiles());
        StopWriter(writer);
    }
    // The last user has ended: what it let go of has gone with it.
    EXPECT_TRUE(MemLogFiles().empty()) << ::testing::PrintToString(MemLogFiles());

    Qe({"QEV_MONITOR", "TERMINATE", "PROCESS"});
    EXPECT_TRUE(Gone(monitor));
    const RunResult stop = Qe({".QEV_DISPATCHER", "STOP", "PROCESS", "OPTION", "KILL"});
    EXPECT_TRUE(contains(stop.output, "QEV_DISPATCHER instance 0 terminating as requested")) << stop.output;
    EXPECT_TRUE(Gone(dispatcher));
    // This process lets go of the MIB too.
    ResetMibDescriptor(mib_get_descriptor(mib_));
    mib_ = -1;
    EXPECT_EQ(IpcFiles(), std::vector<std::string>{"%node.lock"});
}

INSTANTIATE_TEST_SUITE_P(StopOrders, MemLogNodeTest,
                         ::testing::Values(NodeStopCase{"WriterFirst", false, false},
                                           NodeStopCase{"WriterLast", true, true}),
                         [](const ::testing::TestParamInfo<NodeStopCase>& info) { return info.param.name; });

TEST_F(MemLogTest, BadInputIsRefused) {
    // A configuration starting with ';' ends the logger with a failure.
    Config(";A:APP_ONE");
    const RunResult bad = Qe({"-execlogger"});
    EXPECT_NE(bad.exit_code, 0);

    Config("WEB:APP_ONE");
    StartLogger("WEB");
    Child* writer = StartWriter("APP", "ONE");
    const RunResult no_area = Qe({"APP_ONE", "-module", "QEV_MEMLOG", "START_MEMLOG"});
    EXPECT_EQ(no_area.exit_code, tool_exit_code(kStatusInvalidArgument)) << no_area.output;
    const RunResult one_word = Qe({"QEV_LOGGER", "STARTMEMLOG", "5"});
    EXPECT_TRUE(contains(one_word.output, "Logger got start command")) << one_word.output;
    EXPECT_TRUE(corvane_test::wait_until([&] {
        return contains(LoggerLog(), "Error, could not extract necessary area information");
    })) << LoggerLog();

    // A header overwritten with nonsense: the writer goes on, the logger
    // starts the ring again and later lines arrive.
    ShMemHandle area;
    ShMemInit(&area);
    char name[16];
    ASSERT_EQ(GenerateName(app_.c_str(), "", 1, name, sizeof name), 0);
    ASSERT_EQ(ShMemOpen(&area, name), 0);
    ShMemAccess access{};
    ASSERT_EQ(GetShMemPtr(&area, &access), 0);
    std::memset(access.mem, 0x5a, kMemLogHeaderSize);
    ASSERT_TRUE(writer->Order("burst 20 300 H"));
    bool arrived = corvane_test::wait_until([&] {
        writer->Order("line after-damage");
        return contains(corvane_test::read_file(AreaFile("WEB")), "after-damage");
    });
    EXPECT_TRUE(arrived);
    ShMemRelease(&area);
    EXPECT_TRUE(contains(Qe({"QEV_LOGGER", "DUMPAREAS"}).output, "Area WEB"));
}

}  // namespace
