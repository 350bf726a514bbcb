/*
 * Exercises the OS abstraction layer against real kernel objects. The objects are callback threads
 * woken by named events across forked processes, mutexes and shared-memory sections whose holders
 * are killed, and threads. Small services are covered too: node name, time text, stdout kind and
 * putenv. Forked children share state through SharedBlock, an anonymous MAP_SHARED mapping, report
 * readiness over a SyncPipe, and the parent polls for their effects with wait_until. Each test
 * runs in its own TempInstallation with the layer's log captured, and object names carry the pid
 * so that concurrent runs keep apart.
 */
#include "oal/oal.h"

#include "drumvelle_common/tests/oal_log_capture.h"
#include "tests/support/test_support.h"

#include <atomic>
#include <fcntl.h>
#include <fstream>
#include <cstring>
#include <mutex>
#include <regex>
#include <sys/mman.h>
#include <vector>

using corvane_test::Child;
using corvane_test::SyncPipe;
using corvane_test::TempInstallation;
using corvane_test::wait_until;

namespace {

// Memory shared with forked children.
template <typename T>
class SharedBlock {
  public:
    // The object is built in place in a shared anonymous mapping. Children forked after
    // construction therefore write to the same memory that the parent reads.
    SharedBlock() {
        void* p = ::mmap(nullptr, sizeof(T), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) throw std::runtime_error("mmap");
        value_ = new (p) T();
    }
    ~SharedBlock() { ::munmap(value_, sizeof(T)); }
    T* operator->() { return value_; }
    T& operator*() { return *value_; }

  private:
    T* value_;
};

class OalKernelTest : public ::testing::Test {
  protected:
    TempInstallation inst;
    corvane_test::OalLogCapture oal_log_;
    std::vector<std::string> lines() const { return oal_log_.lines(); }
    // Appending the pid keeps names apart when several test processes use the same IPC names at
    // once.
    std::string unique(const char* base) { return std::string(base) + "_" + std::to_string(::getpid()); }
};

// runs counts calls of the routine. seen keeps the generation each of the first seven runs saw.
// release holds the first run back, and done lets the owner process close and exit.
struct CallbackShared {
    std::atomic<int> runs{0};
    std::atomic<int> generation{0};
    std::atomic<int> seen[8]{};
    std::atomic<bool> release{false};
    std::atomic<bool> done{false};
    std::atomic<int> on_callback_thread{-1};
};

// Runs on the owner's callback thread. The first run blocks until release, so triggers can arrive
// while it is running. Returning 1 keeps the thread waiting for further triggers.
int32_t counting_routine(void* argument) {
    auto* shared = static_cast<CallbackShared*>(argument);
    int n = ++shared->runs;
    if (n < 8) shared->seen[n] = shared->generation.load();
    shared->on_callback_thread = oal_is_callback_thread();
    if (n == 1) wait_until([&] { return shared->release.load(); });
    return 1;
}

// Process A owns the callback. B's two triggers during run 1 must fold into one pending run that
// sees generation 2. A later trigger from the parent gives run 3, and no run beyond it follows.
TEST_F(OalKernelTest, SignalsDuringARunLeaveExactlyOneMoreRun) {
    SharedBlock<CallbackShared> shared;
    std::string name = unique("CB_TWICE");
    SyncPipe ready;
    Child a([&] {
        if (oal_create_callback(name.c_str(), counting_routine, &*shared) != 1) return 2;
        ready.send('r');
        wait_until([&] { return shared->done.load(); });
        oal_close_callback(nullptr);
        return 0;
    });
    ASSERT_EQ(ready.receive(), 'r');
    Child b_first([&] {
        shared->generation = 1;
        oal_trigger_callback(name.c_str());
        return 0;
    });
    ASSERT_EQ(b_first.wait_exit(), 0);
    ASSERT_TRUE(wait_until([&] { return shared->runs.load() == 1; }));
    // Process B signals twice while A's routine runs.
    Child b_twice([&] {
        shared->generation = 2;
        oal_trigger_callback(name.c_str());
        oal_trigger_callback(name.c_str());
        return 0;
    });
    ASSERT_EQ(b_twice.wait_exit(), 0);
    shared->release = true;
    ASSERT_TRUE(wait_until([&] { return shared->runs.load() >= 2; }));
    // Generation 3 is set only after run 2 has begun, before the trigger meant to cause run 3.
    shared->generation = 3;
    oal_trigger_callback(name.c_str());
    ASSERT_TRUE(wait_until([&] { return shared->runs.load() >= 3; }));
    EXPECT_EQ(shared->runs.load(), 3);
    EXPECT_EQ(shared->seen[2].load(), 2);
    EXPECT_EQ(shared->seen[3].load(), 3);  // not a leftover of the two signals
    EXPECT_EQ(shared->on_callback_thread.load(), 1);
    shared->done = true;
    EXPECT_EQ(a.wait_exit(), 0);
    EXPECT_TRUE(lines().empty());
}

TEST_F(OalKernelTest, TriggerWithoutOwnerLogsAndChangesNothing) {
    SharedBlock<CallbackShared> shared;
    shared->release = true;
    std::string name = unique("CB_OWNED");
    ASSERT_EQ(oal_create_callback(name.c_str(), counting_routine, &*shared), 1);
    EXPECT_EQ(oal_is_callback_thread(), 0);
    std::string missing = unique("CB_NOBODY");
    oal_trigger_callback(missing.c_str());
    oal_trigger_callback(nullptr);
    EXPECT_EQ(lines(), (std::vector<std::string>{"Loal_trigger_callback: Failed to open event " + missing + "\n",
                                                 "Loal_trigger_callback: Parameter name is NULL\n"}));
    EXPECT_EQ(shared->runs.load(), 0);
    oal_log_.clear();
    // The "Global\" name space prefix names the same event.
    oal_trigger_callback(("Global\\" + name).c_str());
    EXPECT_TRUE(wait_until([&] { return shared->runs.load() == 1; }));

    // Closing twice returns 1 both times.
    EXPECT_EQ(oal_close_callback(nullptr), 1);
    EXPECT_EQ(oal_close_callback(nullptr), 1);
    // Once the thread is gone its event has no owner.
    EXPECT_TRUE(wait_until([&] {
        oal_trigger_callback(name.c_str());
        return !lines().empty();
    }));
    EXPECT_EQ(shared->runs.load(), 1);
}

TEST_F(OalKernelTest, CreateCallbackRefusesNulls) {
    EXPECT_EQ(oal_create_callback(nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(lines(), (std::vector<std::string>{"Loal_create_callback, name == NULL\n",
                                                 "Loal_create_callback, callback == NULL\n"}));
}

// A regular file stands where the IPC directory's parent should be, so each create fails with
// -ENOTDIR. The outputs preset to non-zero values come back cleared.
TEST_F(OalKernelTest, UnusableIpcDirectoryFailsCleanly) {
    std::ofstream(inst.path("file")) << "x";
    ::setenv("QEV_IPC_DIR", inst.path("file/ipc").c_str(), 1);
    EXPECT_EQ(oal_create_callback("CB_NODIR", counting_routine, nullptr), 0);
    EXPECT_EQ(lines(), (std::vector<std::string>{"Loal_create_callback, failed to create event: CB_NODIR\n"}));
    oal_handle_t mutex = 7;
    EXPECT_EQ(oal_create_mutex("M", &mutex), -ENOTDIR);
    EXPECT_EQ(mutex, 0);
    oal_shm_t shm;
    void* mem = &shm;
    int32_t created = 1;
    EXPECT_EQ(oal_create_shared_memory("S", 64, &mem, &created, &shm), -ENOTDIR);
    EXPECT_EQ(mem, nullptr);
    EXPECT_EQ(created, 0);
    EXPECT_EQ(shm.handle, 0);
}

// A routine that returns 0 runs once. Later triggers find no event and log, and close still
// returns 1.
TEST_F(OalKernelTest, RoutineReturningZeroEndsTheThread) {
    static std::atomic<int> calls{0};
    std::string name = unique("CB_ONCE");
    ASSERT_EQ(oal_create_callback(
                  name.c_str(),
                  [](void*) -> int32_t {
                      ++calls;
                      return 0;
                  },
                  nullptr),
              1);
    oal_trigger_callback(name.c_str());
    ASSERT_TRUE(wait_until([&] { return calls.load() == 1; }));
    EXPECT_TRUE(wait_until([&] {
        oal_trigger_callback(name.c_str());
        return !lines().empty();
    }));
    EXPECT_EQ(oal_close_callback(nullptr), 1);  // nothing left to close
    EXPECT_EQ(calls.load(), 1);
}

// The child takes the mutex and is killed while holding it, and the parent can then lock it. Two
// locks need two unlocks, and a third unlock gives -EPERM. After close the handle gives -EBADF for
// both close and lock.
TEST_F(OalKernelTest, MutexOfKilledOwnerIsTakenOver) {
    std::string name = unique("Global\\APP_MTX");
    oal_handle_t mine = 0;
    ASSERT_EQ(oal_create_mutex(name.c_str(), &mine), 0);
    ASSERT_NE(mine, 0);
    SyncPipe locked;
    Child owner([&] {
        oal_handle_t h = 0;
        if (oal_create_mutex(name.c_str(), &h) != 0 || oal_lock_mutex(h) != 0) return 2;
        locked.send('l');
        for (;;) ::pause();
    });
    ASSERT_EQ(locked.receive(), 'l');
    owner.kill(SIGKILL);
    owner.wait_exit();
    EXPECT_EQ(oal_lock_mutex(mine), 0);
    EXPECT_EQ(oal_lock_mutex(mine), 0);
    EXPECT_EQ(oal_unlock_mutex(mine), 0);
    EXPECT_EQ(oal_unlock_mutex(mine), 0);
    EXPECT_EQ(oal_unlock_mutex(mine), -EPERM);
    EXPECT_EQ(oal_close_handle(mine), 0);
    EXPECT_EQ(oal_close_handle(mine), -EBADF);
    EXPECT_EQ(oal_lock_mutex(mine), -EBADF);
}

// While the holder lives, open sees its 0x77 bytes. Once the holder is killed and the parent's
// view is closed, create makes a new section, reports created as 1, and every byte is zero.
TEST_F(OalKernelTest, SectionOfKilledHoldersIsCreatedAnew) {
    std::string name = unique("Global\\APP_MIB");
    SyncPipe ready;
    Child holder([&] {
        oal_shm_t shm;
        void* mem = nullptr;
        int32_t created = 0;
        if (oal_create_shared_memory(name.c_str(), 8192, &mem, &created, &shm) != 0 || !created) return 2;
        std::memset(mem, 0x77, 8192);
        ready.send('r');
        for (;;) ::pause();
    });
    ASSERT_EQ(ready.receive(), 'r');
    {
        oal_shm_t shm;
        void* mem = nullptr;
        ASSERT_EQ(oal_open_shared_memory(name.c_str(), 8192, &mem, &shm), 0);
        EXPECT_EQ(static_cast<unsigned char*>(mem)[8191], 0x77);
        EXPECT_EQ(oal_close_shared_memory(&shm), 1);
    }
    holder.kill(SIGKILL);
    holder.wait_exit();
    oal_shm_t shm;
    void* mem = nullptr;
    int32_t created = 0;
    ASSERT_EQ(oal_create_shared_memory(name.c_str(), 8192, &mem, &created, &shm), 0);
    EXPECT_EQ(created, 1);
    auto* bytes = static_cast<unsigned char*>(mem);
    EXPECT_EQ(std::count(bytes, bytes + 8192, 0), 8192);
    EXPECT_EQ(oal_close_shared_memory(&shm), 1);
}

TEST_F(OalKernelTest, SectionRecordsCloseDuplicateAndFail) {
    std::string name = unique("SEC");
    oal_shm_t shm, dup, other;
    void* mem = nullptr;
    int32_t created = 0;
    ASSERT_EQ(oal_create_shared_memory(name.c_str(), 4096, &mem, &created, &shm), 0);
    EXPECT_EQ(created, 1);
    EXPECT_EQ(shm.mem, mem);
    EXPECT_EQ(shm.size, 4096u);
    char text[80];
    oal_shm_text(&shm, text);
    // The text form is checked by pattern, because the handle and address differ on each run.
    EXPECT_TRUE(std::regex_match(text, std::regex("Handle  0x[0-9A-F]+, pMem 0x[0-9A-F]+, size 4096"))) << text;

    // The duplicate has its own handle and view, so the section outlives closing the original.
    // Only after the duplicate closes does open fail with -ENOENT.
    ASSERT_EQ(oal_duplicate_shared_memory(&shm, &dup), 0);
    EXPECT_NE(dup.handle, shm.handle);
    EXPECT_NE(dup.mem, nullptr);
    std::strcpy(static_cast<char*>(mem), "kept");
    EXPECT_EQ(oal_close_shared_memory(&shm), 1);
    EXPECT_EQ(shm.handle, 0);
    EXPECT_EQ(shm.mem, nullptr);
    EXPECT_EQ(shm.size, 0u);
    ASSERT_EQ(oal_open_shared_memory(name.c_str(), 4096, &mem, &other), 0);  // the duplicate kept it
    EXPECT_STREQ(static_cast<char*>(mem), "kept");
    EXPECT_EQ(oal_close_shared_memory(&other), 1);
    EXPECT_EQ(oal_close_shared_memory(&dup), 1);
    EXPECT_EQ(oal_open_shared_memory(name.c_str(), 4096, &mem, &other), -ENOENT);
    EXPECT_EQ(mem, nullptr);

    EXPECT_EQ(oal_duplicate_shared_memory(nullptr, &dup), -1);
    EXPECT_EQ(oal_duplicate_shared_memory(&shm, nullptr), -1);
    EXPECT_EQ(oal_duplicate_shared_memory(&shm, &dup), -1);  // empty record
    // A section too small for the asked size keeps its handle, with no view.
    ASSERT_EQ(oal_create_shared_memory(name.c_str(), 100, &mem, &created, &shm), 0);
    ASSERT_EQ(oal_create_shared_memory(name.c_str(), 200, &mem, &created, &other), -EINVAL);
    EXPECT_NE(other.handle, 0);
    EXPECT_EQ(other.mem, nullptr);
    EXPECT_EQ(mem, nullptr);
    // Closing a record that has a handle but no view returns positive EINVAL, not 1.
    EXPECT_EQ(oal_close_shared_memory(&other), EINVAL);
    EXPECT_EQ(oal_close_shared_memory(&shm), 1);
}

TEST_F(OalKernelTest, ThreadsRunAndCloseTheirHandles) {
    static std::atomic<int> ran{0};
    static int seven = 7;
    oal_handle_t handle = 0;
    ASSERT_EQ(oal_create_thread(
                  [](void* arg) -> uint32_t {
                      ran = *static_cast<int*>(arg);
                      return 0;
                  },
                  &seven, &handle),
              0);
    ASSERT_TRUE(wait_until([] { return ran.load() != 0; }));
    EXPECT_EQ(ran.load(), 7);
    EXPECT_EQ(oal_close_thread(&handle), 0);
    EXPECT_EQ(handle, 0);
    // A second close of the cleared handle returns 256, and creating with a null routine returns
    // 3.
    EXPECT_EQ(oal_close_thread(&handle), 256);
    EXPECT_EQ(oal_create_thread(nullptr, nullptr, &handle), 3);
}

TEST_F(OalKernelTest, SmallServices) {
    char buffer[300];
    // Here the call succeeds only with 1 as its third argument; 2 gives -1. With 1 the name has no
    // dot. A one-byte buffer gives -1.
    EXPECT_EQ(oal_get_node_name(buffer, sizeof buffer, 2), -1);
    ASSERT_EQ(oal_get_node_name(buffer, sizeof buffer, 1), 0);
    EXPECT_GT(std::strlen(buffer), 0u);
    EXPECT_EQ(std::strchr(buffer, '.'), nullptr);
    EXPECT_EQ(oal_get_node_name(buffer, 1, 1), -1);

    int32_t pid = 0;
    EXPECT_EQ(oal_get_pid(&pid), ::getpid());
    EXPECT_EQ(pid, ::getpid());

    int32_t major = -1, minor = -1;
    // The call returns 1 whether or not places for the numbers are given.
    EXPECT_EQ(oal_get_os_version(&major, &minor), 1);
    EXPECT_GE(major, 2);
    EXPECT_EQ(oal_get_os_version(nullptr, nullptr), 1);

    // With 1 the time text starts with the date; with 0 it holds only the time. Both forms end in
    // milliseconds.
    EXPECT_TRUE(std::regex_match(oal_get_time_text(buffer, 1), std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d\d\d)")))
        << buffer;
    EXPECT_TRUE(std::regex_match(oal_get_time_text(buffer, 0), std::regex(R"(\d\d:\d\d:\d\d\.\d\d\d)")));
    int ms = oal_get_milliseconds();
    EXPECT_GE(ms, 0);
    EXPECT_LE(ms, 999);
    struct tm local;
    time_t when = 0;
    EXPECT_EQ(oal_localtime(&local, &when), 0);
    EXPECT_EQ(oal_sleep(10), 0);
}

// Each case runs in a child, so redirecting stdout leaves the test process alone. The child's exit
// code is the result of oal_stdout_is_file, and 9 marks a failed redirect.
TEST_F(OalKernelTest, StdoutIsFileOnlyForRegularFiles) {
    struct Case {
        std::string target;
        int expected;
    } cases[] = {{inst.path("out.txt"), 1}, {"/dev/null", 0}};
    for (const auto& c : cases) {
        Child child([&] {
            int fd = ::open(c.target.c_str(), O_WRONLY | O_CREAT, 0600);
            if (fd < 0 || ::dup2(fd, STDOUT_FILENO) < 0) return 9;
            return static_cast<int>(oal_stdout_is_file());
        });
        EXPECT_EQ(child.wait_exit(), c.expected) << c.target;
    }
}

// An empty value removes the variable. With a one-letter name, 257 characters are accepted and 258
// are refused, and a name containing = is refused too. Both refusals go to stderr with no line
// break between them, and the earlier value of N stays.
TEST_F(OalKernelTest, PutenvSetsRemovesAndRefusesLongTexts) {
    std::string var = unique("QEV_TEST_VAR");
    EXPECT_EQ(oal_putenv(var.c_str(), "abc"), 0);
    EXPECT_STREQ(std::getenv(var.c_str()), "abc");
    EXPECT_EQ(oal_putenv(var.c_str(), ""), 0);
    EXPECT_EQ(std::getenv(var.c_str()), nullptr);
    std::string name = "N";
    EXPECT_EQ(oal_putenv(name.c_str(), std::string(257, 'v').c_str()), 0);  // 259 in all
    testing::internal::CaptureStderr();
    EXPECT_EQ(oal_putenv(name.c_str(), std::string(258, 'w').c_str()), -1);
    EXPECT_EQ(oal_putenv("A=B", "c"), -1);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "Failed to set configuration N=" + std::string(258, 'w') + ", error -1" +
                       "Failed to set configuration A=B=c, error -1");
    EXPECT_EQ(std::string(std::getenv("N")), std::string(257, 'v'));
}

}  // namespace
