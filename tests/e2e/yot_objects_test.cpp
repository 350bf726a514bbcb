// Registered objects with the real programs: yot_app registers objects
// without attaching itself (one command per input line, one answer line
// each), qe shows them, and the test reads the register records of the MIB.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "mib/mib_manager.h"
#include "mib/mib_message_table.h"
#include "mib/mib_records.h"
#include "params/param_api.h"
#include "process/process_slots.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_installation.h"
#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;
using corvane_test::contains;

// Joins CORVANE_BIN_DIR with a program name; for example, bin("qe") gives "<that directory>/qe".
std::string bin(const char* name) { return std::string(CORVANE_BIN_DIR) + "/" + name; }

// yot_app with its standard input and output on pipes; killed at the end
// unless it has ended.
class YotApp {
  public:
    // Both pipes are opened with O_CLOEXEC so that no extra copy of an end reaches the child. The
    // ends dup2'ed onto descriptors 0 and 1 lose that flag, so yot_app keeps them across exec. If
    // a pipe cannot be made, the object keeps pid_, in_ and out_ at -1.
    YotApp() {
        int in[2], out[2];
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return;
        const std::string image = bin("yot_app");
        pid_ = fork();
        // In the child, the pipe ends become standard input and output. _exit(127) is reached only
        // when exec fails, and it skips the copied process's exit handlers and buffers.
        if (pid_ == 0) {
            dup2(in[0], 0);
            dup2(out[1], 1);
            execl(image.c_str(), image.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        // The parent closes the child's ends. That way a read on out_ sees end of file once
        // yot_app ends, and Ask stops waiting.
        close(in[0]);
        close(out[1]);
        in_ = in[1];
        out_ = out[0];
    }
    // Closing in_ gives yot_app end of input, which ends its fgets loop. The child is then passed
    // to kill_child unless Exit or Kill has already set pid_ to -1.
    ~YotApp() {
        if (in_ >= 0) close(in_);
        if (out_ >= 0) close(out_);
        if (pid_ > 0) corvane_test::kill_child(pid_);
    }
    YotApp(const YotApp&) = delete;
    YotApp& operator=(const YotApp&) = delete;

    // Sends one command and returns its answer line (empty after 20 s).
    std::string Ask(const std::string& command) {
        // A short or failed write gives "" without waiting for an answer.
        const std::string line = command + "\n";
        if (write(in_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return "";
        std::string answer;
        // The 20 s deadline is checked between 200 ms polls, so a silent program costs at most
        // about 20 s per command.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < end) {
            struct pollfd p = {out_, POLLIN, 0};
            if (poll(&p, 1, 200) <= 0) continue;
            char c;
            // Bytes are read one at a time, so nothing past this answer's newline is taken from
            // the pipe. A read of 0 bytes (the child ended) or an error stops the loop and returns
            // what was gathered.
            if (read(out_, &c, 1) != 1) break;
            if (c == '\n') return answer;
            answer += c;
        }
        return answer;
    }
    // Registers an object of mod/cls; the key, or "" on failure.
    std::string Register(const std::string& cls = "cls", int timer = 0, const std::string& parent = "-") {
        // Every registration offers a 64-byte key buffer. Success means status 0 with the size
        // left at 64, for example "REG 0 64 Y123:HOST:…". The rfind(prefix, 0) == 0 test is a
        // starts-with check, so "REG -999013 49 " gives "".
        const std::string answer = Ask("reg mod " + cls + " " + std::to_string(timer) + " " + parent + " 64");
        const std::string prefix = "REG 0 64 ";
        return answer.rfind(prefix, 0) == 0 ? answer.substr(prefix.size()) : "";
    }
    int Exit() {
        (void)!write(in_, "exit\n", 5);
        const int status = corvane_test::wait_child(pid_);
        // pid_ is cleared only when wait_child reported a status. After a -1 the destructor still
        // passes the child to kill_child.
        if (status != -1) pid_ = -1;
        return status;
    }
    void Kill() {
        // Clearing pid_ afterwards keeps the destructor from handling the same child a second
        // time.
        corvane_test::kill_child(pid_);
        pid_ = -1;
    }

  private:
    pid_t pid_ = -1;
    int in_ = -1, out_ = -1;
};

class YotObjectsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The registry file holds only its header line. app_ is "Y" plus the last six digits of
        // this test's process id, so each test process connects to the MIB of its own application
        // name.
        install_.write("registry.reg", "Windows Registry Editor Version 5.00\n");
        app_ = "Y" + std::to_string(getpid() % 1000000);
        // These variables are set before any YotApp or qe is started, so every child inherits
        // them. QEV_REGISTER 50 is the record count that
        // RegistrationFailsWhenRegisterRecordsRunOut lowers to 5.
        install_.set_env("QEV_APPL_NAME", app_);
        install_.set_env("QEV_LOG_TO_STDOUT", "NO");
        install_.set_env("QEV_LOG_DIR", install_.path("tmp"));
        install_.set_env("QEV_REGISTER", "50");
        unsetenv("QEV_APPL_INSTANCE");
    }
    void TearDown() override {
        // Runs only if Mib() connected during the test.
        if (mib_ >= 0) ResetMibDescriptor(mib_get_descriptor(mib_));
    }

    corvane_test::ProgramResult Qe(std::vector<std::string> args) {
        args.insert(args.begin(), bin("qe"));
        return corvane_test::run_program(args);
    }

    // Connects on first use and caches the index. On a failed connect it returns null, and the
    // next call tries again.
    CMibDescriptor* Mib() {
        if (mib_ < 0) {
            int32_t index = -1;
            if (ConnectMib(app_.c_str(), "", &index, false) != 0) return nullptr;
            mib_ = index;
        }
        return mib_get_descriptor(mib_);
    }
    // The register record whose key field ends in the key, or null.
    CMibRegisterEntry* Record(const std::string& key) {
        // Register records are numbered from 1 to counts().registers. An owner slot of 0 marks a
        // free record. The clean-up test frees a record by setting its owner slot to 0 and its key
        // to "".
        CMibDescriptor* d = Mib();
        if (d == nullptr) return nullptr;
        for (int32_t i = 1; i <= d->view_.counts().registers; ++i) {
            CMibRegisterEntry* e = d->view_.register_entry(i);
            const std::string field = e->GetKey();
            // The key field has the form "<parent>|<key>", for example "[*root*]|" + key for an
            // object without a parent. Searching for "|" + key matches the object's own record,
            // and the first match in record order is returned.
            if (e->GetOwnerSlot() != 0 && field.size() > key.size() && field.find("|" + key) != std::string::npos)
                return e;
        }
        return nullptr;
    }
    int32_t UsedRecords() {
        CMibDescriptor* d = Mib();
        // Counts records whose owner slot is not 0. The result is 0 when no MIB can be reached.
        int32_t n = 0;
        for (int32_t i = 1; d != nullptr && i <= d->view_.counts().registers; ++i)
            if (d->view_.register_entry(i)->GetOwnerSlot() != 0) ++n;
        return n;
    }
    std::string Logs() {
        std::string text;
        // Concatenates every file under tmp. The directory order is not fixed, so the tests only
        // look for substrings.
        for (const auto& entry : fs::directory_iterator(install_.path("tmp")))
            text += corvane_test::read_file(entry.path().string());
        return text;
    }

    // The log text with the writer's line wraps joined by one blank.
    std::string JoinedLogs() {
        std::string joined;
        for (const char c : Logs()) {
            if (c == '\n')
                joined += ' ';
            else if (c != ' ' || joined.empty() || joined.back() != ' ')
                joined += c;
        }
        return joined;
    }
    // The value of a parameter of the class record, or -1 when missing.
    int32_t ClassParameter(const std::string& class_name, const char* parameter) {
        if (Mib() == nullptr) return -1;
        // The lookup yields -1 when the class slot is not found (not > 0) or the parameter index
        // is not found (not > 0).
        const int32_t slot = qe::op_find_process(mib_, class_name, 0);
        const int32_t index = slot > 0 ? find_parameter(mib_, slot, parameter) : 0;
        CMibParameter* p = index > 0 ? mib_parameter(mib_, index) : nullptr;
        return p != nullptr ? p->GetValue() : -1;
    }

    // Logs go to the tmp subdirectory, as QEV_LOG_DIR says.
    corvane_test::TempInstallation install_{{"dat", "bin", "tmp", "ipc", "services"}};
    std::string app_;
    // Stays -1 until Mib() connects; TearDown tests it.
    int32_t mib_ = -1;
};

TEST_F(YotObjectsTest, RegistrationAttachesAndShowsObjectsAndClasses) {
    YotApp app;
    const std::string key = app.Register();
    ASSERT_FALSE(key.empty());
    // Service, node and 8 + 3 + 3 hexadecimal digits of time and record.
    std::string node = mib::node_name();
    // The key holds the node name in upper case, so the expected prefix is "<app>:<NODE>:".
    for (char& c : node) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    const std::string prefix = app_ + ":" + node + ":";
    ASSERT_EQ(key.rfind(prefix, 0), 0u) << key;
    const std::string digits = key.substr(prefix.size());
    // Exactly 14 upper-case hexadecimal digits must follow the prefix, with nothing else.
    EXPECT_EQ(digits.size(), 14u);
    EXPECT_EQ(digits.find_first_not_of("0123456789ABCDEF"), std::string::npos) << digits;

    // Registered with the first key as its parent, so qe lists the parent's key under the child.
    const std::string child = app.Register("cls", 0, key);
    ASSERT_FALSE(child.empty());
    EXPECT_EQ(app.Ask("push " + child + " " + std::string(40, 'c')), "OK");

    const auto classes = Qe({".*", "SHOW", "CLASSES"});
    EXPECT_TRUE(contains(classes.output, "MOD_CLS")) << classes.output;
    EXPECT_TRUE(contains(classes.output, "YOT_GLOBALS")) << classes.output;
    EXPECT_TRUE(contains(classes.output, "Registered")) << classes.output;

    const auto objects = Qe({"SHOW", "OBJECTS", "INCLUDE", "CONTEXT"});
    EXPECT_TRUE(std::regex_search(objects.output, std::regex("MOD_CLS +" + key))) << objects.output;
    // The child's row must be followed on the next line by its parent's key.
    EXPECT_TRUE(std::regex_search(objects.output, std::regex("MOD_CLS +" + child + " *\n +" + key + " *\n")))
        << objects.output;
    EXPECT_TRUE(contains(objects.output, "context: " + std::string(32, 'c'))) << objects.output;
    EXPECT_FALSE(contains(objects.output, std::string(33, 'c'))) << objects.output;

    const auto parameters = Qe({".*", "SHOW", "PARAMETERS"});
    EXPECT_TRUE(contains(parameters.output, "YOT_OBJECTS")) << parameters.output;

    // After deregistration the parent's record is free. Its key may then appear once in the
    // output, as the child's parent.
    EXPECT_EQ(app.Ask("dereg " + key), "OK");
    EXPECT_EQ(Record(key), nullptr);
    const auto after = Qe({".MOD_CLS", "SHOW", "OBJECTS"});
    EXPECT_EQ(corvane_test::count_of(after.output, key), 1u) << after.output;  // only as the child's parent
    EXPECT_TRUE(contains(after.output, child)) << after.output;

    const auto missing = Qe({".NO_SUCH_CLASS", "SHOW", "OBJECTS"});
    EXPECT_TRUE(contains(missing.output, "not found in MIB")) << missing.output;
    EXPECT_EQ(app.Exit(), 0);
}

TEST_F(YotObjectsTest, RecordsHoldParentTimeoutAndHierarchyInLogLines) {
    install_.set_env("QEV_LOG_REG_KEY", "TRUE");
    YotApp app;
    const std::string parent = app.Register("cls", 3);
    ASSERT_FALSE(parent.empty());
    const std::string child = app.Register("cls", 0, parent);
    const std::string long_parent(75, 'P');  // with the key over 97 characters
    // A negative timer with an over-long parent name. The table below expects countdown 600,
    // timeout flag 0 and "<parent truncated>" in place of the parent.
    const std::string orphan = app.Register("cls", -5, long_parent);
    // A newly registered object has an empty context stack.
    EXPECT_EQ(app.Ask("peek " + orphan), "PEEK (null)") << orphan;
    ASSERT_FALSE(child.empty());
    ASSERT_FALSE(orphan.empty());

    struct Case {
        std::string key, field;
        int32_t countdown, flag;
    };
    // Timer 3 gives countdown 3 with flag 1. Timer 0 gives countdown -1 with flag 1.
    const Case cases[] = {{parent, "[*root*]|" + parent, 3, 1},
                          {child, parent + "|" + child, -1, 1},
                          {orphan, "<parent truncated>|" + orphan, 600, 0}};
    for (const Case& c : cases) {
        CMibRegisterEntry* e = Record(c.key);
        ASSERT_NE(e, nullptr) << c.key;
        EXPECT_EQ(e->GetKey(), c.field);
        EXPECT_EQ(e->countdown_, c.countdown) << c.key;
        EXPECT_EQ(e->timeout_flag_, c.flag) << c.key;
    }
    // A poll with timer 7 sets the countdown to 7 and counts one poll.
    EXPECT_EQ(app.Ask("poll 7 " + parent), "OK");
    EXPECT_EQ(Record(parent)->countdown_, 7);
    EXPECT_EQ(Record(parent)->polls_, 1);

    // The '%' reaches the log as written, since yot_app passes the text through "%s".
    EXPECT_EQ(app.Ask("log " + child + " I child line 100%"), "OK");
    // The logs are read only after the program has ended.
    EXPECT_EQ(app.Exit(), 0);
    // The log writer wraps long lines; the continuation joins with one blank.
    std::string joined;
    // The same joining as JoinedLogs: newlines become blanks and runs of blanks shrink to one.
    for (const char c : Logs()) {
        if (c == '\n')
            joined += ' ';
        else if (c != ' ' || joined.empty() || joined.back() != ' ')
            joined += c;
    }
    EXPECT_TRUE(contains(joined, "child line 100% <hierarchy parent=\"" + parent + "\" current=\"" + child + "\"/>"))
        << joined;
}

TEST_F(YotObjectsTest, BadKeyBuffersAndUnknownKeysChangeNothing) {
    YotApp app;
    const std::string key = app.Register();
    ASSERT_FALSE(key.empty());
    // The records in use after one good registration. Failed calls must not change this count.
    const int32_t used = UsedRecords();
    EXPECT_EQ(app.Ask("reg mod cls 0 - 48"), "REG -999013 49 ");
    EXPECT_EQ(app.Ask("nullbuf"), "NULLBUF -999013");
    EXPECT_EQ(UsedRecords(), used);
    EXPECT_EQ(app.Ask("reg mod cls 0 - 49").rfind("REG 0 49 ", 0), 0u);

    // yot_app prints OK whatever these calls do. The checks that follow show that unknown keys
    // changed nothing.
    for (const char* command : {"dereg NOKEY", "poll 3 NOKEY", "log NOKEY I x", "event NOKEY E x", "push NOKEY x",
                                "pop NOKEY", "import NOKEY <!DOCTYPE X><X><CONTEXT>a</CONTEXT></X>"})
        EXPECT_EQ(app.Ask(command), "OK") << command;
    EXPECT_EQ(app.Ask("peek NOKEY"), "PEEK (null)");
    // Export on an unknown key leaves the size at 2000 and puts an empty text in the buffer.
    EXPECT_EQ(app.Ask("export NOKEY 2000"), "EXPORT 2000 ");
    EXPECT_EQ(UsedRecords(), used + 1);
    EXPECT_NE(Record(key), nullptr);
    EXPECT_EQ(app.Exit(), 0);
}

TEST_F(YotObjectsTest, ContextStackExportsAndImportsBetweenObjects) {
    YotApp app;
    const std::string a = app.Register(), b = app.Register();
    ASSERT_FALSE(a.empty());
    ASSERT_FALSE(b.empty());

    // With an empty stack and a 10-byte buffer, export reports 1024 as the size and writes an
    // empty text.
    EXPECT_EQ(app.Ask("export " + a + " 10"), "EXPORT 1024 ");
    // A pop on an empty stack is harmless; the peek that follows still finds nothing.
    EXPECT_EQ(app.Ask("pop " + a), "OK");
    EXPECT_EQ(app.Ask("peek " + a), "PEEK (null)");

    EXPECT_EQ(app.Ask("push " + a + " A"), "OK");
    EXPECT_EQ(app.Ask("push " + a + " B"), "OK");
    const std::string xml =
        "<?xml version=\"1.0\" standalone=\"yes\"?><!DOCTYPE YOTCONTEXT><YOTCONTEXT><NUMCONTEXT>2</NUMCONTEXT>"
        "<CONTEXT>A</CONTEXT><CONTEXT>B</CONTEXT></YOTCONTEXT>";
    // With room enough the size comes back as 0 and the buffer holds the whole XML. The stack is
    // listed bottom first, with NUMCONTEXT giving the count.
    EXPECT_EQ(app.Ask("export " + a + " 2000"), "EXPORT 0 " + xml);
    EXPECT_EQ(app.Ask("import " + b + " " + xml), "OK");
    EXPECT_EQ(app.Ask("peek " + b), "PEEK B");
    EXPECT_EQ(Record(b)->GetText(), "B");
    EXPECT_EQ(app.Ask("pop " + b), "OK");
    EXPECT_EQ(app.Ask("peek " + b), "PEEK A");
    EXPECT_EQ(app.Ask("pop " + b), "OK");
    EXPECT_EQ(Record(b)->GetText(), "");

    // A long context: the size reported holds the whole text.
    const std::string long_text(3000, 'x');
    // Importing a document with no CONTEXT element leaves a's stack empty.
    EXPECT_EQ(app.Ask("import " + a + " <!DOCTYPE Y>"), "OK");
    EXPECT_EQ(app.Ask("peek " + a), "PEEK (null)");
    EXPECT_EQ(app.Ask("push " + a + " " + long_text), "OK");
    const std::string first = app.Ask("export " + a + " 10");
    // "EXPORT " is 7 characters, so this is the reported size plus a trailing blank. stoi stops at
    // the blank, and yot_app's word() skips it.
    const std::string size = first.substr(7);
    EXPECT_GT(std::stoi(size), 3000);
    // An export with exactly the reported size returns the whole 3000-character context.
    const std::string whole = app.Ask("export " + a + " " + size);
    EXPECT_TRUE(contains(whole, "<CONTEXT>" + long_text + "</CONTEXT></YOTCONTEXT>")) << whole.substr(0, 40);
    EXPECT_EQ(app.Exit(), 0);
}

TEST_F(YotObjectsTest, ImportStaysWithinTheReaderLimits) {
    YotApp app;
    const std::string key = app.Register();
    ASSERT_FALSE(key.empty());
    std::string many = "<!DOCTYPE YOTCONTEXT><YOTCONTEXT>";
    // 300 context elements. The reader keeps 128 elements, the root and 127 texts, so c126 ends on
    // top.
    for (int i = 0; i < 300; ++i) many += "<CONTEXT>c" + std::to_string(i) + "</CONTEXT>";
    many += "</YOTCONTEXT>";
    struct Case {
        std::string xml, peek;
    };
    const Case cases[] = {
        {"<YOTCONTEXT><CONTEXT>a</CONTEXT></YOTCONTEXT>", "PEEK (null)"},  // no DOCTYPE
        {many, "PEEK c126"},                                               // 128 elements: YOTCONTEXT and 127 texts
        {"<!DOCTYPE Y><Y><CONTEXT>" + std::string(5000, 'z') + "</CONTEXT></Y>", "PEEK " + std::string(1055, 'z')},
        // An open quote runs to the end: the element has no text.
        {"<!DOCTYPE Y><Y><CONTEXT a=\"open>text</CONTEXT></Y>", "PEEK "},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(app.Ask("import " + key + " " + c.xml), "OK");
        EXPECT_EQ(app.Ask("peek " + key), c.peek) << c.xml.substr(0, 60);
    }
    EXPECT_EQ(app.Exit(), 0);
    EXPECT_EQ(corvane_test::count_of(Logs(), "beyond the reader's limits"), 2u) << Logs();
}

TEST_F(YotObjectsTest, ObjectsOfAKilledProgramStayListed) {
    // A second program keeps the MIB in use, as the monitor does.
    YotApp holder;
    // The holder's registration keeps the MIB in use after the other program is killed.
    ASSERT_FALSE(holder.Register("other").empty());
    std::string key;
    {
        YotApp app;
        key = app.Register();
        ASSERT_FALSE(key.empty());
        // The program is killed without deregistering, so its record keeps its owner slot.
        app.Kill();
    }
    const auto objects = Qe({".MOD_CLS", "SHOW", "OBJECTS"});
    EXPECT_TRUE(contains(objects.output, key)) << objects.output;

    // Without OPTION ENFORCE, deleting a class that has an object is refused and the record stays.
    const auto refused = Qe({".MOD_CLS", "SET", "CLASS", "DELETE", "ENTRY"});
    EXPECT_TRUE(contains(refused.output, "Error: An object is running in specified class, entry not deleted"))
        << refused.output;
    EXPECT_NE(Record(key), nullptr);
    const auto enforced = Qe({".MOD_CLS", "SET", "CLASS", "DELETE", "ENTRY", "OPTION", "ENFORCE"});
    EXPECT_EQ(enforced.exit_code, 0) << enforced.output;
    EXPECT_EQ(Record(key), nullptr);
    const auto after = Qe({"SHOW", "OBJECTS"});
    EXPECT_FALSE(contains(after.output, key)) << after.output;
    // Enforced deletion removes both the object's record and the class itself.
    EXPECT_FALSE(contains(Qe({".*", "SHOW", "CLASSES"}).output, "MOD_CLS"));
    EXPECT_EQ(holder.Exit(), 0);
}

// The monitor counts the timeouts down: an object not polled in time is
// removed with a log line, its program then drops it; timer 0 stays.
TEST_F(YotObjectsTest, TheMonitorRemovesObjectsNotPolledInTime) {
    struct Monitor {
        // spawn_program starts the monitor; the destructor passes it to kill_child when the test
        // ends.
        pid_t pid = corvane_test::spawn_program({bin("qe"), "-monitor"}, {}, true);
        ~Monitor() { corvane_test::kill_child(pid); }
    } monitor;
    ASSERT_GT(monitor.pid, 0);
    // Registrations start only once qe lists the QEV_MONITOR process, so the countdown of timed is
    // run.
    ASSERT_TRUE(corvane_test::wait_until([&] {
        return contains(Qe({".*", "SHOW", "PROCESSES"}).output, "QEV_MONITOR");
    }));
    YotApp app;
    const std::string timed = app.Register("cls", 3), stays = app.Register("cls", 0);
    ASSERT_FALSE(timed.empty());
    ASSERT_FALSE(stays.empty());
    EXPECT_TRUE(corvane_test::wait_until([&] { return Record(timed) == nullptr; }));
    EXPECT_TRUE(corvane_test::wait_until([&] { return contains(Logs(), "timeout on registration"); })) << Logs();
    // After the timeout the program has dropped the object. Poll, log and peek on its key then do
    // nothing, and the log line is never written.
    EXPECT_EQ(app.Ask("poll 3 " + timed), "OK");
    EXPECT_EQ(app.Ask("log " + timed + " E line after the timeout"), "OK");
    EXPECT_EQ(app.Ask("peek " + timed), "PEEK (null)");
    // Timer 0 never times out.
    EXPECT_NE(Record(stays), nullptr);
    EXPECT_EQ(app.Exit(), 0);
    EXPECT_FALSE(contains(Logs(), "line after the timeout"));
}

// Each registration counts in YOT_OBJECTS; a log line or event counts in
// YOT_EVENTS only when its severity reaches the class's event severity (E).
TEST_F(YotObjectsTest, ClassParametersCountRegistrationsAndEvents) {
    YotApp app;
    const std::string a = app.Register(), b = app.Register(), c = app.Register();
    ASSERT_FALSE(c.empty());
    EXPECT_EQ(app.Ask("dereg " + b), "OK");
    // YOT_OBJECTS is 3 after b is deregistered, so it counts registrations, not live objects.
    EXPECT_EQ(ClassParameter("MOD_CLS", "YOT_OBJECTS"), 3);
    EXPECT_EQ(ClassParameter("MOD_CLS", "YOT_EVENTS"), 0);
    struct Case {
        std::string command;
        int32_t events;
    };
    const Case cases[] = {
        {"log " + a + " I information", 0},   {"log " + a + " e error line", 1},
        {"log " + a + " F fatal line", 2},    {"event " + a + " W warning event", 2},
        {"event " + c + " E error event", 3}, {"log " + b + " F deregistered", 3},  // the key is gone: nothing
    };
    for (const Case& k : cases) {
        EXPECT_EQ(app.Ask(k.command), "OK");
        EXPECT_EQ(ClassParameter("MOD_CLS", "YOT_EVENTS"), k.events) << k.command;
    }
    const auto parameters = Qe({".MOD_CLS", "SHOW", "PARAMETERS"});
    EXPECT_TRUE(std::regex_search(parameters.output, std::regex("NumberOf +YOT_OBJECTS +3\n"))) << parameters.output;
    EXPECT_TRUE(std::regex_search(parameters.output, std::regex("NumberOf +YOT_EVENTS +3\n"))) << parameters.output;
    EXPECT_EQ(app.Exit(), 0);
    // Logs are joined after Exit, so wrapped lines still match.
    EXPECT_TRUE(contains(JoinedLogs(), "error line")) << JoinedLogs();
    EXPECT_FALSE(contains(JoinedLogs(), "deregistered"));
}

// The context settings append the current context or the whole stack to an
// object's log lines; a '%' in them is written as it stands.
TEST_F(YotObjectsTest, LogLinesCarryTheContextOrItsHistoryWhenConfigured) {
    struct Case {
        const char* variable;
        std::string line, expected;
    };
    const Case cases[] = {
        {"QEV_LOG_CONTEXT", "plain context", "plain context [in 50%] "},
        {"QEV_LOG_CONTEXT_HISTORY", "whole history", "whole history [outer,in 50%] "},
        {nullptr, "no setting", "no setting"},
    };
    // Both variables are cleared for every case, and a new YotApp is started so it reads only this
    // case's setting.
    for (const Case& c : cases) {
        unsetenv("QEV_LOG_CONTEXT");
        unsetenv("QEV_LOG_CONTEXT_HISTORY");
        if (c.variable != nullptr) install_.set_env(c.variable, "TRUE");
        YotApp app;
        const std::string key = app.Register();
        ASSERT_FALSE(key.empty());
        EXPECT_EQ(app.Ask("push " + key + " outer"), "OK");
        EXPECT_EQ(app.Ask("push " + key + " in 50%"), "OK");
        // The context appears in brackets after the line's text: the top only, or the whole stack
        // bottom first.
        EXPECT_EQ(app.Ask("log " + key + " E " + c.line), "OK");
        EXPECT_EQ(app.Exit(), 0);
        const std::string logs = JoinedLogs();
        EXPECT_TRUE(contains(logs, c.expected)) << c.line << "\n" << logs;
        EXPECT_FALSE(contains(logs, c.line + " [outer] ")) << logs;
    }
    // The log files build up over all three cases, so this checks every line written without a
    // setting.
    EXPECT_FALSE(contains(JoinedLogs(), "no setting [")) << JoinedLogs();
}

// The clean-up pass drops every object whose record was taken from it,
// without any call on the object's key.
TEST_F(YotObjectsTest, CleanUpPassDropsObjectsWhoseRecordWasTaken) {
    // A clean-up pass every 1 and debug-level process logging, so the pass's "gc: cleaned object"
    // line is written.
    install_.set_env("QEV_YOT_GC_INT", "1");
    install_.set_env("QEV_PROC_LOG_SEV", "D");
    YotApp app;
    const std::string gone = app.Register(), kept = app.Register();
    ASSERT_FALSE(kept.empty());
    EXPECT_EQ(app.Ask("push " + gone + " busy"), "OK");
    EXPECT_EQ(app.Ask("push " + kept + " busy"), "OK");
    {
        // What the monitor does to an object that was not polled in time.
        ASSERT_NE(Mib(), nullptr);
        // The record is changed under the MIB lock, which is released at the end of this block.
        CQEVMIBLock lock(mib_, __FILE__, __LINE__);
        ASSERT_TRUE(lock.IsLocked());
        CMibRegisterEntry* e = Record(gone);
        ASSERT_NE(e, nullptr);
        // Clearing the owner slot and the key frees the record while the program still holds the
        // object.
        e->SetOwnerSlot(0);
        e->SetKey("");
    }
    EXPECT_TRUE(corvane_test::wait_until([&] { return contains(Logs(), "gc: cleaned object: key: " + gone); }))
        << Logs();
    // Only the object whose record was taken is dropped; kept keeps its context and record.
    EXPECT_EQ(app.Ask("peek " + gone), "PEEK (null)");
    EXPECT_EQ(app.Ask("peek " + kept), "PEEK busy");
    EXPECT_NE(Record(kept), nullptr);
    EXPECT_FALSE(contains(Logs(), "gc: cleaned object: key: " + kept));
    EXPECT_EQ(app.Exit(), 0);
}

// With every register record taken a registration fails with -999055 and
// leaves nothing behind; a freed record can be taken again.
TEST_F(YotObjectsTest, RegistrationFailsWhenRegisterRecordsRunOut) {
    install_.set_env("QEV_REGISTER", "5");
    YotApp app;
    std::vector<std::string> keys{app.Register()};
    ASSERT_FALSE(keys[0].empty());
    const int32_t records = Mib()->view_.counts().registers;
    ASSERT_GT(records, 0);
    ASSERT_LT(records, 50);
    // Registers until every record is in use. Each failure is reported with the count reached.
    while (static_cast<int32_t>(keys.size()) < records) {
        keys.push_back(app.Register());
        ASSERT_FALSE(keys.back().empty()) << keys.size();
    }
    // With no record free, status -999055 comes back with the size left at 64 and an empty key.
    EXPECT_EQ(app.Ask("reg mod cls 0 - 64"), "REG -999055 64 ");
    EXPECT_EQ(UsedRecords(), records);
    // The failed registration is not counted in YOT_OBJECTS.
    EXPECT_EQ(ClassParameter("MOD_CLS", "YOT_OBJECTS"), records);
    // Freeing one record lets the next registration succeed.
    EXPECT_EQ(app.Ask("dereg " + keys[2]), "OK");
    EXPECT_FALSE(app.Register().empty());
    EXPECT_EQ(app.Exit(), 0);
    EXPECT_TRUE(contains(JoinedLogs(), "Failed to register object for service " + app_ +
                                           ", module mod class cls - out of register slots"))
        << JoinedLogs();
}

// A newly defined class is given a log-file name of subsystem YOT, named
// after the memory-log area whose item lists the class (none: no name part).
TEST_F(YotObjectsTest, NewClassesGetALogFileNameFromTheirMemoryLogArea) {
    // Area REQLOG lists MOD_CLS and OTHER. MOD_PLAIN is in no area, so its name has an empty
    // middle part ("__").
    install_.set_env("QEV_LOG_MEM_PROCESSES", "REQLOG:MOD_CLS,OTHER");
    YotApp app;
    ASSERT_FALSE(app.Register("cls").empty());
    ASSERT_FALSE(app.Register("plain").empty());
    ASSERT_NE(Mib(), nullptr);
    std::string node = mib::node_name();
    // The file name uses the node and application names in lower case.
    for (char& c : node) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    std::string lower_app = app_;
    for (char& c : lower_app) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    struct Case {
        const char* class_name;
        std::string file;
    };
    const Case cases[] = {{"MOD_CLS", lower_app + "_reqlog_" + node + ".log"},
                          {"MOD_PLAIN", lower_app + "__" + node + ".log"}};
    for (const Case& c : cases) {
        const int32_t slot = qe::op_find_process(mib_, c.class_name, 0);
        ASSERT_GT(slot, 0) << c.class_name;
        std::string name;
        // The class slot is passed as the id. The read happens under the MIB lock, and trailing
        // blanks are stripped afterwards.
        int32_t cursor = 0, id = slot;
        {
            CQEVMIBLock lock(mib_, __FILE__, __LINE__);
            ASSERT_TRUE(mib_access_read_message(mib_, &name, &cursor, 6, &id, false, false)) << c.class_name;
        }
        while (!name.empty() && name.back() == ' ') name.pop_back();
        // Only the file name is compared, not its directory.
        EXPECT_EQ(fs::path(name).filename().string(), c.file) << name;
    }
    EXPECT_EQ(app.Exit(), 0);
}

}  // namespace
