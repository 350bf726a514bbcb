/*
 * Registers the objects of a process as register records of the shared MIB and keeps them, keyed
 * by the text handed back to the caller, in a per-process list. The first yotRegister call
 * attaches the process to the MIB, creates the named list lock, reads the settings and starts the
 * clean-up timer. Each registration finds or defines a class record, claims a free register record
 * and writes "parent|key" into it. Every later entry point finds the object by key, checks under
 * the MIB lock that the record still carries that key, and drops the list entry when it no longer
 * does. No path takes the list lock while it holds the MIB lock.
 */
#include "objects/yot_objects.h"


#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <algorithm>
#include <string>

#include "base/process_identity.h"
#include "base/status.h"
#include "settings/config_lookup.h"
#include "drumvelle_common/thread_lock.h"
#include "events/event_send.h"
#include "drumvelle_common/message_types.h"
#include "logging/log_writer.h"
#include "log/memlog_area.h"
#include "log/qev_logfile_backend_handle.h"
#include "mib/mib_message_table.h"
#include "mib/mib_manager.h"
#include "mib/mib_records.h"
#include "mib/mib_view.h"
#include "oal/oal.h"
#include "params/param_api.h"
#include "platform/system_info.h"
#include "process/process_facility.h"
#include "process/process_slots.h"
#include "qe_api.h"
#include "platform/never_destroyed.h"

namespace {

// The caller's key buffer must hold at least this many bytes; the key text is cut to 48 characters
// plus its terminator.
constexpr int32_t kMinKeySize = 49;

// One registered object: the key returned to the caller, its class slot and the object itself,
// which is destroyed when the entry is erased.
struct Entry {
    std::string key;
    int32_t class_slot = 0;
    std::unique_ptr<YotObject> object;
};

// Process-wide state shared by every entry point; the list and globals are guarded by lock, which
// stays null until the first yotRegister call, and the other entry points return early while it is
// null. The hint is the register slot where the next search for a free record starts.
struct YotState {
    oal_lock_t lock = nullptr;
    std::string service;
    int32_t hint = 1;
    std::vector<Entry> list;  // newest last
    bool log_reg_key = false, log_context = false, log_history = false, log_timing = false;
    int32_t default_timeout = 0;
    oal_timer_t* gc_timer = nullptr;
    std::unique_ptr<YotObject> globals;  // the object of the class YOT_GLOBALS
};

// Built on first use as a function-local static.
YotState& state() {
    static platform::NeverDestroyed<YotState> s;
    return *s;
}

// Casting to unsigned char keeps toupper defined for characters with the high bit set.
std::string upper(std::string text) {
    for (char& c : text) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    return text;
}

// Only trailing spaces are removed; leading ones are kept.
std::string trim(std::string text) {
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

// Compares at most 64 characters and returns the first match in list order, which is the oldest;
// null for a null key.
Entry* find(const char* key) {
    if (key == nullptr) return nullptr;
    for (Entry& e : state().list)
        if (strncmp(e.key.c_str(), key, 64) == 0) return &e;
    return nullptr;
}

// Erases at most one entry, the first whose key matches and, when same is given, which still holds
// that object, so a newer registration under the same key is left alone.
void remove(const char* key, const YotObject* same) {
    auto& list = state().list;
    for (auto it = list.begin(); it != list.end(); ++it)
        if (strncmp(it->key.c_str(), key, 64) == 0 && (same == nullptr || it->object.get() == same)) {
            list.erase(it);
            return;
        }
}

// Register slots are 1-based; null when the view is invalid or the slot is outside 1 to the
// register count.
CMibRegisterEntry* register_entry(int32_t slot) {
    const mib::MibView& view = mib::current_view();
    if (!view.valid() || slot < 1 || slot > view.counts().registers) return nullptr;
    return view.register_entry(slot);
}

void yot_class_log(int32_t class_slot, int severity, int32_t status, const char* extra, const char* format, ...) {
    va_list args;
    va_start(args, format);
    qe::log_core(kCurrentMibIndex, class_slot, severity, status, extra, format, args);
    va_end(args);
}

char config_severity(const std::string& class_name, const char* variable, const char* fallback) {
    char buffer[64] = "";
    if (op_get_qualified_config(class_name.c_str(), variable, fallback, buffer, sizeof buffer) != 0)
        snprintf(buffer, sizeof buffer, "%s", fallback);
    const char c = static_cast<char>(toupper(static_cast<unsigned char>(buffer[0])));
    if (c != 0 && strchr("FEWSID", c) != nullptr) return c;
    qe_log('L', 0, "Bad value specified for %s: %s (use F,E,W,S,I or D)", variable, buffer);
    return fallback[0];
}

// Sets the flag only when the lookup succeeds; true only when the value starts with T or t, so
// "yes" gives false. A failed lookup leaves the flag unchanged and returns false.
bool config_flag(const char* name, bool* out) {
    char buffer[32] = "";
    if (qe_getconfig(name, "FALSE", buffer, sizeof buffer) != 0) return false;
    *out = toupper(static_cast<unsigned char>(buffer[0])) == 'T';
    return true;
}

void read_settings() {
    YotState& s = state();
    char buffer[32] = "";
    // Set first so that a failed lookup keeps 600.
    s.default_timeout = 600;
    if (qe_getconfig("/QEV_YOT_DEFAULT_TIMEOUT", "0", buffer, sizeof buffer) == 0) {
        const int32_t v = static_cast<int32_t>(strtol(buffer, nullptr, 10));
        // Zero or unparsable text gives 600 and any negative value gives -1: "abc" gives 600, "-5"
        // gives -1, "30" gives 30.
        s.default_timeout = v == 0 ? 600 : v < 0 ? -1 : v;
    }
    config_flag("/QEV_LOG_YOT_TIMING", &s.log_timing);
    config_flag("/QEV_LOG_REG_KEY", &s.log_reg_key);
    config_flag("/QEV_LOG_CONTEXT", &s.log_context);
    config_flag("/QEV_LOG_CONTEXT_HISTORY", &s.log_history);
}

// The class's three parameters by index 0, 1, 2; the same order is used for the timer, events and
// objects index arrays in the functions below.
qe_prmdef_t class_parameter(int which) {
    switch (which) {
        case 0:
            return {"YOT_TIMER", 3, QE_STAT_MAX | QE_STAT_AVE, -1};
        case 1:
            return {"YOT_EVENTS", 2, QE_STAT_INT, -1};
        default:
            return {"YOT_OBJECTS", 2, QE_STAT_INT, -1};
    }
}

void update_parameter(int32_t index, int32_t amount) {
    // Indexes are clamped to 0 when a parameter could not be found or defined, so 0 means no
    // parameter.
    if (index <= 0) return;
    if (CMibParameter* p = mib_parameter(0, index)) p->Update(amount);
}

// Writes the first 32 characters of the text into the object's record.
void set_register_text(const YotObject& object, const char* key, const char* text) {
    CQEVMIBLock lock(kCurrentMibIndex, __FILE__, __LINE__);
    // Nothing is written when the record no longer carries the key.
    if (!registerSlotOwned(object.register_slot, key)) return;
    if (CMibRegisterEntry* r = register_entry(object.register_slot)) r->SetText(text != nullptr ? text : "");
}

// Owner slot 0 marks the record free for the search in yotRegister; key, text and timeout are
// cleared as well.
void give_back(int32_t slot) {
    CQEVMIBLock lock(kCurrentMibIndex, __FILE__, __LINE__);
    if (CMibRegisterEntry* r = register_entry(slot)) {
        r->SetOwnerSlot(0);
        r->ClearTimeout();
        r->SetKey("");
        r->SetText("");
    }
}

void now(int32_t* seconds, int32_t* ms) {
    const platform::WallTime now = platform::wall_time();
    *seconds = static_cast<int32_t>(now.seconds);
    *ms = now.microseconds / 1000;
}

// One clean-up pass: drops every object whose record was taken from it
// (the monitor timed it out, or the record was reused).
int32_t gc_pass(void*, uint32_t* next_interval) {
    YotState& s = state();
    *next_interval = 0;
    // Does nothing until the process is attached to a MIB.
    if (!mib::current_view().valid()) return 0;
    CQEVThreadLock guard(s.lock, __FILE__, __LINE__);
    // The index advances only when the entry is kept, because erase shifts the later entries down.
    for (size_t i = 0; i < s.list.size();) {
        const Entry& e = s.list[i];
        bool owned = false;
        {
            // The MIB lock is held per entry, only for the ownership check.
            CQEVMIBLock lock(kCurrentMibIndex, __FILE__, __LINE__);
            owned = registerSlotOwned(e.object->register_slot, e.key.c_str());
        }
        if (owned) {
            ++i;
            continue;
        }
        // Logged before the erase, which destroys the entry and its object.
        yot_class_log(e.class_slot, 'D', 0, nullptr, "gc: cleaned object: key: %s, RegSlot: %d, ClassSlot: %d",
                      e.key.c_str(), e.object->register_slot, e.class_slot);
        s.list.erase(s.list.begin() + static_cast<std::ptrdiff_t>(i));
    }
    return 0;
}

// Defines the first free record of the process group as the class record;
// the slot, or 0 when every record is taken. Called under the MIB mutex.
int32_t define_class(const std::string& name) {
    const mib::MibView& view = mib::current_view();
    if (!view.valid()) return 0;
    // Takes the first free application slot in slot order.
    for (int32_t s = 1; s <= mib::application_slots(view.counts()); ++s) {
        CMibProcess* p = view.process(s);
        if (p == nullptr || !p->IsFree()) continue;
        p->Define(name.c_str(), 0, nullptr, nullptr, true, true);
        p->SetMode(kModeRegistered);
        // The class bit marks the record as a class rather than a process.
        p->SetFlags(p->GetFlags() | CMibProcess::kClassBit);
        p->SetLogSeverity(config_severity(name, "/QEV_PROC_LOG_SEV", "I"));
        p->SetEventSeverity(config_severity(name, "/QEV_PROC_EVT_SEV", "E"));
        return s;
    }
    return 0;
}

// The class's log file: the usual naming rule with subsystem YOT and, in
// place of the process name, the identifier of the memory-log area whose
// item lists the class (empty when none). Kept as the slot's log-name
// message. Called under the MIB mutex.
void store_class_log_name(const std::string& name, int32_t slot) {
    char area[64] = "";
    // No area found leaves the identifier empty.
    if (ScanAreaConfiguration(name.c_str(), area, sizeof area) <= 0) area[0] = '\0';
    const qe::NodeRecord& node = qe::node_record();
    std::string path;
    // On failure nothing is stored and any earlier log-name message stays.
    if (op_make_logfile_name(node.application.c_str(), node.appl_instance.c_str(), "YOT", area, 0,
                             node.node_name.c_str(), &path) != 0)
        return;
    // Earlier log-name messages of the slot are deleted first so that one remains.
    mib_access_delete_messages(kCurrentMibIndex, slot, op_lognamemsg);
    store_msg_in_mib(kCurrentMibIndex, path.c_str(), op_lognamemsg, slot);
}

// Does nothing when no lock was taken; a failed release is logged with text as its format, which
// takes the status. The optional is emptied either way.
void release_class_lock(std::optional<CQEVMIBLock>* lock, const char* text) {
    if (!*lock) return;
    const bool held = (*lock)->IsLocked();
    if (held && !(*lock)->Release()) qe_log('L', kStatusMutexNotReleased, text, (*lock)->LastStatus());
    lock->reset();
}

// Parameter indexes of an existing class: from another object of the class,
// else looked up by name.
void copy_class_parameters(int32_t slot, YotObject* object) {
    // The first object of the same class in the list.
    for (const Entry& e : state().list)
        if (e.class_slot == slot) {
            object->timer_index = e.object->timer_index;
            object->events_index = e.object->events_index;
            object->objects_index = e.object->objects_index;
            return;
        }
    static const char* const kWhat[3] = {"Timer", "Events", "Objects"};
    int32_t* indexes[3] = {&object->timer_index, &object->events_index, &object->objects_index};
    for (int i = 0; i < 3; ++i) {
        *indexes[i] = std::max(find_parameter(0, slot, class_parameter(i).name), 0);
        if (*indexes[i] == 0)
            qe_log('E', 0, "Failed to find YOT %s parameter in MIB for Class with index %d", kWhat[i], slot);
    }
}

void stop_gc_timer() {
    YotState& s = state();
    // The handle is cleared even when no timer was set.
    if (s.gc_timer != nullptr) oal_stop_timer(&s.gc_timer, 1);
    s.gc_timer = nullptr;
}

void start_gc_timer() {
    YotState& s = state();
    char buffer[32] = "";
    int32_t seconds = 10;
    // The interval in seconds from settings; zero, negative or non-numeric text (atoi gives 0)
    // falls back to 10, so "30" gives 30000 ms.
    if (qe_getconfig("/QEV_YOT_GC_INT", "10", buffer, sizeof buffer) == 0) seconds = atoi(buffer);
    if (seconds <= 0) seconds = 10;
    // Any running timer is stopped first, so only one runs.
    stop_gc_timer();
    // A failed start leaves no timer, and objects are then dropped only by the other entry points.
    if (oal_set_timer(static_cast<uint32_t>(seconds) * 1000u, gc_pass, nullptr, &s.gc_timer) != 0) s.gc_timer = nullptr;
}

}  // namespace

void yot_stop_clean_up_timer() { stop_gc_timer(); }

int32_t qe_class_init(const char* class_name, YotObject* object) {
    // Upper case, cut to 15 characters; null gives "VOID". "net_queue_manager" becomes
    // "NET_QUEUE_MANAG".
    const std::string name = upper(class_name != nullptr ? class_name : "VOID").substr(0, 15);
    // The first lookup is made without the MIB lock; the lock is taken only when the class is not
    // yet there.
    int32_t slot = qe::op_find_process(kCurrentMibIndex, name, 0);
    bool defined = false;
    std::optional<CQEVMIBLock> lock;
    if (slot == 0) {
        lock.emplace(kCurrentMibIndex, __FILE__, __LINE__, CQEVMIBLock::kCallerReports);
        // When the lock is not taken, the status is logged and the definition goes ahead.
        if (!lock->IsLocked())
            qe_log('L', kStatusMutexNotTaken, " after it was created, status=%i", lock->LastStatus());
        // Another process may have defined the class since the first look.
        slot = qe::op_find_process(kCurrentMibIndex, name, 0);
        if (slot == 0) {
            slot = define_class(name);
            defined = slot != 0;
        }
    }
    object->class_slot = slot;
    // Only a class defined by this call gets its log name and parameters; the lock is released
    // before the parameters are defined.
    if (defined) {
        store_class_log_name(name, slot);
        release_class_lock(&lock, " during bInitParameters, status=%i");
        // The globals class is also marked as a facility.
        if (name == "YOT_GLOBALS") {
            const int32_t status = qe::op_set_facility(slot, "TRUE");
            if (status != 0) qe_loge('W', 0, __FILE__, "Error when setting facility flag: %d", status);
            // The facility word keeps the class bit.
            if (CMibProcess* p = qe::process_record(kCurrentMibIndex, slot))
                p->SetFlags(p->GetFlags() | CMibProcess::kClassBit);
        }
        int32_t* indexes[3] = {&object->timer_index, &object->events_index, &object->objects_index};
        for (int i = 0; i < 3; ++i) {
            qe_prmdef_t def = class_parameter(i);
            *indexes[i] = std::max(define_parameter_in_slot(0, slot, &def), 0);
        }
        return slot;
    }
    // An existing class reuses its parameter indexes; slot 0, when no free record was left, gets
    // none.
    if (slot != 0) copy_class_parameters(slot, object);
    if (lock) release_class_lock(&lock, "in qe_class_init(), status=%i");
    return slot;
}

// Owned when the record has an owner slot and the text after the first '|' of its trimmed key
// field matches the key over the shorter of their lengths. Field "[*root*]|A:N:1" and key "A:N:1"
// give true; a field without '|' gives false.
bool registerSlotOwned(int32_t register_slot, const char* key) {
    if (key == nullptr) return false;
    CMibRegisterEntry* r = register_entry(register_slot);
    if (r == nullptr) {
        qe_log('L', 0, "registerSlotOwned called with bad register slot: %d, key: %s", register_slot, key);
        return false;
    }
    if (r->GetOwnerSlot() == 0) return false;
    const std::string field = trim(r->GetKey());
    const size_t bar = field.find('|');
    if (bar == std::string::npos) return false;
    const std::string own = field.substr(bar + 1);
    const size_t n = std::min(own.size(), strlen(key));
    return own.compare(0, n, key, n) == 0;
}

// Each parameter is looked up by name in the class slot; one not found is logged as a warning and
// skipped.
void qe_class_reset_parameters(int32_t class_slot) {
    for (int i = 0; i < 3; ++i) {
        const qe_prmdef_t def = class_parameter(i);
        const int32_t index = find_parameter(0, class_slot, def.name);
        CMibParameter* p = index > 0 ? mib_parameter(0, index) : nullptr;
        if (p != nullptr)
            p->Reset();
        else
            qe_loge('W', 0, __FILE__, "Did not find param %s for class in slot %d", def.name, class_slot);
    }
}

// Returns 0 with the key written, or a status. On first use it attaches the process and sets up
// the globals; then it initialises the class, claims a free register record, builds the key, fills
// the record and adds the object to the list.
extern "C" int32_t yotRegister(const char* service, const char* module, const char* class_name, int32_t timer,
                               const char* parent, char* key, int32_t* size) {
    YotState& s = state();
    // "MODULE_CLASS" in upper case; qe_class_init cuts it to 15 characters.
    const std::string cls =
        upper(std::string(module != nullptr ? module : "VOID") + "_" + (class_name != nullptr ? class_name : "VOID"));
    int32_t seconds = 0, ms = 0;
    now(&seconds, &ms);
    // The named lock is created once per process.
    if (s.lock == nullptr && oal_create_named_lock("YOTLOCK", &s.lock) != 0)
        qe_log('L', 0, "Failed to create named thread lock, status = %d (named %s)", -1, "YOTLOCK");
    CQEVThreadLock guard(s.lock, __FILE__, __LINE__);
    // An invalid view means this is the process's first registration: the service name comes from
    // the argument or the QEV_APPL_NAME setting, cut to 7 characters.
    if (!mib::current_view().valid()) {
        s.globals.reset();
        std::string name = service != nullptr ? service : "";
        if (name.empty()) {
            char buffer[64] = "";
            if (qe_getconfig("QEV_APPL_NAME", "MYAPP", buffer, sizeof buffer) != 0) {
                qe_log('W', 0, "Failed to lookup the service name");
                return kStatusConfigNotFound;
            }
            name = buffer;
        }
        s.service = name.substr(0, 7);
        qe_setconfig("QEV_APPL_NAME", s.service.c_str());
        qe_setconfig("QEV_APPL_INSTANCE", "");
        qe::CProcessIdentity& id = qe::process_identity();
        id.registration_attach = true;
        const int32_t status = qe_init("YOT", "YOT_MANAGER", -1, nullptr);
        id.registration_attach = false;
        if (status != 0) {
            qe_log('L', status, "Error code returned from qe_init() in yotRegister");
            return status;
        }
        qe_setconfig("QEV_FACILITY_YOT_GLOBALS", "TRUE");
        s.globals = std::make_unique<YotObject>();
        qe_class_init("YOT_GLOBALS", s.globals.get());
        read_settings();
        start_gc_timer();
    } else if (service != nullptr && *service != '\0' && strcasecmp(service, s.service.c_str()) != 0 &&
               !s.service.empty()) {
        qe_log('L', 0, "The YOT service is already set to %s - cannot switch to %s. Using original service.",
               s.service.c_str(), service);
    }
    auto object = std::make_unique<YotObject>();
    qe_class_init(cls.c_str(), object.get());
    // The list lock is released during the MIB work and taken back only after the MIB lock is
    // gone.
    guard.Unlock();
    if (object->class_slot == 0) {
        qe_log('L', kStatusBadSlot, "yotRegister failed due to too many classes registered");
        return kStatusBadSlot;
    }
    int32_t slot = 0;
    {
        CQEVMIBLock lock(kCurrentMibIndex, __FILE__, __LINE__);
        const mib::MibView& view = mib::current_view();
        const int32_t count = view.valid() ? view.counts().registers : 0;
        // A hint outside 1 to the register count restarts the search at 1.
        if (s.hint < 1 || s.hint > count) s.hint = 1;
        // Round-robin search from the hint; r % count + 1 wraps count back to 1. With 5 records
        // and hint 4 the order is 4, 5, 1, 2, 3.
        for (int32_t n = 0, r = s.hint; n < count; ++n, r = r % count + 1) {
            CMibRegisterEntry* e = view.register_entry(r);
            if (e->GetOwnerSlot() != 0) continue;
            // Setting the owner slot claims the record for the class.
            e->SetOwnerSlot(object->class_slot);
            e->ClearTimeout();
            slot = r;
            s.hint = r;
            break;
        }
    }
    if (slot == 0) {
        qe_log('L', kStatusNoRoom,
               "Failed to register object for service %s, module %s class %s - out of register slots",
               s.service.c_str(), module != nullptr ? module : "VOID", class_name != nullptr ? class_name : "VOID");
        return kStatusNoRoom;
    }
    object->register_slot = slot;
    // The arguments are checked after the record is claimed, so each failure gives the record
    // back.
    if (key == nullptr || size == nullptr) {
        qe_log('L', kStatusInvalidArgument, "Regkey buffer pointer or lenght indicator is NULL");
        give_back(slot);
        return kStatusInvalidArgument;
    }
    if (*size < kMinKeySize) {
        qe_log('L', kStatusInvalidArgument, "Receiving buffer size for RegKey too small, required size min %d bytes",
               kMinKeySize);
        *size = kMinKeySize;
        give_back(slot);
        return kStatusInvalidArgument;
    }
    char text[128];
    // Service, node name, seconds in 8 hex digits, milliseconds in 3 and slot in 3: seconds
    // 0xABCD, 250 ms and slot 7 give "MYAPP:NODE1:0000ABCD0FA007".
    snprintf(text, sizeof text, "%s:%s:%08lX%03lX%03X", s.service.c_str(), mib::node_name().c_str(),
             static_cast<unsigned long>(static_cast<uint32_t>(seconds)), static_cast<unsigned long>(ms),
             static_cast<unsigned>(slot));
    const size_t key_length = strnlen(text, kMinKeySize - 1);
    memcpy(key, text, key_length);
    key[key_length] = '\0';
    update_parameter(object->objects_index, 1);
    // A null or empty parent is recorded as "[*root*]".
    const std::string parent_key = parent != nullptr && *parent != '\0' ? parent : "[*root*]";
    {
        CQEVMIBLock lock(kCurrentMibIndex, __FILE__, __LINE__);
        if (CMibRegisterEntry* e = register_entry(slot)) {
            // "parent|key" is kept when it is under 98 characters: a 60-character parent and
            // 30-character key give 91 and are kept; otherwise the parent is replaced by "<parent
            // truncated>".
            if (parent_key.size() + strlen(key) + 1 < 98)
                e->SetKey((parent_key + "|" + key).c_str());
            else
                e->SetKey((std::string("<parent truncated>|") + key).c_str());
            e->SetRegistrationTime(seconds, ms);
            e->SetText("");
            // A positive timer is used as given, 0 gives -1, and a negative one takes the
            // configured default.
            if (timer > 0)
                e->SetTimeout(timer);
            else if (timer == 0)
                e->SetTimeout(-1);
            else
                e->InitTimeout(s.default_timeout);
        }
    }
    yot_class_log(object->class_slot, 'D', 0, nullptr,
                  "Register object service %s, module %s, class %s\n object %i, key %s", s.service.c_str(),
                  module != nullptr ? module : "VOID", class_name != nullptr ? class_name : "VOID", slot, key);
    guard.Lock();
    const int32_t class_slot = object->class_slot;
    // The list lock is held again for the push.
    s.list.push_back(Entry{key, class_slot, std::move(object)});
    return 0;
}

// Removes the list entry first and keeps the object locally; when the record still carries the
// key, it clears the record and adds the object's lifetime in milliseconds to the class timer
// parameter.
extern "C" void yotDeregister(int32_t, const char* key) {
    YotState& s = state();
    if (key == nullptr || s.lock == nullptr) return;
    CQEVThreadLock guard(s.lock, __FILE__, __LINE__);
    Entry* e = find(key);
    if (e == nullptr) return;
    std::unique_ptr<YotObject> object = std::move(e->object);
    remove(key, nullptr);
    guard.Unlock();
    int32_t seconds = 0, ms = 0;
    now(&seconds, &ms);
    CQEVMIBLock lock(kCurrentMibIndex, __FILE__, __LINE__);
    // A record already taken from the object is left alone and no time is counted.
    if (!registerSlotOwned(object->register_slot, key)) return;
    CMibRegisterEntry* r = register_entry(object->register_slot);
    const int64_t lifetime = r->ElapsedMs(seconds, ms);
    const std::string field = trim(r->GetKey());
    r->SetKey("");
    r->SetText("");
    r->SetOwnerSlot(0);
    r->ClearTimeout();
    // Released before the parameter update and the timing log.
    lock.Release();
    update_parameter(object->timer_index, static_cast<int32_t>(lifetime));
    if (s.log_timing) {
        CMibProcess* p = qe::process_record(kCurrentMibIndex, object->class_slot);
        qe_log('I', 0, "Timer for object %s of class %s: %i milliseconds", field.c_str(),
               p != nullptr ? trim(p->GetName()).c_str() : "", static_cast<int>(lifetime));
    }
}

// Counts a poll on the record and, for a positive timer, sets a new timeout; an object whose
// record was taken is dropped from the list.
extern "C" void yotPoll(int32_t timer, const char* key) {
    YotState& s = state();
    if (key == nullptr || s.lock == nullptr) return;
    CQEVThreadLock guard(s.lock, __FILE__, __LINE__);
    Entry* e = find(key);
    if (e == nullptr) return;
    CQEVMIBLock lock(kCurrentMibIndex, __FILE__, __LINE__);
    if (registerSlotOwned(e->object->register_slot, key)) {
        CMibRegisterEntry* r = register_entry(e->object->register_slot);
        r->CountPoll();
        if (timer > 0) r->SetTimeout(timer);
        return;
    }
    lock.Release();
    remove(key, nullptr);
}

namespace {

// Shared by yotLog and yotEvent. The object's data are copied under the list lock and the record
// is read under the MIB lock, never both at once. Severity ' ' only checks ownership and returns.
void yot_log_core(const char* key, const char* sev, int32_t status, const char* format, bool log_flag, va_list args) {
    YotState& s = state();
    if (key == nullptr || s.lock == nullptr || format == nullptr) return;
    // First character of sev in upper case, or 0 when sev is null.
    char severity = sev != nullptr ? static_cast<char>(toupper(static_cast<unsigned char>(*sev))) : 0;
    CQEVThreadLock guard(s.lock, __FILE__, __LINE__);
    Entry* e = find(key);
    if (e == nullptr) return;
    const YotObject* object = e->object.get();
    const int32_t class_slot = object->class_slot, register_slot = object->register_slot;
    const int32_t events_index = object->events_index;
    // Copied while the list lock is held, before the object can be removed.
    const std::string history = s.log_history ? object->context.HistoryText() : std::string();
    guard.Unlock();
    std::string hierarchy, context;
    bool owned = false;
    {
        CQEVMIBLock lock(kCurrentMibIndex, __FILE__, __LINE__);
        owned = registerSlotOwned(register_slot, key);
        if (owned) {
            CMibRegisterEntry* r = register_entry(register_slot);
            if (s.log_reg_key) hierarchy = trim(r->GetKey());
            if (s.log_context) context = trim(r->GetText());
        }
    }
    if (!owned) {
        // Removed only when the entry under the key is still this object:
        // another thread may have dropped it, or registered anew, meanwhile.
        guard.Lock();
        remove(key, object);
        guard.Unlock();
    }
    if (severity == ' ') return;
    // An explicit severity ranks first, else the status's message severity; with neither the rank
    // is -1 and the events parameter is not counted.
    const int rank = severity != 0 ? severity_rank(severity)
                     : status != 0 ? severity_rank(static_cast<char>(qe_msgsev(status)))
                                   : -1;
    CMibProcess* p = qe::process_record(kCurrentMibIndex, class_slot);
    // The class events parameter counts messages ranked at or above the class's event severity.
    if (p != nullptr && rank >= 0 && rank >= severity_rank(p->event_severity_)) update_parameter(events_index, 1);
    // The added texts are part of a format string, so each '%' is doubled: "50%" becomes "50%%".
    auto doubled = [](const std::string& text) {
        std::string out;
        for (char c : text) {
            out += c;
            if (c == '%') out += '%';
        }
        return out;
    };
    // The format is cut to 2047 characters.
    std::string text(format, strnlen(format, 2047));
    const size_t bar = hierarchy.find('|');
    if (bar != std::string::npos) {
        // The hierarchy is added only when log_reg_key is set and the record is owned; each
        // addition is made whole only while the text stays under 2048 characters, or skipped.
        const std::string add = " <hierarchy parent=\"" + doubled(hierarchy.substr(0, bar)) + "\" current=\"" +
                                doubled(hierarchy.substr(bar + 1)) + "\"/>";
        if (text.size() + add.size() < 2048) text += add;
    }
    // History, when enabled and not empty, is used in place of the record's context text.
    if (s.log_history && !history.empty()) {
        if (text.size() + history.size() + 5 < 2048) text += " [" + doubled(history) + "] ";
    } else if (s.log_context && !context.empty()) {
        const std::string add = " [" + doubled(context) + "] ";
        if (text.size() + add.size() < 2048) text += add;
    }
    // The flag selects a log entry or an event for the class.
    if (log_flag)
        qe::log_core(kCurrentMibIndex, class_slot, severity, status, nullptr, text.c_str(), args);
    else
        op_send_event_for_slot(kCurrentMibIndex, class_slot, severity, status, text.c_str(), args);
}

}  // namespace

extern "C" void yotLog(const char* key, const char* sev, int32_t status, const char* format, ...) {
    va_list args;
    va_start(args, format);
    yot_log_core(key, sev, status, format, true, args);
    va_end(args);
}

extern "C" void yotEvent(const char* key, const char* sev, int32_t status, const char* format, ...) {
    va_list args;
    va_start(args, format);
    yot_log_core(key, sev, status, format, false, args);
    va_end(args);
}

extern "C" void yotContextPush(const char* text, const char* key) {
    YotState& s = state();
    if (key == nullptr || s.lock == nullptr || text == nullptr) return;
    CQEVThreadLock guard(s.lock, __FILE__, __LINE__);
    Entry* e = find(key);
    if (e == nullptr) return;
    // The record text follows the new top of the stack.
    e->object->context.Push(text);
    set_register_text(*e->object, key, e->object->context.Current());
}

extern "C" void yotContextPop(const char* key) {
    YotState& s = state();
    if (key == nullptr || s.lock == nullptr) return;
    CQEVThreadLock guard(s.lock, __FILE__, __LINE__);
    Entry* e = find(key);
    if (e == nullptr) return;
    // Popping an empty stack leaves a null top, which writes an empty record text.
    e->object->context.Pop();
    set_register_text(*e->object, key, e->object->context.Current());
}

// Null when the list lock was never created or the key is unknown.
extern "C" const char* yotContextPeek(const char* key) {
    YotState& s = state();
    if (key == nullptr || s.lock == nullptr) return nullptr;
    CQEVThreadLock guard(s.lock, __FILE__, __LINE__);
    Entry* e = find(key);
    return e == nullptr ? nullptr : e->object->context.Current();
}

extern "C" void yotContextExport(const char* key, char* buffer, int32_t* size) {
    YotState& s = state();
    // The buffer is emptied first, so an unknown key leaves an empty string with *size unchanged.
    if (buffer != nullptr && size != nullptr && *size > 0) buffer[0] = '\0';
    if (key == nullptr || s.lock == nullptr) return;
    CQEVThreadLock guard(s.lock, __FILE__, __LINE__);
    Entry* e = find(key);
    if (e != nullptr) e->object->context.Export(buffer, size);
}

extern "C" void yotContextImport(const char* xml, const char* key) {
    YotState& s = state();
    if (xml == nullptr || key == nullptr || s.lock == nullptr) return;
    CQEVThreadLock guard(s.lock, __FILE__, __LINE__);
    Entry* e = find(key);
    if (e == nullptr) return;
    // The record text is set to the top of the imported stack.
    e->object->context.Import(xml);
    set_register_text(*e->object, key, e->object->context.Current());
}
