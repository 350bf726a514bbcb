// MIB manager across real processes: each child is this test binary run
// again (exec) with CORVANE_MIB_CHILD naming its role.
#include <gtest/gtest.h>

#include <algorithm>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/process_identity.h"
#include "mib/mib_log.h"
#include "settings/config_cache.h"
#include "mib_log_capture.h"
#include "mib/mib_manager.h"
#include "mib/mib_message_table.h"
#include "mib_test_util.h"
#include "tests/support/run_program.h"
#include "tests/support/test_support.h"
#include "qe_api.h"

namespace {

namespace fs = std::filesystem;

// An unset variable reads as an empty string, so callers cannot tell unset from empty. run_child
// relies on this when it passes an empty instance.
std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

// Polls through wait_until for up to `seconds` seconds; false means the file never appeared, which
// the callers treat as a failure.
bool wait_for_file(const std::string& path, int seconds = 60) {
    return corvane_test::wait_until([&] { return fs::exists(path); }, seconds * 1000);
}

using corvane_test::read_file;

// True while the process sleeps in a futex wait (as on a mutex another
// process holds).
bool sleeps_on_futex(pid_t pid) {
    // /proc/<pid>/wchan names the kernel function the process sleeps in; it contains "futex" while
    // the process is blocked in a futex wait.
    return read_file("/proc/" + std::to_string(pid) + "/wchan").find("futex") != std::string::npos;
}

// Writes a temporary file and then renames it, so a side that polls with fs::exists never reads a
// half-written file. On POSIX a rename within one directory replaces the target in a single step.
void write_file(const std::string& path, const std::string& text) {
    std::string tmp = path + ".tmp";
    std::ofstream(tmp) << text;
    fs::rename(tmp, path);
}

// ---- child side -----------------------------------------------------------

void append_log(char severity, int32_t, const char* text) {
    // Opens the log file anew for each line, in append mode, so the lines already written survive
    // when the child is killed.
    std::ofstream(env("CORVANE_MIB_LOG"), std::ios::app) << severity << " " << text << "\n";
}

// Connects, and creates the MIB only if ConnectMib reports it missing. On success the caller holds
// the MIB mutex, which is why every caller either unlocks afterwards or, in the hold role, keeps
// it on purpose.
int32_t attach(const std::string& app, const std::string& inst, int32_t* index) {
    int32_t rc = ConnectMib(app.c_str(), inst.c_str(), index, true);
    if (rc == kStatusMibMissing) rc = CreateMib(app.c_str(), inst.c_str(), index);
    return rc;
}

// Walks process slots 1..processes under the MIB lock and joins the names of used slots, each
// followed by ';'. For example, "PROC_A;PROC_B;".
std::string process_names(int32_t index) {
    CQEVMIBLock lock(index, __FILE__, __LINE__);
    const mib::MibView& view = mib_get_descriptor(index)->view_;
    std::string names;
    for (int32_t slot = 1; slot <= view.counts().processes; ++slot)
        if (!view.process(slot)->IsFree()) names += view.process(slot)->GetName() + ";";
    return names;
}

// Child entry point. It attaches, defines itself in the first free process slot while still
// holding the mutex from attach, then either keeps the mutex forever (role "hold") or unlocks and
// signals ready. It then waits for the parent's go file and reports the names it sees. Exit codes:
// 2 if attach fails, 3 if go never comes, 0 otherwise.
int run_child(const std::string& role) {
    mib::set_log_sink(append_log);
    const std::string app = env("CORVANE_MIB_APP");
    const std::string out = env("CORVANE_MIB_OUT");
    int32_t index = -1;
    int32_t rc = attach(app, "", &index);
    if (rc != 0) {
        write_file(out, "attach failed " + std::to_string(rc));
        return 2;
    }
    SelectMib(index);
    const mib::MibView& view = mib_get_descriptor(index)->view_;
    for (int32_t slot = 1; slot <= view.counts().processes; ++slot) {
        if (view.process(slot)->IsFree()) {
            // The slot is claimed before mib_unlock, so two children attaching at once cannot both
            // take the same free slot.
            view.process(slot)->Define(env("CORVANE_MIB_NAME").c_str(), 0, nullptr, nullptr, true, true);
            view.process(slot)->SetMode(QE_MODE_RUNNING);
            break;
        }
    }
    if (role == "hold") {
        // Keeps the mutex it took in ConnectMib and waits to be killed.
        write_file(out, "holding");
        // The holder never unlocks and never returns; it ends only when the parent kills it.
        for (;;) pause();
    }
    // The mutex is released before the ready file appears, so a sibling that is waiting can attach
    // and define itself too.
    mib_unlock(index);
    write_file(out + ".ready", "ready");
    // The shared go file lets every child wait until all have defined themselves, so each one's
    // list includes the others.
    if (!wait_for_file(env("CORVANE_MIB_GO"))) return 3;
    write_file(out, process_names(index));
    return 0;
}

// This test body is the child entry point. In a normal run it is skipped. std::_Exit ends the
// process at once with the role's code, without returning to the test framework.
TEST(MibChild, Role) {
    std::string role = env("CORVANE_MIB_CHILD");
    if (role.empty()) GTEST_SKIP() << "runs only as a child of the MIB process tests";
    std::_Exit(run_child(role));
}

// ---- parent side ----------------------------------------------------------

class MibProcesses : public ::testing::Test {
  protected:
    // Small counts keep the MIB short. The application name is derived from the pid, so concurrent
    // test runs do not meet in one MIB.
    void SetUp() override {
        inst_.set_env("QEV_PROCESSES", "8");
        inst_.set_env("QEV_PARAMETERS", "10");
        inst_.set_env("QEV_MESSAGES", "20");
        app_ = "T" + std::to_string(getpid() % 100000);
        inst_.set_env("CORVANE_MIB_APP", app_);
        inst_.set_env("CORVANE_MIB_GO", dir_ + "/go");
    }
    // Kills any child still listed (for example one whose Reap timed out), resets every descriptor
    // of this process, and clears the variables tests may have set.
    void TearDown() override {
        for (pid_t pid : children_) corvane_test::kill_child(pid);
        for (int32_t i = 0; i < kMibDescriptorCount; ++i) ResetMibDescriptor(mib_get_descriptor(i));
        for (const char* name :
             {"QEV_MSGFILES", "CORVANE_MIB_CHILD", "CORVANE_MIB_OUT", "CORVANE_MIB_LOG", "CORVANE_MIB_NAME"})
            unsetenv(name);
    }

    const std::vector<std::string>& lines() const { return log_.lines(); }

    // Starts this binary as a child with a role; its output and log files
    // are named after `name`.
    pid_t Spawn(const std::string& role, const std::string& name) {
        // Runs this binary again, limited to MibChild.Role. The role, slot name and per-name
        // output and log paths are passed as its environment.
        const pid_t pid = corvane_test::spawn_program(corvane_test::this_test_program("MibChild.Role"),
                                                      {{"CORVANE_MIB_CHILD", role},
                                                       {"CORVANE_MIB_NAME", name},
                                                       {"CORVANE_MIB_OUT", Out(name)},
                                                       {"CORVANE_MIB_LOG", Log(name)}});
        EXPECT_GT(pid, 0);
        children_.push_back(pid);
        return pid;
    }
    // Waits (bounded) for a child to end; its exit status, or -1.
    int Reap(pid_t pid, int seconds = 60) {
        // A timeout returns -1 and leaves the pid listed, so TearDown kills it. A child ended by a
        // signal also yields -1, but it is no longer listed.
        const int status = corvane_test::wait_child(pid, seconds * 1000);
        if (status == -1) return -1;
        children_.erase(std::find(children_.begin(), children_.end(), pid));
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    void Kill(pid_t pid) {
        // Removing the pid here keeps TearDown from killing it twice.
        corvane_test::kill_child(pid);
        children_.erase(std::find(children_.begin(), children_.end(), pid));
    }
    std::string Out(const std::string& name) { return dir_ + "/" + name + ".out"; }
    std::string Log(const std::string& name) { return dir_ + "/" + name + ".log"; }
    // The exact line a creating process logs. Tests count it to show that exactly one process
    // created the MIB.
    std::string Created() { return "A new MIB (" + app_ + "_MIB_) has been created!"; }

    corvane_test::TempInstallation inst_;
    MibLogCapture log_;
    // Initialised from inst_, which is declared above it and so is already constructed.
    std::string dir_ = inst_.root();
    std::string app_;
    std::vector<pid_t> children_;
};

using corvane_test::count_of;

TEST_F(MibProcesses, TwoProcessesStartedTogetherShareOneMib) {
    pid_t a = Spawn("attach", "PROC_A");
    pid_t b = Spawn("attach", "PROC_B");
    ASSERT_TRUE(wait_for_file(Out("PROC_A") + ".ready"));
    ASSERT_TRUE(wait_for_file(Out("PROC_B") + ".ready"));
    write_file(dir_ + "/go", "go");
    EXPECT_EQ(Reap(a), 0);
    EXPECT_EQ(Reap(b), 0);
    std::string logs = read_file(Log("PROC_A")) + read_file(Log("PROC_B"));
    // Both children race through attach, yet only one log holds the creation line.
    EXPECT_EQ(count_of(logs, Created()), 1u) << logs;
    for (const char* name : {"PROC_A", "PROC_B"}) {
        std::string seen = read_file(Out(name));
        EXPECT_NE(seen.find("PROC_A;"), std::string::npos) << name << ": " << seen;
        EXPECT_NE(seen.find("PROC_B;"), std::string::npos) << name << ": " << seen;
    }
}

TEST_F(MibProcesses, KilledMutexHolderDoesNotBlockAndLastExitEndsTheMib) {
    // The test process keeps the MIB alive while children come and go.
    int32_t index = -1;
    ASSERT_EQ(attach(app_, "", &index), 0);
    mib_unlock(index);
    // The test process created the MIB itself, so its last captured line is the creation message.
    EXPECT_EQ(count_of(lines().empty() ? "" : lines().back(), Created()), 1u);

    pid_t holder = Spawn("hold", "HOLDER");
    ASSERT_TRUE(wait_for_file(Out("HOLDER")));
    pid_t waiter = Spawn("attach", "WAITER");
    // The waiter has come to the mutex once it sleeps in a futex wait.
    ASSERT_TRUE(corvane_test::wait_until([&] { return sleeps_on_futex(waiter); }));
    EXPECT_FALSE(fs::exists(Out("WAITER") + ".ready"));  // waits for the mutex
    Kill(holder);
    // Killing the holder lets the waiter go on, so a mutex held by a dead process does not block
    // others.
    ASSERT_TRUE(wait_for_file(Out("WAITER") + ".ready"));
    {
        // The test process can still take the lock, so the dead holder did not leave the mutex
        // held.
        CQEVMIBLock lock(index, __FILE__, __LINE__);
        EXPECT_TRUE(lock.IsLocked());
    }
    write_file(dir_ + "/go", "go");
    EXPECT_EQ(Reap(waiter), 0);
    std::string seen = read_file(Out("WAITER"));
    // The holder's slot outlives it: the waiter still lists HOLDER.
    EXPECT_NE(seen.find("HOLDER;"), std::string::npos) << seen;
    EXPECT_NE(seen.find("WAITER;"), std::string::npos) << seen;
    // The waiter joined the existing MIB rather than creating a new one.
    EXPECT_EQ(read_file(Log("WAITER")).find("has been created"), std::string::npos);

    // Once every process has let go, the next one creates a fresh MIB.
    ResetMibDescriptor(mib_get_descriptor(index));
    fs::remove(dir_ + "/go");
    pid_t fresh = Spawn("attach", "FRESH");
    ASSERT_TRUE(wait_for_file(Out("FRESH") + ".ready"));
    write_file(dir_ + "/go", "go");
    EXPECT_EQ(Reap(fresh), 0);
    // The new MIB holds only FRESH, not the slots of earlier processes.
    EXPECT_EQ(read_file(Out("FRESH")), "FRESH;");
    EXPECT_EQ(count_of(read_file(Log("FRESH")), Created()), 1u);
}

TEST_F(MibProcesses, DefinitionsFromMdfFilesAnswerLookups) {
    setenv("QEV_MSGFILES", CORVANE_TESTDATA_DIR "/mdf", 1);
    int32_t index = -1;
    ASSERT_EQ(attach(app_, "", &index), 0);
    mib_unlock(index);
    ASSERT_EQ(SelectMib(index), 0);
    EXPECT_EQ(mib_get_descriptor(index)->counts_.definitions, 10);
    char text[80];
    EXPECT_EQ(qe_msgtext(101, text, sizeof(text)), 0);
    EXPECT_STREQ(text, "First message, with a comma");
    EXPECT_EQ(qe_msgtext(151, text, sizeof(text)), 0);
    EXPECT_STREQ(text, "Third %s text");  // from the file with CR LF lines
    // With a 10-byte buffer the text is cut to 9 characters plus the terminator, and the call
    // answers -1.
    EXPECT_EQ(qe_msgtext(103, text, 10), -1);
    EXPECT_STREQ(text, "No messag");
    EXPECT_EQ(qe_msgtext(-2, text, sizeof(text)), 0);
    EXPECT_STREQ(text, "");
    EXPECT_EQ(qe_msgcode("ABC_WARN"), -999153);
    EXPECT_STREQ(qe_msgid(-102), "ABC_SECOND");
    EXPECT_STREQ(qe_msgsubsys(-399), "ABC");

    // Reloading picks up a new file and keeps the records sorted.
    fs::create_directories(dir_ + "/more");
    // The second line defines ZED_NEW as -501, and the test expects -501 to report the subsystem
    // ZED named on the first line.
    std::ofstream(dir_ + "/more/z.mdf") << "1,500,599,ZED\nZED_NEW,-501,New text\n";
    // Directories are given as a comma-separated list. The original directory stays in it, so
    // ABC_THIRD still resolves after the reload.
    std::string dirs = std::string(CORVANE_TESTDATA_DIR) + "/mdf," + dir_ + "/more";
    EXPECT_EQ(mib_reload_message_definitions(index, dirs.c_str()), 0);
    EXPECT_EQ(qe_msgtext(-501, text, sizeof(text)), 0);
    EXPECT_STREQ(text, "New text");
    EXPECT_STREQ(qe_msgsubsys(-501), "ZED");
    EXPECT_EQ(qe_msgcode("ABC_THIRD"), 151);
}

TEST_F(MibProcesses, ForeignOrCorruptSectionsAreRefused) {
    struct Case {
        const char* what;
        void (*spoil)(char* base);
        int32_t status;
    };
    const Case cases[] = {
        {"wrong magic", [](char* b) { reinterpret_cast<CMibHeader*>(b + 64)->magic_ = 1; }, kStatusMibOtherLayout},
        {"count beyond the section", [](char* b) { reinterpret_cast<CMibHeader*>(b + 64)->message_count_ = 100000; },
         kStatusMibCorrupt},
        {"total size beyond the section", [](char* b) { reinterpret_cast<CMibHeader*>(b + 64)->total_size_ += 4096; },
         kStatusMibCorrupt},
    };
    int n = 0;
    // Each case uses its own application name, so the sections it creates stay apart. The section
    // gets the spoiled image byte for byte before ConnectMib maps it.
    for (const Case& c : cases) {
        std::string app = "BAD" + std::to_string(n++);
        MemoryMib image(MemoryMib::Small());
        c.spoil(reinterpret_cast<char*>(image.memory.data()));
        platform::SharedSection section;
        bool created = false;
        ASSERT_EQ(platform::SharedSection::create(app + "_MIB_", image.view.size(), section, &created), 0);
        std::memcpy(section.data(), image.memory.data(), image.view.size());
        int32_t index = 0;
        EXPECT_EQ(ConnectMib(app.c_str(), "", &index, false), c.status) << c.what;
        // A refused connect sets the index to -1. Allocating the same name again then shows that
        // the failed attempt left no connected descriptor behind.
        EXPECT_EQ(index, -1);
        int32_t again = -1;
        ASSERT_EQ(AllocateMibDescriptor(app.c_str(), "", &again), 0);
        EXPECT_FALSE(mib_get_descriptor(again)->IsConnected()) << c.what;
    }
    // A section too short to hold a header.
    platform::SharedSection tiny;
    bool created = false;
    ASSERT_EQ(platform::SharedSection::create("TINY_MIB_", 100, tiny, &created), 0);
    int32_t index = 0;
    EXPECT_EQ(ConnectMib("TINY", "", &index, false), kStatusMibCorrupt);
}

// A process that has not attached names a MIB's mutex after the node name
// that attached processes use (upper case), so that its locks exclude theirs.
TEST(MibNames, AnUnattachedProcessUsesTheAttachedNodeName) {
    // An empty node record means this process has not attached. mib::node_name must then derive
    // the name from the host name and upper-case it, as attached processes do.
    ASSERT_TRUE(qe::node_record().node_name.empty());
    char host[256] = "";
    ASSERT_EQ(gethostname(host, sizeof host - 1), 0);
    std::string expected = qe::node_name_from_host(host);
    std::transform(expected.begin(), expected.end(), expected.begin(), [](unsigned char c) { return std::toupper(c); });
    EXPECT_EQ(mib::node_name(), expected);
    // The host part before '.' or ':' is kept, and the result is cut to 20 characters.
    EXPECT_EQ(qe::node_name_from_host("alpha.example.com"), "alpha");
    EXPECT_EQ(qe::node_name_from_host("beta:7"), "beta");
    EXPECT_EQ(qe::node_name_from_host(std::string(25, 'n')), std::string(20, 'n'));
}

TEST_F(MibProcesses, DescriptorTable) {
    int32_t first = -1, again = -1;
    ASSERT_EQ(attach(app_, "", &first), 0);
    mib_unlock(first);
    char* base = mib_get_descriptor(first)->Base();
    // Connecting again to the same application returns the same index and keeps the existing
    // mapping.
    ASSERT_EQ(ConnectMib(app_.c_str(), "", &again, false), 0);
    EXPECT_EQ(again, first);
    EXPECT_EQ(mib_get_descriptor(first)->Base(), base);  // not mapped again
    for (int i = 1; i < kMibDescriptorCount; ++i) {
        int32_t index = -1;
        EXPECT_EQ(AllocateMibDescriptor(("A" + std::to_string(i)).c_str(), "", &index), 0);
    }
    int32_t index = 0;
    // Every descriptor is named now, so connecting to one more application reports a full table.
    EXPECT_EQ(ConnectMib("SEVENTEENTH", "", &index, false), kStatusMibTableFull);
    std::string found;
    // Searching from 0 finds the connected MIB and returns its name wrapped in commas. Searching
    // past it finds none, because the other descriptors are only named.
    EXPECT_EQ(mib_find_application("*", "*", 0, &found), first);
    EXPECT_EQ(found, "," + app_ + ",");
    EXPECT_EQ(mib_find_application("*", "*", first + 1, &found), -1);
    EXPECT_EQ(SelectMib(1), -1);  // named, not connected
    EXPECT_EQ(mib_get_descriptor(kCurrentMibIndex), mib_get_descriptor(mib_current_index()));
    EXPECT_EQ(mib_get_descriptor(16), nullptr);

    EXPECT_EQ(BuildMibMutexName("node", "APP", ""), "node_APP_MTX");
    EXPECT_EQ(BuildMibMutexName("node", "APP", "2"), "node_2_MTX");
    // With a 20-character node name the expected result drops the underscore before MTX.
    EXPECT_EQ(BuildMibMutexName(std::string(20, 'n'), "APP", "2"), std::string(20, 'n') + "_2MTX");
}

TEST_F(MibProcesses, MibLockCanBeReleasedAndTakenAgainAndReportsFailuresAsAsked) {
    int32_t index = -1;
    ASSERT_EQ(attach(app_, "", &index), 0);
    mib_unlock(index);
    // The count taken here is the baseline: the guard's own locking and releasing below must log
    // nothing.
    const size_t before = log_.lines().size();  // the attach's own lines
    {
        CQEVMIBLock lock(index, __FILE__, __LINE__);
        EXPECT_TRUE(lock.IsLocked());
        EXPECT_TRUE(lock.Release());
        EXPECT_FALSE(lock.IsLocked());
        // Release on a guard that holds nothing still answers true.
        EXPECT_TRUE(lock.Release());  // releasing a free guard does nothing
        EXPECT_TRUE(lock.Lock());
        EXPECT_TRUE(lock.IsLocked());
    }
    {  // the destructor released it
        CQEVMIBLock again(index, __FILE__, __LINE__);
        EXPECT_TRUE(again.IsLocked());
    }
    EXPECT_EQ(log_.lines().size(), before);

    // A descriptor without a MIB: the default guard logs the failure with
    // its place, the caller-reporting one stays silent.
    {
        // Descriptor 9 has no MIB, so locking fails. With kCallerReports the failure is left to
        // the caller, and nothing is logged.
        CQEVMIBLock quiet(9, "quiet.cpp", 7, CQEVMIBLock::kCallerReports);
        EXPECT_FALSE(quiet.IsLocked());
        EXPECT_FALSE(quiet.Lock());
    }
    EXPECT_EQ(log_.lines().size(), before);
    {
        CQEVMIBLock logged(9, "logged.cpp", 8);
        EXPECT_FALSE(logged.IsLocked());
    }
    ASSERT_EQ(log_.lines().size(), before + 1);
    const std::string& line = log_.lines().back();
    // The default guard logs one 'L' line that names the descriptor, the status, and the file and
    // line passed to its constructor.
    EXPECT_EQ(line.rfind("L in CQEVMIBLock constructor, MIBIndex 9, status ", 0), 0u) << line;
    EXPECT_NE(line.find(", file logged.cpp, line 8"), std::string::npos) << line;
}

TEST_F(MibProcesses, CommandThatDoesNotFitEndsTheSendersCommand) {
    int32_t index = -1;
    ASSERT_EQ(attach(app_, "", &index), 0);
    mib_unlock(index);
    CQEVMIBLock lock(index, __FILE__, __LINE__);
    CMibProcess* target = mib_get_descriptor(index)->view_.process(1);
    target->Define("TARGET", 0, nullptr, nullptr, true, true);
    ASSERT_TRUE(target->StartCommand(2));
    // One character more than 20 slots of 92 can hold, matching QEV_MESSAGES=20 from SetUp.
    std::string too_long(92 * 20 + 1, 'c');  // the table has 20 slots
    // The refusal is also stored as the target's command result, so the target sees its command
    // end with that status.
    EXPECT_EQ(store_msg_in_mib(index, too_long.c_str(), op_commandmsg, 1, 1), -999153);
    int32_t status = 0;
    EXPECT_TRUE(target->GetCommandResult(&status));
    EXPECT_EQ(status, -999153);
    std::string text;
    int32_t id = 1;
    // Nothing of the refused command is readable. A short command stored afterwards reads back
    // whole.
    EXPECT_FALSE(mib_access_read_message(index, &text, nullptr, op_commandmsg, &id, false, true));
    EXPECT_EQ(store_msg_in_mib(index, "SHOW VERSION", op_commandmsg, 1, 1), 0);
    EXPECT_TRUE(mib_access_read_message(index, &text, nullptr, op_commandmsg, &id, false, true));
    EXPECT_EQ(text, "SHOW VERSION");
    // The last descriptor has no MIB, so storing to it fails with a different status.
    EXPECT_EQ(store_msg_in_mib(kMibDescriptorCount - 1, "x", op_eventmsg, 1), -999055);
}

TEST_F(MibProcesses, SizingFromConfiguration) {
    struct Case {
        const char* name;
        const char* value;
        int64_t size;  // -1: refused
    };
    MibCounts defaults = MemoryMib::Defaults();  // the configuration area is added below
    // The MIB holds the command tool's slots beyond the configured processes.
    MibCounts sized = defaults;
    // The expected size counts the command tool's slots on top of the configured processes.
    sized.processes += kMibToolSlots;
    const Case cases[] = {
        {nullptr, nullptr, mib::total_size(sized)},
        {"QEV_REGISTER", "0", mib::total_size(sized)},
        {"QEV_REGISTER", "1", mib::total_size(sized)},
        {"QEV_PROCESSES", "0", -1},
        {"QEV_MESSAGES", "-5", -1},
        {"QEV_PARAMETERS", "junk", -1},
        {"QEV_PROCESSES", "4000000", -1},  // beyond the largest MIB
        {"QEV_MSG_DEF_EXTRA", "-1", -1},
    };
    unsetenv("QEV_PROCESSES");
    unsetenv("QEV_PARAMETERS");
    unsetenv("QEV_MESSAGES");
    // SetUp's sizing variables are cleared first, so the defaults apply and match the size the
    // layout test expects.
    EXPECT_EQ(mib::total_size(defaults), 272736);
    for (const Case& c : cases) {
        if (c.name) setenv(c.name, c.value, 1);
        int32_t index = -1;
        ASSERT_EQ(AllocateMibDescriptor("SIZE", "", &index), 0);
        int32_t status = SizeMib(index);
        if (c.size < 0) {
            EXPECT_EQ(status, kStatusVersionMissing) << c.name;
        } else {
            // Each accepted setting must yield a configuration area larger than zero. The
            // descriptor's total is the counted size plus that area.
            EXPECT_EQ(status, 0) << (c.name ? c.name : "defaults");
            const int32_t config_size = mib_get_descriptor(index)->counts_.config_size;
            EXPECT_GT(config_size, 0);
            EXPECT_EQ(mib_get_descriptor(index)->total_size_, c.size + config_size);
        }
        // The descriptor is reset and the variable cleared after each case, so every case starts
        // from the defaults.
        ResetMibDescriptor(mib_get_descriptor(index));
        if (c.name) unsetenv(c.name);
    }
}

// A sizing value too long to read whole or beyond 32 bits refuses the MIB
// with a line that names the setting.
TEST_F(MibProcesses, UnreadableSizingValueIsNamed) {
    const struct {
        const char* name;
        std::string value;
        std::string line;
    } cases[] = {
        {"QEV_REGISTER", std::string(600, '1'), "/QEV_REGISTER has a value longer than 511 characters, refused"},
        {"QEV_PROCESSES", "99999999999", "/QEV_PROCESSES has a value beyond 32 bits, refused: <99999999999>"},
        {"QEV_REGISTER", "-5", "/QEV_REGISTER not set or invalid"},
    };
    // A second capture clears the static store that log_ shares. When it is destroyed it removes
    // the sink, so log_ captures nothing after this test body ends.
    MibLogCapture log;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string before = getenv(c.name) != nullptr ? getenv(c.name) : "";
        setenv(c.name, c.value.c_str(), 1);
        // The cache is cleared both after setting and after restoring each value, so no case reads
        // a value cached by an earlier one.
        config_cache().ClearLocalCache();
        int32_t index = -1;
        ASSERT_EQ(AllocateMibDescriptor("SIZE", "", &index), 0);
        EXPECT_EQ(SizeMib(index), kStatusVersionMissing);
        const std::vector<std::string> lines = log.lines();
        // The line is searched for among all captured lines, because sizing may log other lines
        // before the refusal.
        EXPECT_NE(std::find(lines.begin(), lines.end(), "L " + c.line), lines.end()) << testing::PrintToString(lines);
        ResetMibDescriptor(mib_get_descriptor(index));
        if (before.empty())
            unsetenv(c.name);
        else
            setenv(c.name, before.c_str(), 1);
        config_cache().ClearLocalCache();
    }
}

}  // namespace
