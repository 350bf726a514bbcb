// The shared program runner of the tests, on real programs of the system.
#include "tests/support/run_program.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using corvane_test::ProgramOptions;
using corvane_test::ProgramResult;
using corvane_test::run_program;

TEST(RunProgram, InputOutputExitCodeAndEnvironment) {
    // More input than a pipe holds: it is fed while the output is read.
    const std::string big(300000, 'x');
    struct Case {
        const char* what;
        std::vector<std::string> args;
        ProgramOptions options;
        int exit_code;
        std::string output;
    };
    const Case cases[] = {
        {"input passes through", {"cat"}, {.input = "one\ntwo\n"}, 0, "one\ntwo\n"},
        {"large input", {"cat"}, {.input = big}, 0, big},
        {"no input is /dev/null", {"cat"}, {}, 0, ""},
        {"input it never reads", {"true"}, {.input = big}, 0, ""},
        {"arguments reach it unchanged", {"echo", "a b", "$HOME", "'q'"}, {}, 0, "a b $HOME 'q'\n"},
        {"environment set", {"printenv", "CORVANE_RUN_TEST"}, {.env = {{"CORVANE_RUN_TEST", "v 1"}}}, 0, "v 1\n"},
        {"empty value is set", {"printenv", "CORVANE_RUN_TEST"}, {.env = {{"CORVANE_RUN_TEST", ""}}}, 0, "\n"},
        {"exit status", {"false"}, {}, 1, ""},
        {"a signal ends it", {"sh", "-c", "kill -TERM $$"}, {}, 128 + SIGTERM, ""},
        {"error joins output", {"sh", "-c", "echo err >&2"}, {}, 0, "err\n"},
        {"error dropped", {"sh", "-c", "echo err >&2; echo out"}, {.error_to_output = false}, 0, "out\n"},
        {"missing program", {"/nonexistent/corvane-program"}, {}, -1, ""},
        {"no program at all", {}, {}, -1, ""},
    };
    for (const Case& c : cases) {
        const ProgramResult r = run_program(c.args, c.options);
        EXPECT_EQ(r.exit_code, c.exit_code) << c.what;
        EXPECT_EQ(r.output, c.output) << c.what;
        EXPECT_FALSE(r.timed_out) << c.what;
    }
    // The test's own environment is left alone.
    EXPECT_EQ(std::getenv("CORVANE_RUN_TEST"), nullptr);
}

// A name without a '/' is looked up in the PATH the program gets, not in
// the test's own.
TEST(RunProgram, NameIsFoundInTheChildsPath) {
    corvane_test::TempDir dir;
    const std::string script = dir.write("corvane-hello", "#!/bin/sh\necho hello \"$1\"\n");
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    const std::string path = dir.root() + ":" + std::getenv("PATH");
    ProgramResult r = run_program({"corvane-hello", "x"}, {.env = {{"PATH", path}}});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.output, "hello x\n");
    r = run_program({"corvane-hello"});
    EXPECT_EQ(r.exit_code, -1);
}

// A background program gets its environment changes; a quiet one has
// /dev/null as its standard input and output.
TEST(SpawnProgram, StartsInTheBackgroundWithItsEnvironment) {
    struct Case {
        bool quiet;
        const char* check;
    };
    for (const Case& c : {Case{false, "test \"$CORVANE_SPAWN_TEST\" = yes"},
                          Case{true,
                               "test \"$CORVANE_SPAWN_TEST\" = yes && test -c /dev/stdin && "
                               "test /dev/stdout -ef /dev/null && test /dev/stderr -ef /dev/null"}}) {
        const pid_t pid = corvane_test::spawn_program({"sh", "-c", c.check}, {{"CORVANE_SPAWN_TEST", "yes"}}, c.quiet);
        ASSERT_GT(pid, 0);
        const int status = corvane_test::wait_child(pid);
        if (status == -1) corvane_test::kill_child(pid);
        EXPECT_TRUE(status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0) << c.check;
    }
    EXPECT_EQ(corvane_test::spawn_program({"/nonexistent/corvane-program"}), -1);
}

// Reading until the program's own end does not wait for what it started,
// and keeps what it wrote.
TEST(RunProgram, ReadUntilExitLeavesStartedProgramsRunning) {
    corvane_test::TempDir dir;
    const std::string pid_file = dir.path("child.pid");
    const ProgramResult r = run_program({"sh", "-c", "sleep 60 & echo $! > " + pid_file + "; echo started; exit 3"},
                                        {.read_until_exit = true});
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_code, 3);
    EXPECT_EQ(r.output, "started\n");
    const pid_t child = static_cast<pid_t>(std::stol(corvane_test::read_file(pid_file)));
    EXPECT_EQ(::kill(child, 0), 0) << "the started program lives on";
    ::kill(child, SIGKILL);
}

// A program that outlives its bound is killed with what it started, and
// what it wrote until then is kept.
TEST(RunProgram, TimeOutKillsTheProgramAndItsChildren) {
    corvane_test::TempDir dir;
    const std::string pid_file = dir.path("child.pid");
    const ProgramResult r =
        run_program({"sh", "-c", "echo started; sleep 60 & echo $! > " + pid_file + "; wait"}, {.timeout_ms = 500});
    EXPECT_TRUE(r.timed_out);
    EXPECT_EQ(r.exit_code, 128 + SIGKILL);
    EXPECT_EQ(r.output, "started\n");
    const pid_t child = static_cast<pid_t>(std::stol(corvane_test::read_file(pid_file)));
    // Gone, or a zombie that nobody has reaped yet.
    const auto ended = [&] {
        const std::string stat = corvane_test::read_file("/proc/" + std::to_string(child) + "/stat");
        const size_t paren = stat.rfind(')');
        return paren == std::string::npos || stat.compare(paren, 3, ") Z") == 0;
    };
    EXPECT_TRUE(corvane_test::wait_until(ended)) << "the sleep lives on";
}

}  // namespace
