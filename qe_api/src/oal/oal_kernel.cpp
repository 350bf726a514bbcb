// Kernel objects, the callback thread, threads and small services of the
// OS layer.
#include "oal/oal.h"

#include "platform/environment.h"

#include "platform/event.h"
#include "platform/last_error.h"
#include "platform/named_mutex.h"
#include "platform/named_object.h"
#include "platform/shared_section.h"
#include "platform/system_info.h"
#include "platform/thread.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>
#include <unordered_map>

namespace {

// ---- Handles --------------------------------------------------------------

struct KernelObject {
    virtual ~KernelObject() = default;
    // Closes the hold on a named object and keeps what this process has
    // mapped of it; `in_use`: a call is using the object right now.
    virtual void release_hold(bool /*in_use*/) {}
};

struct MutexObject : KernelObject {
    platform::NamedMutex mutex;
    // Lock and unlock reach only the mapped mutex, never the hold.
    void release_hold(bool) override { mutex.release_hold(); }
};

struct SectionObject : KernelObject {
    platform::NamedObject object;
    // Views are mapped from the hold's descriptor: a call mapping one now
    // keeps it, and the hold goes when the process does.
    void release_hold(bool in_use) override {
        if (!in_use) object.close();
    }
};

// A thread runs detached; its handle only names it.
struct ThreadObject : KernelObject {};

// Handles of this process's kernel objects. An object stays alive while a
// call that looked it up still uses it, even when another thread closes
// its handle meanwhile.
class HandleTable {
  public:
    oal_handle_t add(std::shared_ptr<KernelObject> object) {
        std::lock_guard<std::mutex> guard(mutex_);
        next_ += 4;
        objects_[next_] = std::move(object);
        return next_;
    }
    template <typename T>
    std::shared_ptr<T> get(oal_handle_t handle) {
        std::lock_guard<std::mutex> guard(mutex_);
        auto it = objects_.find(handle);
        return it == objects_.end() ? nullptr : std::dynamic_pointer_cast<T>(it->second);
    }
    std::shared_ptr<KernelObject> take(oal_handle_t handle) {
        std::lock_guard<std::mutex> guard(mutex_);
        auto it = objects_.find(handle);
        if (it == objects_.end()) return nullptr;
        auto object = std::move(it->second);
        objects_.erase(it);
        return object;
    }
    // Every object's hold goes; handles and views stay. No call can look an
    // object up meanwhile, so one only the table refers to is in no use.
    void release_holds() {
        std::lock_guard<std::mutex> guard(mutex_);
        for (auto& entry : objects_) entry.second->release_hold(entry.second.use_count() > 1);
    }

  private:
    std::mutex mutex_;
    oal_handle_t next_ = 0x100;
    std::unordered_map<oal_handle_t, std::shared_ptr<KernelObject>> objects_;
};

HandleTable& handles() {
    // Never destroyed: detached threads may still close handles at exit.
    static HandleTable* table = new HandleTable;
    return *table;
}

// Registered while the library loads, so that it runs after the exit
// handlers registered later (the detach of the runtime among them) and
// after the static objects made later are gone.
[[maybe_unused]] const int g_release_at_exit = std::atexit(oal_release_object_holds);

int32_t bad_handle() {
    platform::set_last_error(EBADF);
    return -EBADF;
}

// Kernel-object names of the runtime may carry a Windows name-space prefix;
// there is one name space per node here.
std::string_view object_name(const char* name) {
    std::string_view text = name ? name : "";
    for (std::string_view prefix : {std::string_view("Global\\"), std::string_view("Local\\")}) {
        if (text.substr(0, prefix.size()) == prefix) text.remove_prefix(prefix.size());
    }
    return text;
}

// ---- The callback thread --------------------------------------------------

struct CallbackRecord {
    oal_callback_routine_t routine = nullptr;
    void* argument = nullptr;
    platform::NamedEvent command;
    platform::LocalEvent exit;
};

std::mutex g_callback_mutex;
CallbackRecord* g_current_callback = nullptr;  // owned by its thread
std::atomic<std::uint64_t> g_callback_thread{0};
std::atomic<bool> g_callback_thread_known{false};

void callback_thread_main(CallbackRecord* raw) {
    std::unique_ptr<CallbackRecord> record(raw);
    g_callback_thread = platform::current_thread_id();
    g_callback_thread_known = true;
    const int fds[2] = {record->exit.fd(), record->command.fd()};
    for (;;) {
        // The exit event is tested first.
        int ready = platform::wait_readable(fds, 2, -1);
        if (ready != 1) break;
        // Signals that came before this run are all answered by it.
        record->command.drain();
        if (record->routine(record->argument) == 0) break;
    }
    std::lock_guard<std::mutex> guard(g_callback_mutex);
    if (g_current_callback == record.get()) g_current_callback = nullptr;
}

// ---- Threads --------------------------------------------------------------

int32_t thread_error_code(int err) {
    switch (err) {
        case EAGAIN:
            return 2;
        case ENOMEM:
            return 4;
        case EINVAL:
            return 3;
        default:
            return 1;
    }
}

}  // namespace

// ---- Objects shared between processes ---------------------------------------

extern "C" int32_t oal_get_os_version(int32_t* major, int32_t* minor) {
    const std::string release = platform::kernel_release();
    int a = 0, b = 0;
    if (std::sscanf(release.c_str(), "%d.%d", &a, &b) != 2) return 0;
    if (major) *major = a;
    if (minor) *minor = b;
    return 1;
}

extern "C" int32_t oal_create_mutex(const char* name, oal_handle_t* handle) {
    if (!handle) return -EINVAL;
    *handle = 0;
    auto object = std::make_shared<MutexObject>();
    int rc = platform::NamedMutex::create(object_name(name), object->mutex);
    if (rc != 0) return rc;
    *handle = handles().add(std::move(object));
    return 0;
}

extern "C" int32_t oal_lock_mutex(oal_handle_t handle) {
    auto object = handles().get<MutexObject>(handle);
    return object ? object->mutex.lock() : bad_handle();
}

extern "C" int32_t oal_unlock_mutex(oal_handle_t handle) {
    auto object = handles().get<MutexObject>(handle);
    return object ? object->mutex.unlock() : bad_handle();
}

extern "C" int32_t oal_close_handle(oal_handle_t handle) {
    auto object = handles().take(handle);
    if (!object) return bad_handle();
    // Named objects log nothing on close; a failing close of the file is
    // not the caller's to handle.
    return 0;
}

extern "C" void oal_release_object_holds(void) { handles().release_holds(); }

extern "C" int32_t oal_shm_init(oal_shm_t* shm) {
    if (shm) *shm = oal_shm_t{0, nullptr, 0};
    return 0;
}

namespace {

// Maps `size` bytes of the section behind `handle` into the record.
int32_t map_into(oal_handle_t handle, uint32_t size, void** mem, oal_shm_t* shm) {
    auto object = handles().get<SectionObject>(handle);
    if (!object) return bad_handle();
    platform::Mapping view;
    int rc = platform::Mapping::map(object->object.fd(), size, view);
    if (rc != 0) return rc;
    shm->size = size;
    shm->mem = view.release();  // the record owns the view from here on
    if (mem) *mem = shm->mem;
    return 0;
}

}  // namespace

extern "C" int32_t oal_create_shared_memory(const char* name, uint32_t size, void** mem, int32_t* created,
                                            oal_shm_t* shm) {
    if (mem) *mem = nullptr;
    if (created) *created = 0;
    if (!shm) return -EINVAL;
    oal_shm_init(shm);
    auto object = std::make_shared<SectionObject>();
    bool fresh = false;
    int rc = platform::NamedObject::create(
        platform::ObjectKind::kSection, object_name(name), object->object, &fresh,
        [size](int fd, bool is_new) { return platform::size_section_file(fd, size, is_new); });
    if (rc != 0) return rc;
    shm->handle = handles().add(std::move(object));
    if (created) *created = fresh ? 1 : 0;
    return map_into(shm->handle, size, mem, shm);
}

extern "C" int32_t oal_open_shared_memory(const char* name, uint32_t size, void** mem, oal_shm_t* shm) {
    if (mem) *mem = nullptr;
    if (!shm) return -EINVAL;
    oal_shm_init(shm);
    auto object = std::make_shared<SectionObject>();
    int rc = platform::NamedObject::open(platform::ObjectKind::kSection, object_name(name), object->object);
    if (rc != 0) return rc;
    shm->handle = handles().add(std::move(object));
    return map_into(shm->handle, size, mem, shm);
}

extern "C" int32_t oal_close_shared_memory(oal_shm_t* shm) {
    if (!shm) return EINVAL;
    int32_t result = 1;
    int rc = shm->mem ? platform::unmap_view(shm->mem, shm->size) : -EINVAL;
    if (rc != 0) {
        oal_log('D', "UnmapViewOfFile returned %d", -rc);
        result = -rc;
    }
    if (shm->handle != 0) {
        rc = oal_close_handle(shm->handle);
        if (rc != 0) oal_log('D', "CloseHandle returned %d", -rc);
    }
    oal_shm_init(shm);
    return result;
}

extern "C" int32_t oal_duplicate_shared_memory(const oal_shm_t* shm, oal_shm_t* out) {
    if (!out) return -1;
    oal_shm_init(out);
    if (!shm) return -1;
    auto source = handles().get<SectionObject>(shm->handle);
    if (!source) return -1;
    auto copy = std::make_shared<SectionObject>();
    if (source->object.duplicate(copy->object) != 0) return -1;
    oal_handle_t handle = handles().add(std::move(copy));
    if (map_into(handle, shm->size, nullptr, out) != 0) {
        oal_close_handle(handle);
        oal_shm_init(out);
        return -1;
    }
    out->handle = handle;
    return 0;
}

extern "C" void oal_shm_text(const oal_shm_t* shm, char* buffer) {
    if (!buffer) return;
    if (!shm) {
        buffer[0] = '\0';
        return;
    }
    std::snprintf(buffer, 80, "Handle  0x%lX, pMem 0x%lX, size %d", static_cast<unsigned long>(shm->handle),
                  static_cast<unsigned long>(reinterpret_cast<uintptr_t>(shm->mem)), static_cast<int>(shm->size));
}

// ---- The callback thread ------------------------------------------------------

extern "C" int32_t oal_create_callback(const char* name, oal_callback_routine_t routine, void* argument) {
    std::unique_ptr<CallbackRecord> record(new (std::nothrow) CallbackRecord);
    if (!record) {
        oal_log('L', "oal_create_callback, failed to allocate memory\n");
        return 0;
    }
    if (!name) oal_log('L', "oal_create_callback, name == NULL\n");
    if (!routine) oal_log('L', "oal_create_callback, callback == NULL\n");
    if (!name || !routine) return 0;
    std::string event_name(object_name(name));
    record->routine = routine;
    record->argument = argument;
    if (platform::NamedEvent::create(event_name, record->command) != 0) {
        oal_log('L', "oal_create_callback, failed to create event: %s\n", event_name.c_str());
        return 0;
    }
    if (platform::LocalEvent::create(record->exit) != 0) {
        oal_log('L', "oal_create_callback, failed to create event: %s_exitEvent\n", event_name.c_str());
        return 0;
    }
    std::lock_guard<std::mutex> guard(g_callback_mutex);
    CallbackRecord* raw = record.get();
    if (platform::start_detached_thread([raw] { callback_thread_main(raw); }) != 0) {
        oal_log('L', "oal_create_callback, failed to create thread\n");
        return 0;  // the record and its events go with `record`
    }
    record.release();  // the thread owns it now
    g_current_callback = raw;
    return 1;
}

extern "C" void oal_trigger_callback(const char* name) {
    if (!name) {
        oal_log('L', "oal_trigger_callback: Parameter name is NULL\n");
        return;
    }
    std::string event_name(object_name(name));
    if (platform::signal_event(event_name) != 0) {
        oal_log('L', "oal_trigger_callback: Failed to open event %s\n", event_name.c_str());
    }
}

extern "C" int32_t oal_close_callback(void* /*record*/) {
    std::lock_guard<std::mutex> guard(g_callback_mutex);
    if (g_current_callback) {
        // The event's name goes now: the process may end before the thread
        // (or from inside it) and would leave its file behind.
        g_current_callback->command.remove_name();
        g_current_callback->exit.signal();
        g_current_callback = nullptr;
    }
    return 1;
}

extern "C" int32_t oal_is_callback_thread(void) {
    return g_callback_thread_known && g_callback_thread.load() == platform::current_thread_id() ? 1 : 0;
}

// ---- Threads ------------------------------------------------------------------

extern "C" int32_t oal_create_thread(oal_thread_routine_t routine, void* argument, oal_handle_t* handle) {
    if (handle) *handle = 0;
    if (!routine) return 3;
    auto object = std::make_shared<ThreadObject>();
    const int rc = platform::start_detached_thread([routine, argument] { routine(argument); });
    if (rc != 0) return thread_error_code(-rc);
    if (handle) {
        *handle = handles().add(std::move(object));
    }
    return 0;
}

extern "C" int32_t oal_close_thread(oal_handle_t* handle) {
    if (!handle) return 256;
    if (!handles().take(*handle)) return 256;
    *handle = 0;
    return 0;
}

extern "C" int32_t oal_sleep(uint32_t milliseconds) {
    if (milliseconds == 0) {
        for (;;) ::pause();
    }
    struct timespec left = {static_cast<time_t>(milliseconds / 1000),
                            static_cast<long>(milliseconds % 1000) * 1000000L};
    while (::nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
    return 0;
}

// ---- Small services -------------------------------------------------------------

extern "C" int32_t oal_get_node_name(char* buffer, int32_t size, int32_t kind) {
    if (kind != 1 || !buffer || size < 1) return -1;
    char host[256];
    if (::gethostname(host, sizeof host) != 0) return -1;
    host[sizeof host - 1] = '\0';
    if (char* dot = std::strchr(host, '.')) *dot = '\0';
    size_t length = std::strlen(host);
    if (length >= static_cast<size_t>(size)) return -1;
    std::memcpy(buffer, host, length + 1);
    return 0;
}

extern "C" int32_t oal_get_pid(int32_t* pid) {
    int32_t own = static_cast<int32_t>(::getpid());
    if (pid) *pid = own;
    return own;
}

extern "C" int32_t oal_putenv(const char* name, const char* value) {
    const char* text_value = value ? value : "";
    std::string text = std::string(name ? name : "") + "=" + text_value;
    int32_t result = 0;
    if (!name || name[0] == '\0' || std::strchr(name, '=') || text.size() > 259) {
        result = -1;
    } else {
        result = platform::env_set(name, text_value);
    }
    if (result != 0) std::fprintf(stderr, "Failed to set configuration %s, error %i", text.c_str(), result);
    return result;
}

extern "C" int32_t oal_stdout_is_file(void) {
    struct stat st;
    return ::fstat(STDOUT_FILENO, &st) == 0 && S_ISREG(st.st_mode) ? 1 : 0;
}

extern "C" int32_t oal_localtime(struct tm* out, const time_t* when) {
    if (!out) return -EINVAL;
    time_t now = when ? *when : ::time(nullptr);
    ::localtime_r(&now, out);
    return 0;
}

extern "C" char* oal_get_time_text(char* buffer, int32_t with_date) {
    if (!buffer) return buffer;
    struct timespec now;
    ::clock_gettime(CLOCK_REALTIME, &now);
    struct tm local;
    ::localtime_r(&now.tv_sec, &local);
    int ms = static_cast<int>(now.tv_nsec / 1000000);
    char text[96];
    if (with_date) {
        std::snprintf(text, sizeof text, "%02d-%02d-%02d %02d:%02d:%02d.%03d", local.tm_year + 1900, local.tm_mon + 1,
                      local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, ms);
    } else {
        std::snprintf(text, sizeof text, "%02d:%02d:%02d.%03d", local.tm_hour, local.tm_min, local.tm_sec, ms);
    }
    std::strncpy(buffer, text, 40);
    buffer[40] = '\0';
    return buffer;
}

extern "C" int32_t oal_get_milliseconds(void) {
    struct timespec now;
    ::clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<int32_t>(now.tv_nsec / 1000000);
}
