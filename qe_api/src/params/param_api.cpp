/*
 * Keeps named counters in the parameter table of a shared MIB. It defines them per process slot,
 * as globals with a negated owner slot, or under a class instance for dynamic groups, and it
 * updates, resets and removes them. Each qe_prmdef_t gets the chosen record slot written back into
 * its id, so later calls index the table directly. They fall back to scanning slots 1 to the
 * parameter count by name and owner when that index no longer fits. Taking a free record runs
 * under the MIB mutex, while owner updates go through a per-thread cache checked against the MIB
 * generation.
 */
#include "params/param_api.h"

#include <cstdint>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <utility>

#include "base/status.h"
#include "mib/mib_manager.h"
#include "base/process_identity.h"
#include "process/process_slots.h"
#include "base/qev_trace.h"
#include "platform/never_destroyed.h"

namespace {

// A null name gives an empty string. A name longer than kParamNameWidth is logged and cut to its
// first kParamNameWidth characters, so two names that differ only past that width share one
// record.
std::string param_name(const char* name) {
    if (!name) return std::string();
    const std::size_t n = std::strlen(name);
    if (n > kParamNameWidth) {
        qe_log('L', kStatusTextTooLong, "Parameter name too long(max %i): %s", static_cast<int>(kParamNameWidth), name);
        return std::string(name, kParamNameWidth);
    }
    return std::string(name, n);
}

// A definition names one of the parameter types and a name that is not
// blank; any other gets no record.
bool valid_definition(const qe_prmdef_t* def) {
    if (def == nullptr || def->name == nullptr) return false;
    if (def->type != kParamMeanValue && def->type != kParamNumberOf && def->type != kParamQuantity) return false;
    // Only the first kParamNameWidth characters are read. A name whose first kParamNameWidth
    // characters are all spaces is refused even if later characters are not.
    const std::size_t n = strnlen(def->name, kParamNameWidth);
    for (std::size_t i = 0; i < n; ++i)
        if (def->name[i] != ' ') return true;
    return false;
}

// Whether an update that cannot be made (a parameter never defined, or a
// record the process does not own) is the first for that parameter name and
// id: each such parameter is logged once, not at every update. The set is
// bounded; past its bound every further case is logged.
bool first_failed_update(const qe_prmdef_t* def, int32_t id) {
    // Entries are keyed by name and id together, so the same name seen again under a different id
    // is logged once more.
    constexpr std::size_t kMaxRemembered = 4096;
    static std::mutex guard;
    static platform::NeverDestroyed<std::set<std::pair<std::string, int32_t>>> remembered;
    auto& seen = *remembered;
    std::string name = def->name != nullptr ? std::string(def->name, strnlen(def->name, kParamNameWidth)) : "";
    std::lock_guard<std::mutex> lock(guard);
    // Once 4096 pairs are held, nothing more is inserted and every call reports a first failure.
    if (seen.size() >= kMaxRemembered) return true;
    return seen.emplace(std::move(name), id).second;
}

CMibProcess* used_process(CMibDescriptor* d, int32_t mib_index, int32_t slot) {
    // Only a result of exactly 1 from the slot check yields the process; any other result gives
    // null, which callers refuse as an invalid argument.
    return qe::op_check_slot_access(mib_index, slot) == 1 ? d->view_.process(slot) : nullptr;
}

int32_t parameter_count(CMibDescriptor* d) { return d->view_.counts().parameters; }

// The records an update by its owner touches, found once per definition and
// kept per thread. An entry holds only while the definition's id, the own
// slot and the MIB generation are the ones it was found with: a re-attach,
// a released or newly connected MIB or another current MIB changes the
// generation, so no address into an earlier mapping is ever used.
struct UpdateTarget {
    const qe_prmdef_t* def = nullptr;
    int32_t id = 0;
    int32_t own = 0;
    uint64_t generation = 0;
    CMibProcess* self = nullptr;
    CMibParameter* record = nullptr;
};

constexpr size_t kUpdateTargets = 16;  // direct-mapped by the definition's address

UpdateTarget& update_target_of(const qe_prmdef_t* def) {
    thread_local UpdateTarget targets[kUpdateTargets];
    const auto key = reinterpret_cast<uintptr_t>(def);
    // Mixes address bits from 4 and 9 upward; for example key 0x1000 gives 0x100 ^ 0x8 = 0x108,
    // which is entry 8. Two definitions landing on one entry evict each other, and a miss only
    // costs the slow path in qe_updateprm.
    return targets[(key >> 4 ^ key >> 9) % kUpdateTargets];
}

// Applies a value to a record of one of the kinds an owner updates.
// False for a record of no such kind (reset instead) or a free one.
bool apply_update(CMibParameter* p, int32_t type, int32_t value) {
    // Mean-value and quantity records take the given value, while a number-of record counts one
    // occurrence and ignores the value. The return value tells the caller whether to count
    // activity for the process.
    switch (type) {
        case kParamMeanValue:
        case kParamQuantity:
            p->Update(value);
            return true;
        case kParamNumberOf:
            p->Update(1);
            return true;
        case kParamTypeFree:
            return false;
        default:
            p->Reset();
            return false;
    }
}

// First free record from slot 1, defined for the owner under the MIB's mutex.
int32_t define_free_record(int32_t mib_index, const std::string& name, const qe_prmdef_t* def, int32_t owner,
                           const char* context) {
    CMibDescriptor* d = mib_get_descriptor(mib_index);
    int32_t status = mib_lock(mib_index);
    if (status != 0) {
        qe_log('L', kStatusMutexNotTaken, " on define %sparameter, status=%i", context, status);
        return -1;
    }
    int32_t found = -1;
    // Slots are scanned from 1 through the parameter count inclusive. -1 results when none is free
    // or the mutex was not taken; a failed unlock is only logged and the found slot is still
    // returned.
    for (int32_t slot = 1; slot <= parameter_count(d); ++slot) {
        CMibParameter* p = static_cast<CMibParameter*>(d->view_.parameter(slot));
        if (p && p->GetType() == kParamTypeFree) {
            p->Define(name.c_str(), def->type, def->stat, owner);
            found = slot;
            break;
        }
    }
    status = mib_unlock(mib_index);
    if (status != 0) qe_log('L', kStatusMutexNotReleased, " on define parameter, status=%i", status);
    return found;
}

// A global parameter: a record with a type, that name and a negative owner.
int32_t find_global(CMibDescriptor* d, const std::string& name) {
    for (int32_t slot = 1; slot <= parameter_count(d); ++slot) {
        CMibParameter* p = static_cast<CMibParameter*>(d->view_.parameter(slot));
        // Slot numbering starts at 1, so 0 doubles as "not found" and callers can test the result
        // as a boolean.
        if (p && p->GetType() != kParamTypeFree && p->GetOwnerSlot() < 0 && p->NameEquals(name.c_str())) return slot;
    }
    return 0;
}

void log_not_owned(CMibDescriptor* d, CMibParameter* p, const qe_prmdef_t* def, int32_t own) {
    // All logged record fields come from this local copy, taken in one call, not from repeated
    // reads of the live record.
    const CMibParameter snap = p->Snapshot();
    qe_log('L', 0, "Attempt to update parameter=%i not owned by the process", def->id);
    qe_log('L', 0, ">>parameter dump, process slot = %i, process index of parameter = %i", own, snap.owner);
    qe_log('L', 0, ">>parameter dump, parm_def->... index = %i,  param_name = %s, param_type = %i", def->id,
           def->name ? def->name : "", def->type);
    qe_log('L', 0, ">>parameter dump, Mib_p->Param_g... param_name = %s, param_type = %i,  param_value = %i",
           snap.GetName().c_str(), snap.type, snap.value);
    qe_log('L', 0, ">>parameter dump, Mib_p->Param_g... offset = %i,  length = %i", 1, parameter_count(d));
}

}  // namespace

CMibParameter* mib_parameter(int32_t mib_index, int32_t slot) {
    CMibDescriptor* d = mib_get_descriptor(mib_index);
    if (!d || !d->IsConnected()) return nullptr;
    return static_cast<CMibParameter*>(d->view_.parameter(slot));
}

// Returns 0 when the MIB is not connected, the name is null or no in-use record matches. A found
// slot is always at least 1.
int32_t find_parameter(int32_t mib_index, int32_t owner_slot, const char* name) {
    CMibDescriptor* d = mib_get_descriptor(mib_index);
    if (!d || !d->IsConnected() || !name) return 0;
    for (int32_t slot = 1; slot <= parameter_count(d); ++slot) {
        CMibParameter* p = static_cast<CMibParameter*>(d->view_.parameter(slot));
        if (p && p->GetType() != kParamTypeFree && p->GetOwnerSlot() == owner_slot && p->NameEquals(name)) return slot;
    }
    return 0;
}

int32_t define_parameter_in_slot(int32_t mib_index, int32_t owner_slot, qe_prmdef_t* def) {
    CMibDescriptor* d = mib_get_descriptor(mib_index);
    // The owner slot must pass the access check through used_process before any record is chosen.
    if (!d || !d->IsConnected()) return kStatusNotAttached;
    CMibProcess* owner = used_process(d, mib_index, owner_slot);
    // A parameter without a name or of no known type is refused, never given
    // a record that would be shown under a blank name or cleared at its update.
    if (!owner || !def) return kStatusInvalidArgument;
    if (!valid_definition(def)) {
        qe_log('L', kStatusInvalidArgument, "Parameter definition refused: name '%s', type %d",
               def->name != nullptr ? def->name : "", def->type);
        return kStatusInvalidArgument;
    }
    const std::string name = param_name(def->name);
    // When def->id already names a record of this owner, that record is redefined in place with
    // its statistics reset, and the slot is kept.
    if (CMibParameter* p = static_cast<CMibParameter*>(d->view_.parameter(def->id));
        p && p->GetOwnerSlot() == owner_slot) {
        p->Define(name.c_str(), def->type, def->stat, owner_slot);
        p->ResetStatistics(false);
        qe_log('L', 0, "Reset of parameter %s (param slot %d)", name.c_str(), def->id);
        return def->id;
    }
    // Otherwise an in-use record with the same name and owner is reused, and the stale def->id is
    // corrected to its slot.
    if (const int32_t slot = find_parameter(mib_index, owner_slot, name.c_str())) {
        def->id = slot;
        return slot;
    }
    // A new record is taken last. With no room the slot is -1: it is logged, written into def->id
    // and returned, and activity is still counted.
    const int32_t slot = define_free_record(mib_index, name, def, owner_slot, "");
    if (slot < 0)
        qe_log('L', kStatusNoRoom, "No space for parameter %s in %s (/QEV_PARAMETERS)", name.c_str(),
               owner->GetName().c_str());
    owner->CountActivity();
    def->id = slot;
    return slot;
}

// Resets every in-use record owned by the slot and returns how many were reset; an unconnected MIB
// gives 0.
int32_t op_reset_slot_parameters(int32_t mib_index, int32_t slot) {
    CMibDescriptor* d = mib_get_descriptor(mib_index);
    if (!d || !d->IsConnected()) return 0;
    int32_t cleared = 0;
    for (int32_t i = 1; i <= parameter_count(d); ++i) {
        CMibParameter* p = static_cast<CMibParameter*>(d->view_.parameter(i));
        if (p && p->GetType() != kParamTypeFree && p->GetOwnerSlot() == slot) {
            p->Reset();
            ++cleared;
        }
    }
    return cleared;
}

extern "C" int32_t qe_getprmid(qe_prmdef_t* definition) {
    // Defines in MIB 0 for the calling process's current slot.
    return define_parameter_in_slot(0, qe::process_identity().current_slot, definition);
}

extern "C" int32_t op_define_parameter(qe_prmdef_t* definition) { return qe_getprmid(definition); }

extern "C" void qe_updateprm(qe_prmdef_t* def, int32_t value) {
    const int32_t own = qe::process_identity().current_slot;
    const uint64_t generation = mib_generation();
    UpdateTarget& target = update_target_of(def);
    // A cache hit needs the same definition address, id, own slot and generation. The process
    // record must still be in use and the record still owned by this slot; only then are the
    // cached addresses touched.
    if (def != nullptr && target.def == def && target.id == def->id && target.own == own &&
        target.generation == generation && !target.self->IsFree() && target.record->GetOwnerSlot() == own) {
        if (apply_update(target.record, target.record->GetType(), value)) target.self->CountActivity();
        return;
    }
    // The own record is looked up once; only when it is not in use does the
    // full slot check run, which logs that and gives the slot up.
    CMibDescriptor* d = mib_get_descriptor(kCurrentMibIndex);
    // Slot 0 or below, a missing descriptor or an unconnected MIB leave self null and force the
    // full slot check.
    CMibProcess* self = own >= 1 && d != nullptr && d->IsConnected() ? d->view_.process(own) : nullptr;
    if (self == nullptr || self->IsFree()) {
        // Anything but 1 from the own-slot check ends the update silently.
        if (qe::op_check_own_slot_access() != 1 || d == nullptr) return;
        self = d->view_.process(own);
        if (self == nullptr) return;
    }
    if (!def) return;
    CMibParameter* p = static_cast<CMibParameter*>(d->view_.parameter(def->id));
    // No record at def->id, for example id -1 left by a failed define. This is logged once per
    // name and id, as never defined or as outside the group.
    if (!p) {
        if (first_failed_update(def, def->id)) {
            if (def->id == -1)
                qe_log(0, kStatusNeverDefined, "parameter name %s", def->name ? def->name : "");
            else
                qe_log('L', 0, "Attempt to update parameter=%i outside the parameter group", def->id);
        }
        self->CountActivity();
        return;
    }
    const int32_t owner = p->GetOwnerSlot();
    bool owned = owner == own;
    // A record owned by a class instance counts as owned when that instance's owner slot is the
    // calling slot.
    if (!owned && owner > 0) {
        CMibProcess* instance = d->view_.process(owner);
        owned = instance && instance->IsClassInstance() && instance->GetOwnerSlot() == own;
    }
    if (!owned) {
        if (first_failed_update(def, def->id)) log_not_owned(d, p, def, own);
        self->CountActivity();
        return;
    }
    // Only records owned directly by the caller are cached. A class-instance record would fail the
    // fast path's owner check anyway.
    if (owner == own && own >= 1) target = UpdateTarget{def, def->id, own, generation, self, p};
    if (apply_update(p, p->GetType(), value)) self->CountActivity();
}

extern "C" void op_update_parameter(qe_prmdef_t* def, int32_t value) { qe_updateprm(def, value); }

extern "C" int32_t qe_getprmid_glb(int32_t owner_slot, const char* owner_name, qe_prmdef_t* def) {
    // Owner slot 0 means the owner is looked up by name in MIB 0. A slot of 0 or below from that
    // lookup is refused.
    if (owner_slot == 0) {
        if (!owner_name || !*owner_name) return kStatusGlbNoOwnerName;
        owner_slot = qe::op_find_process(0, owner_name, 0);
        if (owner_slot <= 0) {
            if (std::strcmp(owner_name, "YOT_GLOBALS") == 0)
                qe_loge('W', 0, __FILE__, "Failed to locate special class %s in MIB", owner_name);
            else
                qe_loge(qev_trace_processes, 0, __FILE__, "Failed to locate process %s in MIB", owner_name);
            return kStatusGlbOwnerNotFound;
        }
    }
    CMibDescriptor* d = mib_get_descriptor(kCurrentMibIndex);
    if (!d || !d->IsConnected() || !valid_definition(def) ||
        qe::op_check_slot_access(kCurrentMibIndex, owner_slot) != 1)
        return kStatusGlbRefused;
    const std::string name = param_name(def->name);
    // A global of the same name already at def->id needs no work and returns 0 with the definition
    // untouched.
    if (CMibParameter* p = static_cast<CMibParameter*>(d->view_.parameter(def->id));
        p && p->GetOwnerSlot() < 0 && p->NameEquals(name.c_str()))
        return 0;
    if (const int32_t slot = find_global(d, name)) {
        def->id = slot;
        return 0;
    }
    // The owner is stored negated, so slot 7 becomes -7. find_global and qe_updateprm_glb
    // recognise a global by that negative owner.
    const int32_t slot = define_free_record(kCurrentMibIndex, name, def, -owner_slot, "glb ");
    if (slot < 0) {
        qe_log('L', kStatusNoRoom, "No space for glb parameter %s (QEV_PARAMETERS)", name.c_str());
        // Id -1 makes qe_updateprm_glb skip this definition, since it ignores ids below 1.
        def->id = -1;
        return kStatusGlbNoRoom;
    }
    def->id = slot;
    return 0;
}

extern "C" void qe_updateprm_glb(qe_prmdef_t* def, int32_t value) {
    if (!def || def->id < 1) return;
    CMibDescriptor* d = mib_get_descriptor(kCurrentMibIndex);
    if (!d || !d->IsConnected()) return;
    const std::string name = def->name ? std::string(def->name, strnlen(def->name, kParamNameWidth)) : std::string();
    CMibParameter* p = static_cast<CMibParameter*>(d->view_.parameter(def->id));
    // A record owned by a positive slot, or holding another name, is no longer this global. The
    // global is found again by name and def->id repaired, and a name not found drops the update
    // silently.
    if (!p || p->GetOwnerSlot() > 0 || !p->NameEquals(name.c_str())) {
        const int32_t slot = find_global(d, name);
        if (slot == 0) return;
        def->id = slot;
        p = static_cast<CMibParameter*>(d->view_.parameter(slot));
    }
    // Any other type is left untouched here, unlike apply_update, which resets it.
    if (p->GetType() == kParamNumberOf)
        p->Update(1);
    else if (p->GetType() == kParamQuantity || p->GetType() == kParamMeanValue)
        p->Update(value);
}

extern "C" int32_t qe_init_dynprm(const char* class_text, const char* class_name, const qe_prmdef_t* source,
                                  qe_prmdef_t* out) {
    if (!valid_definition(source) || !out) return kStatusInvalidArgument;
    auto copy_definition = [&] {
        out->name = source->name;
        out->type = source->type;
        out->stat = source->stat;
    };
    const int32_t own = qe::process_identity().current_slot;
    CMibDescriptor* current = mib_get_descriptor(kCurrentMibIndex);
    CMibDescriptor* mib0 = mib_get_descriptor(0);
    // When not attached, out still receives the definition with id -1, so later owner updates log
    // it once as never defined.
    if (own <= 0 || !current || !current->IsConnected() || !mib0 || !mib0->IsConnected()) {
        copy_definition();
        out->id = -1;
        return kStatusNotAttached;
    }
    const std::string prefix = qe::process_identity().subsystem + "_";
    std::string instance_name = class_name ? class_name : "";
    // The class name gets the subsystem prefix unless it already starts with it: subsystem AB and
    // class X give AB_X, while AB_X stays as it is.
    if (instance_name.compare(0, prefix.size(), prefix) != 0) instance_name = prefix + instance_name;

    int32_t kind = 0;
    int32_t instance_slot = 0;
    const int32_t status = qe::op_define_class_instance(0, instance_name.c_str(), 0, class_text ? class_text : "",
                                                        class_name ? class_name : "", 5, &kind, &instance_slot);
    if (status != 0) {
        if (status == kStatusBadSlot)
            qe_log(0, status, "when allocating class instance for dynamic parameter group");
        else
            qe_log(0, status, "unexpected error in qe_base_init_dynprm()");
        return status;
    }
    copy_definition();
    const int32_t existing = find_parameter(0, instance_slot, source->name);
    // An existing record's slot lets define_parameter_in_slot redefine it in place; -1 makes it
    // search by name or take a free record.
    out->id = existing > 0 ? existing : -1;
    if (define_parameter_in_slot(0, instance_slot, out) < 0) return kStatusNoRoom;
    // The instance's parameter reference count is raised only for a parameter new to an instance
    // that was found, not allocated.
    if (existing == 0 && kind == 1) {
        CQEVMIBLock lock(0, __FILE__, __LINE__);
        if (CMibProcess* instance = mib0->view_.process(instance_slot)) instance->AddParameterRefs(1);
    }
    if (kind == 1) {
        qe_log('D', 0, "Class instance for parameter found in slot %d", instance_slot);
    } else if (kind == 2) {
        qe_log('D', 0, "Class instance for parameter allocated in slot %d", instance_slot);
    } else {
        // By this point the parameter is already defined, so this error return leaves that record
        // in place.
        qe_log('E', 0, "Unknown result value %d from get_class_slot()", kind);
        return kStatusInvalidArgument;
    }
    return 0;
}

extern "C" int32_t qe_remove_dynprm(qe_prmdef_t* def) {
    const int32_t own = qe::process_identity().current_slot;
    CMibDescriptor* mib0 = mib_get_descriptor(0);
    if (own <= 0 || !mib0 || !mib0->IsConnected()) return kStatusNotAttached;
    if (!def || def->id < 1) return kStatusInvalidArgument;
    CMibDescriptor* d = mib_get_descriptor(kCurrentMibIndex);
    CMibParameter* p = d && d->IsConnected() ? static_cast<CMibParameter*>(d->view_.parameter(def->id)) : nullptr;
    if (!p) {
        qe_log('W', 0, "qe_remove_dynprm() called with ParamIndex %d - not a valid slot", def->id);
        return kStatusInvalidArgument;
    }
    // A dynamic parameter's owner slot is its class instance. Only the process owning that
    // instance may remove it.
    const int32_t instance_slot = p->GetOwnerSlot();
    int32_t owning = 0;
    switch (qe::classinst_get_owning_proc(kCurrentMibIndex, instance_slot, &owning)) {
        case 0:
            break;
        case kStatusClassBadSlot:
            qe_log('W', 0, "qe_remove_dynprm() called with ClassInstaceSlot %d - not a valid slot", instance_slot);
            return kStatusInvalidArgument;
        case kStatusClassNotInstance:
            qe_log('W', 0,
                   "qe_remove_dynprm() called with owning proc slot %d ClassInstanceSlot - not a class instance",
                   instance_slot);
            return kStatusInvalidArgument;
        default:
            qe_log('W', 0, "qe_remove_dynprm() called, OwningProc %d invalid index", owning);
            return kStatusInvalidArgument;
    }
    if (owning != own) {
        qe_log('L', 0, "Attempt to release dynamic parameter in slot %d owned by process in slot %d, own slot is %d",
               def->id, owning, own);
        return kStatusInvalidArgument;
    }
    {
        // Lowering the instance's reference count and resetting the record happen together under
        // the MIB lock.
        CQEVMIBLock lock(kCurrentMibIndex, __FILE__, __LINE__);
        if (CMibProcess* instance = d->view_.process(instance_slot)) instance->AddParameterRefs(-1);
        p->Reset();
    }
    // Id -1 makes later global updates skip this definition and owner updates log it as never
    // defined.
    def->id = -1;
    return 0;
}

// Resets statistics, passing true, on every in-use record of the slot. Unlike
// op_reset_slot_parameters, it does not reset the records themselves.
void param_start_afresh(int32_t mib_index, int32_t slot) {
    CMibDescriptor* d = mib_get_descriptor(mib_index);
    if (!d || !d->IsConnected()) return;
    for (int32_t i = 1; i <= parameter_count(d); ++i) {
        CMibParameter* p = static_cast<CMibParameter*>(d->view_.parameter(i));
        if (p && p->GetType() != kParamTypeFree && p->GetOwnerSlot() == slot) p->ResetStatistics(true);
    }
}
