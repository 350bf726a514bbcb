// The facility flag word of a process record (see process_facility.h).
#include "process/process_facility.h"

#include <cstring>
#include <string>

#include "base/process_identity.h"
#include "base/qev_trace.h"
#include "base/status.h"
#include "gen_op_api.h"
#include "mib/mib_manager.h"
#include "mib/mib_records.h"
#include "process/process_slots.h"
#include "settings/attach_config.h"

namespace qe {

// The text is parsed as a number; a zero whose first character is one of T, t, Y, y, J, j or 1
// counts as 1. Below 3, the subsystems QEV, ZEP and FEXO become 3; otherwise an attached process
// becomes 2. Both overrides come before the range check, so an attached process given 7 still ends
// as 2. A failed configuration read returns before the flags are touched; an out-of-range value
// stores 0 and returns kStatusInvalidArgument.
int32_t op_set_facility(int32_t slot, const char* value) {
    std::string text;
    int32_t result = 0;
    if (value == nullptr) {
        int32_t status = config_text("/QEV_FACILITY", "0", &text, 31);
        if (!status_success(status)) {
            op_log('L', status, "Error %d when retrieving value of: %s", status, "QEV_FACILITY");
            return status;
        }
    } else {
        text = std::string(value).substr(0, 31);
    }
    CMibProcess* p = process_record(kCurrentMibIndex, slot);
    int32_t facility = 0;
    // Empty text leaves the facility at 0; only the registered bonus below can change it.
    if (!text.empty()) {
        facility = config_number(text);
        if (facility == 0 && std::strchr("TtYyJj1", text[0]) != nullptr) facility = 1;
        if (facility == 0)
            op_log(qev_trace_interaction, 0, "Process(%i) default facility set to %i", slot, facility);
        else
            op_log(qev_trace_interaction, 0, "Process(%i) given facility %i", slot, facility);
        const std::string& sub = process_identity().subsystem_upper;
        bool overridden = false;
        if ((sub == "QEV" || sub == "ZEP" || sub == "FEXO") && facility < 3) {
            facility = -3;
            overridden = true;
        } else if (p != nullptr && p->GetMode() == kModeAttached) {
            facility = -2;
            overridden = true;
        }
        if (overridden)
            op_log(qev_trace_interaction, 0, "Process (%i) facility override (part of QEV): %i", slot, facility);
        if (facility != -3 && facility != -2 && (facility < 0 || facility > 5)) {
            op_log(0, kStatusInvalidArgument, "invalid facility");
            facility = 0;
            result = kStatusInvalidArgument;
        } else {
            CMibDescriptor* d = mib_get_descriptor(kCurrentMibIndex);
            bool suffix = d != nullptr && !d->mm_suffix_.empty();
            if (!suffix) {
                op_log(qev_trace_interaction, 0, "Process(%i) facility set to %i", slot, facility);
            } else {
                // Worked value: facility 2 with a suffix becomes 18, and 50 on a registered
                // record; the negative overrides are not shifted, so a framework process stores 3,
                // or 35 if registered.
                if (facility >= 0 && facility <= 15) facility += 16;
                op_log(qev_trace_interaction, 0, "Process(%i) using suffix, facility set to %i", slot, facility);
            }
            if (facility < 0) facility = -facility;
        }
    }
    if (p != nullptr) {
        if (p->GetMode() == kModeRegistered) facility += 32;
        p->SetFlags(facility);
    }
    return result;
}

int32_t op_set_facility_number(int32_t slot, int32_t number) {
    // Goes through the decimal text, so a number follows the same rules as configured text.
    return op_set_facility(slot, std::to_string(number).c_str());
}

}  // namespace qe
