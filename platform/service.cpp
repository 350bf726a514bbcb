/*
 * Keeps a service database of one text file per service under service_dir() and implements both
 * the managing calls and the calls a service program makes about itself. Each record is stored as
 * key=value lines with backslash escapes and read back by load. Every change goes through update
 * or with_database, which take the directory lock, load the file, apply the change and store it
 * again. service_query and current_service_name read without the lock. settle turns a state whose
 * recorded process has died into Stopped, and service_start marks Start pending before spawning,
 * outside the lock, and records the pid afterwards.
 */
#include "platform/service.h"
#include "platform/environment.h"
#include "platform/file_io.h"

#include "platform/last_error.h"
#include "platform/named_object.h"
#include "platform/process.h"

#include <atomic>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <time.h>
#include <unistd.h>

namespace platform {

namespace {

constexpr const char* kDefaultServiceDir = "/var/lib/corvane/services";
constexpr const char* kLockName = "%services.lock";

// Folds the name to lower case before building the path, so "MySvc" and "mysvc" share one file.
// For example "MySvc" gives dir + "/mysvc.service" when safe_file_name keeps "mysvc" unchanged.
std::string record_path(const std::string& dir, const std::string& name) {
    std::string lower;
    for (char c : name) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return dir + "/" + safe_file_name(lower) + ".service";
}

// Escapes backslash, newline and carriage return so that a value always fits on one line. For
// example a value of a, newline, b is written as a\nb, with a real backslash and n.
std::string escape(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\\') {
            out += "\\\\";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else {
            out += c;
        }
    }
    return out;
}

// Reverses escape. An unknown escape keeps the character after the backslash, and a lone backslash
// at the very end is kept as it is.
std::string unescape(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 1 < text.size()) {
            char c = text[++i];
            out += c == 'n' ? '\n' : c == 'r' ? '\r' : c;
        } else {
            out += text[i];
        }
    }
    return out;
}

// Appends the file's bytes to `text`, and callers pass an empty string. O_NOFOLLOW makes opening a
// symbolic link fail. Reads interrupted by a signal are retried, and more than 1 MiB (1 << 20
// bytes) gives -EFBIG.
int read_text(const std::string& path, std::string& text) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return fail_errno();
    char buffer[4096];
    int rc = 0;
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) rc = fail_errno();
        if (n <= 0) break;
        text.append(buffer, static_cast<size_t>(n));
        if (text.size() > 1 << 20) {
            rc = fail_code(EFBIG);
            break;
        }
    }
    ::close(fd);
    return rc;
}

// Accepts only a whole decimal text in the range -2147483647 to 2147483647. Anything else,
// including "" or "12x", gives `fallback`.
int to_int(const std::string& text, int fallback) {
    char* end = nullptr;
    long value = std::strtol(text.c_str(), &end, 10);
    if (end == text.c_str() || *end != '\0' || value < -2147483647L || value > 2147483647L) return fallback;
    return static_cast<int>(value);
}

// Resets `record` only after the file was read, so on failure the caller's record is left
// untouched. Lines without '=' and unknown keys are skipped. Lines split at the first '=', so
// values may contain '='. A repeated key keeps its last value, except "argument", which appends in
// file order.
int load(const std::string& dir, const std::string& name, ServiceRecord& record) {
    std::string text;
    int rc = read_text(record_path(dir, name), text);
    if (rc != 0) return rc;
    record = ServiceRecord{};
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        start = end + 1;
        size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        std::string key = line.substr(0, eq), value = unescape(line.substr(eq + 1));
        if (key == "name")
            record.name = value;
        else if (key == "display_name")
            record.display_name = value;
        else if (key == "image")
            record.image = value;
        else if (key == "argument")
            record.arguments.push_back(value);
        else if (key == "account")
            record.account = value;
        else if (key == "start_type")
            record.start_type = to_int(value, kServiceDemandStart);
        else if (key == "state")
            record.state = to_int(value, kServiceStopped);
        else if (key == "pid")
            record.pid = to_int(value, 0);
    }
    // Out-of-range states (outside 1..7) read as Stopped and negative pids as 0, so later code can
    // rely on both ranges.
    if (record.state < kServiceStopped || record.state > kServicePaused) record.state = kServiceStopped;
    if (record.pid < 0) record.pid = 0;
    return 0;
}

// Writes every field, with one argument line per element in order, to the file derived from
// record.name, with mode 0660.
int store(const std::string& dir, const ServiceRecord& record) {
    std::string text = "name=" + escape(record.name) + "\n" + "display_name=" + escape(record.display_name) + "\n" +
                       "image=" + escape(record.image) + "\n";
    for (const auto& arg : record.arguments) text += "argument=" + escape(arg) + "\n";
    text += "start_type=" + std::to_string(record.start_type) + "\n" + "account=" + escape(record.account) + "\n" +
            "state=" + std::to_string(record.state) + "\n" + "pid=" + std::to_string(record.pid) + "\n";
    return replace_file(record_path(dir, record.name), text, 0660, false);
}

// Exclusive hold of the database; every change is a read-modify-write under it.
class DatabaseLock {
  public:
    int acquire(const std::string& dir) {
        // The mode given to mkdir is reduced by the umask, so chmod sets the group-shared,
        // set-group-id mode again on a new directory.
        if (::mkdir(dir.c_str(), 02770) == 0) {
            ::chmod(dir.c_str(), 02770);
        } else if (errno != EEXIST) {
            return fail_errno();
        }
        // Only the lock file's own path gets O_NOFOLLOW.
        return lock_.acquire(dir + "/" + kLockName, O_NOFOLLOW);
    }

  private:
    LockFile lock_;
};

// Runs `fn(dir)` on the database directory while holding its lock.
template <typename Fn>
int with_database(Fn fn) {
    // `lock` stays alive until fn returns, so fn runs while the lock is held. A failed acquire
    // returns before fn runs.
    std::string dir = service_dir();
    DatabaseLock lock;
    int rc = lock.acquire(dir);
    if (rc != 0) return rc;
    return fn(dir);
}

// Applies `change` to the stored record of `name` under the lock.
template <typename Change>
int update(const std::string& name, Change change) {
    // A failed load (for example -ENOENT) or a non-zero result from `change` returns before store,
    // so nothing is written.
    return with_database([&](const std::string& dir) {
        ServiceRecord record;
        int rc = load(dir, name, record);
        if (rc != 0) return rc;
        rc = change(record);
        if (rc != 0) return rc;
        return store(dir, record);
    });
}

// A state whose process has gone is Stopped.
bool settle(ServiceRecord& record) {
    // Only a positive pid is checked. A Start pending record whose pid has not yet been recorded
    // (pid 0) is left as it is.
    if (record.state != kServiceStopped && record.pid > 0 && !process_alive(record.pid)) {
        record.state = kServiceStopped;
        record.pid = 0;
        return true;
    }
    return false;
}

}  // namespace

std::string service_dir() { return env_get_or("QEV_SERVICE_DIR", kDefaultServiceDir); }

// with_database creates the directory when it is missing. access then checks read, write and
// search permission for this process.
int service_database_open() {
    return with_database(
        [](const std::string& dir) { return ::access(dir.c_str(), R_OK | W_OK | X_OK) == 0 ? 0 : fail_errno(); });
}

int service_install(const ServiceRecord& record) {
    // Only the name and image are required. Every other empty field gets a value below or keeps
    // its default.
    if (record.name.empty() || record.image.empty()) return fail_code(EINVAL);
    return with_database([&](const std::string& dir) {
        struct stat st;
        // The check runs under the lock against the case-folded path, so a name that differs only
        // in case also gives -EEXIST.
        if (::lstat(record_path(dir, record.name).c_str(), &st) == 0) return fail_code(EEXIST);
        ServiceRecord fresh = record;
        if (fresh.display_name.empty()) fresh.display_name = fresh.name;
        if (fresh.account.empty()) fresh.account = current_user_name();
        // Whatever state and pid the caller passed, a new service starts out Stopped.
        fresh.state = kServiceStopped;
        fresh.pid = 0;
        return store(dir, fresh);
    });
}

int service_rename(const std::string& name, const std::string& display_name) {
    return update(name, [&](ServiceRecord& record) {
        record.display_name = display_name;
        return 0;
    });
}

int service_remove(const std::string& name) {
    // unlink's errno is returned directly, so a missing service gives -ENOENT.
    return with_database(
        [&](const std::string& dir) { return ::unlink(record_path(dir, name).c_str()) != 0 ? fail_errno() : 0; });
}

int service_query(const std::string& name, ServiceRecord& record) {
    std::string dir = service_dir();
    // Reads without the lock. The returned record is already settled, whatever the write-back
    // below does.
    int rc = load(dir, name, record);
    if (rc != 0) return rc;
    if (settle(record)) {
        // Write the settled state back under the lock (it may have moved on).
        update(name, [](ServiceRecord& stored) {
            settle(stored);
            return 0;
        });
    }
    return 0;
}

int service_start(const std::string& name) {
    ServiceRecord record;
    int rc = update(name, [&](ServiceRecord& stored) {
        settle(stored);
        // After settling, a dead Running service counts as Stopped and may be started again.
        if (stored.state != kServiceStopped && stored.state != kServicePaused) return fail_code(EBUSY);
        stored.state = kServiceStartPending;
        stored.pid = 0;
        // Copies the record out so the spawn below can use it after the lock is released.
        record = stored;
        return 0;
    });
    if (rc != 0) return rc;
    // argv[0] is the image, followed by the stored arguments in order.
    std::vector<std::string> argv = {record.image};
    argv.insert(argv.end(), record.arguments.begin(), record.arguments.end());
    SpawnOptions options;
    options.detached = true;
    options.output_file = "/dev/null";
    // The name passed to the child is the stored name with its original case. current_service_name
    // looks it up with this value.
    options.environment = {{"QEV_SERVICE_NAME", record.name}};
    pid_t pid = 0;
    int spawned = spawn_process(argv, options, &pid);
    // The pid is written only while it is still 0. The child may already have called
    // report_service_state, which stores its own pid, and that value is kept. A failed spawn puts
    // the service back to Stopped.
    update(name, [&](ServiceRecord& stored) {
        if (spawned != 0) {
            stored.state = kServiceStopped;
            stored.pid = 0;
        } else if (stored.pid == 0) {
            stored.pid = pid;
        }
        return 0;
    });
    return spawned;
}

int service_stop(const std::string& name) {
    return update(name, [&](ServiceRecord& stored) {
        // A dead process gives -ESRCH. Because the result is not 0, update does not store the
        // settled record.
        if (settle(stored)) return fail_code(ESRCH);
        switch (stored.state) {
            case kServiceStartPending:
                return fail_code(EAGAIN);
            case kServiceRunning:
            case kServicePausePending:
            case kServicePaused:
                break;
            default:
                return fail_code(EBUSY);
        }
        if (stored.pid <= 0) return fail_code(EAGAIN);
        // When SIGTERM is sent, the stored state becomes Stop pending below. When kill fails, the
        // error is returned.
        if (::kill(stored.pid, SIGTERM) != 0) {
            int err = errno;
            if (err == ESRCH) {
                stored.state = kServiceStopped;
                stored.pid = 0;
                // This writes the record itself, because update stores only when the change
                // returns 0.
                store(service_dir(), stored);
            }
            return fail_code(err);
        }
        stored.state = kServiceStopPending;
        return 0;
    });
}

std::string current_service_name() {
    const char* env = std::getenv("QEV_SERVICE_NAME");
    if (!env || !*env) return {};
    ServiceRecord record;
    if (load(service_dir(), env, record) != 0) return {};
    // The record belongs to this process when it holds its pid, or when it is Start pending with
    // no pid yet. The no-pid case covers a child that asks before service_start has recorded its
    // pid.
    bool ours = record.pid == ::getpid() || (record.pid == 0 && record.state == kServiceStartPending);
    return ours ? record.name : std::string();
}

int report_service_state(int state) {
    std::string name = current_service_name();
    if (name.empty()) return fail_code(EPERM);
    return update(name, [&](ServiceRecord& stored) {
        stored.state = state;
        // `state` is stored without a range check. Any state other than Stopped records this
        // process's pid.
        stored.pid = state == kServiceStopped ? 0 : ::getpid();
        return 0;
    });
}

int run_service_dispatcher(const ServiceMain& main, const ServiceControlHandler& handler) {
    std::string name = current_service_name();
    if (name.empty()) return fail_code(EPERM);
    sigset_t controls;
    sigemptyset(&controls);
    sigaddset(&controls, SIGTERM);
    sigaddset(&controls, SIGUSR1);
    sigset_t previous;
    // The controls are blocked before the thread is created, and a new thread inherits the
    // creating thread's mask. The signals therefore stay pending for sigtimedwait in this thread.
    pthread_sigmask(SIG_BLOCK, &controls, &previous);
    std::atomic<bool> ended{false};
    // The main thread inherits the blocked controls, so they arrive here.
    std::thread service_main([&] {
        // The stored name is the only element of the argument vector.
        if (main) main({name});
        ended = true;
    });
    // The wait is limited to 100 ms, so `ended` is looked at again at least that often after main
    // returns.
    const struct timespec tick = {0, 100 * 1000 * 1000};
    while (!ended) {
        // sigtimedwait returns -1 on time-out or interruption. That matches neither signal, and
        // the loop goes on.
        int sig = ::sigtimedwait(&controls, nullptr, &tick);
        if (sig == SIGTERM && handler) handler(kServiceControlStop);
        if (sig == SIGUSR1 && handler) handler(kServiceControlInterrogate);
    }
    service_main.join();
    // The caller's signal mask is restored only after the service thread has been joined.
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return 0;
}

}  // namespace platform
