// The command path's view of the process identity, the MIB, the log writer,
// the configuration lookup and the OS layer.
#include "commands/command_env.h"

#include "settings/config_lookup.h"
#include "logging/log_writer.h"
#include "mib/mib_manager.h"
#include "mib/mib_message_table.h"
#include "mib/mib_records.h"
#include "oal/oal.h"
#include "base/process_identity.h"
#include "base/qev_trace.h"

#include <cstring>

namespace cmdenv {

int32_t own_slot() { return qe::process_identity().current_slot; }
int32_t response_id() { return qe::process_identity().response_id; }
void set_response_id(int32_t id) { qe::process_identity().response_id = id; }
bool is_dispatcher() { return qe::process_identity().process_name_upper == "QEV_DISPATCHER"; }

// Gives null when the MIB has no descriptor or is not connected; otherwise the slot is looked up
// in the descriptor's view.
CMibProcess* record(int32_t mib_index, int32_t slot) {
    CMibDescriptor* d = mib_get_descriptor(mib_index);
    if (d == nullptr || !d->IsConnected()) return nullptr;
    return d->view_.process(slot);
}

// True only when the MIB is present, connected and its mutex handle is valid.
bool mib_has_mutex(int32_t mib_index) {
    CMibDescriptor* d = mib_get_descriptor(mib_index);
    return d != nullptr && d->IsConnected() && d->mutex_.valid();
}

int32_t store_message(int32_t mib_index, const std::string& text, int32_t type, int32_t id, int32_t sender_slot,
                      uint16_t command_tag) {
    return store_msg_in_mib(mib_index, text.c_str(), type, id, sender_slot, command_tag);
}

// An absent or unconnected MIB yields kStatusNoRoom with nothing stored; otherwise the MIB's
// application name is handed to the store in place of a sender slot.
int32_t try_store_message(int32_t mib_index, const std::string& text, int32_t type, int32_t id, uint16_t command_tag) {
    CMibDescriptor* d = mib_get_descriptor(mib_index);
    if (d == nullptr || !d->IsConnected()) return kStatusNoRoom;
    return mib::store_message(d->view_, text.c_str(), type, id, d->application_.c_str(), command_tag);
}

// The read starts from cursor 0 on every call, and local copies of the cursor and id keep the
// caller's id from being changed by the lookup.
bool read_message(int32_t mib_index, int32_t type, int32_t id, bool clear, std::string* text, uint16_t* command_tag) {
    int32_t cursor = 0;
    int32_t wanted = id;
    return mib_access_read_message(mib_index, text, &cursor, type, &wanted, false, clear, command_tag);
}

int32_t delete_messages(int32_t mib_index, int32_t id, int32_t type) {
    return mib_access_delete_messages(mib_index, id, type);
}

// Only a missing descriptor gives an empty name; a disconnected MIB still yields a name.
std::string command_event_name(int32_t mib_index, int32_t slot) {
    CMibDescriptor* d = mib_get_descriptor(mib_index);
    if (d == nullptr) return std::string();
    return qe::command_event_name(d->application_, d->instance_, slot);
}

void trigger_command_event(const std::string& name) { oal_trigger_callback(name.c_str()); }

void log_text(char severity, int32_t status, const std::string& text) { qe::log_text(severity, status, text.c_str()); }

bool tracing() { return qev_trace_commands != kTraceOff; }

// The COMMANDS trace setting doubles as the log severity character of the line.
void trace(const std::string& text) {
    if (qev_trace_commands != kTraceOff) qe::log_text(qev_trace_commands, 0, text.c_str());
}

// The buffer holds size + 1 zero bytes so the text stays terminated even when the lookup fills all
// `size` characters; cutting at the first zero drops the padding, e.g. size 32 gives 33 bytes and
// "TRUE" becomes a 4-character string. The value is set even when the status is not 0.
int32_t get_config(const char* name, const char* default_value, std::string* value, int32_t size) {
    std::string buffer(static_cast<size_t>(size) + 1, '\0');
    int32_t status = qe_getconfig(name, default_value, buffer.data(), size);
    buffer.resize(std::strlen(buffer.c_str()));
    *value = buffer;
    return status;
}

// The OS layer reports success as 0, which these map to true.
bool take_named_lock(NamedLockHandle handle) { return oal_get_named_lock(handle) == 0; }
bool release_named_lock(NamedLockHandle handle) { return oal_release_named_lock(handle) == 0; }
int32_t current_pid() { return oal_get_pid(nullptr); }

}  // namespace cmdenv
