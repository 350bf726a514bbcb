// The command tool against a running sample application: the real programs
// qe and demo_app in an installation of their own.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct RunResult {
  int exit_code = -1;
  std::string output;
};

// Runs a program with a bound on its time; standard output and error are
// collected together.
RunResult run_program(const std::vector<std::string>& args, int seconds = 30) {
  RunResult result;
  int out[2];
  if (pipe(out) != 0) return result;
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], 1);
    dup2(out[1], 2);
    close(out[0]);
    close(out[1]);
    const int devnull = open("/dev/null", O_RDONLY);
    if (devnull >= 0) dup2(devnull, 0);
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(out[1]);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  for (;;) {
    pollfd p{out[0], POLLIN, 0};
    if (poll(&p, 1, 100) > 0) {
      char chunk[4096];
      const ssize_t n = read(out[0], chunk, sizeof chunk);
      if (n <= 0) break;
      result.output.append(chunk, static_cast<size_t>(n));
    }
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      break;
    }
  }
  close(out[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

class QeToolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char templ[] = "/tmp/corvane_qe_e2e_XXXXXX";
    ASSERT_NE(mkdtemp(templ), nullptr);
    root_ = templ;
    for (const char* dir : {"dat", "bin", "tmp", "ipc", "services"}) fs::create_directories(root_ / dir);
    std::ofstream(root_ / "registry.reg") << "Windows Registry Editor Version 5.00\n";
    setenv("QEV_ROOT", root_.c_str(), 1);
    setenv("QEV_IPC_DIR", (root_ / "ipc").c_str(), 1);
    setenv("QEV_REGISTRY_FILE", (root_ / "registry.reg").c_str(), 1);
    setenv("QEV_SERVICE_DIR", (root_ / "services").c_str(), 1);
    // A unique application name keeps parallel tests apart.
    setenv("QEV_APPL_NAME", ("E" + std::to_string(getpid() % 1000000)).c_str(), 1);
    setenv("QEV_LOG_TO_STDOUT", "NO", 1);
    unsetenv("QEV_APPL_INSTANCE");
    unsetenv("QEV_CMD_EDITING");
  }

  void TearDown() override {
    StopDemo();
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  static std::string Bin(const char* name) { return std::string(CORVANE_BIN_DIR) + "/" + name; }

  RunResult Qe(std::vector<std::string> args) {
    args.insert(args.begin(), Bin("qe"));
    return run_program(args);
  }

  // Starts demo_app and waits until it answers commands.
  void StartDemo() {
    demo_ = fork();
    ASSERT_GE(demo_, 0);
    if (demo_ == 0) {
      const int devnull = open("/dev/null", O_RDWR);
      dup2(devnull, 0);
      dup2(devnull, 1);
      dup2(devnull, 2);
      execl(Bin("demo_app").c_str(), "demo_app", static_cast<char*>(nullptr));
      _exit(127);
    }
    for (int i = 0; i < 100; ++i) {
      if (Qe({"DEMO_APP", "SHOW", "VERSION"}).exit_code == 0) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    FAIL() << "demo_app did not answer";
  }

  void StopDemo() {
    if (demo_ <= 0) return;
    kill(demo_, SIGKILL);
    waitpid(demo_, nullptr, 0);
    demo_ = -1;
  }

  bool DemoEnds() {
    for (int i = 0; i < 100; ++i) {
      int status = 0;
      if (waitpid(demo_, &status, WNOHANG) == demo_) {
        demo_ = -1;
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }

  fs::path root_;
  pid_t demo_ = -1;
};

TEST_F(QeToolTest, SwitchErrorsAndUsage) {
  RunResult r = Qe({"-mo"});
  EXPECT_NE(r.exit_code, 0);
  EXPECT_NE(r.output.find("Error: unrecognized switch <-mo>\r\n"), std::string::npos) << r.output;

  r = Qe({"-h"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.output.rfind("Syntax : QE [switch]", 0), 0u) << r.output;

  r = Qe({"-monitor", "-ap", "X"});
  EXPECT_NE(r.exit_code, 0);
  EXPECT_NE(r.output.find("Error: switch <-ap> not allowed to main switch\r\n"
                          "Minor switches should be placed before a main switch\r\n"
                          "-ap(lication) <application> = set default to a specific application\r\n"
                          "-mon(itor) = this will execute the monitor process\r\n"),
            std::string::npos)
      << r.output;
}

}  // namespace
