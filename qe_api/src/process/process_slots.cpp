// Process-table operations (see process_slots.h).
#include "process/process_slots.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "base/status.h"
#include "process/process_facility.h"
#include "settings/config_cache.h"
#include "drumvelle_common/str_util.h"
#include "gen_op_api.h"
#include "mib/mib_manager.h"
#include "mib/mib_records.h"
#include "mib/mib_view.h"
#include "oal/oal.h"
#include "base/process_identity.h"
#include "qe_api.h"
#include "base/qev_trace.h"
#include "platform/never_destroyed.h"

namespace qe {
namespace {

// Strips spaces and tabs at both ends; an all-blank text gives an empty string.
std::string trimmed(const std::string& text) {
    size_t b = text.find_first_not_of(" \t");
    if (b == std::string::npos) return std::string();
    size_t e = text.find_last_not_of(" \t");
    return text.substr(b, e - b + 1);
}

std::string trimmed_upper(const std::string& text) { return str_upper(trimmed(text)); }

// The identity saved while toggled to another slot.
struct SavedIdentity {
    std::string subsystem, process_name, given_name;
    int32_t instance = 0;
    // -1 while no toggle is active; otherwise the slot last toggled to.
    int32_t toggled_slot = -1;
};
platform::NeverDestroyed<SavedIdentity> g_saved_storage;
SavedIdentity& g_saved = *g_saved_storage;

}  // namespace

// Null both for an unknown index and for a MIB that is not connected, so callers cannot tell the
// two apart.
const mib::MibView* mib_view_of(int32_t mib_index) {
    CMibDescriptor* d = mib_get_descriptor(mib_index);
    if (d == nullptr || !d->IsConnected()) return nullptr;
    return &d->view_;
}

CMibProcess* process_record(int32_t mib_index, int32_t slot) {
    const mib::MibView* view = mib_view_of(mib_index);
    return view != nullptr ? view->process(slot) : nullptr;
}

bool process_alive(int32_t pid) { return oal_process_alive(pid) != 0; }

// The name is trimmed and upper-cased, and an empty one becomes "?". An exact name with an equal
// instance returns at once. Instance -1 takes the first exact name with an instance above 0.
// Instance -2 takes this process's own record, else the highest instance seen, the first on ties.
// With a negative instance, a differing name that matches the pattern as a wildcard becomes the
// result; the last such slot wins and replaces a -2 candidate found earlier. 0 means nothing
// found.
int32_t op_find_process(int32_t mib_index, const std::string& name, int32_t instance) {
    std::string pattern = trimmed_upper(name);
    if (pattern.empty()) pattern.push_back('?');
    op_log(qev_trace_interaction, 0, "Find process: name=%s, instance=%d", pattern.c_str(), instance);
    const mib::MibView* view = mib_view_of(mib_index);
    if (view == nullptr) {
        op_log('L', 0, "Find process - incorrect MIBIndex %d: name=%s, instance=%d", mib_index, pattern.c_str(),
               instance);
        return 0;
    }
    int32_t best = 0;
    int32_t best_instance = 0;
    const int32_t pid = static_cast<int32_t>(getpid());
    for (int32_t slot = 1; slot <= view->counts().processes; ++slot) {
        CMibProcess* p = view->process(slot);
        if (p == nullptr || p->IsFree()) continue;
        std::string record_name = p->GetName();
        if (record_name == pattern) {
            if (p->instance_ == instance) {
                op_log(qev_trace_interaction, 0, "Found the wanted process in slot %d", slot);
                return slot;
            }
            if (instance == -1 && p->instance_ > 0) {
                op_log(qev_trace_interaction, 0, "Found an instance of the process in slot %d", slot);
                return slot;
            }
            // Example for -2 with no record of this pid: instances 1, 4 and 2 in slots 3, 7 and 9
            // give slot 7.
            if (instance == -2) {
                if (p->GetPid() == pid) return slot;
                if (best == 0 || p->instance_ > best_instance) {
                    best = slot;
                    best_instance = p->instance_;
                }
            }
        } else if (instance < 0 && str_match_wildcard(record_name.c_str(), static_cast<int>(record_name.size()),
                                                      pattern.c_str(), static_cast<int>(pattern.size())) != 0) {
            best = slot;
            best_instance = p->instance_;
        }
    }
    op_log(qev_trace_interaction, 0, "Find process returns slot %d", best);
    return best;
}

// Without instance_flag nothing is searched and 0 is returned; otherwise the first registered
// class instance of the trimmed name owned by owning_slot is taken.
int32_t find_class(int32_t mib_index, const std::string& name, int32_t owning_slot, bool instance_flag) {
    const mib::MibView* view = mib_view_of(mib_index);
    if (view == nullptr) {
        op_log('L', 0, "Find class - incorrect MIBIndex %d: name=%s, slot=%d", mib_index, name.c_str(), owning_slot);
        return 0;
    }
    std::string wanted = trimmed(name);
    int32_t found = 0;
    if (instance_flag) {
        for (int32_t slot = 1; slot <= view->counts().processes && found == 0; ++slot) {
            CMibProcess* p = view->process(slot);
            if (p == nullptr || p->GetMode() != kModeRegistered) continue;
            if (trimmed(p->GetName()) == wanted && p->IsClassInstance() && p->GetOwnerSlot() == owning_slot) {
                op_log(qev_trace_interaction, 0, "Found an instance of the class in slot %d", slot);
                found = slot;
            }
        }
    }
    op_log(qev_trace_interaction, 0, "find_class returns slot %d", found);
    return found;
}

// owning_slot is zeroed first, so it is 0 on each error; it is set only once the owner slot
// resolves to a record.
int32_t classinst_get_owning_proc(int32_t mib_index, int32_t slot, int32_t* owning_slot) {
    *owning_slot = 0;
    const mib::MibView* view = mib_view_of(mib_index);
    CMibProcess* p = view != nullptr ? view->process(slot) : nullptr;
    if (p == nullptr) return kStatusClassBadSlot;
    if (!p->IsClassInstance()) return kStatusClassNotInstance;
    int32_t owner = p->GetOwnerSlot();
    if (view->process(owner) == nullptr) return kStatusClassNoOwner;
    *owning_slot = owner;
    return 0;
}

// first_slot must itself resolve to a record, else 0; the scan runs upward from it, skipping free
// slots, and the first record of the pid wins.
int32_t op_find_pid_slot(int32_t mib_index, int32_t pid, int32_t first_slot) {
    const mib::MibView* view = mib_view_of(mib_index);
    int32_t found = 0;
    if (view != nullptr && view->process(first_slot) != nullptr) {
        for (int32_t slot = first_slot; slot <= view->counts().processes; ++slot) {
            CMibProcess* p = view->process(slot);
            if (p != nullptr && !p->IsFree() && p->GetPid() == pid) {
                found = slot;
                break;
            }
        }
    }
    op_log(qev_trace_interaction, 0, "Found pid %i in slot %i", pid, found);
    return found;
}

// The slot op_find_process returns for the name and instance is redefined in place. Otherwise a
// free application slot is chosen, preferably one after the last slot of the same prefix, meaning
// the part up to an underscore within the first five characters. Example: with ABC_* processes in
// slots 4 and 9 and free slots 2, 6 and 11, ABC_NEW gets 11; without 11 it gets 6, the last free
// slot seen.
int32_t op_define_process_slot(int32_t mib_index, const std::string& name, int32_t instance, bool keep_logfile_name) {
    const mib::MibView* view = mib_view_of(mib_index);
    if (view == nullptr) return 0;
    std::string upper = trimmed_upper(name);
    int32_t slot = op_find_process(mib_index, upper, instance);
    int32_t fallback = slot;
    if (slot == 0) {
        int32_t last_of_subsystem = 0;
        size_t underscore = upper.find('_');
        if (underscore != std::string::npos && underscore < 5 && underscore + 1 < upper.size())
            last_of_subsystem = op_find_process(mib_index, upper.substr(0, underscore + 1) + "*", -1);
        for (int32_t s = 1; s <= mib::application_slots(view->counts()); ++s) {
            CMibProcess* p = view->process(s);
            if (p == nullptr || !p->IsFree()) continue;
            fallback = s;
            if (s > last_of_subsystem) {
                slot = s;
                break;
            }
        }
    }
    if (slot == 0) slot = fallback;
    CMibProcess* p = view->process(slot);
    if (p == nullptr) {
        qe_response("Error: no slot available in the MIB process group for the process <%s> (%i)", upper.c_str(),
                    instance);
        return 0;
    }
    // Define resets the record, so the logfile name is read before it and written back only when
    // keep_logfile_name asks.
    std::string logfile = p->GetLogfileName();
    p->Define(upper.c_str(), instance, nullptr, nullptr, false, true);
    if (keep_logfile_name) p->SetLogfileName(logfile.c_str());
    op_log(qev_trace_processes, 0, "Defined new process in slot %d: prc %s, inst %d, slot reset", slot, upper.c_str(),
           instance);
    return slot;
}

// kind is 1 for an existing instance of this process's class and 2 for a newly defined slot. It
// stays 0 when no free application slot exists, in which case kStatusBadSlot is returned.
int32_t op_define_class_instance(int32_t mib_index, const std::string& name, int32_t instance, const char* text256,
                                 const char* text80, int32_t facility, int32_t* kind, int32_t* slot_out) {
    CProcessIdentity& id = process_identity();
    *kind = 0;
    *slot_out = 0;
    int32_t slot = 0;
    {
        // The search and the definition run under the MIB lock, so that two
        // threads cannot define the same instance twice.
        CQEVMIBLock lock(mib_index, __FILE__, __LINE__);
        slot = find_class(mib_index, name, id.current_slot, true);
        if (slot != 0) {
            *kind = 1;
        } else {
            const mib::MibView* view = mib_view_of(mib_index);
            for (int32_t s = 1; view != nullptr && s <= mib::application_slots(view->counts()); ++s) {
                CMibProcess* p = view->process(s);
                if (p == nullptr || !p->IsFree()) continue;
                p->Define(name.c_str(), instance, nullptr, nullptr, false, true);
                // Registered is set before the facility below, so op_set_facility adds its
                // registered 32 to the flags.
                p->SetMode(kModeRegistered);
                slot = s;
                *kind = 2;
                break;
            }
        }
    }
    if (*kind == 2) {
        int32_t status = op_set_facility_number(slot, facility);
        if (status != 0) op_log('W', 0, "Error when setting facility flag: %d", status);
        // The texts, parameter reference and owner go in under a second lock; find_class matches
        // the instance by this owner only once SetOwnerSlot has run.
        CQEVMIBLock lock(mib_index, __FILE__, __LINE__);
        CMibProcess* p = process_record(mib_index, slot);
        if (p != nullptr) {
            p->SetText256(text256);
            p->SetText80(text80);
            p->SetParameterRefs(1);
            p->SetOwnerSlot(id.current_slot);
        }
    }
    *slot_out = slot;
    return slot != 0 ? 0 : kStatusBadSlot;
}

// A slot of 0 or more takes on that slot's identity; a negative slot restores the saved one, and
// does nothing when no toggle is active. The identity is saved only on the first toggle, so after
// a chain of toggles the reset returns to the process's own.
void op_toggle_current_process(int32_t slot) {
    CProcessIdentity& id = process_identity();
    if (slot >= 0) {
        if (g_saved.toggled_slot < 0) {
            g_saved.subsystem = id.subsystem_upper;
            g_saved.process_name = id.process_name_upper;
            g_saved.given_name = id.given_name_upper;
            g_saved.instance = id.instance;
            op_log(qev_trace_interaction, 0, "Toggle current process to slot=%i and save old", slot);
        } else {
            op_log(qev_trace_interaction, 0, "Toggle current process to slot=%i, from slot=%i", slot,
                   g_saved.toggled_slot);
        }
        CMibProcess* p = process_record(kCurrentMibIndex, slot);
        if (p != nullptr) {
            std::string name = trimmed(p->GetName());
            // The subsystem is at most four characters before the first underscore: "AB_X" gives
            // "AB", while "ABCDE_SRV" and a name without an underscore give their first four.
            std::string sub = name.substr(0, std::min<size_t>(name.find('_'), 4));
            id.SetSubsystem(sub.c_str());
            id.SetProcessName(name.c_str());
            id.SetGivenName(name.c_str());
            id.SetInstance(p->instance_);
        }
        // Set even when the slot has no record, which leaves the identity unchanged but the toggle
        // active.
        g_saved.toggled_slot = slot;
        // Cached configuration values were looked up under the previous identity, so they are
        // dropped.
        clear_cached_config();
        return;
    }
    if (g_saved.toggled_slot < 0) {
        op_log(qev_trace_interaction, 0, "No reset in toggle current process due to no set");
        return;
    }
    op_log(qev_trace_interaction, 0, "Reset in toggle current process from slot=%i", g_saved.toggled_slot);
    id.SetSubsystem(g_saved.subsystem.c_str());
    id.SetProcessName(g_saved.process_name.c_str());
    id.SetGivenName(g_saved.given_name.c_str());
    id.SetInstance(g_saved.instance);
    g_saved.toggled_slot = -1;
    clear_cached_config();
}

// Gives 1 only for a slot of 1 or more whose record exists and is not free; a freed slot is
// logged.
int32_t op_check_slot_access(int32_t mib_index, int32_t slot) {
    if (slot < 1) return 0;
    CMibProcess* p = process_record(mib_index, slot);
    if (p == nullptr) return 0;
    if (p->IsFree()) {
        op_log('L', 0, "process has no longer access to slot %i in MIB[%d]", slot, mib_index);
        return 0;
    }
    return 1;
}

int32_t op_check_own_slot_access() {
    CProcessIdentity& id = process_identity();
    if (op_check_slot_access(kCurrentMibIndex, id.current_slot) == 1) return 1;
    // Resetting the slot to 0 makes later checks fail at slot < 1 without logging the freed slot
    // again.
    id.current_slot = 0;
    return 0;
}

// Only the first 15 characters are examined for * or %.
bool name_has_wildcard(const std::string& name) {
    for (size_t i = 0; i < name.size() && i < 15; ++i)
        if (name[i] == '*' || name[i] == '%') return true;
    return false;
}

void clear_cached_config() { config_cache().ClearLocalCache(); }

}  // namespace qe
