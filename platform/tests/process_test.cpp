/*
 * Tests process helpers: liveness checks, start times, kill, spawning, detached programs,
 * multi-stage command runs and the path of the running program. Liveness is checked both directly
 * with process_alive and through a ProcessWatch that is expired before each listing and must give
 * the same answers. Child processes come from corvane_test::Child, and their exit codes are read
 * back through wait_exit, where a kill by signal shows as 128 plus the signal number. Spawned
 * programs write into files under the TempInstallation, and the tests read those files back to see
 * what the program received.
 */
#include "platform/command_runner.h"
#include "platform/process.h"

#include "tests/support/test_support.h"

#include <fstream>
#include <sstream>

using corvane_test::read_file;
using corvane_test::TempInstallation;
using corvane_test::unused_pid;
using corvane_test::wait_until;

namespace {

class ProcessTest : public ::testing::Test {
  protected:
    TempInstallation inst;
};

TEST_F(ProcessTest, LivenessOfOwnGoneAndZombieProcesses) {
    EXPECT_TRUE(platform::process_alive(::getpid()));
    EXPECT_FALSE(platform::process_alive(unused_pid()));
    EXPECT_FALSE(platform::process_alive(0));
    EXPECT_FALSE(platform::process_alive(-1));
    // Pid 1 belongs to another user; it still counts as alive, so a refused permission is not read
    // as a missing process.
    EXPECT_TRUE(platform::process_alive(1));  // init: another user's counts as alive too

    pid_t zombie = ::fork();
    if (zombie == 0) ::_exit(0);
    // Not reaped: it stays a zombie until waited for.
    EXPECT_TRUE(wait_until([&] { return !platform::process_alive(zombie); }));
    // Reaping the zombie keeps it from lingering past the test.
    int status;
    ::waitpid(zombie, &status, 0);
}

// The watch answers as process_alive does, listing after listing: each
// listing starts with Expire(), as the tool's process lists do.
TEST_F(ProcessTest, WatchAnswersAsLivenessOverRepeatedListings) {
    platform::ProcessWatch watch;
    auto pause_forever = []() -> int {
        for (;;) ::pause();
    };
    corvane_test::Child ending(pause_forever);
    corvane_test::Child staying(pause_forever);
    const pid_t gone = unused_pid();
    for (int listing = 0; listing < 3; ++listing) {
        // Expire must come first in each listing, matching how the tool's process lists use the
        // watch; three rounds show the answers stay stable across listings.
        watch.Expire();
        EXPECT_TRUE(watch.Alive(ending.pid()));
        EXPECT_TRUE(watch.Alive(staying.pid()));
        EXPECT_TRUE(watch.Alive(::getpid()));
        EXPECT_TRUE(watch.Alive(1));  // another user's
        EXPECT_FALSE(watch.Alive(gone));
        EXPECT_FALSE(watch.Alive(0));
        EXPECT_FALSE(watch.Alive(-1));
    }
    // Four pids answered alive (both children, this process and init), and only those keep a held
    // descriptor; the gone pid, 0 and -1 add none.
    EXPECT_EQ(watch.held(), 4u);  // the live ones

    // A zombie reads as ended at the next listing and its descriptor goes;
    // reaped, it stays gone.
    ending.kill();
    EXPECT_TRUE(wait_until([&] {
        watch.Expire();
        return !watch.Alive(ending.pid());
    }));
    // The ended child's descriptor is dropped, leaving 3 of the 4.
    EXPECT_EQ(watch.held(), 3u);
    const pid_t ended = ending.pid();
    EXPECT_EQ(ending.wait_exit(), 128 + SIGKILL);
    watch.Expire();
    EXPECT_FALSE(watch.Alive(ended));
    EXPECT_TRUE(watch.Alive(staying.pid()));
}

TEST_F(ProcessTest, KillNeverSignalsGroups) {
    // Pid 0 or -1 given to kill would signal a process group or every process, so kill_process
    // refuses them with -ESRCH.
    EXPECT_EQ(platform::kill_process(0), -ESRCH);
    EXPECT_EQ(platform::kill_process(-1), -ESRCH);
    EXPECT_EQ(platform::kill_process(unused_pid()), -ESRCH);
    corvane_test::Child child([]() -> int {
        for (;;) ::pause();
    });
    EXPECT_EQ(platform::kill_process(child.pid()), 0);
    EXPECT_EQ(child.wait_exit(), 128 + SIGKILL);
}

TEST_F(ProcessTest, SpawnRunsWithoutShellAndRedirects) {
    std::string out = inst.path("out.txt");
    platform::SpawnOptions options;
    options.output_file = out;
    // HOME is set to an empty string, so ${HOME:-nohome} expands to "nohome"; the value with
    // spaces reaches the shell as one variable.
    options.environment = {{"CORVANE_SPAWN_TEST", "v a l"}, {"HOME", ""}};
    pid_t pid = 0;
    // Shell syntax in an argument is only text.
    ASSERT_EQ(platform::spawn_process({"sh", "-c", "echo \"$CORVANE_SPAWN_TEST|${HOME:-nohome}|$0\"", "$(id)"}, options,
                                      &pid),
              0);
    int status = -1;
    ASSERT_EQ(platform::wait_child(pid, 20000, &status), 0);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(read_file(out), "v a l|nohome|$(id)\n");

    EXPECT_EQ(platform::spawn_process({inst.path("missing-program")}, {}, &pid), -ENOENT);
    // A failed spawn leaves pid untouched at 0.
    EXPECT_EQ(pid, 0);
    EXPECT_EQ(platform::spawn_process({"corvane-no-such-program-anywhere"}, {}, &pid), -ENOENT);
    std::ofstream(inst.path("not-executable")) << "x";
    // A file written by ofstream has no execute bit, so spawning it gives -EACCES rather than
    // -ENOENT.
    EXPECT_EQ(platform::spawn_process({inst.path("not-executable")}, {}, &pid), -EACCES);
}

TEST_F(ProcessTest, DetachedProgramIsNoChildAndHasItsOwnSession) {
    std::string out = inst.path("detached.txt");
    platform::SpawnOptions options;
    options.detached = true;
    options.output_file = out;
    options.directory = inst.root();
    pid_t pid = 0;
    // The shell prints its own pid, its session id and its working directory, then sleeps so it
    // stays alive for the checks.
    ASSERT_EQ(platform::spawn_process({"sh", "-c", "echo $$ $(ps -o sid= -p $$) $(pwd); sleep 30"}, options, &pid), 0);
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(platform::process_alive(pid));
    ASSERT_TRUE(wait_until([&] { return read_file(out).find('\n') != std::string::npos; }));
    std::istringstream line(read_file(out));
    pid_t reported = 0, session = 0;
    std::string dir;
    line >> reported >> session >> dir;
    // The reported pid equals the spawned pid, so the returned pid is the program itself and not
    // an intermediate process.
    EXPECT_EQ(reported, pid);
    EXPECT_NE(session, ::getsid(0));  // a session of its own
    EXPECT_EQ(dir, inst.root());
    // waitpid fails on a process that is not a child of this one, which shows the program was
    // detached.
    EXPECT_EQ(::waitpid(pid, nullptr, WNOHANG), -1);  // not our child
    EXPECT_EQ(platform::kill_process(pid), 0);
    EXPECT_TRUE(wait_until([&] { return !platform::process_alive(pid); }));
}

TEST_F(ProcessTest, CommandRunnerConnectsPipelines) {
    // The third line holds shell syntax; it passes through sort and tr as plain text.
    std::ofstream(inst.path("in.txt")) << "b\na\nc; rm -rf /\n";
    platform::RunOptions options;
    options.input_file = inst.path("in.txt");
    options.capture = true;
    platform::RunResult result;
    ASSERT_EQ(platform::run_command({{"sort"}, {"tr", "a-z", "A-Z"}}, options, result), 0);
    EXPECT_EQ(result.exit_status, 0);
    // sort orders a, b, "c; rm -rf /", then tr upper-cases each line.
    EXPECT_EQ(result.output, "A\nB\nC; RM -RF /\n");

    platform::RunOptions to_file;
    to_file.output_file = inst.path("o.txt");
    to_file.error_to_output = true;
    ASSERT_EQ(platform::run_command({{"sh", "-c", "echo out; echo err >&2; exit 3"}}, to_file, result), 0);
    // A nonzero exit of the command still returns 0 from run_command; the status arrives in
    // exit_status, and with error_to_output stderr lands in the same file after stdout.
    EXPECT_EQ(result.exit_status, 3);
    EXPECT_EQ(read_file(inst.path("o.txt")), "out\nerr\n");
    to_file.append_output = true;
    ASSERT_EQ(platform::run_command({{"echo", "more"}}, to_file, result), 0);
    EXPECT_EQ(read_file(inst.path("o.txt")), "out\nerr\nmore\n");

    // A missing program in any stage fails the whole run with -ENOENT.
    EXPECT_EQ(platform::run_command({{"echo", "x"}, {inst.path("nothing")}}, options, result), -ENOENT);
}

TEST_F(ProcessTest, ExecutablePathIsThisProgram) {
    std::string path = platform::executable_path();
    EXPECT_NE(path.find("platform_tests"), std::string::npos) << path;
}

}  // namespace

// The start time names one process: stable for a live one, an error for a
// pid that is gone or never signalled.
TEST_F(ProcessTest, StartTimeOfOwnAndMissingProcesses) {
    unsigned long long first = 0;
    unsigned long long second = 0;
    // Two reads of this process's start time must agree, since the value names one process.
    ASSERT_EQ(platform::process_start_time(::getpid(), &first), 0);
    EXPECT_GT(first, 0ULL);
    ASSERT_EQ(platform::process_start_time(::getpid(), &second), 0);
    EXPECT_EQ(first, second);
    unsigned long long child_time = 0;
    corvane_test::Child child([]() -> int {
        for (;;) ::pause();
    });
    ASSERT_EQ(platform::process_start_time(child.pid(), &child_time), 0);
    // The child started after this process, so its start time cannot be smaller.
    EXPECT_GE(child_time, first);
    for (pid_t pid : {unused_pid(), pid_t{0}, pid_t{-1}}) {
        unsigned long long ticks = 7;
        EXPECT_EQ(platform::process_start_time(pid, &ticks), -ESRCH) << pid;
        // A failed lookup leaves the output untouched at its earlier value 7.
        EXPECT_EQ(ticks, 7ULL);
    }
}
