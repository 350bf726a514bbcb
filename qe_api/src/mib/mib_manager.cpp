// MIB manager: descriptor table, create, connect, size and select (see
// mib_manager.h).
#include "mib/mib_manager.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include "base/status.h"
#include "settings/config_cache.h"
#include "settings/config_hooks.h"
#include "settings/config_lookup.h"
#include "log/memlog_area.h"
#include "mib/mib_log.h"
#include "drumvelle_common/str_util.h"
#include "oal/oal.h"
#include "base/process_identity.h"
#include "mib/mib_status.h"
#include "platform/last_error.h"
#include "platform/named_object.h"
#include "platform/wake_word.h"
#include "platform/never_destroyed.h"

namespace {

// Application and instance texts are cut to 11 characters, the section name to 31.
constexpr size_t kNameLimit = 11;     // application and instance texts
constexpr size_t kSectionLimit = 31;  // section name
// The 256 bytes before the first record area, the most ConnectMib maps before it has read the
// header's sizes.
constexpr size_t kHeaderSpan = kMibGroupTableSize + kMibHeaderSize;

void default_response(const char* text) { mib::log_line('I', 0, "%s", text); }
mib::ResponseSink g_response = default_response;

// Counts every change of what a descriptor maps or which MIB is current.
std::atomic<uint64_t> g_mib_generation{1};

// The count only grows; mib_generation reads it.
void bump_generation() { g_mib_generation.fetch_add(1, std::memory_order_acq_rel); }

// Closes a descriptor's mutex and mapping and clears its fields.
void clear_descriptor(CMibDescriptor* d) {
    bump_generation();
    d->mutex_.close();
    d->section_.close();
    d->view_ = mib::MibView();
    // A state_ of 0 with an empty application_ is what AllocateMibDescriptor takes as a free
    // descriptor.
    d->state_ = 0;
    d->application_.clear();
    d->instance_.clear();
    d->total_size_ = 0;
    d->subsystems_read_ = 0;
    d->subsystems_allocated_ = 0;
    d->counts_ = MibCounts{};
    d->section_name_.clear();
    d->collect_events_ = false;
    d->mm_suffix_.clear();
    d->domain_prefix_.clear();
}

// The process's MIB descriptors. Never destroyed: threads still read the
// MIBs while the process ends (see release_holds_at_exit).
struct DescriptorTable {
    // Each descriptor keeps its own place, so a pointer into the table gives its index back.
    DescriptorTable() {
        for (int32_t i = 0; i < kMibDescriptorCount; ++i) descriptors[i].index_ = i;
    }
    CMibDescriptor descriptors[kMibDescriptorCount];
    // Descriptor 0 is current until SelectMib picks another.
    int32_t current_index = 0;
    mib::MibView current_view;
    // Definitions read by LoadMessageDefinitions, until a MIB takes them.
    mib::LoadedDefinitions loaded;
};

DescriptorTable& table() {
    // Built on first use; its destructor never runs, so the mappings stay while the process ends.
    static platform::NeverDestroyed<DescriptorTable> t;
    return *t;
}

// At exit every MIB's section and mutex are let go, the last holder removing
// their files, while the mappings stay: threads of the process may still
// read a MIB or take its mutex until the process is gone.
void release_holds_at_exit() {
    // Every descriptor is visited, mapped or not; the mappings themselves are kept.
    for (CMibDescriptor& d : table().descriptors) {
        d.mutex_.release_hold();
        d.section_.release_hold();
    }
}

// Registered while the library loads, so that it runs after the exit
// handler that attaching registers (the process's detach).
[[maybe_unused]] const int g_release_at_exit = std::atexit(release_holds_at_exit);

// A null text becomes empty; example: cut("ABCDEFGHIJKLMN", 11) gives "ABCDEFGHIJK".
std::string cut(const char* text, size_t limit) {
    std::string s = text ? text : "";
    if (s.size() > limit) s.resize(limit);
    return s;
}

// An E line for a MIB's section or mutex that the system refused, naming
// the IPC directory and the system's error (`error` is -errno).
void log_system_error(const char* format, const std::string& section, int error) {
    const std::string dir = platform::ipc_dir();
    // `error` is negated back to an errno value for the system's text.
    mib::log_line('E', kStatusMibNotOpened, format, section.c_str(), dir.c_str(), platform::error_text(-error).c_str());
}

// kCurrentMibIndex is accepted here and resolved to the current descriptor by mib_get_descriptor.
bool valid_index(int32_t index) { return (index >= 0 && index < kMibDescriptorCount) || index == kCurrentMibIndex; }

// A sizing value read like atoi. A value too long to read whole or beyond
// 32 bits is refused (-1) with a line naming the setting, rather than read
// cut or clamped into a size that fails later without a word about it.
int32_t config_number(const char* name, const char* default_value, bool* failed) {
    char buffer[512];
    const int32_t status = qe_getconfig(name, nullptr, buffer, sizeof(buffer));
    std::string text;
    // A cut value is refused before any digit of it is read.
    if (status == kStatusValueCut) {
        mib::log_line('L', status, "%s has a value longer than %zu characters, refused", name, sizeof(buffer) - 1);
        return -1;
    }
    if (status == 0) {
        text = buffer;
    } else {
        // A setting not found takes the default silently; any other lookup failure marks *failed
        // and also takes the default.
        if (status != kStatusConfigNotFound && failed) *failed = true;
        text = default_value ? default_value : "";
    }
    // strtoll sets errno only on overflow, so it is cleared first. Example: "3000000000" exceeds
    // INT32_MAX and gives -1, which the sizing then refuses as not positive; text without digits
    // reads as 0.
    errno = 0;
    const long long value = std::strtoll(text.c_str(), nullptr, 10);
    if (errno == ERANGE || value > INT32_MAX || value < INT32_MIN) {
        mib::log_line('L', kStatusBadValue, "%s has a value beyond 32 bits, refused: <%.40s>", name, text.c_str());
        return -1;
    }
    return static_cast<int32_t>(value);
}

}  // namespace

namespace mib {

const MibView& current_view() { return table().current_view; }

// A null sink restores the log default.
void set_response_sink(ResponseSink sink) { g_response = sink ? sink : default_response; }
void respond(const char* text) { g_response(text); }

// The attached process's node name, or for a process that has not attached
// (yet) the same name derived from the host name: the MIB's mutex is named
// after it and must be the one every process of the MIB takes.
std::string node_name() {
    const std::string& known = qe::node_record().node_name;
    if (!known.empty()) return known;
    char name[256] = "";
    // When the host's node name cannot be read, "localhost" is used as it stands, not upper-cased.
    if (oal_get_node_name(name, sizeof(name), 1) != 0) return "localhost";
    return str_upper(qe::node_name_from_host(name));
}

}  // namespace mib

// Example: node "NODE1", application "APP", no instance gives "NODE1_APP_MTX"; with instance "I2"
// it is "NODE1_I2_MTX", the instance taking the application's place. A node name of 20 or more
// characters drops the underscore before MTX.
std::string BuildMibMutexName(const std::string& node, const std::string& application, const std::string& instance) {
    std::string name = node + "_" + (instance.empty() ? application : instance);
    name += node.size() >= 20 ? "MTX" : "_MTX";
    return name;
}

CMibDescriptor* mib_get_descriptor(int32_t index) {
    if (!valid_index(index)) return nullptr;
    if (index == kCurrentMibIndex) index = table().current_index;
    // The second check covers a current_index outside the table.
    if (index < 0 || index >= kMibDescriptorCount) return nullptr;
    return &table().descriptors[index];
}

int32_t mib_current_index() { return table().current_index; }

uint64_t mib_generation() { return g_mib_generation.load(std::memory_order_acquire); }

void ResetMibDescriptor(CMibDescriptor* d) {
    if (d == nullptr) return;
    DescriptorTable& t = table();
    // Only the shared view is cleared; current_index is left as it is.
    if (d->index_ == 0 || d->index_ == t.current_index) t.current_view = mib::MibView();
    // The configuration store reads from the configuration area of the MIB
    // it was attached to (descriptor 0); it must not outlive the mapping.
    // Values set locally (qe_setconfig) stay: they belong to the process.
    if (d->index_ == 0 && d->IsConnected()) config_cache().DetachMib();
    clear_descriptor(d);
}

// A descriptor already holding the same (cut) application and instance is returned even when it is
// not connected; otherwise the first free one is taken, or kStatusMibTableFull when there is none.
int32_t AllocateMibDescriptor(const char* application, const char* instance, int32_t* index) {
    *index = -1;
    DescriptorTable& t = table();
    const std::string app = cut(application, kNameLimit);
    const std::string inst = cut(instance, kNameLimit);
    for (CMibDescriptor& d : t.descriptors) {
        if (!d.application_.empty() && d.application_ == app && d.instance_ == inst) {
            *index = d.index_;
            return 0;
        }
    }
    CMibDescriptor* free_one = nullptr;
    for (CMibDescriptor& d : t.descriptors) {
        if (d.application_.empty() && d.state_ == 0) {
            free_one = &d;
            break;
        }
    }
    if (free_one == nullptr) return kStatusMibTableFull;
    // Example: application "APP", instance "I2" gives section "APP_MIB_I2"; with both at 11
    // characters the name has 27.
    std::string section = app + "_MIB_" + inst;
    free_one->section_name_ = cut(section.c_str(), kSectionLimit);
    free_one->application_ = app;
    free_one->instance_ = inst;
    free_one->collect_events_ = false;
    // The mutex is created before any section exists; on failure the names are cleared so the
    // descriptor is free again.
    int status = platform::NamedMutex::create(BuildMibMutexName(mib::node_name(), app, inst), free_one->mutex_);
    if (status != 0) {
        log_system_error("The mutex of MIB %s could not be created in %s: %s", free_one->section_name_, status);
        free_one->application_.clear();
        free_one->instance_.clear();
        free_one->section_name_.clear();
        return kStatusMibNotOpened;
    }
    *index = free_one->index_;
    return 0;
}

int32_t LoadMessageDefinitions(int32_t index, const char* directory_list) {
    DescriptorTable& t = table();
    // The definitions stay in the table's store until InitMibLayout or a reload writes them into a
    // MIB; an invalid index only skips recording the subsystem count. Always returns 0.
    mib::load_message_definitions(directory_list, &t.loaded);
    if (CMibDescriptor* d = mib_get_descriptor(index))
        d->subsystems_read_ = static_cast<int32_t>(t.loaded.subsystems.size());
    return 0;
}

// Example: /QEV_MSGFILES "A" and data directory "D" give "A,D"; either alone gives just that one.
std::string mib_message_directories() {
    std::string list = mib::config_value("/QEV_MSGFILES", "");
    char dat[kConfigPathSize] = "";
    if (op_get_root_dir("dat", dat, sizeof(dat)) == 0 && dat[0] != '\0')
        list = list.empty() ? std::string(dat) : list + "," + dat;
    return list;
}

// Returns false only for an invalid index; a descriptor not connected, or one without a
// configuration area, gives true with exists left false.
bool mib_config_info(int32_t mib_index, ConfigMibInfo& out) {
    CMibDescriptor* d = mib_get_descriptor(mib_index);
    if (d == nullptr) return false;
    out = ConfigMibInfo{};
    out.application = d->application_;
    out.appl_instance = d->instance_;
    if (!d->IsConnected() || d->counts_.config_size <= 0) return true;
    out.exists = true;
    out.area = reinterpret_cast<uint8_t*>(d->view_.config_area());
    out.area_size = static_cast<uint32_t>(d->counts_.config_size);
    return true;
}

int32_t SizeMib(int32_t index) {
    CMibDescriptor* d = mib_get_descriptor(index);
    if (d == nullptr) return kStatusVersionMissing;
    MibCounts c;
    bool lookup_failed = false;

    // The configuration files are read first: a positive result is the configuration area's size,
    // 0 leaves it 0, and a negative status is carried to the end without the MIB being sized.
    config_cache().ClearFileTable();
    int32_t status = op_read_config_files(index);
    if (status > 0) {
        c.config_size = status;
        status = 0;
    }
    int32_t registers = config_number("/QEV_REGISTER", "2", &lookup_failed);
    c.processes = config_number("/QEV_PROCESSES", "200", &lookup_failed);
    c.parameters = config_number("/QEV_PARAMETERS", "1000", &lookup_failed);
    c.messages = config_number("/QEV_MESSAGES", "500", &lookup_failed);
    // Zero and one register records are raised to the two every MIB has; a
    // negative value is refused like any other sizing value that is not
    // positive.
    c.registers = registers >= 0 ? std::max(registers, 2) : 0;

    std::string directories = mib_message_directories();
    mib::trace_line(mib::MibTrace::kConfiguration, "Try to read message files from %s", directories.c_str());
    // Loading here also fills subsystems_read_, which the subsystem count below may not go under.
    LoadMessageDefinitions(index, directories.c_str());
    const int32_t read = static_cast<int32_t>(table().loaded.definitions.size());
    int32_t extra = config_number("/QEV_MSG_DEF_EXTRA", "25", &lookup_failed);
    int32_t minimum = config_number("/QEV_MSG_DEF_MIN", "10", &lookup_failed);
    int32_t subsystems = config_number("/QEV_SUBSYSTEMS", "30", &lookup_failed);
    c.subsystems = std::max(subsystems, d->subsystems_read_);
    // The allocated subsystem count never shrinks across sizings of the same descriptor.
    d->subsystems_allocated_ = std::max(d->subsystems_allocated_, c.subsystems);

    const bool sizes_ok = c.processes > 0 && c.parameters > 0 && c.messages > 0 && c.registers > 0 && extra >= 0 &&
                          minimum >= 0 && subsystems >= 0;
    if (status == 0 && sizes_ok) {
        // The tool slots are added only after the check: 200 configured becomes 202, and
        // application_slots gives 200 back. Near INT32_MAX they are not added.
        if (c.processes <= INT32_MAX - kMibToolSlots) c.processes += kMibToolSlots;
        c.definitions = mib::definition_records_for(read, extra, minimum);
        // A negative definition count gives the same refusal as an oversized total, and the counts
        // are stored only when the total fits within kMibMaxSize, so the cast to 32 bits keeps its
        // value.
        int64_t total = c.definitions < 0 ? -1 : mib::total_size(c);
        if (total < 0 || total > kMibMaxSize) {
            mib::log_line('L', kStatusVersionMissing,
                          "MIB sizing values give %lld bytes, more than the largest MIB of %lld bytes",
                          static_cast<long long>(total), static_cast<long long>(kMibMaxSize));
            status = kStatusVersionMissing;
        } else {
            d->counts_ = c;
            d->total_size_ = static_cast<int32_t>(total);
        }
    } else if (status == 0) {
        status = kStatusVersionMissing;
        mib::log_line('L', status, "Missing configuration parameter(s) for sizing MIB:");
        if (c.processes <= 0) mib::log_line('L', status, "/QEV_PROCESSES not set or invalid");
        if (c.parameters <= 0) mib::log_line('L', status, "/QEV_PARAMETERS not set or invalid");
        if (c.messages <= 0) mib::log_line('L', status, "/QEV_MESSAGES not set or invalid");
        if (extra <= 0) mib::log_line('L', status, "/QEV_MSG_DEF_EXTRA not set or invalid");
        if (c.registers <= 0) mib::log_line('L', status, "/QEV_REGISTER not set or invalid");
        if (minimum < 0) mib::log_line('L', status, "/QEV_MSG_DEF_MIN not set or invalid");
        if (subsystems < 0) mib::log_line('L', status, "/QEV_SUBSYSTEMS not set or invalid");
    }
    // Lookup failures are reported with the final status but do not change it.
    if (lookup_failed) mib::log_line('L', status, "Errors were encountered while getting MIB size info");
    return status;
}

void InitMibLayout(int32_t index) {
    CMibDescriptor* d = mib_get_descriptor(index);
    // Needs a mapped descriptor sized by SizeMib; the loaded definitions are written into it and
    // then emptied.
    if (d == nullptr || d->Base() == nullptr) return;
    DescriptorTable& t = table();
    const mib::MibView& view = d->view_;
    mib::write_definitions(view, t.loaded);
    t.loaded = mib::LoadedDefinitions();
    config_cache().CopyToMib(reinterpret_cast<uint8_t*>(view.config_area()),
                             static_cast<uint32_t>(d->counts_.config_size), false);
    // Init, which writes the magic, comes only after the definition and configuration areas are
    // filled.
    view.header()->Init(d->counts_, d->total_size_);
}

// An already connected descriptor is returned as it is; otherwise the MIB is sized, a new section
// of that size is created, and only a section this call created is laid out.
int32_t CreateMib(const char* application, const char* instance, int32_t* index) {
    int32_t slot = -1;
    const int32_t allocated = AllocateMibDescriptor(application, instance, &slot);
    if (allocated != 0) {
        *index = -1;
        return allocated;
    }
    CMibDescriptor* d = mib_get_descriptor(slot);
    if (d->IsConnected()) {
        *index = slot;
        return 0;
    }
    DescriptorTable& t = table();
    // The current view stays cleared on every failure return below.
    t.current_view = mib::MibView();
    const int32_t sized = SizeMib(slot);
    if (!status_success(sized)) {
        *index = -1;
        return sized;
    }
    bool created = false;
    platform::SharedSection section;
    // `created` tells whether this call made the section or found one of that name.
    int status =
        platform::SharedSection::create(d->section_name_, static_cast<size_t>(d->total_size_), section, &created);
    if (status != 0 || section.data() == nullptr) {
        char text[96];
        std::snprintf(text, sizeof(text), "Error: failed to allocate shared memory for MIB of size %d.",
                      d->total_size_);
        g_response(text);
        log_system_error("The MIB %s could not be created in %s: %s", d->section_name_, status);
        *index = -1;
        return kStatusMibNotOpened;
    }
    if (!created) {
        // Someone else's section of that name: it is not initialised again.
        mib::log_line('E', kStatusMibCorrupt, "The MIB %s appeared while it was being created", d->section_name_.c_str());
        *index = -1;
        return kStatusMibCorrupt;
    }
    // The command events of the processes of an earlier MIB of this
    // application and the memory-log sections that nobody holds any more go
    // with it.
    const std::string events =
        qe::command_event_name(application != nullptr ? application : "", instance != nullptr ? instance : "", 0);
    // The name for index 0 loses its last character before it goes to remove_stale_objects.
    platform::remove_stale_objects(platform::ObjectKind::kEvent, std::string_view(events).substr(0, events.size() - 1));
    memlog_remove_stale_areas(application, instance);
    d->section_ = std::move(section);
    d->view_ = mib::MibView::Build(d->section_.data(), d->counts_);
    // state_ is set only once the section and view are in place.
    d->state_ = 1;
    bump_generation();
    d->collect_events_ = false;
    // The new MIB's view becomes the current one, while current_index keeps its value.
    t.current_view = d->view_;
    InitMibLayout(slot);

    CMibHeader* header = d->view_.header();
    // Both texts are cut to the 32 characters of their header fields; the descriptor keeps what
    // the header reads back, trimmed.
    std::string suffix = cut(mib::config_value("/QEV_MM_SUFFIX", "").c_str(), 32);
    std::string prefix = cut(mib::config_value("/QEV_DOMAIN_PREFIX", "").c_str(), 32);
    header->SetMmSuffix(suffix.c_str());
    header->SetDomainPrefix(prefix.c_str());
    d->mm_suffix_ = header->GetMmSuffix();
    d->domain_prefix_ = header->GetDomainPrefix();
    mib::log_line('L', 0, "A new MIB (%s) has been created!", d->section_name_.c_str());
    *index = slot;
    return 0;
}

// Only an unconnected descriptor is mapped: under the MIB's mutex the header span is opened,
// checked by Peek, remapped to the size the header gives and checked whole by Open. A failed lock
// is logged and the connect goes on without it; with keep_locked the caller keeps the mutex, on
// failure as well.
int32_t ConnectMib(const char* application, const char* instance, int32_t* index, bool keep_locked) {
    std::string created_text = "(time error)";
    int32_t slot = -1;
    int32_t status = AllocateMibDescriptor(application, instance, &slot);
    if (status != 0) {
        *index = -1;
        return status;
    }
    CMibDescriptor* d = mib_get_descriptor(slot);
    if (d->IsConnected()) {
        *index = slot;
        if (keep_locked) {
            int rc = d->mutex_.lock();
            if (rc != 0) mib::log_line('L', kStatusMutexNotTaken, " in ConnectMib (%d), status=%i", __LINE__, rc);
        }
        return 0;
    }
    int rc = d->mutex_.lock();
    const bool locked = rc == 0;
    if (!locked) mib::log_line('L', kStatusMutexNotTaken, " in ConnectMib (%d), status=%i", __LINE__, rc);

    int32_t result = 0;
    do {
        platform::SharedSection section;
        rc = platform::SharedSection::open(d->section_name_, kHeaderSpan, section);
        // -EINVAL means a section shorter than the header span, -ENOENT that none exists.
        if (rc == -EINVAL) {
            mib::log_line('E', 0, "The MIB %s is corrupt (shorter than its header)", d->section_name_.c_str());
            result = kStatusMibCorrupt;
            break;
        }
        if (rc == -ENOENT) {
            mib::trace_line(mib::MibTrace::kInteraction, "MIB %s does not exist", d->section_name_.c_str());
            result = kStatusMibMissing;
            break;
        }
        if (rc != 0 || section.data() == nullptr) {
            log_system_error("The MIB %s could not be opened in %s: %s", d->section_name_, rc != 0 ? rc : -EFAULT);
            result = kStatusMibNotOpened;
            break;
        }
        const char* why = "";
        MibCounts counts;
        int32_t total = 0;
        int32_t created = 0;
        int32_t peek = mib::MibView::Peek(section.data(), section.size(), &counts, &total, &created, &why);
        // A section without the magic is reported only through the status, with no line.
        if (peek == mib::kOpenNoMagic) {
            result = kStatusMibOtherLayout;
            break;
        }
        if (peek != 0) {
            mib::log_line('E', 0, "The MIB %s is corrupt (%s)", d->section_name_.c_str(), why);
            result = kStatusMibCorrupt;
            break;
        }
        time_t when = created;
        struct tm broken;
        char text[32];
        // The creation time serves only the trace line; "(time error)" stays when it cannot be
        // converted.
        if (localtime_r(&when, &broken) != nullptr && std::strftime(text, sizeof(text), "%Y%m%d-%H%M%S", &broken) > 0)
            created_text = text;
        // Map the whole MIB through the same hold.
        rc = section.remap(static_cast<size_t>(total));
        if (rc != 0) {
            log_system_error("The MIB %s could not be mapped whole in %s: %s", d->section_name_, rc);
            result = kStatusMibNotOpened;
            break;
        }
        mib::MibView view;
        if (mib::MibView::Open(section.data(), section.size(), &view, &why) != 0) {
            mib::log_line('E', 0, "The MIB %s is corrupt (%s)", d->section_name_.c_str(), why);
            result = kStatusMibCorrupt;
            break;
        }
        d->section_ = std::move(section);
        d->view_ = view;
        // Only descriptor 0 feeds the configuration store, the one ResetMibDescriptor detaches.
        if (slot == 0)
            config_cache().AttachMib(reinterpret_cast<uint8_t*>(view.config_area()),
                                     static_cast<uint32_t>(view.counts().config_size));
        d->counts_ = view.counts();
        d->total_size_ = static_cast<int32_t>(view.size());
        d->state_ = 1;
        bump_generation();
        d->mm_suffix_ = view.header()->GetMmSuffix();
        d->domain_prefix_ = view.header()->GetDomainPrefix();
    } while (false);

    if (result == 0) {
        *index = slot;
        mib::trace_line(
            mib::MibTrace::kInteraction, "application (%s), instance (%s) stored in slot %i, mib size %i, created %s",
            application ? application : "", instance ? instance : "", slot, d->total_size_, created_text.c_str());
    } else {
        *index = -1;
    }
    // The mutex is released only when this call took it and the caller did not ask to keep it.
    if (locked && !keep_locked) {
        rc = d->mutex_.unlock();
        if (rc != 0) mib::log_line('L', kStatusMutexNotReleased, " in ConnectMib, status=%i", rc);
    }
    return result;
}

int32_t mib_reload_message_definitions(int32_t index, const char* directory_list) {
    CMibDescriptor* d = mib_get_descriptor(index);
    // Returns 0 as well when the descriptor is invalid or not connected, reading nothing.
    if (d == nullptr || !d->IsConnected()) return 0;
    CQEVMIBLock lock(index, __FILE__, __LINE__);
    DescriptorTable& t = table();
    LoadMessageDefinitions(index, directory_list);
    const int32_t read = static_cast<int32_t>(t.loaded.definitions.size());
    const int32_t subsystems = static_cast<int32_t>(t.loaded.subsystems.size());
    const int32_t allocated = d->view_.counts().definitions;
    const int32_t subsystems_allocated = d->view_.counts().subsystems;
    // A shortfall is only reported; the definitions are written in any case.
    if (read > allocated) {
        mib::log_line('E', 0, "Allocated MDFs in MIB is insufficient");
        mib::log_line('E', 0, "Number of MDFs read from %s is %d, allocated is %d", directory_list, read, allocated);
        mib::log_line('E', 0, "All MDFs not stored in MIB.");
    }
    if (subsystems > subsystems_allocated) {
        mib::log_line('E', 0, "Allocated Subsystems in MIB is insufficient");
        mib::log_line('E', 0, "Number of Subsystems read from %s is %d, allocated is %d", directory_list, subsystems,
                      subsystems_allocated);
        mib::log_line('E', 0, "All Subsystems not stored in MIB.");
    }
    mib::write_definitions(d->view_, t.loaded);
    t.loaded = mib::LoadedDefinitions();
    mib::log_line('I', 0, "Message Definitions allocated = %d, reread = %d", allocated, read);
    mib::log_line('I', 0, "Subsystems allocated = %d, reread = %d", subsystems_allocated, subsystems);
    return 0;
}

int32_t SelectMib(int32_t index) {
    CMibDescriptor* d = mib_get_descriptor(index);
    // -1 for an invalid or unconnected descriptor; otherwise it becomes current by index and view.
    if (d == nullptr || !d->IsConnected()) return -1;
    table().current_index = d->index_;
    table().current_view = d->view_;
    bump_generation();
    return 0;
}

int32_t mib_find_application(const char* application, const char* instance, int32_t start_index, std::string* text) {
    // A negative start is taken as 0; starting one past a found index continues the search.
    if (start_index < 0) start_index = 0;
    for (int32_t i = start_index; i < kMibDescriptorCount; ++i) {
        CMibDescriptor& d = table().descriptors[i];
        if (!d.IsConnected()) continue;
        auto matches = [](const char* given, const std::string& have) {
            // "*" matches any text, a null pattern nothing.
            return given != nullptr && (given[0] == '*' || have == given);
        };
        if (matches(application, d.application_) && matches(instance, d.instance_)) {
            // Each match appends ",<application>,<instance>" to *text.
            if (text) *text += "," + d.application_ + "," + d.instance_;
            return i;
        }
    }
    return -1;
}

void mib_list_applications() {
    bool any = false;
    for (CMibDescriptor& d : table().descriptors) {
        if (!d.IsConnected()) continue;
        if (!any) g_response("Connected applications:");
        any = true;
        char line[128];
        std::snprintf(line, sizeof(line), "Application index=%i, name=%s, instance=%s, Events: %s", d.index_,
                      d.application_.c_str(), d.instance_.c_str(), d.collect_events_ ? "message" : "none");
        g_response(line);
    }
    if (!any) g_response("No connected applications!");
}

namespace {

// MIB locks this thread holds (the mutexes are recursive), and the wake
// words to wake once it holds none.
thread_local int t_locks_held = 0;
// Each word appears at most once (see advance_wake_word).
thread_local std::vector<uint32_t*> t_words_to_wake;

void wake_held_words() {
    std::vector<uint32_t*> words;
    // The list is swapped out before waking, so words added meanwhile go to a fresh list.
    words.swap(t_words_to_wake);
    for (uint32_t* word : words) platform::wake_word_sleepers(word);
}

}  // namespace

// The mutex stays usable after its hold is let go at exit; one never mapped
// fails the lock.
int32_t mib_lock(int32_t index) {
    // The count of held locks rises only on a successful lock.
    CMibDescriptor* d = mib_get_descriptor(index);
    if (d == nullptr) return -EINVAL;
    const int32_t status = d->mutex_.lock();
    if (status == 0) ++t_locks_held;
    return status;
}

int32_t mib_unlock(int32_t index) {
    CMibDescriptor* d = mib_get_descriptor(index);
    if (d == nullptr) return -EINVAL;
    const int32_t status = d->mutex_.unlock();
    // Sleepers wait until the thread's last lock goes: two locks held, the first unlock leaves 1
    // and wakes none, the second reaches 0 and wakes every deferred word.
    if (status == 0 && t_locks_held > 0 && --t_locks_held == 0) wake_held_words();
    return status;
}

// The word is always advanced at once; its sleepers are woken now when this thread holds no MIB
// lock, else once it holds none.
void mib::advance_wake_word(uint32_t* word) {
    platform::advance_wake_word(word);
    if (t_locks_held == 0) {
        platform::wake_word_sleepers(word);
    } else if (std::find(t_words_to_wake.begin(), t_words_to_wake.end(), word) == t_words_to_wake.end()) {
        t_words_to_wake.push_back(word);
    }
}

namespace {

// The place of the lock as a failure line ends with it: ", <label> F, line
// N", or nothing when the place is not known.
std::string lock_place(const char* label, const std::string& file, int32_t line) {
    if (line == 0) return "";
    return std::string(", ") + label + " " + file + ", line " + std::to_string(line);
}

}  // namespace

CQEVMIBLock::CQEVMIBLock(int32_t mib_index, const char* file, int32_t line, Failures failures)
    : mib_index_(mib_index), file_(cut(file, 259)), line_(line), failures_(failures) {
    Lock();
}

CQEVMIBLock::~CQEVMIBLock() {
    // Only a lock still held is released.
    if (state_ == 1) Release();
}

bool CQEVMIBLock::Lock() {
    // Locking again while held does nothing and succeeds.
    if (state_ == 1) return true;
    int32_t status = mib_lock(mib_index_);
    last_status_ = status;
    if (status == 0) {
        state_ = 1;
        return true;
    }
    state_ = 0;
    if (failures_ == kLogged)
        mib::log_line('L', kStatusMutexNotTaken, "in CQEVMIBLock constructor, MIBIndex %d, status %d%s", mib_index_,
                      status, lock_place("file", file_, line_).c_str());
    return false;
}

bool CQEVMIBLock::Release() {
    if (state_ != 1) return true;
    // state_ is cleared before unlocking, so a failed unlock is not tried again by the destructor.
    state_ = 0;
    int32_t status = mib_unlock(mib_index_);
    last_status_ = status;
    if (status == 0) return true;
    // Failures are written only in kLogged mode; last_status_ keeps the status either way.
    if (failures_ == kLogged)
        mib::log_line('L', kStatusMutexNotReleased, "in CQEVMIBLock destructor, MIBIndex %d, status %d%s", mib_index_,
                      status, lock_place("locked at file", file_, line_).c_str());
    return false;
}
