// Routing of command texts on the command thread.
#include "commands/command_routing.h"

#include <cctype>
#include <cstring>

#include "base/status.h"
#include "process/module_callbacks.h"
#include "platform/never_destroyed.h"

namespace {

// Leading white space that is skipped before a command (not newline).
bool is_lead_space(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\r'; }
// Characters that end a module name.
bool ends_module_name(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\r'; }

// Returns the first index at or after `pos` that is not a blank, tab, vertical tab or carriage
// return; a `pos` at or past the end comes back unchanged.
size_t skip_lead(const std::string& s, size_t pos) {
    while (pos < s.size() && is_lead_space(s[pos])) ++pos;
    return pos;
}

// Case-insensitive match of `word` at `pos`; `pos` must not exceed `s.size()`, or the length check
// wraps.
bool starts_nocase_at(const std::string& s, size_t pos, const char* word) {
    size_t n = std::strlen(word);
    if (s.size() - pos < n) return false;
    for (size_t i = 0; i < n; ++i) {
        if (std::toupper(static_cast<unsigned char>(s[pos + i])) != std::toupper(static_cast<unsigned char>(word[i])))
            return false;
    }
    return true;
}

}  // namespace

// One function-local static object, built on first use and shared by every caller.
CommandFlags& command_flags() {
    static platform::NeverDestroyed<CommandFlags> flags;
    return *flags;
}

extern "C" void qe_continue(void) { command_flags().continue_requested = true; }

CommandRouteResult route_command_text(const std::string& text, const CommandRouteHooks& hooks) {
    CommandRouteResult result;
    const size_t start = skip_lead(text, 0);
    const std::string command = text.substr(start);
    std::string module_text;
    bool from_module = false;

    // "-module" is matched in any case and 7 is its length; e.g. "-module LOG set level" gives the
    // name "LOG" and the module text "set level".
    if (starts_nocase_at(text, start, "-module")) {
        hooks.trace("Dispatching to module callback");
        size_t name_start = skip_lead(text, start + 7);
        size_t name_end = name_start;
        while (name_end < text.size() && !ends_module_name(text[name_end])) ++name_end;
        if (name_end == name_start) {
            result.status = kStatusModuleNameMissing;
        } else {
            std::string name = text.substr(name_start, name_end - name_start);
            qe_module_callback_t callback = module_callbacks().Find(name);
            if (callback == nullptr) {
                result.status = kStatusModuleNotFound;
                hooks.trace("Callback for module (" + name + ") not found");
                hooks.respond(("Error: callback module (" + name + ") not found").c_str());
            } else {
                module_text = text.substr(skip_lead(text, name_end));
                // The callback gets a writable copy, so module_text stays as typed for the default
                // handler.
                std::string buffer = module_text;  // the module may change its copy
                result.status = callback(buffer.data());
                from_module = true;
            }
        }
    } else {
        hooks.trace("Dispatching to execute command");
        result.status = hooks.run_process_callback(command);
    }
    // A detached process returns at once with the callback's status, before the continue,
    // default-table and missing-name handling.
    if (!hooks.still_attached()) {
        result.detached = true;
        return result;
    }

    // qe_continue during the callback overrides any status, including kStatusNotHandled, so the
    // default table is then skipped.
    if (command_flags().continue_requested) result.status = kStatusCommandContinues;
    if (result.status == kStatusNotHandled) {
        hooks.respond("Command parsed by QE default command parser");
        // The module route hands the text after the module name to the default table; otherwise
        // the whole command without leading white space goes there.
        result.status = hooks.default_handler(from_module ? module_text.c_str() : command.c_str());
    }
    if (result.status == kStatusModuleNameMissing) hooks.respond("Error: missing name of callback module!");
    return result;
}
