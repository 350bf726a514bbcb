// Log files: rotation into numbered copies, switching, flushing, naming.
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <cstdio>
#include <ctime>
#include <utility>
#include <vector>

#include "log/log_rotation.h"
#include "platform/directory.h"
#include "log_test_support.h"
#include "logging/log_writer.h"
#include "log/qev_logfile_backend_handle.h"

namespace {

using logtest::read_file;

class LogFilesTest : public logtest::TempDirTest {
  protected:
    std::string copy(int i) {
        char name[32];
        std::snprintf(name, sizeof name, "p_%02d.log", i);
        return name;
    }
    // Opens (and closes) the log p.log with the settings read as a process does.
    void open_once(LogBackendHandle& handle) {
        handle.ReadLogSettings();
        ASSERT_EQ(handle.SetFileName(path("p.log").c_str()), 0);
        ASSERT_EQ(handle.OpenLog(), 0);
        handle.Write("line\n");
        handle.Close();
    }
};

TEST_F(LogFilesTest, EachOpenRotatesAndTenCopiesRemain) {
    for (int n = 0; n < 12; ++n) {
        LogBackendHandle handle;
        open_once(handle);
    }
    // 12 opens: 11 previous files became copies 00..10; the count limit keeps 10.
    EXPECT_FALSE(exists(copy(0)));
    for (int i = 1; i <= 10; ++i) EXPECT_TRUE(exists(copy(i))) << i;
    EXPECT_FALSE(exists(copy(11)));
    EXPECT_TRUE(exists("p.log"));
}

TEST_F(LogFilesTest, RingWrapsAfterCopy99) {
    for (int i = 90; i <= 99; ++i) touch(copy(i));
    touch("p.log");
    EXPECT_EQ(qe::rotate_log_files(path("p.log"), ".log", 10, 0), path("p.log"));
    EXPECT_TRUE(exists(copy(0)));
    EXPECT_FALSE(exists(copy(90)));
    EXPECT_TRUE(exists(copy(91)));
    touch("p.log");
    qe::rotate_log_files(path("p.log"), ".log", 10, 0);
    EXPECT_TRUE(exists(copy(1)));
    EXPECT_FALSE(exists(copy(91)));
    EXPECT_TRUE(exists(copy(92)));
}

TEST_F(LogFilesTest, AllHundredCopiesPresentReplacesTheOldest) {
    time_t base = time(nullptr) - 10000;
    for (int i = 0; i < 100; ++i) {
        touch(copy(i), std::to_string(i));
        struct utimbuf times = {base + i, base + i};
        if (i == 37) times = {base - 500, base - 500};  // the oldest
        utime(path(copy(i)).c_str(), &times);
    }
    touch("p.log", "newest");
    EXPECT_EQ(qe::rotate_log_files(path("p.log"), ".log", 99, 0), path("p.log"));
    EXPECT_FALSE(exists("p.log"));
    EXPECT_EQ(read_file(path(copy(37))), "newest");
}

// The copies are found by listing the directory: only "<name>_NN<ext>" with
// two digits counts, and a link to nothing is no copy.
TEST_F(LogFilesTest, OnlyTwoDigitCopiesOfTheSameNameCount) {
    const char* decoys[] = {"p_1.log", "p_100.log", "p_0a.log", "p_03.LOG", "p_03.log.old", "pp_03.log", "q_03.log"};
    for (const char* name : decoys) touch(name);
    ASSERT_EQ(symlink(path("nothing").c_str(), path(copy(0)).c_str()), 0);
    touch(copy(3), "third");
    touch("p.log", "newest");
    qe::rotate_log_files(path("p.log"), ".log", 10, 0);
    // Copy 03 is the lowest that exists; the new copy takes the gap after it.
    EXPECT_EQ(read_file(path(copy(4))), "newest");
    EXPECT_EQ(read_file(path(copy(3))), "third");
    for (const char* name : decoys) EXPECT_TRUE(exists(name)) << name;
}

TEST_F(LogFilesTest, ZeroCopiesKeepsNoCopyAndOldCopiesGoByAge) {
    touch("p.log");
    qe::rotate_log_files(path("p.log"), ".log", 0, 0);
    EXPECT_FALSE(exists(copy(0)));
    EXPECT_FALSE(exists("p.log"));

    touch(copy(3));
    time_t old = time(nullptr) - 5 * 86400;
    struct utimbuf times = {old, old};
    utime(path(copy(3)).c_str(), &times);
    touch(copy(4));
    touch("p.log");
    qe::rotate_log_files(path("p.log"), ".log", 10, 2);
    EXPECT_FALSE(exists(copy(3)));
    EXPECT_TRUE(exists(copy(4)));
    EXPECT_TRUE(exists(copy(5)));
}

TEST_F(LogFilesTest, NameWithoutExtensionIsNeverRotated) {
    touch("p.txt", "old\n");
    LogBackendHandle handle;
    handle.ReadLogSettings();
    handle.SetFileName(path("p.txt").c_str());
    ASSERT_EQ(handle.OpenLog(), 0);
    handle.Write("new\n");
    handle.Close();
    EXPECT_EQ(read_file(path("p.txt")), "new\n");
    EXPECT_FALSE(exists("p_00.txt"));
}

TEST_F(LogFilesTest, CopiesAbove99AreCapped) {
    logtest::set_env("QEV_LOG_FILES", "120");
    LogInfoBackend backend;
    backend.ReadSettings(LogSettingsKind::kLog);
    EXPECT_EQ(backend.copies, 99);
}

TEST_F(LogFilesTest, SizeSwitchStartsNewFileWithHeader) {
    logtest::set_env("QEV_LOG_MAX_FILE_SIZE", "1100");
    LogBackendHandle handle;
    handle.ReadLogSettings();
    handle.SetFileName(path("p.log").c_str());
    handle.SetHeader("HEADER\n");
    ASSERT_EQ(handle.OpenLog(), 0);
    std::string line(400, 'a');
    line += "\n";
    for (int i = 0; i < 3; ++i) handle.Write(line.c_str());  // 1203 bytes: switch
    handle.Write("after\n");
    handle.Close();
    EXPECT_EQ(read_file(path(copy(0))), line + line + line);
    EXPECT_EQ(read_file(path("p.log")), "HEADER\nafter\n");
}

// A size limit too small for the header is raised to a minimum, and the
// header of a new file never switches again by itself: each file keeps the
// header and the line that went over the limit.
TEST_F(LogFilesTest, TinySizeLimitNeverSwitchesOnTheHeader) {
    const std::string header(1500, 'h');
    for (const char* limit : {"1", "150", "1023"}) {
        SCOPED_TRACE(limit);
        logtest::set_env("QEV_LOG_MAX_FILE_SIZE", limit);
        std::remove(path("p.log").c_str());
        LogBackendHandle handle;
        handle.ReadLogSettings();
        handle.SetFileName(path("p.log").c_str());
        handle.SetHeader((header + "\n").c_str());
        ASSERT_EQ(handle.OpenLog(), 0);
        handle.Write("first\n");                                // 6 bytes stay below the minimum
        handle.Write((std::string(1100, 'a') + "\n").c_str());  // over: one switch
        handle.Write("last\n");                                 // over again: one more
        handle.Close();
        EXPECT_EQ(read_file(path("p.log")), header + "\n");
        EXPECT_EQ(read_file(path(copy(0))), "first\n" + std::string(1100, 'a') + "\n");
        EXPECT_EQ(read_file(path(copy(1))), header + "\nlast\n");
        std::remove(path(copy(0)).c_str());
        std::remove(path(copy(1)).c_str());
    }
}

// A due timed switch: the old file ends with the switch note, the new one
// starts with the header, or with the continuation note when there is none;
// the next switch is armed again.
TEST_F(LogFilesTest, TimedSwitchOnWrite) {
    const std::string note = "\n  - Switching to a new log file, timer value reached (QEV_LOG_TIMED_FILE_SWITCH). - \n";
    struct Case {
        const char* header;
        const char* first_line;
    } cases[] = {
        {"", "This log file is the continuation of a log file closed due to configuration.\n"},
        {"HEADER\n", "HEADER\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.first_line);
        std::remove(path("p.log").c_str());
        std::remove(path(copy(0)).c_str());
        LogBackendHandle handle;
        handle.ReadLogSettings();
        handle.SetFileName(path("p.log").c_str());
        handle.SetHeader(c.header);
        ASSERT_EQ(handle.OpenLog(), 0);
        handle.Write("one\n");
        ASSERT_NE(handle.info().switch_time, nullptr);
        time_t now = time(nullptr);
        ASSERT_EQ(handle.info().switch_time->SetText("1", now - 120), 0);  // due since a minute
        EXPECT_EQ(handle.Write("two\n"), 0);
        handle.Write("three\n");
        EXPECT_TRUE(handle.info().switch_time->armed());
        EXPECT_GT(handle.info().switch_time->next(), now);
        handle.Close();
        EXPECT_EQ(read_file(path(copy(0))), "one\ntwo\n" + note);
        EXPECT_EQ(read_file(path("p.log")), std::string(c.first_line) + "three\n");
    }
}

// Settings that are refused or corrected say so in the process's log.
TEST_F(LogFilesTest, SettingsWarnings) {
    logtest::set_env("QEV_LOG_FLUSH_INT", "0");  // every line flushed
    logtest::set_env("QEV_LOG_FLUSH_LIM", "0");
    ASSERT_EQ(qe::log_writer().Open(path("w.log"), qe::LogWriter::NameParts()), 0);
    struct Case {
        std::vector<std::pair<const char*, const char*>> settings;
        const char* line;
    } cases[] = {
        {{{"QEV_LOG_FILES", "120"}}, "Log files will not be saved in more than 99 copies"},
        {{{"QEV_LOG_TIMED_FILE_SWITCH", "25:00"}}, "Error in config variable QEV_LOG_TIMED_FILE_SWITCH, code -2"},
        {{{"QEV_LOG_ALWAYS_CREATE", "TRUE"}, {"QEV_LOG_TO_FILE", "NO"}},
         "Invalid configuration QEV_LOG_ALWAYS_CREATE is true, but /QEV_LOG_TO_FILE is false, "
         "will NOT create logfile"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        for (const auto& s : c.settings) logtest::set_env(s.first, s.second);
        size_t before = logtest::read_lines(path("w.log")).size();
        LogInfoBackend backend;
        backend.ReadSettings(LogSettingsKind::kLog);
        for (const auto& s : c.settings) logtest::unset_env(s.first);
        // The line's pieces, joined again at the blanks where they were cut.
        auto lines = logtest::read_lines(path("w.log"));
        std::string text;
        for (size_t i = before; i < lines.size(); ++i) text += (i > before ? " " : "") + lines[i].substr(14);
        EXPECT_EQ(text, c.line);
        EXPECT_LE(backend.copies, 99);
        EXPECT_FALSE(backend.switch_time != nullptr && backend.switch_time->armed());
        EXPECT_FALSE(backend.always_create);
    }
}

TEST_F(LogFilesTest, FlushEveryLineWhenIntervalAndLimitAreZero) {
    logtest::set_env("QEV_LOG_FLUSH_INT", "0");
    logtest::set_env("QEV_LOG_FLUSH_LIM", "0");
    LogBackendHandle handle;
    handle.ReadLogSettings();
    EXPECT_EQ(handle.info().flush_limit, 1);
    handle.SetFileName(path("p.log").c_str());
    ASSERT_EQ(handle.OpenLog(), 0);
    handle.Write("one\n");
    EXPECT_EQ(read_file(path("p.log")), "one\n");  // visible before close
}

TEST_F(LogFilesTest, HugeFlushIntervalIsCappedNotOverflowed) {
    logtest::set_env("QEV_LOG_FLUSH_INT", "3000000");  // seconds; * 1000 exceeds 32 bits
    LogBackendHandle handle;
    handle.ReadLogSettings();
    EXPECT_EQ(handle.GetFlushInterval(), INT32_MAX);
}

// A file's lines are in it at each record's end, whatever the flush
// interval, so no timer thread runs for a file; one runs while the lines go
// to no file, to flush the console copy.
TEST_F(LogFilesTest, FlushTimerRunsOnlyWhileNoFileIsWritten) {
    auto threads = [] {
        std::vector<std::string> tasks;
        platform::list_directory("/proc/self/task", tasks);
        return tasks.size();
    };
    logtest::set_env("QEV_LOG_FLUSH_INT", "60");
    LogBackendHandle handle;
    handle.ReadLogSettings();
    EXPECT_EQ(handle.info().flush_limit, 0);
    handle.SetFileName(path("p.log").c_str());
    ASSERT_EQ(handle.OpenLog(), 0);
    const size_t before = threads();
    handle.StartFlushTimer();
    EXPECT_EQ(threads(), before);
    handle.Write("first part, ", false);
    handle.Write("record end\n");
    EXPECT_EQ(read_file(path("p.log")), "first part, record end\n");
    handle.Close();

    logtest::set_env("QEV_LOG_TO_FILE", "FALSE");
    LogBackendHandle console_only;
    console_only.ReadLogSettings();
    console_only.StartFlushTimer();
    EXPECT_EQ(threads(), before + 1);
    console_only.Close();
    // A joined thread can stay listed for a moment while the system ends it.
    EXPECT_TRUE(corvane_test::wait_until([&] { return threads() == before; }));
}

TEST_F(LogFilesTest, DailyFileWrittenTodayIsAppended) {
    logtest::set_env("QEV_LOG_DAILY_FILE", "YES");
    touch("p.log", "earlier\n");
    LogBackendHandle handle;
    handle.ReadLogSettings();
    handle.SetFileName(path("p.log").c_str());
    ASSERT_EQ(handle.OpenLog(), 0);
    handle.Write("later\n");
    handle.Close();
    EXPECT_EQ(read_file(path("p.log")), "earlier\nlater\n");

    // A file last written yesterday is rotated away.
    time_t old = time(nullptr) - 2 * 86400;
    struct utimbuf times = {old, old};
    utime(path("p.log").c_str(), &times);
    LogBackendHandle again;
    again.ReadLogSettings();
    again.SetFileName(path("p.log").c_str());
    ASSERT_EQ(again.OpenLog(), 0);
    again.Close();
    EXPECT_EQ(read_file(path(copy(0))), "earlier\nlater\n");
}

TEST_F(LogFilesTest, StdoutInAFileOpensNoLogUnlessAlwaysCreate) {
    for (const char* always : {"FALSE", "TRUE"}) {
        SCOPED_TRACE(always);
        logtest::set_env("QEV_LOG_ALWAYS_CREATE", always);
        std::remove(path("p.log").c_str());
        fflush(stdout);
        int saved = dup(1);
        FILE* out = fopen(path("stdout.txt").c_str(), "w");
        dup2(fileno(out), 1);
        {
            LogBackendHandle handle;
            handle.ReadLogSettings();
            handle.SetFileName(path("p.log").c_str());
            EXPECT_EQ(handle.OpenLog(), 0);
            handle.Close();
        }
        fflush(stdout);
        dup2(saved, 1);
        close(saved);
        fclose(out);
        EXPECT_EQ(exists("p.log"), std::string(always) == "TRUE");
    }
}

TEST_F(LogFilesTest, SwitchTimeRules) {
    time_t now = time(nullptr);
    qe::LogSwitchTime minutes;
    ASSERT_EQ(minutes.SetText("30", now), 0);
    EXPECT_EQ(minutes.next(), now + 30 * 60);
    EXPECT_FALSE(minutes.IsDue(now));
    EXPECT_TRUE(minutes.IsDue(now + 30 * 60));
    EXPECT_FALSE(minutes.IsDue(now + 30 * 60));  // reporting it disarmed it

    qe::LogSwitchTime bad;
    EXPECT_EQ(bad.SetText("25:00", now), -2);
    EXPECT_FALSE(bad.armed());

    qe::LogSwitchTime midnight;
    ASSERT_EQ(midnight.SetText("0:00", now), 0);
    struct tm at;
    time_t next = midnight.next();
    localtime_r(&next, &at);
    EXPECT_EQ(at.tm_hour, 0);
    EXPECT_EQ(at.tm_min, 0);
    EXPECT_GT(next, now);
    EXPECT_LE(next, now + 25 * 3600);
}

TEST_F(LogFilesTest, FileNames) {
    logtest::set_env("QEV_ROOT", dir_.c_str());
    std::string name;
    ASSERT_EQ(op_make_logfile_name("MYAPP", "", "QEV", "QEV_MONITOR", 0, "NODE1", &name), 0);
    EXPECT_EQ(name, dir_ + "/tmp/myapp_qev_monitor_node1.log");

    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    ASSERT_EQ(op_make_logfile_name("MYAPP", "B", "APP", "APP_SRV", 2, "NODE1", &name), 0);
    EXPECT_EQ(name, std::string(cwd) + "/myapp_b_app_srv_2_node1.log");

    // The process-name part never leads out of the directory.
    ASSERT_EQ(op_make_logfile_name("MYAPP", "", "QEV", "QEV_../x/y\\z", 0, "N", &name), 0);
    EXPECT_EQ(name, dir_ + "/tmp/myapp_qev____x_y_z_n.log");

    logtest::set_env("QEV_LOG_CREATE_FILENAME", "fixed.log");
    logtest::set_env("QEV_LOG_DIR", (dir_ + "/logs").c_str());
    ASSERT_EQ(op_make_logfile_name("MYAPP", "", "APP", "APP_SRV", 2, "NODE1", &name), 0);
    EXPECT_EQ(name, dir_ + "/logs/fixed.log");
}

// The application, its instance and the node name become part of a file
// name only with their path characters and control characters replaced: the
// log stays in the log directory whatever they hold.
TEST_F(LogFilesTest, NamePartsNeverLeadOutOfTheLogDirectory) {
    logtest::set_env("QEV_ROOT", dir_.c_str());
    const struct {
        const char* application;
        const char* instance;
        const char* node;
    } cases[] = {
        {"/abs/zz", "", "N"},   {"../../x", "", "N"},    {"APP", "../i", "N"},
        {"APP", "", "../../n"}, {"a\\..\\b", "..", "/"}, {"ab\n%n%s", "\t", "N\x7f\x01"},
    };
    for (const auto& c : cases) {
        std::string name;
        ASSERT_EQ(op_make_logfile_name(c.application, c.instance, "QEV", "QEV_MONITOR", 0, c.node, &name), 0);
        const std::string directory = dir_ + "/tmp/";
        ASSERT_EQ(name.rfind(directory, 0), 0u) << name;
        const std::string file = name.substr(directory.size());
        EXPECT_EQ(file.find_first_of("/\\"), std::string::npos) << name;
        EXPECT_EQ(file.find(".."), std::string::npos) << name;
        for (const char c : file) EXPECT_TRUE(c >= 32 && c != 127) << name;
    }
}

// A new log file gives no access to other users, whatever the umask.
TEST_F(LogFilesTest, LogFileHasNoWorldAccess) {
    const mode_t old_mask = ::umask(0);
    LogBackendHandle handle;
    open_once(handle);
    ::umask(old_mask);
    struct stat st {};
    ASSERT_EQ(::stat(path("p.log").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0007, 0u) << std::oct << (st.st_mode & 0777);
}

}  // namespace
