// SHOW MIBSTATUS.
#include "operator/mib_show_status.h"

#include "mib/mib_manager.h"
#include "drumvelle_common/message_types.h"
#include "operator/tool_context.h"

// Events count as on only when connected and the header enables message events; the section is
// empty when not connected, so PATROL mode then gives "MIB:;Connected:0;Events:0;".
std::vector<std::string> mib_status_lines(int32_t mib_index, bool patrol) {
    CMibDescriptor* d = mib_get_descriptor(mib_index);
    const bool connected = d != nullptr && d->IsConnected();
    const bool events_on = connected && d->view_.header()->EventsEnabled(op_eventmsg);
    const std::string section = connected ? d->section_name_ : std::string();
    if (patrol) {
        return {"MIB:" + section + ";Connected:" + (connected ? "1" : "0") + ";Events:" + (events_on ? "1" : "0") +
                ";"};
    }
    if (!connected) return {"Error: not connected to a MIB"};
    return {"Connected to MIB " + section, events_on ? "Message events are ON" : "Message events are OFF"};
}

// Always MIB 0; each line is responded separately, and the descriptor is looked up again for the
// return status.
int32_t show_mib_status(cmd_command_s*) {
    const bool patrol = qetool::patrol_mode();
    for (const std::string& line : mib_status_lines(0, patrol)) mib::respond(line.c_str());
    CMibDescriptor* d = mib_get_descriptor(0);
    return d != nullptr && d->IsConnected() ? 0 : -1;
}
