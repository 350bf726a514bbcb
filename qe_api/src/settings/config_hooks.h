// What the configuration store and lookup need from the rest of the runtime:
// who the process is (by default its identity and node record), its log (by
// default op_logv), the process reset, message texts and the MIB it works
// on. Each can be replaced by a hook; the reset, message-text and MIB hooks
// are installed by the runtime's wiring, and without them the configuration
// works in a process that has not attached.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <string>

// Identity texts that qualify configuration names. All upper case.
struct ConfigIdentity {
    std::string application;    // application name, may be empty
    std::string appl_instance;  // application instance, at most 7 characters, may be empty
    std::string program;        // the process's given name (subsystem, '_', program part)
    std::string subsystem;
    std::string process_name;  // the checked name under which the process stands in the MIB
    std::string node;
    std::string version;  // installation version, used in registry key paths only
    std::string date;     // texts handed out by the DATE function
    std::string next_date;
    int32_t instance = 0;  // process instance number; qualifies names only when >= 1
};

// The MIB whose configuration area a reread or creation works on.
struct ConfigMibInfo {
    bool exists = false;      // the MIB exists and has a configuration area
    std::string application;  // application and instance of the MIB's descriptor
    std::string appl_instance;
    uint8_t* area = nullptr;  // start of the configuration area in the mapping
    uint32_t area_size = 0;
};

struct ConfigHooks {
    // Fills the identity; null: the process identity and node record.
    void (*identity)(ConfigIdentity& out) = nullptr;
    // Resets the process state when that has not happened yet (first use).
    void (*ensure_reset)() = nullptr;
    // Writes one log line: severity character, status code, format and
    // arguments, as op_logv takes them. Null: op_logv.
    void (*log)(int severity, int32_t status, const char* format, va_list args) = nullptr;
    // Message text of a status code (empty when unknown). Null: empty.
    void (*msgtext)(int32_t code, char* buffer, int32_t size) = nullptr;
    // Describes the MIB of an index; false: no such MIB. Null: no MIB.
    bool (*mib_info)(int32_t mib_index, ConfigMibInfo& out) = nullptr;
};

// Installs the hooks (copied). Call before threads use the configuration.
void config_set_hooks(const ConfigHooks& hooks);
const ConfigHooks& config_hooks();

// The identity texts of the process, upper case.
ConfigIdentity config_identity();

// Log helpers over the hooks. config_trace takes a trace switch byte of the
// library (' ' off, 'L' on) and writes only while it is on and traces are not
// suppressed on this thread.
void config_log(int severity, int32_t status, const char* format, ...) __attribute__((format(printf, 3, 4)));
void config_trace(char switch_byte, const char* format, ...) __attribute__((format(printf, 2, 3)));
bool config_trace_enabled(char switch_byte);

// Suppresses the configuration traces on the calling thread while it lives.
class ConfigTraceSuppressor {
  public:
    ConfigTraceSuppressor();
    ~ConfigTraceSuppressor();
    ConfigTraceSuppressor(const ConfigTraceSuppressor&) = delete;
    ConfigTraceSuppressor& operator=(const ConfigTraceSuppressor&) = delete;

  private:
    bool previous_;
};

// Scoped hold of the process-wide lock that guards the local storage.
class ConfigProcessLock {
  public:
    ConfigProcessLock();
    ~ConfigProcessLock();
    ConfigProcessLock(const ConfigProcessLock&) = delete;
    ConfigProcessLock& operator=(const ConfigProcessLock&) = delete;
};
