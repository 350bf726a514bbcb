// Who this process is: subsystem, names, instance, its slot in the MIB's
// process table, its command thread; the node it
// runs on; and the name rules that turn a program name and subsystem into a
// process name. One identity and one node record per process.
#pragma once

#include <cstdint>
#include <string>

namespace qe {

// The highest instance a process can have (instances are 0 to 999).
inline constexpr int32_t kMaxInstance = 999;

class CProcessIdentity {
  public:
    CProcessIdentity() { Reset(); }

    void Reset();
    void SetGivenName(const char* text);
    void SetProcessName(const char* text);
    void SetSubsystem(const char* text);
    void SetInstance(int32_t n);
    int32_t SetCommandThreadName(const char* text);

    int32_t current_slot = 0;
    int32_t response_id = 0;
    std::string subsystem, subsystem_upper;
    std::string image_version;
    std::string given_name, given_name_upper;
    std::string process_name, process_name_upper;
    int32_t instance = 0;
    std::string instance_text;
    bool has_command_thread = false;
    std::string command_thread_name;
    bool copy_image = false;
    bool registration_attach = false;
};

struct NodeRecord {
    std::string node_name;      // upper case, at most 20 characters
    std::string raw_node_name;  // as the system gave it, at most 20
    std::string appl_instance;  // at most 7
    std::string version;        // installation version, at most 7
    std::string date;           // at most 7
    std::string next_date;      // at most 9
    std::string application;    // application name, upper case, at most 7
};

CProcessIdentity& process_identity();
NodeRecord& node_record();

// The node name as the system's host name gives it: cut at the first '.' and
// ':' and at 20 characters. Every process derives the names of a MIB's
// kernel objects from its upper-case form, attached or not, so that they all
// share one mutex per MIB.
std::string node_name_from_host(const std::string& host);

// Name of a process's command event (and of its command thread): the
// application name, the application instance and the slot, so that two
// applications with the same instance text never wake each other's command
// threads. The creating side (attach) and the signalling side (sending a
// command) both use it.
std::string command_event_name(const std::string& application, const std::string& appl_instance, int32_t slot);

// Result of the name rules.
struct CheckedNames {
    std::string subsystem;
    std::string program_part;
    std::string process_name;  // subsystem "_" program part, at most 15
    bool ok = false;
};

// Applies the name rules to a program name and a subsystem (null or empty:
// taken from the program name). With `log` the warning lines are written.
CheckedNames op_check_names(const char* program, const char* subsystem, bool log);

}  // namespace qe
