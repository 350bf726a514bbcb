// Registry of module callbacks: named handlers that receive the command
// texts beginning with "-module <name>". Attach installs the framework's
// own modules; applications add theirs with qe_installcb.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/status.h"
#include "qe_api.h"

struct ModuleCallbackEntry {
    std::string name;
    qe_module_callback_t callback = nullptr;
    int32_t type = 0;  // only type 0 receives commands
};

class ModuleCallbackRegistry {
  public:
    // An entry equal in name (exact) and type gets the new callback
    // (kStatusCallbackReplaced); otherwise a new entry is appended (0).
    int32_t Add(std::string_view name, int32_t type, qe_module_callback_t callback);
    // Removes the entry equal in name and type: 0, or kStatusCallbackNotFound.
    int32_t Remove(std::string_view name, int32_t type);
    // The callback of the first type-0 entry whose name equals `name`
    // ignoring case, or null. The caller runs it after this returns, so no
    // lock is held while a module works.
    qe_module_callback_t Find(const std::string& name) const;
    void Clear();
    size_t Size() const;

  private:
    mutable std::mutex mutex_;
    std::vector<ModuleCallbackEntry> entries_;
};

// The process's registry (emptied by detach).
ModuleCallbackRegistry& module_callbacks();
