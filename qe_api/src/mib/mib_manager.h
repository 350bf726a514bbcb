// The process's connections to MIBs: a table of 16 descriptors, the current
// MIB, and the operations that create, connect, select and release a MIB
// and load message definitions into it.
//
// A MIB is a shared section named "<application>_MIB_<instance>" guarded by
// a named mutex; the first process of an application creates and sizes it
// while holding the mutex, later ones connect to it. Connecting validates
// the header and the group table against the section's real size before
// anything in it is used.
#pragma once

#include <cstdint>
#include <string>

#include "base/status.h"
#include "mib/mib_definitions.h"
#include "mib/mib_view.h"
#include "platform/named_mutex.h"
#include "platform/shared_section.h"

inline constexpr int32_t kMibDescriptorCount = 16;

class CMibDescriptor {
  public:
    int32_t state_ = 0;  // 0 not connected, 1 connected
    int32_t index_ = 0;
    platform::NamedMutex mutex_;
    mib::MibView view_;        // base address, size and counts of the mapping
    std::string application_;  // at most 11 characters
    std::string instance_;     // at most 11 characters
    int32_t total_size_ = 0;
    int32_t subsystems_read_ = 0;
    int32_t subsystems_allocated_ = 0;
    MibCounts counts_{};
    std::string section_name_;  // at most 31 characters
    bool collect_events_ = false;
    std::string mm_suffix_;
    std::string domain_prefix_;
    platform::SharedSection section_;

    bool IsConnected() const { return state_ == 1 && view_.valid(); }
    char* Base() const { return view_.base(); }
};

// Mutex name of a MIB: node, "_", the instance (the application when the
// instance is empty) and "_MTX"; "MTX" without underscore for a node name
// of 20 characters or more.
std::string BuildMibMutexName(const std::string& node, const std::string& application, const std::string& instance);

int32_t AllocateMibDescriptor(const char* application, const char* instance, int32_t* index);
int32_t ConnectMib(const char* application, const char* instance, int32_t* index, bool keep_locked);
int32_t CreateMib(const char* application, const char* instance, int32_t* index);
int32_t SizeMib(int32_t index);
void InitMibLayout(int32_t index);
int32_t LoadMessageDefinitions(int32_t index, const char* directory_list);
int32_t mib_reload_message_definitions(int32_t index, const char* directory_list);
// The directory list of the MDF files: /QEV_MSGFILES and the installation's
// "dat" directory.
std::string mib_message_directories();

int32_t SelectMib(int32_t index);
int32_t mib_current_index();
// Changes whenever a descriptor connects, is released or another MIB becomes
// current: a record address kept from an earlier value may be stale.
uint64_t mib_generation();
CMibDescriptor* mib_get_descriptor(int32_t index);
void ResetMibDescriptor(CMibDescriptor* descriptor);
int32_t mib_find_application(const char* application, const char* instance, int32_t start_index, std::string* text);
void mib_list_applications();

// Takes and releases a MIB's mutex (index as for mib_get_descriptor).
int32_t mib_lock(int32_t index);
int32_t mib_unlock(int32_t index);

// Scoped guard on the mutex of one MIB, taken by the constructor. The guard
// may be released early and taken again; the destructor releases it while
// held. By default a failure to take or release the mutex is logged with
// the place of the lock; with kCallerReports the caller logs its own text.
class CQEVMIBLock {
  public:
    enum Failures { kLogged, kCallerReports };

    CQEVMIBLock(int32_t mib_index, const char* file, int32_t line, Failures failures = kLogged);
    ~CQEVMIBLock();
    CQEVMIBLock(const CQEVMIBLock&) = delete;
    CQEVMIBLock& operator=(const CQEVMIBLock&) = delete;
    bool IsLocked() const { return state_ == 1; }
    // Takes the mutex again after Release; true when it is held.
    bool Lock();
    // Releases early; false when the release failed (the guard is free
    // either way).
    bool Release();
    // Status of the last take or release (0 when it worked).
    int32_t LastStatus() const { return last_status_; }

  private:
    int32_t state_ = -1;  // -1 not tried, 1 held, 0 not held
    int32_t last_status_ = 0;
    int32_t mib_index_;
    std::string file_;
    int32_t line_;
    Failures failures_;
};

namespace mib {

// View of the current MIB (invalid when the process has none).
const MibView& current_view();

// Response lines of the MIB code (the list of applications, SHOW
// MIBSTATUS): the runtime's wiring points them at the command's responder;
// until then, or after a null sink, they are logged.
using ResponseSink = void (*)(const char* text);
void set_response_sink(ResponseSink sink);
// One response line through that sink.
void respond(const char* text);

// Moves a wake word of a MIB record on now and wakes its sleepers as soon
// as this thread holds no MIB lock (at once when it holds none), so that a
// woken process does not first wait for the lock its waker still holds.
void advance_wake_word(uint32_t* word);

// The process's node name (the MIB mutex name uses it).
std::string node_name();

}  // namespace mib

struct ConfigMibInfo;
// Describes the MIB of an index for the configuration store (its hook
// mib_info): whether it exists, its names and its configuration area.
bool mib_config_info(int32_t mib_index, ConfigMibInfo& out);
