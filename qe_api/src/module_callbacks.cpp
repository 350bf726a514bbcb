// Module callback registry and its exports qe_installcb and qe_removecb.
#include "module_callbacks.h"

#include <algorithm>
#include <cctype>

namespace {

// Case-blind byte comparison. Lengths must match first, so "qev" equals "QEV" but not "QEVX". The
// unsigned char cast keeps toupper defined for bytes above 127.
bool equal_nocase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::toupper(static_cast<unsigned char>(x)) == std::toupper(static_cast<unsigned char>(y));
           });
}

constexpr int32_t kReservedName = -999124;
constexpr int32_t kTypeRefused = -999110;
constexpr int32_t kMissingName = -999123;

}  // namespace

// An entry with the same type and exactly the same (case-sensitive) name only has its callback
// replaced and yields kReplaced; otherwise a new entry goes at the end and 0 is returned, so
// insertion order is kept.
int32_t ModuleCallbackRegistry::Add(std::string_view name, int32_t type, qe_module_callback_t callback) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (ModuleCallbackEntry& e : entries_) {
        if (e.type == type && e.name == name) {
            e.callback = callback;
            return kReplaced;
        }
    }
    entries_.push_back(ModuleCallbackEntry{std::string(name), callback, type});
    return 0;
}

// Only the first entry matching type and exact name is erased; kNotFound when none matches.
int32_t ModuleCallbackRegistry::Remove(std::string_view name, int32_t type) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = std::find_if(entries_.begin(), entries_.end(),
                           [&](const ModuleCallbackEntry& e) { return e.type == type && e.name == name; });
    if (it == entries_.end()) return kNotFound;
    entries_.erase(it);
    return 0;
}

// Looks only at type 0 entries and matches names regardless of case, in insertion order. So of
// "Abc" and "ABC", both installed with type 0, the earlier one wins. Returns null when nothing
// matches.
qe_module_callback_t ModuleCallbackRegistry::Find(std::string_view name) const {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const ModuleCallbackEntry& e : entries_) {
        if (e.type == 0 && equal_nocase(e.name, name)) return e.callback;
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
    static ModuleCallbackRegistry registry;
    return registry;
}

// The checks run in this order: null name, then a "QEV" prefix in any case, then type 1. So "qevX"
// with type 1 yields kReservedName, not kTypeRefused.
extern "C" int32_t qe_installcb(int32_t type, const char* name, qe_module_callback_t callback) {
    if (name == nullptr) return kMissingName;
    std::string_view n(name);
    if (n.size() >= 3 && equal_nocase(n.substr(0, 3), "QEV")) return kReservedName;
    if (type == 1) return kTypeRefused;
    return module_callbacks().Add(n, type, callback);
}

extern "C" int32_t qe_removecb(int32_t type, const char* name) {
    // A null name answers kNotFound, as for a name never installed.
    if (name == nullptr) return ModuleCallbackRegistry::kNotFound;
    return module_callbacks().Remove(name, type);
}
