/*
 * Tests the named objects kept as files in the installation's IPC directory: shared memory
 * sections, process-shared mutexes and events. Each test gets a fresh TempInstallation, so names
 * only meet objects made within that test. Parent and Child processes share the objects by name,
 * and SyncPipe orders their steps so each check runs at a known point. The checks cover how a name
 * becomes a file name, file modes, sharing, removal after the last holder goes, takeover after a
 * holder dies, refusal when the file system is full, and cleanup of stale events.
 */
#include "platform/event.h"
#include "platform/named_mutex.h"
#include "platform/named_object.h"
#include "platform/shared_section.h"

#include "tests/support/small_tmpfs.h"
#include "tests/support/test_support.h"

#include <atomic>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

using corvane_test::Child;
using corvane_test::SyncPipe;
using corvane_test::TempInstallation;

namespace {

class NamedObjectTest : public ::testing::Test {
  protected:
    TempInstallation inst;
};

// The expected file names show a kind prefix ("s." for sections) and percent escapes for '/',
// '\\', space, '%' and a leading '.', so no name can step out of the IPC directory.
TEST_F(NamedObjectTest, NamesStayInsideTheDirectory) {
    struct Case {
        const char* name;
        const char* file;
    } cases[] = {
        {"QEV_MIB_MYAPP", "s.QEV_MIB_MYAPP"},
        {"../../etc/passwd", "s.%2E.%2F..%2Fetc%2Fpasswd"},
        {"Global\\X y", "s.Global%5CX%20y"},
        {"%node.lock", "s.%25node.lock"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(platform::object_file_name(platform::ObjectKind::kSection, c.name), c.file);
    }
    // Two 300-character names that differ only in their last character must both shorten to at
    // most 170 characters and still give different file names.
    std::string long_name(300, 'a');
    std::string other = long_name;
    other.back() = 'b';
    std::string a = platform::object_file_name(platform::ObjectKind::kSection, long_name);
    std::string b = platform::object_file_name(platform::ObjectKind::kSection, other);
    EXPECT_LE(a.size(), 170u);
    EXPECT_NE(a, b);
    EXPECT_EQ(a.find('/'), std::string::npos);
}

TEST_F(NamedObjectTest, ModesAreGroupOnly) {
    platform::SharedSection section;
    bool created = false;
    ASSERT_EQ(platform::SharedSection::create("modes", 64, section, &created), 0);
    struct stat st;
    ASSERT_EQ(::stat(inst.path("ipc").c_str(), &st), 0);
    // The 07777 mask keeps the permission and set-id bits and drops the file-type bits; 02770 is a
    // setgid directory open to its group only.
    EXPECT_EQ(st.st_mode & 07777, 02770u);
    ASSERT_EQ(::stat(section.object().path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0660u);
}

TEST_F(NamedObjectTest, SectionIsSharedAndLastCloseRemovesIt) {
    platform::SharedSection first, second;
    bool created = false;
    ASSERT_EQ(platform::SharedSection::create("sec", 4096, first, &created), 0);
    EXPECT_TRUE(created);
    std::string path = first.object().path();
    std::memcpy(first.data(), "hello", 6);
    // A second create of the same name joins the existing section, so created comes back false and
    // the bytes written through the first view show through.
    ASSERT_EQ(platform::SharedSection::create("sec", 4096, second, &created), 0);
    EXPECT_FALSE(created);
    EXPECT_STREQ(static_cast<char*>(second.data()), "hello");

    platform::SharedSection opened, too_big;
    ASSERT_EQ(platform::SharedSection::open("sec", 100, opened), 0);
    EXPECT_STREQ(static_cast<char*>(opened.data()), "hello");
    // Open may ask for less than the section's 4096 bytes but not more: asking for 8192 gives
    // -EINVAL.
    EXPECT_EQ(platform::SharedSection::open("sec", 8192, too_big), -EINVAL);
    EXPECT_EQ(platform::SharedSection::open("nothere", 100, too_big), -ENOENT);

    // A duplicate alone keeps the section.
    platform::SharedSection dup;
    ASSERT_EQ(first.duplicate(dup), 0);
    // Three of the four handles close here, and the file must outlive them because the duplicate
    // still holds the section; closing the duplicate removes it.
    first.close();
    second.close();
    opened.close();
    EXPECT_EQ(::access(path.c_str(), F_OK), 0);
    EXPECT_STREQ(static_cast<char*>(dup.data()), "hello");
    dup.close();
    EXPECT_NE(::access(path.c_str(), F_OK), 0);
}

TEST_F(NamedObjectTest, RemapShowsMoreOfTheHeldSectionAndKeepsTheViewOnFailure) {
    platform::SharedSection owner, section;
    ASSERT_EQ(platform::SharedSection::create("grown", 8192, owner, nullptr), 0);
    std::memcpy(static_cast<char*>(owner.data()) + 5000, "far", 4);
    ASSERT_EQ(platform::SharedSection::open("grown", 64, section), 0);
    // The view was opened at 64 bytes, so offset 5000 is only reachable after remapping to the
    // full 8192.
    EXPECT_EQ(section.remap(8192), 0);
    EXPECT_EQ(section.size(), 8192u);
    EXPECT_STREQ(static_cast<char*>(section.data()) + 5000, "far");
    // Past the end of the section: refused, the view stays as it was.
    void* before = section.data();
    EXPECT_EQ(section.remap(16384), -EINVAL);
    EXPECT_EQ(section.data(), before);
    EXPECT_EQ(section.size(), 8192u);
    platform::SharedSection none;
    // A default-constructed section holds nothing, so remap has no section to map and reports
    // -EBADF.
    EXPECT_EQ(none.remap(64), -EBADF);
}

TEST_F(NamedObjectTest, IpcDirectoryRemovedAfterUseIsMadeAgain) {
    const std::string dir = inst.path("ipc");
    {
        platform::SharedSection first;
        ASSERT_EQ(platform::SharedSection::create("before", 64, first, nullptr), 0);
    }
    // The first section was closed when its scope ended, so removing the directory here leaves
    // nothing open inside it.
    std::filesystem::remove_all(dir);
    platform::SharedSection again;
    ASSERT_EQ(platform::SharedSection::create("after", 64, again, nullptr), 0);
    struct stat st;
    ASSERT_EQ(::stat(dir.c_str(), &st), 0);
    // The next create must make the directory again with the same setgid, group-only mode it had
    // at first.
    EXPECT_EQ(st.st_mode & 07777, 02770u);
}

TEST_F(NamedObjectTest, SectionOfDeadHoldersIsCreatedAnewZeroFilled) {
    SyncPipe ready;
    // One holder ends normally (without closing), the other by SIGKILL.
    Child quiet([&] {
        platform::SharedSection s;
        bool created = false;
        if (platform::SharedSection::create("dead", 4096, s, &created) != 0) return 2;
        std::memset(s.data(), 0x5A, 4096);
        ::_exit(0);  // no destructors: the process simply goes away
    });
    // The first child exits without closing, so its section holds 0x5A with no live holder.
    ASSERT_EQ(quiet.wait_exit(), 0);
    Child killed([&] {
        platform::SharedSection s;
        bool created = false;
        if (platform::SharedSection::create("dead", 4096, s, &created) != 0) return 2;
        std::memset(s.data(), 0x5A, 4096);
        ready.send('r');
        for (;;) ::pause();
    });
    // Once the killed child reports ready it holds the section, which keeps the next create
    // joining the existing data.
    ASSERT_EQ(ready.receive(), 'r');
    {
        platform::SharedSection live;
        bool created = true;
        ASSERT_EQ(platform::SharedSection::create("dead", 4096, live, &created), 0);
        EXPECT_FALSE(created);
        EXPECT_EQ(static_cast<unsigned char*>(live.data())[100], 0x5A);
    }
    killed.kill(SIGKILL);
    killed.wait_exit();

    platform::SharedSection missing;
    // With no live holder the old file counts as gone: open fails and create makes a new,
    // zero-filled section.
    EXPECT_EQ(platform::SharedSection::open("dead", 4096, missing), -ENOENT);
    platform::SharedSection fresh;
    bool created = false;
    ASSERT_EQ(platform::SharedSection::create("dead", 4096, fresh, &created), 0);
    EXPECT_TRUE(created);
    auto* bytes = static_cast<unsigned char*>(fresh.data());
    int nonzero = 0;
    for (int i = 0; i < 4096; ++i) nonzero += bytes[i] != 0;
    EXPECT_EQ(nonzero, 0);
}

TEST_F(NamedObjectTest, UnnamedSectionIsPrivate) {
    platform::SharedSection a, b;
    bool created = false;
    // An empty name gives a section with no file behind it; duplicating it is the only way to
    // share it, and both views see one write.
    ASSERT_EQ(platform::SharedSection::create("", 128, a, &created), 0);
    EXPECT_TRUE(created);
    ASSERT_EQ(a.duplicate(b), 0);
    static_cast<char*>(a.data())[0] = 'q';
    EXPECT_EQ(static_cast<char*>(b.data())[0], 'q');
}

TEST_F(NamedObjectTest, MutexIsRecursiveAndOwned) {
    platform::NamedMutex m;
    ASSERT_EQ(platform::NamedMutex::create("mtx", m), 0);
    EXPECT_EQ(m.lock(), 0);
    EXPECT_EQ(m.lock(), 0);
    std::atomic<int> other_unlock{1};
    // The mutex is owned by the locking thread, so another thread of the same process cannot
    // unlock it.
    std::thread([&] { other_unlock = m.unlock(); }).join();
    EXPECT_EQ(other_unlock.load(), -EPERM);
    EXPECT_EQ(m.unlock(), 0);
    EXPECT_EQ(m.unlock(), 0);
    // Two locks need exactly two unlocks; a third unlock finds the mutex not owned and gives
    // -EPERM.
    EXPECT_EQ(m.unlock(), -EPERM);
}

TEST_F(NamedObjectTest, MutexExcludesOtherProcesses) {
    platform::NamedMutex m;
    ASSERT_EQ(platform::NamedMutex::create("excl", m), 0);
    ASSERT_EQ(m.lock(), 0);
    SyncPipe got;
    Child child([&] {
        platform::NamedMutex c;
        if (platform::NamedMutex::open("excl", c) != 0) return 2;
        if (c.lock() != 0) return 3;
        got.send('g');
        c.unlock();
        return 0;
    });
    // Receiving with a bound of 200 yields 0 when no byte arrives in that time, showing the child
    // is still blocked on the parent's lock.
    EXPECT_EQ(got.receive(200), 0);  // still waiting while the parent holds it
    ASSERT_EQ(m.unlock(), 0);
    EXPECT_EQ(got.receive(), 'g');
    EXPECT_EQ(child.wait_exit(), 0);
}

TEST_F(NamedObjectTest, MutexOfKilledOwnerIsTakenOver) {
    platform::NamedMutex m;
    ASSERT_EQ(platform::NamedMutex::create("abandoned", m), 0);
    SyncPipe ready;
    Child owner([&] {
        platform::NamedMutex c;
        // The child creates the same name, which joins the parent's mutex rather than failing.
        if (platform::NamedMutex::create("abandoned", c) != 0) return 2;
        if (c.lock() != 0) return 3;
        ready.send('l');
        for (;;) ::pause();
    });
    ASSERT_EQ(ready.receive(), 'l');
    owner.kill(SIGKILL);
    owner.wait_exit();
    // The owner died holding the lock, yet the parent's lock succeeds, so the abandoned lock is
    // taken over.
    EXPECT_EQ(m.lock(), 0);
    EXPECT_EQ(m.unlock(), 0);
    // It goes on working for everyone.
    Child next([&] {
        platform::NamedMutex c;
        if (platform::NamedMutex::open("abandoned", c) != 0) return 2;
        if (c.lock() != 0 || c.unlock() != 0) return 3;
        return 0;
    });
    EXPECT_EQ(next.wait_exit(), 0);
}

// A section or mutex that does not fit in the IPC directory fails when it
// is created, with -ENOSPC, and leaves no file: nothing maps a file whose
// pages the file system cannot give. Also when a stale file of that name
// is taken over as new. Each create runs in a child, which would die by
// SIGBUS on a page the file system could not give.
TEST_F(NamedObjectTest, WhatDoesNotFitFailsAtCreationAndLeavesNoFile) {
    corvane_test::SmallTmpfs fs(64 * 1024);
    CORVANE_SKIP_WITHOUT_TMPFS(fs);
    // Pointing QEV_IPC_DIR at the small tmpfs makes every object of this test live in that 64 KiB
    // file system.
    inst.set_env("QEV_IPC_DIR", fs.path());
    enum class Object { kSection, kMutex };
    struct Case {
        const char* what;
        Object object;
        size_t size;
        bool stale_file;  // a file of that name that nobody holds
        bool full;        // the file system filled up first
    } cases[] = {
        {"section larger than the folder", Object::kSection, 256 * 1024, false, false},
        {"stale section taken over", Object::kSection, 256 * 1024, true, false},
        {"section in a full folder", Object::kSection, 4096, false, true},
        {"mutex in a full folder", Object::kMutex, 0, false, true},
    };
    for (const Case& c : cases) {
        const platform::ObjectKind kind =
            c.object == Object::kSection ? platform::ObjectKind::kSection : platform::ObjectKind::kMutex;
        const std::string file = platform::object_path(kind, "tight");
        // The stale case leaves a plain file of the object's name that no process holds, so create
        // must take it over as new.
        if (c.stale_file) corvane_test::write_file(file, "left over");
        if (c.full) {
            ASSERT_TRUE(fs.fill()) << c.what;
        }
        Child child([&] {
            int rc = 0;
            if (c.object == Object::kSection) {
                platform::SharedSection section;
                // A memset over the whole section touches every page, so a section created without
                // its pages backed would end the child by SIGBUS.
                rc = platform::SharedSection::create("tight", c.size, section, nullptr);
                if (rc == 0) std::memset(section.data(), 1, c.size);
            } else {
                platform::NamedMutex mutex;
                rc = platform::NamedMutex::create("tight", mutex);
                if (rc == 0) rc = mutex.lock();
            }
            // The child's exit code is the negated result, so a create failing with -ENOSPC exits
            // with ENOSPC.
            return -rc;
        });
        EXPECT_EQ(child.wait_exit(), ENOSPC) << c.what;
        EXPECT_FALSE(std::filesystem::exists(file)) << c.what;
        // Removing the object file and the filler resets the tmpfs so the next case starts from an
        // empty folder.
        std::filesystem::remove(file);
        std::filesystem::remove(fs.path() + "/filler");
    }
}

// Stale events named by a prefix and a number go; held events, other names
// and an event whose owner took its name away behave as expected.
TEST_F(NamedObjectTest, StaleEventsOfAPrefixAreRemoved) {
    Child dead([&] {
        platform::NamedEvent a;
        platform::NamedEvent b;
        platform::NamedEvent c;
        // All three events are left behind when this child exits without destructors: two with a
        // numeric suffix after the prefix and one with "x".
        if (platform::NamedEvent::create("APP__1", a) != 0 || platform::NamedEvent::create("APP__22", b) != 0) return 2;
        if (platform::NamedEvent::create("APP__x", c) != 0) return 2;
        ::_exit(0);  // no destructors: the files stay behind
    });
    ASSERT_EQ(dead.wait_exit(), 0);
    platform::NamedEvent held;
    ASSERT_EQ(platform::NamedEvent::create("APP__3", held), 0);
    const auto exists = [](const char* name) {
        struct stat st;
        return ::stat(platform::object_path(platform::ObjectKind::kEvent, name).c_str(), &st) == 0;
    };
    ASSERT_TRUE(exists("APP__1"));
    // Only the two unheld events whose suffix is a number are removed, so the count is 2.
    EXPECT_EQ(platform::remove_stale_objects(platform::ObjectKind::kEvent, "APP__"), 2);
    EXPECT_FALSE(exists("APP__1"));
    EXPECT_FALSE(exists("APP__22"));
    EXPECT_TRUE(exists("APP__x"));  // not a slot number
    EXPECT_TRUE(exists("APP__3"));  // held

    // This signal is sent while the name exists and stays pending on the held event.
    EXPECT_EQ(platform::signal_event("APP__3"), 0);
    EXPECT_EQ(held.remove_name(), 0);
    EXPECT_FALSE(exists("APP__3"));
    EXPECT_LT(platform::signal_event("APP__3"), 0);
    // Removing the name blocks later signals by name but not the holder, whose drain still returns
    // the one signal sent before.
    EXPECT_EQ(held.drain(), 1);  // the holder keeps its descriptor
}

}  // namespace
