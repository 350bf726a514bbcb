// Module callback registry and its exports qe_installcb and qe_removecb.
#include "process/module_callbacks.h"

#include <algorithm>

#include "base/status.h"
#include "drumvelle_common/str_util.h"
#include "platform/never_destroyed.h"

// Matching here is exact and case-sensitive while Find ignores case, so names differing only in
// case become separate entries and Find returns the one installed first.
int32_t ModuleCallbackRegistry::Add(std::string_view name, int32_t type, qe_module_callback_t callback) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (ModuleCallbackEntry& e : entries_) {
        if (e.type == type && e.name == name) {
            e.callback = callback;
            return kStatusCallbackReplaced;
        }
    }
    entries_.push_back(ModuleCallbackEntry{std::string(name), callback, type});
    return 0;
}

int32_t ModuleCallbackRegistry::Remove(std::string_view name, int32_t type) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = std::find_if(entries_.begin(), entries_.end(),
                           [&](const ModuleCallbackEntry& e) { return e.type == type && e.name == name; });
    if (it == entries_.end()) return kStatusCallbackNotFound;
    entries_.erase(it);
    return 0;
}

// Only type-0 entries are ever returned; entries of other types are stored and can be removed but
// are never run.
qe_module_callback_t ModuleCallbackRegistry::Find(const std::string& name) const {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const ModuleCallbackEntry& e : entries_) {
        if (e.type == 0 && str_equal_nocase(e.name.c_str(), name.c_str())) return e.callback;
    }
    return nullptr;
}

void ModuleCallbackRegistry::Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    entries_.clear();
}

size_t ModuleCallbackRegistry::Size() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return entries_.size();
}

ModuleCallbackRegistry& module_callbacks() {
    static platform::NeverDestroyed<ModuleCallbackRegistry> registry;
    return *registry;
}

// Refuses, each with its own status, a null name, a reserved name beginning with QEV in any case,
// and type 1, so type 1 never enters the registry through this export.
extern "C" int32_t qe_installcb(int32_t type, const char* name, qe_module_callback_t callback) {
    if (name == nullptr) return kStatusInvalidArgument;
    if (str_prefix_nocase("QEV", name)) return kStatusCallbackNameReserved;
    if (type == 1) return kStatusCallbackTypeRefused;
    return module_callbacks().Add(name, type, callback);
}

extern "C" int32_t qe_removecb(int32_t type, const char* name) {
    // A null name reports not found rather than an invalid argument, and no reserved-name check
    // applies, so any installed entry can be removed by name and type.
    if (name == nullptr) return kStatusCallbackNotFound;
    return module_callbacks().Remove(name, type);
}
